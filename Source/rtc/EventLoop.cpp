#include "EventLoop.h"

#include "ThreadReaper.h"

#include <glib.h>

namespace rtc::impl
{
struct EventLoop::Shared
{
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    bool stopped = false;
    bool wakeScheduled = false;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::function<void()> onExit;

    ~Shared()
    {
        g_main_loop_unref (loop);
        g_main_context_unref (context);
    }

    // Holds the shared state until the source is gone.
    static void attachIdle (const std::shared_ptr<Shared>& self, GSourceFunc callback)
    {
        auto* source = g_idle_source_new();
        g_source_set_priority (source, G_PRIORITY_DEFAULT);
        g_source_set_callback (source, callback, new std::shared_ptr<Shared> (self),
                               [] (void* data) { delete static_cast<std::shared_ptr<Shared>*> (data); });
        g_source_attach (source, self->context);
        g_source_unref (source);
    }

    static gboolean runTasks (void* data)
    {
        auto& self = **static_cast<std::shared_ptr<Shared>*> (data);
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock (self.mutex);
            batch.swap (self.tasks);
            self.wakeScheduled = false;
        }

        for (auto& task : batch)
        {
            {
                std::lock_guard lock (self.mutex);
                if (self.stopped)
                    break;
            }
            task();
        }
        return G_SOURCE_REMOVE;
    }

    static gboolean quitLoop (void* data)
    {
        g_main_loop_quit ((*static_cast<std::shared_ptr<Shared>*> (data))->loop);
        return G_SOURCE_REMOVE;
    }
};

EventLoop::EventLoop (std::function<void()> onExit)
    : shared (std::make_shared<Shared>()), finished (std::make_shared<std::atomic<bool>> (false))
{
    ThreadReaper::joinFinished();

    mainContext = g_main_context_new();
    shared->context = mainContext;
    shared->loop = g_main_loop_new (mainContext, FALSE);
    shared->onExit = std::move (onExit);

    // The thread starts only once its handle and id are stored, so that it can tell itself apart.
    std::lock_guard startLock (shared->mutex);
    thread = std::thread ([state = shared, done = finished] {
        {
            std::lock_guard lock (state->mutex);
        }
        g_main_context_push_thread_default (state->context);
        g_main_loop_run (state->loop);

        auto exitTask = std::move (state->onExit);
        if (exitTask)
            exitTask();
        exitTask = nullptr;

        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock (state->mutex);
            dropped.swap (state->tasks);
        }
        dropped.clear();

        // Ready sources (idle wake-ups posted late) hold the shared state; dispatch them
        // so that it is released. Bounded, in case a source keeps itself ready.
        for (int i = 0; i < 1000 && g_main_context_iteration (state->context, FALSE); ++i)
        {
        }
        g_main_context_pop_thread_default (state->context);
        done->store (true);
    });
    threadId = thread.get_id();
}

EventLoop::~EventLoop()
{
    quit();
    if (! thread.joinable())
        return;

    // A loop destroyed from its own thread cannot join it; the thread is joined later
    // by whoever needs it gone (Cleanup), never left detached.
    if (isLoopThread())
        ThreadReaper::adopt (std::move (thread), finished);
    else
        thread.join();
}

void EventLoop::post (std::function<void()> task)
{
    std::lock_guard lock (shared->mutex);
    if (shared->stopped)
        return;

    shared->tasks.push_back (std::move (task));
    if (! shared->wakeScheduled)
    {
        shared->wakeScheduled = true;
        Shared::attachIdle (shared, &Shared::runTasks);
    }
}

void EventLoop::quit()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock (shared->mutex);
        if (shared->stopped)
            return;
        shared->stopped = true;
        dropped.swap (shared->tasks);
    }

    // Quitting from inside the loop also covers a loop that has not started running yet.
    Shared::attachIdle (shared, &Shared::quitLoop);
    g_main_loop_quit (shared->loop);
}

void EventLoop::join()
{
    if (thread.joinable() && ! isLoopThread())
        thread.join();
}

void LoopTimer::start (std::chrono::milliseconds delay, std::function<void()> callback)
{
    cancel();
    pendingCallback = std::move (callback);
    source = g_timeout_source_new (guint (std::max<int64_t> (0, delay.count())));
    g_source_set_callback (source, &LoopTimer::fire, this, nullptr);
    g_source_attach (source, mainContext);
}

void LoopTimer::cancel()
{
    if (source == nullptr)
        return;

    g_source_destroy (source);
    g_source_unref (source);
    source = nullptr;
    pendingCallback = nullptr;
}

int LoopTimer::fire (void* data)
{
    auto& self = *static_cast<LoopTimer*> (data);
    g_source_unref (self.source);
    self.source = nullptr;

    auto callback = std::move (self.pendingCallback);
    self.pendingCallback = nullptr;
    if (callback)
        callback();
    return G_SOURCE_REMOVE;
}
} // namespace rtc::impl
