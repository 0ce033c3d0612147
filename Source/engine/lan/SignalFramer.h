#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace gantrook::rewrite::engine
{
/** One LAN signalling message. */
struct SignalMessage
{
    enum Kind : uint8_t
    {
        hello = 1,     // text: the dialler's display name
        offer = 2,     // text: SDP
        answer = 3,    // text: SDP
        candidate = 4, // text: one candidate line; short field: its media id
        decline = 5,
    };

    uint8_t kind = 0;
    juce::String text;
    juce::String shortField;
};

namespace signalFrame
{
inline constexpr size_t headerSize = 9;  // "GKS", version, kind, text length
inline constexpr size_t trailerSize = 4; // short-field length
inline constexpr size_t longestText = 65536;
inline constexpr size_t longestShortField = 256;
inline constexpr size_t largest = headerSize + longestText + trailerSize + longestShortField;
} // namespace signalFrame

/** The frame bytes; each field cut to its limit on a character boundary. */
juce::MemoryBlock encodeSignalFrame (const SignalMessage& message);

/** The receive side of one signalling connection. Once a malformed frame is seen it stays
    broken and parses nothing more. One thread only. */
class SignalFramer
{
public:
    void append (const void* bytes, size_t size);

    /** Parses every complete frame; false (and broken) on a malformed one, in which case the
        frames parsed in this call are not handed out either. */
    bool parse();

    bool isBroken() const noexcept { return broken; }
    size_t bufferedBytes() const noexcept { return buffer.size(); }
    void markBroken() noexcept { broken = true; }

    /** The oldest parsed message, removed from the list; false when there is none. */
    bool takeNext (SignalMessage& message);

private:
    std::vector<uint8_t> buffer;
    std::deque<SignalMessage> parsed;
    bool broken = false;
};
} // namespace gantrook::rewrite::engine
