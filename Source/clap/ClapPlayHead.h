#pragma once

#include "ClapAbi.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace gantrook::rewrite::clap
{
/** The host's transport at the start of a block, as the processor reads it. */
juce::AudioPlayHead::PositionInfo positionFromTransport (const abi::TransportEvent& transport, double sampleRate) noexcept;

/** The play head that the processor sees through getPlayHead(). The wrapper
    updates it on the audio thread before each block; like every JUCE play head
    it is read only from within processBlock. */
class HostPlayHead final : public juce::AudioPlayHead
{
public:
    /** transport may be null: the host plays without a transport (offline, or no timeline). */
    void update (const abi::TransportEvent* transport, double sampleRate) noexcept;

    juce::Optional<PositionInfo> getPosition() const override;

private:
    juce::Optional<PositionInfo> position;
};
} // namespace gantrook::rewrite::clap
