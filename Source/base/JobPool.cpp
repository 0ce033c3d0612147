#include "JobPool.h"

namespace gantrook::rewrite
{
std::unique_ptr<juce::ThreadPool> makeJobPool (int threadCount)
{
    return std::make_unique<juce::ThreadPool> (threadCount);
}
} // namespace gantrook::rewrite
