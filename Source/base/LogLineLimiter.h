#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <optional>

namespace gantrook::rewrite
{
/** Keeps one kind of line (its leading word, as "LAN-DISCOVERY" or "PROC[3f2a]") from filling the
    log: each kind may write a burst, then a steady trickle; the lines refused meanwhile are counted
    and reported with the kind's next line that is written. Not thread-safe: the log calls it under
    its mutex. */
class LogLineLimiter
{
public:
    static constexpr int burstLines = 256;
    static constexpr int64_t msPerLine = 250; // the trickle: four lines a second
    static constexpr size_t trackedKinds = 256;

    /** The leading word of a message: up to its first space or colon, at most 32 characters. */
    static juce::String kindOf (const juce::String& message);

    /** The message to write, with a note of the lines of its kind refused before it; none when
        this line is refused too. */
    std::optional<juce::String> admit (const juce::String& message, int64_t nowMs);

private:
    struct Bucket
    {
        double lines = burstLines;
        int64_t refilledAtMs = 0;
        int64_t refused = 0;
    };

    std::map<juce::String, Bucket> buckets;
};
} // namespace gantrook::rewrite
