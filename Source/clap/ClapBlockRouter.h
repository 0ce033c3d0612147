#pragma once

#include "ClapAudioPorts.h"

namespace gantrook::rewrite::clap
{
/** Lays the host's audio buffers of one block out as the processBlock buffer.
    Output channels are the host's own buffers, so the processor writes the
    result in place; each input channel is copied into its buffer channel (no
    copy when the host already passed the same memory). Channels the host left
    out use scratch memory, prepared ahead so that a block never allocates. */
class BlockRouter
{
public:
    /** Main thread, while deactivated. */
    void prepare (const AudioPortLayout& layout, uint32_t maxFrames);

    /** Audio thread. frames must not exceed the prepared maximum. */
    void route (const abi::Process& process, uint32_t frames, juce::AudioBuffer<float>& buffer) noexcept;

private:
    struct ChannelRoute
    {
        uint32_t port;
        uint32_t portChannel;
        int bufferChannel;
    };

    float* scratchChannel (int bufferChannel) noexcept;

    std::vector<ChannelRoute> inputRoutes, outputRoutes;
    std::vector<bool> fedByInput;
    std::vector<float*> channels;
    std::vector<float> scratch;
    int channelCount = 0;
    uint32_t capacityFrames = 0;
};
} // namespace gantrook::rewrite::clap
