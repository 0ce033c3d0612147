#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace gantrook::rewrite
{
/** A thread pool whose threads are named "Pool". Its owner asks the jobs to stop and waits for
    them before the pool goes: the pool's destructor gives a thread only a short wait and then
    stops it by force, which a worker must never suffer. */
std::unique_ptr<juce::ThreadPool> makeJobPool (int threadCount);
} // namespace gantrook::rewrite
