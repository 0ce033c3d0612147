#include "LanRequestTracker.h"

#include <algorithm>

namespace gantrook::rewrite
{
RequestToastState LanRequestTracker::add (std::uint64_t id)
{
    RequestToastState state;
    if (id == 0)
        return state;

    state.previousToast = take (id);
    if (live.size() >= maxLive)
    {
        // An unanswered request pushed out here could never be answered through its toast: it is
        // declined, so the requester is told, and it is counted as ended so a later end report
        // from the service stays quiet.
        state.evictedRequest = live.front().id;
        state.evictedToast = live.front().toast;
        live.pop_front();
        markEnded (state.evictedRequest);
    }
    live.push_back ({ id, -1 });
    state.showRequest = true;
    return state;
}

RequestToastState LanRequestTracker::end (std::uint64_t id)
{
    RequestToastState state;
    if (id == 0 || hasEnded (id))
        return state;
    markEnded (id);
    state.showEnded = true;
    state.previousToast = take (id);
    return state;
}

int LanRequestTracker::take (std::uint64_t id)
{
    const auto found = std::find_if (live.begin(), live.end(), [id] (const Entry& e) { return e.id == id; });
    if (found == live.end())
        return -1;
    const auto toast = found->toast;
    live.erase (found);
    return toast;
}

void LanRequestTracker::markEnded (std::uint64_t id)
{
    if (ended.size() >= maxEnded)
        ended.pop_front();
    ended.push_back (id);
}

bool LanRequestTracker::hasEnded (std::uint64_t id) const
{
    return std::find (ended.begin(), ended.end(), id) != ended.end();
}

bool LanRequestTracker::isLive (std::uint64_t id) const
{
    return std::any_of (live.begin(), live.end(), [id] (const Entry& e) { return e.id == id; });
}

void LanRequestTracker::setNewestToast (int toastId)
{
    if (! live.empty())
        live.back().toast = toastId;
}

std::uint64_t LanRequestTracker::newest() const
{
    return live.empty() ? 0 : live.back().id;
}
} // namespace gantrook::rewrite
