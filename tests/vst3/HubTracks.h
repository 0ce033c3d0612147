#pragma once

// Tracks of one project in one host, each a VST3 instance fed a tone or silence under a playing
// transport, and what a test reads of them: their saved state and the process's one live Hub.
#include "MessagePump.h"
#include "Vst3Host.h"

#include <engine/hub/SharedSessionRegistry.h>
#include <processor/HostState.h>

#include <cmath>

namespace hub_tracks
{
using gantrook::rewrite::SavedInstanceState;
using gantrook::rewrite::engine::SharedSessionRegistry;
namespace role = gantrook::rewrite::role;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int64_t chunkSamples = 96000; // four beats at 120 BPM
constexpr double toneHz = 1000.0;
constexpr double toneLevel = 0.5;

struct Track
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    PlayingTransport head { rate };

    void prepare()
    {
        instance->setPlayHead (&head);
        instance->setRateAndBufferSizeDetails (rate, blockSize);
        instance->prepareToPlay (rate, blockSize);
    }

    /** Plays from the given position; returns channel 0 of the output. */
    std::vector<float> play (int64_t from, int64_t samples, bool feedTone)
    {
        std::vector<float> output;
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        head.samplePosition = from;
        for (int64_t done = 0; done < samples; done += blockSize)
        {
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (channel, i, feedTone ? (float) (toneLevel * std::sin (juce::MathConstants<double>::twoPi * toneHz
                                                                                             * (double) (head.samplePosition + i) / rate))
                                                           : 0.0f);
            midi.clear();
            instance->processBlock (buffer, midi);
            output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
            head.samplePosition += blockSize;
        }
        return output;
    }

    /** Deletes the instance, as a host does when its track goes. */
    void remove()
    {
        if (instance == nullptr)
            return;
        instance->releaseResources();
        instance->setPlayHead (nullptr);
        instance.reset();
    }

    ~Track() { remove(); }
};

inline std::unique_ptr<juce::AudioPluginInstance> instanceOf (juce::VST3PluginFormat& format, const juce::String& bundle)
{
    return instanceOfBundle (format, bundle, rate, blockSize);
}

inline bool restoreComponentState (juce::AudioPluginInstance& instance, const SavedInstanceState& state,
                            gantrook::rewrite::DeliverableVariant variant)
{
    const auto blob = gantrook::rewrite::encodeStateBlob (*gantrook::rewrite::writeHostState (state, variant));
    return setComponentState (instance, blob.getData(), blob.getSize()) == Steinberg::kResultOk;
}

inline juce::String savedAttribute (juce::AudioPluginInstance& instance, const char* name)
{
    const auto state = componentState (instance);
    const auto document = state ? gantrook::rewrite::decodeStateBlob (state->getData(), state->getSize()) : nullptr;
    return document != nullptr ? document->getStringAttribute (name) : juce::String();
}

/** The number of audio chunks of the stream in the own store of the process's one live Hub, read
    through the shared registry as another instance would; -1 without exactly one live Hub. */
inline int hubChunksOfStream (int stream)
{
    int chunks = -1;
    std::string name;
    SharedSessionRegistry::instance().visitSingleLiveHub (
        [&] (SharedSessionRegistry::HubEndpoint& hub, uint64_t) {
            chunks = 0;
            hub.copyLane (0, (uint16_t) stream, 0, [&] (const SharedSessionRegistry::HubChunk&) {
                ++chunks;
                return false;
            }, [] (SharedSessionRegistry::HubChunk) {});
        },
        name);
    return chunks;
}

/** The tone's amplitude in the output over a window (a single-bin DFT). */
inline double toneAmplitude (const std::vector<float>& output, int64_t from, int64_t length)
{
    double sinSum = 0.0, cosSum = 0.0;
    for (auto i = from; i < from + length; ++i)
    {
        const auto phase = juce::MathConstants<double>::twoPi * toneHz * (double) i / rate;
        sinSum += output[(size_t) i] * std::sin (phase);
        cosSum += output[(size_t) i] * std::cos (phase);
    }
    return 2.0 * std::sqrt (sinSum * sinSum + cosSum * cosSum) / (double) length;
}

} // namespace hub_tracks
