#include "JobPool.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace gantrook::rewrite
{
JobPool makeJobPool (int threadCount)
{
    return JobPool (new juce::ThreadPool (threadCount));
}

void JobPoolEnd::operator() (juce::ThreadPool* pool) const
{
    if (pool == nullptr)
        return;

    // Each thread takes one of these jobs as its last: a pool thread leaves its loop once asked to,
    // right after the job it is running, so no thread takes two of them.
    std::mutex mutex;
    std::condition_variable someLeft;
    std::vector<juce::Thread*> leaving;
    const auto threadCount = (size_t) pool->getNumThreads();
    for (size_t i = 0; i < threadCount; ++i)
        pool->addJob ([&] {
            auto* thread = juce::Thread::getCurrentThread();
            thread->signalThreadShouldExit();
            const std::lock_guard<std::mutex> lock (mutex);
            leaving.push_back (thread);
            someLeft.notify_all();
        });

    {
        std::unique_lock<std::mutex> lock (mutex);
        someLeft.wait (lock, [&] { return leaving.size() == threadCount; });
    }
    for (auto* thread : leaving)
        thread->waitForThreadToExit (-1);
    delete pool;
}
} // namespace gantrook::rewrite
