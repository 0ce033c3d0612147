/*
 * Checks a plug-in bundle through JUCE's VST3 hosting: what it says about itself, which bus
 * layouts it takes, whether audio and notes come through unchanged, and whether its state moves to
 * another instance. The fixture supplies an instance already prepared at 44.1 kHz, and tests
 * needing another rate prepare it again. The playing tests send a computed signal through the
 * instance while adding up blocks and samples on the host's side. They then read the processor's
 * own counters from its component state and compare the two. The first group runs on both lists of
 * bundles, the playing tests on the test processor's bundles alone.
 */
#include "Vst3Host.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// What a host sees of any of the bundles: identity, buses and accepted layouts.
class Vst3HostTest : public Vst3HostFixture {};

// The test processor's bundles, whose state counts what they processed.
class TestProcessorHostTest : public Vst3HostFixture {};

// The test processor's own state, read from the plug-in's component as the wrapper hands it to a host.
std::unique_ptr<juce::XmlElement> processorState (juce::AudioPluginInstance& instance)
{
    // Null has two causes here: the component gave no state, or its bytes are not in JUCE's binary
    // XML form. Callers therefore assert on the result before reading attributes.
    const auto state = componentState (instance);
    if (! state)
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary (state->getData(), static_cast<int> (state->getSize()));
}

// A signal that differs per channel and per position, so that a lost, shifted or swapped
// stretch of samples shows.
float sampleAt (std::int64_t position, int channel)
{
    // The remainder runs from 0 to 1000, so values lie between -0.5 and 0.5. Position 200 on
    // channel 1 gives 1413 % 1001 = 412, hence about -0.088. The value depends on the arguments
    // alone, so the expected output can be computed again instead of stored.
    return static_cast<float> ((position * 7 + channel * 13) % 1001) / 1000.0f - 0.5f;
}

// What the host has played so far, to hold against the processor's counters. The caller owns it,
// so one total can span several runs.
struct RunTotals
{
    std::uint64_t blocks = 0;
    std::uint64_t samples = 0;
};

// Runs the blocks through the instance, each with one note at its middle, and checks that the
// audio and the note come back unchanged.
testing::AssertionResult passesThrough (juce::AudioPluginInstance& instance, const std::vector<int>& sizes, RunTotals& totals)
{
    // Allocated once at the largest size, so every entry in sizes must lie between 1 and
    // largestBlock.
    juce::AudioBuffer<float> buffer (2, largestBlock);
    juce::MidiBuffer midi;
    // The signal starts again at position 0 in each call, while totals carries on from earlier
    // calls.
    std::int64_t position = 0;

    for (size_t block = 0; block < sizes.size(); ++block)
    {
        const int numSamples = sizes[block];
        // The last argument keeps the existing allocation when a block is smaller. Old contents
        // need not survive, as every sample is written below.
        buffer.setSize (2, numSamples, false, false, true);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (channel, i, sampleAt (position + i, channel));

        // Note numbers wrap to stay within MIDI's 0 to 127: block 130 plays note 2.
        const auto note = juce::MidiMessage::noteOn (1, static_cast<int> (block % 128), static_cast<juce::uint8> (100));
        // A block of one sample puts the note at offset 0, which is still inside the block.
        const int noteOffset = numSamples / 2;
        midi.clear();
        midi.addEvent (note, noteOffset);

        instance.processBlock (buffer, midi);

        // Exact float comparison is right here: the plug-in should hand back the same bits, and
        // sampleAt yields the same value on both calls.
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < numSamples; ++i)
                if (buffer.getSample (channel, i) != sampleAt (position + i, channel))
                    return testing::AssertionFailure() << "block " << block << " of " << numSamples << " samples: channel "
                                                       << channel << " differs at sample " << i;

        if (midi.getNumEvents() != 1)
            return testing::AssertionFailure() << "block " << block << ": " << midi.getNumEvents() << " MIDI events came out";
        // Reading the first event is valid only because the count was just checked to be one.
        const auto event = *midi.begin();
        // The offset and the message are compared separately, so a note that is right but moved
        // within its block fails too.
        if (event.samplePosition != noteOffset || event.getMessage().getDescription() != note.getDescription())
            return testing::AssertionFailure() << "block " << block << ": " << event.getMessage().getDescription()
                                               << " at " << event.samplePosition;

        position += numSamples;
        // Counted only after the block has passed its checks. A failing block returns earlier and
        // is left out of the totals.
        totals.blocks += 1;
        totals.samples += static_cast<std::uint64_t> (numSamples);
    }
    return testing::AssertionSuccess();
}

TEST_P (Vst3HostTest, DescriptionCarriesTheDeliverableIdentity)
{
    const auto description = describe();
    ASSERT_NE (description, nullptr);

    EXPECT_EQ (description->pluginFormatName, "VST3");
    EXPECT_EQ (description->name, GetParam().name);
    EXPECT_EQ (description->manufacturerName, GetParam().vendor);
    EXPECT_EQ (description->version, GetParam().version);
    EXPECT_EQ (description->category, GetParam().subCategories);
    EXPECT_EQ (description->isInstrument, GetParam().isInstrument());
    EXPECT_EQ (description->numInputChannels, 2);
    EXPECT_EQ (description->numOutputChannels, 2);
}

