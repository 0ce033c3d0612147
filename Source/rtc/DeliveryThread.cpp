/*
 * Runs posted tasks in order on one thread. The queue, its mutex and the finishing flag live in a
 * shared block that the thread co-owns, so the loop can outlast the object when the destructor
 * runs on the thread itself.
 */
#include "DeliveryThread.h"

#include "ThreadReaper.h"

namespace rtc::impl
{
DeliveryThread::DeliveryThread()
{
    // The thread starts only once its id is stored, so that it can tell itself apart.
    std::lock_guard startLock (shared->mutex);
    // Captures copies of the two shared pointers and not this, which may be gone before the thread
    // ends.
    thread = std::thread ([state = shared, done = finished] {
        run (state);
        done->store (true);
    });
    threadId = thread.get_id();
}

DeliveryThread::~DeliveryThread()
{
    finish();
    if (! thread.joinable())
        return;

    if (isCurrentThread())
        ThreadReaper::adopt (std::move (thread), finished);
    else
        thread.join();
}

void DeliveryThread::post (std::function<void()> task)
{
    {
        std::lock_guard lock (shared->mutex);
        if (shared->finishing)
            return;
        shared->tasks.push_back (std::move (task));
    }
    shared->wake.notify_one();
}

void DeliveryThread::finish()
{
    {
        std::lock_guard lock (shared->mutex);
        shared->finishing = true;
    }
    shared->wake.notify_one();
}

void DeliveryThread::join()
{
    if (thread.joinable() && ! isCurrentThread())
        thread.join();
}

void DeliveryThread::run (const std::shared_ptr<Shared>& state)
{
    {
        std::lock_guard startLock (state->mutex);
    }

    for (;;)
    {
        std::deque<std::function<void()>> batch;
        {
            std::unique_lock lock (state->mutex);
            state->wake.wait (lock, [&state] { return ! state->tasks.empty() || state->finishing; });
            // Finishing alone does not end the loop; tasks posted earlier are drained first.
            if (state->tasks.empty())
                return;
            // Taking the whole queue lets tasks run without the mutex, so a task may itself call
            // post or finish.
            batch.swap (state->tasks);
        }

        for (auto& task : batch)
        {
            task();
            task = nullptr; // what the task holds goes before the next one runs
        }
    }
}
} // namespace rtc::impl
