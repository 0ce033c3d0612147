/*
 * Holds threads handed over through `adopt` until `joinFinished` or `joinAll` joins them. The
 * calls share one list behind one mutex. Threads are moved out under the lock and joined after its
 * release, so `adopt` and `pending` do not wait for a thread to end.
 */
#include "ThreadReaper.h"

#include <mutex>
#include <utility>
#include <vector>

namespace rtc::impl
{
namespace
{
struct Adopted
{
    std::thread thread;
    std::shared_ptr<const std::atomic<bool>> finished;
};

struct Reaper
{
    std::mutex mutex;
    std::vector<Adopted> threads;
};

// Never destroyed: a thread adopted while the process exits must not meet a destroyed list.
Reaper& reaper()
{
    static auto* instance = new Reaper();
    return *instance;
}

// The predicate runs with the mutex held, so it must not call back into the reaper.
template <typename Predicate>
std::vector<Adopted> takeWhere (Predicate shouldTake)
{
    auto& state = reaper();
    std::lock_guard lock (state.mutex);
    std::vector<Adopted> taken, kept;
    for (auto& adopted : state.threads)
        (shouldTake (adopted) ? taken : kept).push_back (std::move (adopted));
    state.threads = std::move (kept);
    return taken;
}
} // namespace

void ThreadReaper::adopt (std::thread thread, std::shared_ptr<const std::atomic<bool>> finished)
{
    auto& state = reaper();
    std::lock_guard lock (state.mutex);
    state.threads.push_back ({ std::move (thread), std::move (finished) });
}

void ThreadReaper::joinFinished()
{
    // A thread cannot join itself, so the caller's own entry stays listed for a later call from
    // another thread.
    const auto self = std::this_thread::get_id();
    for (auto& adopted : takeWhere ([self] (const Adopted& a) { return a.finished->load() && a.thread.get_id() != self; }))
        adopted.thread.join();
}

void ThreadReaper::joinAll()
{
    // Ignores the finished flags and blocks until each taken thread ends.
    const auto self = std::this_thread::get_id();
    for (auto& adopted : takeWhere ([self] (const Adopted& a) { return a.thread.get_id() != self; }))
        adopted.thread.join();
}

size_t ThreadReaper::pending()
{
    auto& state = reaper();
    std::lock_guard lock (state.mutex);
    return state.threads.size();
}
} // namespace rtc::impl
