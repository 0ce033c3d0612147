#pragma once

#include "ClapAbi.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace gantrook::rewrite::clap
{
/** Adds the host's note and MIDI events of one block to midi at their sample
    offsets (clamped into the block). Skipped: events of other spaces and types,
    events shorter than their type, note-ons without a definite channel and key,
    malformed MIDI, and every event that would grow midi beyond capacityBytes, so
    that the buffer never reallocates on the audio thread. At most the first
    65536 events of a list are read. */
void appendHostEvents (const abi::InputEvents* events, uint32_t frames, juce::MidiBuffer& midi, size_t capacityBytes) noexcept;

/** Hands the processor's MIDI of one block to the host in time order, as MIDI
    and SysEx events on note port 0; positions outside the block are clamped
    into it. */
void pushProcessorMidi (const juce::MidiBuffer& midi, uint32_t frames, const abi::OutputEvents* events) noexcept;
} // namespace gantrook::rewrite::clap
