#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GSource GSource;

namespace rtc::impl
{
/** One thread running a GLib main context: libnice's I/O, timers and every task
    posted to it run there, one at a time and in the order posted. */
class EventLoop
{
public:
    /** Starts the thread; `onExit` runs on it after the loop has stopped, still
        with the context as its thread default, so that what was built on the
        loop can be torn down there. */
    explicit EventLoop (std::function<void()> onExit);
    /** Stops the loop and joins the thread, unless called on the loop thread
        itself: then the thread ends once the current task returns and is handed
        to the ThreadReaper to be joined. */
    ~EventLoop();

    EventLoop (const EventLoop&) = delete;
    EventLoop& operator= (const EventLoop&) = delete;

    GMainContext* context() const noexcept { return mainContext; }
    bool isLoopThread() const noexcept { return std::this_thread::get_id() == threadId; }

    /** Runs `task` on the loop thread after the tasks posted before it; never inline.
        Does nothing once the loop has stopped. */
    void post (std::function<void()> task);

    /** Ends the loop after the running task; tasks not yet run are dropped. Any thread. */
    void quit();

    /** Waits until the thread has finished, `onExit` included. Not on the loop thread. */
    void join();

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
    GMainContext* mainContext = nullptr;
    std::shared_ptr<std::atomic<bool>> finished;
    std::thread thread;
    std::thread::id threadId;
};

/** A one-shot timer on an event loop's context. Start, restart and cancel on the loop thread only. */
class LoopTimer
{
public:
    explicit LoopTimer (GMainContext* context) noexcept : mainContext (context) {}
    ~LoopTimer() { cancel(); }

    LoopTimer (const LoopTimer&) = delete;
    LoopTimer& operator= (const LoopTimer&) = delete;

    void start (std::chrono::milliseconds delay, std::function<void()> callback);
    void cancel();
    bool isPending() const noexcept { return source != nullptr; }

private:
    static int fire (void* self);

    GMainContext* mainContext;
    GSource* source = nullptr;
    std::function<void()> pendingCallback;
};
} // namespace rtc::impl
