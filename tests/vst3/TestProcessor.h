#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

// A small processor behind the wrappers under test, shaped like the real one from the outside:
// stereo "Input" and "Output" buses with the same layout rules per variant, MIDI in and out,
// audio and MIDI passed through unchanged, and a state that carries its identity and a count of
// what it has processed, so that a host can see that every block arrived and the state travelled.
//
// With WRAPPER_TEST_PROGRESS_FILE set it also appends to that file, from the message thread, a
// line "processed <blocks> blocks at <rate> Hz, largest block <n>" once it has processed
// reportAfterBlocks blocks, and "destroyed" when it is deleted.
class TestProcessor final : public juce::AudioProcessor, private juce::Timer
{
public:
    enum class Variant { audio, midi };

    static constexpr std::uint64_t reportAfterBlocks = 200;

    explicit TestProcessor (Variant);
    ~TestProcessor() override;

    const juce::String getName() const override;
    bool isBusesLayoutSupported (const BusesLayout&) const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

private:
    void timerCallback() override;
    void appendProgress (const juce::String& line) const;

    const Variant variant;
    const juce::File progressFile;
    std::atomic<double> preparedSampleRate { 0.0 };
    std::atomic<std::uint64_t> blocks { 0 };
    std::atomic<std::uint64_t> samples { 0 };
    std::atomic<int> largestBlock { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TestProcessor)
};
