#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace gantrook::rewrite::shell
{
/** One lane of the session as the editor describes it to the panels, copied by value. */
struct LaneSpec
{
    std::int32_t kind = 0;         // 0 audio, 1 MIDI
    std::int32_t captureState = 0; // 0 no capture control, 1 capturing, 2 capture paused (own lanes only)
    std::uint32_t peer = 0;        // 0 the instance itself, 1..5 a peer slot
    std::uint16_t sub = 0;         // stream number; 0 the peer's main lane
    juce::String name;             // full lane label; the header title unless overridden
    juce::String subtitle;         // the status line unless overridden
    juce::String nameOverride;
    juce::String subtitleOverride;
    std::int32_t colourIndex = -1; // lane colour 0..11; negative means the accent
    bool offline = false;          // the peer is away and the lane plays from the cache
    float gain = 0.8f;             // linear, 0..1
    bool mute = false;
    bool solo = false;
    juce::String label;            // the role or stream label the name was made from
    juce::String owner;            // whose lane it is, as the name shows it
};

/** The number a lane is addressed by, the same the engine keys the lane's peaks with: the peer for
    a main lane, else a number above 1000 whose lowest bit tells MIDI from audio. */
int laneKeyOf (const LaneSpec& laneSpec) noexcept;

/** The identity of a lane list as text: which lanes, in which order, with which names, colours and
    on- or offline. Gains, mute, solo, capture state and the status lines leave it unchanged, so
    a list pushed again with only those changed can update the lanes in place. */
juce::String laneSignature (const juce::Array<LaneSpec>& laneSpecs);

} // namespace gantrook::rewrite::shell
