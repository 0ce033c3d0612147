#pragma once

#include "TestBundles.h"
#include "Vst3Sdk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// The largest block a test host announces and plays.
inline constexpr int largestBlock = 4096;

// A host's transport playing at a fixed tempo, its position following the samples played.
class PlayingTransport final : public juce::AudioPlayHead
{
public:
    explicit PlayingTransport (double rate = 44100.0, double tempo = 120.0) : sampleRate (rate), bpm (tempo) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setBpm (bpm);
        info.setTimeInSamples (samplePosition);
        info.setPpqPosition (beats());
        return info;
    }

    double beats() const { return static_cast<double> (samplePosition) / sampleRate * bpm / 60.0; }

    double sampleRate, bpm;
    std::int64_t samplePosition = 0;
    bool playing = true;
};

// A host built on JUCE's VST3 hosting, pointed at the bundle under test.
class Vst3HostFixture : public testing::TestWithParam<TestBundle>
{
protected:
    // The bundle's one plug-in as a scan describes it; empty unless there is exactly one.
    std::unique_ptr<juce::PluginDescription> describe();

    // A new instance prepared at 44.1 kHz for blocks of up to largestBlock samples.
    std::unique_ptr<juce::AudioPluginInstance> createInstance();

    juce::VST3PluginFormat format;
};

// A new instance of the bundle's one plug-in; null unless the bundle holds exactly one.
std::unique_ptr<juce::AudioPluginInstance> instanceOfBundle (juce::VST3PluginFormat& format, const juce::String& bundle,
                                                             double sampleRate, int blockSize);

// The instance's VST3 component, as the wrapper shows it to a host.
Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& instance);

// The processor's own state as the component hands it to a host (IComponent::getState).
std::optional<juce::MemoryBlock> componentState (juce::AudioPluginInstance& instance);

// Hands the bytes to the instance's VST3 component as a host restoring a project does (IComponent::setState).
Steinberg::tresult setComponentState (juce::AudioPluginInstance& instance, const void* data, size_t size);

// Plays blocks through a prepared instance's VST3 audio processor itself, as a DAW's audio thread
// calls it: the buffers, the event lists and the transport are made once beforehand, so a block
// runs no code of the host's that allocates (the host side of JUCE's hosting would, in its first
// blocks) and whatever a block allocates is the plug-in's.
class DirectVst3Blocks
{
public:
    // The instance must have been prepared (prepareToPlay) for blocks of up to blockSize samples.
    DirectVst3Blocks (juce::AudioPluginInstance& instance, double sampleRate, int blockSize);
    ~DirectVst3Blocks();

    DirectVst3Blocks (const DirectVst3Blocks&) = delete;
    DirectVst3Blocks& operator= (const DirectVst3Blocks&) = delete;

    bool isValid() const { return processor != nullptr; }

    // One block with the transport playing, a note on and off in it when asked; the plug-in's
    // answer. The instance's notes out are kept, up to a fixed count, and dropped each block.
    Steinberg::tresult play (bool withNote);

private:
    class EventList;

    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    const double rate;
    const int samples;
    std::int64_t position = 0;
    std::vector<std::vector<float>> channels;
    std::vector<std::vector<float*>> busChannels;
    std::vector<Steinberg::Vst::AudioBusBuffers> inputs, outputs;
    std::unique_ptr<EventList> notesIn, notesOut;
    Steinberg::Vst::ProcessContext context {};
};

// Block sizes from 1 to largestBlock that change from block to block: the extremes first, then a
// mix of very small and arbitrary sizes.
std::vector<int> varyingBlockSizes (std::int64_t seed, size_t count);
