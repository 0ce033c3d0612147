#pragma once

#include <atomic>
#include <memory>
#include <thread>

namespace rtc::impl
{
/** Keeps the threads that ended their own owner (a connection destroyed from
    its own callback cannot join the thread it runs on) until someone else joins
    them, so that no thread of the layer is ever left detached. */
class ThreadReaper
{
public:
    /** `finished` is set by the thread as the last thing it does. */
    static void adopt (std::thread, std::shared_ptr<const std::atomic<bool>> finished);

    /** Joins the adopted threads that have set their flag; never waits long. */
    static void joinFinished();

    /** Joins every adopted thread but the calling one. */
    static void joinAll();

    /** Adopted threads not joined yet. */
    static size_t pending();
};
} // namespace rtc::impl
