/*
 * Counts what a host sends through and reports it by two routes: the saved state and, if a
 * progress file is named, lines of text. The audio callback only bumps atomics; the timer and the
 * state methods read them, so no file or XML work happens while a block is processed. Restoring a
 * state overwrites the same counters, and counting goes on from there.
 */
#include "TestProcessor.h"

namespace
{
const char* const stateTag = "WrapperTestState";

juce::File progressFileFromEnvironment()
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("WRAPPER_TEST_PROGRESS_FILE", {});
    // An unset or relative path becomes an empty File, which switches off both the timer and the
    // appended lines.
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

bool isMonoOrStereo (const juce::AudioChannelSet& set)
{
    return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
}
} // namespace

TestProcessor::TestProcessor (Variant variantToBe)
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      variant (variantToBe),
      progressFile (progressFileFromEnvironment())
{
    if (progressFile != juce::File())
        startTimer (50);
}

TestProcessor::~TestProcessor()
{
    // With fewer than reportAfterBlocks blocks processed the timer is still running here; stopping
    // it first keeps "destroyed" the last line.
    stopTimer();
    appendProgress ("destroyed");
}

const juce::String TestProcessor::getName() const
{
    return variant == Variant::midi ? "Wrapper Test MIDI" : "Wrapper Test";
}

bool TestProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto output = layout.getMainOutputChannelSet();
    const auto input = layout.getMainInputChannelSet();

    if (! isMonoOrStereo (output))
        return false;

    // Mono to stereo is refused for both variants; no input with stereo output passes for midi
    // only.
    return input == output || (variant == Variant::midi && input.isDisabled());
}

void TestProcessor::prepareToPlay (double sampleRate, int)
{
    preparedSampleRate = sampleRate;
}

void TestProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto numSamples = buffer.getNumSamples();
    blocks.fetch_add (1, std::memory_order_relaxed);
    samples.fetch_add (static_cast<std::uint64_t> (numSamples), std::memory_order_relaxed);

    if (numSamples > largestBlock.load (std::memory_order_relaxed))
        largestBlock.store (numSamples, std::memory_order_relaxed);
}

void TestProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    juce::XmlElement state (stateTag);
    state.setAttribute ("identity", getName());
    state.setAttribute ("sampleRate", preparedSampleRate.load());
    // The 64-bit counts travel as text, because XmlElement has no 64-bit integer attribute.
    state.setAttribute ("blocks", juce::String (blocks.load()));
    state.setAttribute ("samples", juce::String (samples.load()));
    state.setAttribute ("largestBlock", largestBlock.load());
    copyXmlToBinary (state, destination);
}

void TestProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto state = getXmlFromBinary (data, sizeInBytes);

    // Foreign data, or a state saved by the other variant, leaves every counter as it was.
    if (state == nullptr || ! state->hasTagName (stateTag) || state->getStringAttribute ("identity") != getName())
        return;

    preparedSampleRate = state->getDoubleAttribute ("sampleRate");
    blocks = static_cast<std::uint64_t> (state->getStringAttribute ("blocks").getLargeIntValue());
    samples = static_cast<std::uint64_t> (state->getStringAttribute ("samples").getLargeIntValue());
    largestBlock = state->getIntAttribute ("largestBlock");
}

void TestProcessor::timerCallback()
{
    if (blocks.load() < reportAfterBlocks)
        return;

    // Stopped before writing, so the line appears once. The count may already be past 200, as
    // blocks keep arriving between two polls.
    stopTimer();
    appendProgress ("processed " + juce::String (blocks.load()) + " blocks at "
                    + juce::String (preparedSampleRate.load()) + " Hz, largest block "
                    + juce::String (largestBlock.load()));
}

void TestProcessor::appendProgress (const juce::String& line) const
{
    // The null line ending keeps "\n" as written, where JUCE's default would turn it into "\r\n".
    if (progressFile != juce::File())
        progressFile.appendText (line + "\n", false, false, nullptr);
}
