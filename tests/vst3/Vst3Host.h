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

// Block sizes from 1 to largestBlock that change from block to block: the extremes first, then a
// mix of very small and arbitrary sizes.
std::vector<int> varyingBlockSizes (std::int64_t seed, size_t count);
