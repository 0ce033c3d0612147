#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace gantrook::rewrite
{
/** Ends a pool without stopping any of its threads by force. The pool's own destructor gives each
    thread half a second and then kills it, which a loaded machine can outlast even for an idle
    thread; this waits for every thread to leave, however long that takes. The owner asks its jobs
    to stop first: a job still running is waited for too. */
struct JobPoolEnd
{
    void operator() (juce::ThreadPool* pool) const;
};

/** A thread pool whose threads are named "Pool" and are never stopped by force. */
using JobPool = std::unique_ptr<juce::ThreadPool, JobPoolEnd>;

JobPool makeJobPool (int threadCount);
} // namespace gantrook::rewrite
