/*
 * Limits log lines with one token bucket for each kind of message. admit() finds or makes the
 * bucket, refills it for the time passed, then takes one line from it or counts a refusal. The
 * caller supplies the clock, so the outcome depends on its arguments and the buckets alone.
 */
#include "LogLineLimiter.h"

#include <algorithm>
#include <utility>

namespace gantrook::rewrite
{
juce::String LogLineLimiter::kindOf (const juce::String& message)
{
    auto end = 0;
    while (end < message.length() && end < 32 && message[end] != ' ' && message[end] != ':')
        ++end;
    return message.substring (0, end);
}

std::optional<juce::String> LogLineLimiter::admit (const juce::String& message, int64_t nowMs)
{
    const auto kind = kindOf (message);
    auto found = buckets.find (kind);
    if (found == buckets.end())
    {
        // A flood of ever new kinds forgets the fullest buckets first: they refused nothing lately.
        if (buckets.size() >= trackedKinds)
            buckets.erase (std::max_element (buckets.begin(), buckets.end(), [] (const auto& a, const auto& b) {
                return a.second.lines - (double) a.second.refused < b.second.lines - (double) b.second.refused;
            }));
        found = buckets.emplace (kind, Bucket { (double) burstLines, nowMs, 0 }).first;
    }

    auto& bucket = found->second;
    // A clock set back refills nothing, rather than draining the bucket.
    const auto elapsed = std::max<int64_t> (0, nowMs - bucket.refilledAtMs);
    bucket.lines = std::min ((double) burstLines, bucket.lines + (double) elapsed / (double) msPerLine);
    bucket.refilledAtMs = nowMs;
    // After 256 lines in one millisecond the 257th is refused; 250 ms later the balance is 1.0
    // again, and the next line passes with a note of 1 refusal.
    if (bucket.lines < 1.0)
    {
        ++bucket.refused;
        return std::nullopt;
    }

    bucket.lines -= 1.0;
    if (const auto refused = std::exchange (bucket.refused, 0); refused > 0)
        return message + " (" + juce::String (refused) + " earlier '" + kind + "' lines not logged)";
    return message;
}
} // namespace gantrook::rewrite
