#pragma once

#include <processor/HostStateLoader.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

/** A small processor that the CLAP wrapper tests load through a .clap module.

    It passes audio through, logs every MIDI event it receives (with its block
    and sample offset), the frames and play-head position of every block and the
    last transport it saw, and answers each note with the same note an octave
    higher (SysEx is echoed unchanged). The log comes back as JSON through its
    state; loading a state restores the note log, the "ballast" text, the
    "workPasses" load and the "latency"; "editorWidth" and "editorHeight" resize
    an open editor (built with VANTROPE_TEST_PROCESSOR_EDITOR). Logs are preallocated in prepareToPlay
    and read on the main thread while no block runs. */
class TestProcessor final : public juce::AudioProcessor, public gantrook::rewrite::HostStateLoader, private juce::Timer
{
public:
    static constexpr int maxLoggedEvents = 4096;
    static constexpr int maxLoggedBlocks = 16384;
    static constexpr int maxLoggedBytes = 16;

    TestProcessor();
    ~TestProcessor() override;

    const juce::String getName() const override { return "Clap Test Processor"; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }

    bool hasEditor() const override;
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int size) override;
    /** Takes a JSON object only. */
    bool loadHostState (const void* data, size_t size) override;

    /** The cost of one block beyond the pass-through, for benchmarks: passes of
        JUCE's vector operations over every channel, the same library code inside
        a module and outside. */
    void setWorkPasses (int passes) noexcept { workPasses = passes; }

private:
    struct LoggedEvent
    {
        int64_t block = 0;
        int offset = 0;
        int size = 0;
        uint8_t bytes[maxLoggedBytes] {};
    };

    struct LoggedBlock
    {
        int frames = 0;
        int channels = 0;
        bool hasPosition = false;
        double ppq = 0.0;
    };

    void timerCallback() override;
    void logEvent (const juce::MidiMessageMetadata& event);
    void answer (const juce::MidiMessageMetadata& event);
    void logBlock (const juce::AudioBuffer<float>& buffer);
    void doWork (const juce::AudioBuffer<float>& buffer) noexcept;

    std::vector<LoggedEvent> events;
    std::vector<LoggedBlock> blocks;
    int64_t blockCount = 0;
    int oversizedBlocks = 0;
    juce::Optional<juce::AudioPlayHead::PositionInfo> lastPosition;
    juce::MidiBuffer answers;

    double preparedSampleRate = 0.0;
    int preparedBlockSize = 0;
    int prepareCount = 0;
    int releaseCount = 0;

    juce::String ballast;
    int workPasses = 0;
    std::vector<float> workScratch;
    float workSink = 0.0f;

    std::shared_ptr<std::atomic<int>> asyncDeliveries = std::make_shared<std::atomic<int>> (0);
    int timerTicks = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TestProcessor)
};
