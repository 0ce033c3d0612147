#pragma once

#include "ClapAbi.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace gantrook::rewrite::clap
{
/** One CLAP audio port: an enabled bus of the processor. */
struct AudioPort
{
    int busIndex = 0;
    juce::String name;
    std::vector<int> bufferChannels; // the port's channels in the processBlock buffer

    uint32_t channelCount() const noexcept { return (uint32_t) bufferChannels.size(); }
};

/** The processor's enabled buses as CLAP ports, in bus order; a port's id is
    its bus index, and bus 0 is the main port. */
class AudioPortLayout
{
public:
    AudioPortLayout() = default;
    explicit AudioPortLayout (const juce::AudioProcessor& processor);

    const std::vector<AudioPort>& ports (bool isInput) const noexcept { return isInput ? inputs : outputs; }

    /** Channels of the processBlock buffer: the larger of the input and output totals. */
    int bufferChannelCount() const noexcept { return bufferChannels; }

    bool describe (uint32_t index, bool isInput, abi::AudioPortInfo& info) const noexcept;

private:
    std::vector<AudioPort> inputs, outputs;
    int bufferChannels = 0;
};

/** Copies a name into a fixed CLAP field, cut at a character boundary and always terminated. */
void copyName (const juce::String& name, char (&field)[abi::nameSize]) noexcept;
} // namespace gantrook::rewrite::clap
