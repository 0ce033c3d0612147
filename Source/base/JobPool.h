#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace gantrook::rewrite
{
/** A thread pool whose threads are named "Pool". */
std::unique_ptr<juce::ThreadPool> makeJobPool (int threadCount);
} // namespace gantrook::rewrite
