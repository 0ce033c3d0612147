#pragma once

#include <juce_core/juce_core.h>

namespace gantrook::rewrite
{
/** Which of the two builds of the processor a deliverable carries: the audio plug-in (and
    standalone program), or the MIDI-capture plug-in that sits on an instrument track. The
    differences between them are switches on this value, never a second copy of the code. */
enum class DeliverableVariant
{
    audio,
    midi
};

/** "Vantrope" or "Vantrope MIDI". */
inline juce::String productName (DeliverableVariant variant)
{
    return variant == DeliverableVariant::midi ? "Vantrope MIDI" : "Vantrope";
}

/** The roles an instance takes in the project: the Hub owns the session and captures the mix,
    a contributor hands its captures to the Hub, a playback instance plays a received stream. */
namespace role
{
inline constexpr int hub = 0;
inline constexpr int contribute = 1;
inline constexpr int playback = 2;
} // namespace role

/** What a send stream carries. */
namespace streamType
{
inline constexpr int audio = 0;
inline constexpr int midi = 1;
} // namespace streamType
} // namespace gantrook::rewrite
