#pragma once

#include <juce_core/juce_core.h>

#include <mutex>
#include <vector>

namespace gantrook::rewrite
{
/** Log lines produced before the diagnostics log may be written (environment settings are read
    before any processor exists). Each distinct line is held once until the lines are taken. */
class DeferredLogLines
{
public:
    void add (const juce::String& line);

    /** Takes every held line in the order added, leaving none. */
    std::vector<juce::String> takeAll();

private:
    std::mutex mutex;
    std::vector<juce::String> lines;
};

/** The process-wide list, made on first use and never destroyed (threads may still add while the process exits). */
DeferredLogLines& deferredLogLines();

/** Writes every held line to the diagnostics log, oldest first. Called once the message loop exists. */
void flushDeferredLogLines();
} // namespace gantrook::rewrite
