/*
 * Maps the host's per-port buffers onto the single flat channel array that a JUCE processor works
 * in. prepare flattens the port layout into routes and allocates all memory; route then only picks
 * pointers, copies and clears for each block. Both must work from the same layout, and prepare has
 * to run before the first route and again whenever the layout or the largest block size changes.
 */
#include "ClapBlockRouter.h"

#include <cstring>

namespace gantrook::rewrite::clap
{
namespace
{
// Null covers a missing port, a missing channel and a port without 32-bit data, so route has one
// case to handle for all of them.
float* hostChannel (const abi::AudioBuffer* buffers, uint32_t bufferCount, uint32_t port, uint32_t channel) noexcept
{
    if (buffers == nullptr || port >= bufferCount)
        return nullptr;

    const auto& buffer = buffers[port];

    if (buffer.data32 == nullptr || channel >= buffer.channelCount)
        return nullptr;

    return buffer.data32[channel];
}
} // namespace

void BlockRouter::prepare (const AudioPortLayout& layout, uint32_t maxFrames)
{
    const auto collect = [] (const std::vector<AudioPort>& ports)
    {
        std::vector<ChannelRoute> routes;

        // port is the position in the layout's list, not the bus index, because the host orders
        // its buffers by the port indices it was told.
        for (size_t port = 0; port < ports.size(); ++port)
            for (size_t channel = 0; channel < ports[port].bufferChannels.size(); ++channel)
                routes.push_back ({ (uint32_t) port, (uint32_t) channel, ports[port].bufferChannels[channel] });

        return routes;
    };

    inputRoutes = collect (layout.ports (true));
    outputRoutes = collect (layout.ports (false));

    channelCount = layout.bufferChannelCount();
    fedByInput.assign ((size_t) channelCount, false);

    for (const auto& route : inputRoutes)
        if (route.bufferChannel >= 0 && route.bufferChannel < channelCount)
            fedByInput[(size_t) route.bufferChannel] = true;

    // One spare entry keeps the array valid for a processor without audio channels.
    channels.assign ((size_t) channelCount + 1, nullptr);
    // One block of maxFrames per channel: 4 channels of 512 frames take 2048 floats, and channel 3
    // starts at 1536. More frames than prepared would run into the next channel.
    scratch.assign ((size_t) channelCount * maxFrames, 0.0f);
    capacityFrames = maxFrames;
}

float* BlockRouter::scratchChannel (int bufferChannel) noexcept
{
    return scratch.data() + (size_t) bufferChannel * capacityFrames;
}

void BlockRouter::route (const abi::Process& process, uint32_t frames, juce::AudioBuffer<float>& buffer) noexcept
{
    jassert (frames <= capacityFrames);

    for (int channel = 0; channel < channelCount; ++channel)
        channels[(size_t) channel] = scratchChannel (channel);

    // Outputs are placed before inputs are copied, so that the input lands directly in the memory
    // the processor will write.
    for (const auto& route : outputRoutes)
    {
        if (route.bufferChannel < 0 || route.bufferChannel >= channelCount)
            continue;

        if (auto* host = hostChannel (process.audioOutputs, process.audioOutputsCount, route.port, route.portChannel))
        {
            channels[(size_t) route.bufferChannel] = host;
            // The processor may write varying samples, so a constant flag left in the mask must
            // not survive.
            process.audioOutputs[route.port].constantMask = 0;
        }
    }

    for (const auto& route : inputRoutes)
    {
        if (route.bufferChannel < 0 || route.bufferChannel >= channelCount)
            continue;

        auto* target = channels[(size_t) route.bufferChannel];
        const auto* source = hostChannel (process.audioInputs, process.audioInputsCount, route.port, route.portChannel);

        // A missing input has to become silence, since the target may still hold samples of an
        // earlier block.
        if (source == nullptr)
            juce::FloatVectorOperations::clear (target, (int) frames);
        else if (source != target)
            std::memmove (target, source, frames * sizeof (float));
    }

    // Output-only channels get no input copy and would otherwise show the processor stale samples.
    for (int channel = 0; channel < channelCount; ++channel)
        if (! fedByInput[(size_t) channel])
            juce::FloatVectorOperations::clear (channels[(size_t) channel], (int) frames);

    buffer.setDataToReferTo (channels.data(), channelCount, (int) frames);
}
} // namespace gantrook::rewrite::clap
