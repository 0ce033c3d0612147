#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace gantrook::rewrite
{
/** What the editor shows or takes away for one LAN pair request event. */
struct RequestToastState
{
    int previousToast = -1;      // a toast to take away quietly, -1 for none
    bool showRequest = false;    // show the "wants to pair" question
    bool showEnded = false;      // show that the request is no longer open
    std::uint64_t evictedRequest = 0; // a request pushed out of the tracker unanswered: decline it
    int evictedToast = -1;       // and take its question away, which could no longer answer it
};

/** Which LAN pair requests wait for the user's answer, and which toast asks about each; and the
    ids recently reported as ended, so that a late duplicate report is not announced twice.
    Message thread only. */
class LanRequestTracker
{
public:
    static constexpr std::size_t maxLive = 8;
    static constexpr std::size_t maxEnded = 16;

    /** A request arrived. Id 0 is no request. The same id again replaces its entry (its toast is
        to go); a ninth request pushes out the oldest, which the caller must decline. */
    RequestToastState add (std::uint64_t id);

    /** The request ended on the other side or in the service: its toast goes and, unless it was
        already reported, the user hears it is no longer open. */
    RequestToastState end (std::uint64_t id);

    /** Removes the live entry and returns its toast id; -1 when there is none. */
    int take (std::uint64_t id);

    void markEnded (std::uint64_t id);
    bool hasEnded (std::uint64_t id) const;
    bool isLive (std::uint64_t id) const;

    /** The question just shown for the newest request. */
    void setNewestToast (int toastId);
    /** The newest live request, 0 when none waits. */
    std::uint64_t newest() const;
    std::size_t liveCount() const { return live.size(); }

private:
    struct Entry
    {
        std::uint64_t id = 0;
        int toast = -1;
    };

    std::deque<Entry> live;
    std::deque<std::uint64_t> ended;
};
} // namespace gantrook::rewrite
