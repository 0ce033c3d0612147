#pragma once

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>
#include <thread>

namespace juce
{
// The framework's own dispatcher of one message, which its Linux plug-in message thread also uses.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

// Runs the message loop of the calling thread, which must be the message thread (the one that
// made the message manager), the way a host's event loop would.
inline void pumpMessagesFor (std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

/** Pumps until done() holds or the limit has passed; returns done(). The limit only keeps a
    broken build from hanging: it is far above what any machine needs. */
inline bool pumpMessagesUntil (const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds (120))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (! done() && std::chrono::steady_clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return done();
}
