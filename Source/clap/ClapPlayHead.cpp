/*
 * Turns the host's transport event into the position structure that a JUCE processor reads. The
 * wrapper calls update before each processBlock, and getPosition then hands out that stored copy
 * for the rest of the block. A field whose transport flag is missing stays unset, so the processor
 * can tell "unknown" from zero.
 */
#include "ClapPlayHead.h"

#include <cmath>

namespace gantrook::rewrite::clap
{
namespace
{
// Timeline values are fixed-point integers; converting to double before dividing keeps the
// fraction, which an integer division would drop.
double beats (abi::BeatTime value) noexcept { return (double) value / abi::fixedPointFactor; }
double seconds (abi::SecondTime value) noexcept { return (double) value / abi::fixedPointFactor; }
bool has (const abi::TransportEvent& transport, uint32_t flag) noexcept { return (transport.flags & flag) != 0; }
} // namespace

juce::AudioPlayHead::PositionInfo positionFromTransport (const abi::TransportEvent& transport, double sampleRate) noexcept
{
    namespace Flags = abi::TransportFlags;
    juce::AudioPlayHead::PositionInfo info;

    if (has (transport, Flags::hasTempo))
        info.setBpm (transport.tempo);

    if (has (transport, Flags::hasBeatsTimeline))
    {
        info.setPpqPosition (beats (transport.songPositionBeats));
        info.setPpqPositionOfLastBarStart (beats (transport.barStart));
        info.setBarCount (transport.barNumber);

        // Loop points are given in beats, so they need the beats timeline as well as an active
        // loop. Without that timeline isLooping below can be true while no loop points are set.
        if (has (transport, Flags::isLoopActive))
            info.setLoopPoints (juce::AudioPlayHead::LoopPoints { beats (transport.loopStartBeats),
                                                                  beats (transport.loopEndBeats) });
    }

    if (has (transport, Flags::hasSecondsTimeline))
    {
        const auto time = seconds (transport.songPositionSeconds);
        info.setTimeInSeconds (time);

        // Without a usable rate the sample position stays unset. Otherwise it is rounded to the
        // nearest sample: 1.5 s at 48000 Hz gives 72000.
        if (sampleRate > 0.0)
            info.setTimeInSamples ((int64_t) std::llround (time * sampleRate));
    }

    if (has (transport, Flags::hasTimeSignature) && transport.timeSignatureNumerator > 0
        && transport.timeSignatureDenominator > 0)
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { transport.timeSignatureNumerator,
                                                                    transport.timeSignatureDenominator });

    info.setIsPlaying (has (transport, Flags::isPlaying));
    info.setIsRecording (has (transport, Flags::isRecording));
    info.setIsLooping (has (transport, Flags::isLoopActive));
    return info;
}

void HostPlayHead::update (const abi::TransportEvent* transport, double sampleRate) noexcept
{
    // A block without a transport must clear the position, or the processor would go on reading
    // the one from an earlier block.
    if (transport == nullptr)
        position = juce::nullopt;
    else
        position = positionFromTransport (*transport, sampleRate);
}

juce::Optional<juce::AudioPlayHead::PositionInfo> HostPlayHead::getPosition() const
{
    return position;
}
} // namespace gantrook::rewrite::clap