TEST_P (Vst3HostTest, ShowsStereoInputAndOutputBusesAndMidi)
{
    const auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (instance->getName(), GetParam().name);
    // The counts are asserted rather than expected, because the lines below dereference bus 0 in
    // both directions.
    ASSERT_EQ (instance->getBusCount (true), 1);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (instance->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_TRUE (instance->producesMidi());
}

// VST3 negotiates speaker arrangements with every bus switched on; switching a bus off is the
// host's choice, which a plug-in cannot refuse (it is given silence), so in VST3 both variants
// take a disabled input.
TEST_P (Vst3HostTest, NegotiatesTheProcessorsBusLayouts)
{
    const auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    using Set = juce::AudioChannelSet;
    struct Case
    {
        const char* label;
        Set input, output;
        bool accepted;
    };
    const Case cases[] = {
        { "stereo in, stereo out", Set::stereo(), Set::stereo(), true },
        { "mono in, mono out", Set::mono(), Set::mono(), true },
        { "mono in, stereo out", Set::mono(), Set::stereo(), false },
        { "stereo in, mono out", Set::stereo(), Set::mono(), false },
        { "5.1 in, 5.1 out", Set::create5point1(), Set::create5point1(), false },
        { "input switched off, stereo out", Set::disabled(), Set::stereo(), true },
    };

    for (const auto& layoutCase : cases)
    {
        // Each case asks about a whole layout, one input and one output bus, without applying it.
        // The cases therefore don't influence one another.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (layoutCase.input);
        layout.outputBuses.add (layoutCase.output);
        EXPECT_EQ (instance->checkBusesLayoutSupported (layout), layoutCase.accepted) << layoutCase.label;
    }
}

TEST_P (TestProcessorHostTest, PassesAudioAndMidiThroughAtBothRatesInVaryingBlocks)
{
    const auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    // Declared outside the loop because the counters are expected to survive a second
    // prepareToPlay: 300 blocks after the first rate, 600 after the second.
    RunTotals totals;
    std::int64_t seed = 1;
    for (const double sampleRate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (sampleRate);
        instance->prepareToPlay (sampleRate, largestBlock);
        // The seed moves on with the rate, so the two runs ask for their block sizes with
        // different seeds, 1 and then 2.
        EXPECT_TRUE (passesThrough (*instance, varyingBlockSizes (seed++, 300), totals));
        instance->releaseResources();

        const auto state = processorState (*instance);
        ASSERT_NE (state, nullptr);
        EXPECT_EQ (state->getStringAttribute ("identity"), GetParam().name);
        EXPECT_EQ (state->getDoubleAttribute ("sampleRate"), sampleRate);
        // Compared as text, which keeps the full 64-bit count; getIntAttribute would narrow it to
        // an int.
        EXPECT_EQ (state->getStringAttribute ("blocks"), juce::String (totals.blocks));
        EXPECT_EQ (state->getStringAttribute ("samples"), juce::String (totals.samples));
        EXPECT_EQ (state->getIntAttribute ("largestBlock"), largestBlock);
    }
}

TEST_P (TestProcessorHostTest, StateSavedFromOneInstanceRestoresIntoANewOne)
{
    const auto original = createInstance();
    ASSERT_NE (original, nullptr);
    original->prepareToPlay (48000.0, largestBlock);
    RunTotals totals;
    // Parentheses matter: this is 37 blocks of 300 samples, 11100 in all, whereas braces would
    // make two blocks of 37 and 300.
    ASSERT_TRUE (passesThrough (*original, std::vector<int> (37, 300), totals));
    original->releaseResources();

    juce::MemoryBlock saved;
    original->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);

    const auto restored = createInstance();
    ASSERT_NE (restored, nullptr);
    // Shows that a new instance starts at zero, so the 37 blocks found later can only have come
    // from the restored state.
    const auto before = processorState (*restored);
    ASSERT_NE (before, nullptr);
    EXPECT_EQ (before->getStringAttribute ("blocks"), "0");

    restored->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

    const auto expected = processorState (*original);
    const auto after = processorState (*restored);
    ASSERT_NE (expected, nullptr);
    ASSERT_NE (after, nullptr);
    EXPECT_EQ (expected->getStringAttribute ("identity"), GetParam().name);
    EXPECT_EQ (expected->getStringAttribute ("blocks"), "37");
    // False makes the order of attributes count as well, so the restored state must match the
    // original in every attribute and its place.
    EXPECT_TRUE (after->isEquivalentTo (expected.get(), false))
        << after->toString().toStdString() << "\nexpected\n" << expected->toString().toStdString();
}

INSTANTIATE_TEST_SUITE_P (Bundles, Vst3HostTest, testing::ValuesIn (testBundles), bundleTestName);
// The same tests under a second prefix. TestProcessorHostTest has no such line, since it relies on
// pass-through audio and on counters in the state.
INSTANTIATE_TEST_SUITE_P (Deliverables, Vst3HostTest, testing::ValuesIn (deliverableBundles), bundleTestName);
INSTANTIATE_TEST_SUITE_P (Bundles, TestProcessorHostTest, testing::ValuesIn (testBundles), bundleTestName);
} // namespace
