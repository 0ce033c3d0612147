#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace rtc::impl
{
/** One thread that runs a connection's reports to its owner, one at a time and in the order
    posted. Whatever the owner does with a report (store it, write it to disk, take its time)
    happens here, never on the loop that answers the peer's connectivity checks. */
class DeliveryThread
{
public:
    DeliveryThread();
    /** Finishes and joins, unless called on the thread itself: then the thread ends once the
        running task returns and is handed to the ThreadReaper to be joined. */
    ~DeliveryThread();

    DeliveryThread (const DeliveryThread&) = delete;
    DeliveryThread& operator= (const DeliveryThread&) = delete;

    bool isCurrentThread() const noexcept { return std::this_thread::get_id() == threadId; }

    /** Any thread; nothing once finish has been called. */
    void post (std::function<void()> task);

    /** Takes no more tasks; the thread ends after running those already posted. Any thread. */
    void finish();

    /** Waits until the thread has ended. Not on the thread itself. */
    void join();

private:
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> tasks;
        bool finishing = false;
    };

    static void run (const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>> (false);
    std::thread thread;
    std::thread::id threadId;
};
} // namespace rtc::impl
