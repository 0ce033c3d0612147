// The shipped VST3 bundles in a host built on JUCE's VST3 hosting: they run at the usual rates
// in blocks of any size, and their saved state carries the project they belong to.
#include "AllocationWatch.h"
#include "Vst3Host.h"

#include <processor/HostState.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace
{
class DeliverableHostTest : public Vst3HostFixture {};

// A signal that differs per channel and per position, so that a lost or shifted stretch shows.
float sampleAt (std::int64_t position, int channel)
{
    return 0.5f * static_cast<float> (std::sin (0.01 * static_cast<double> (position) + channel));
}

// Plays the blocks with the transport running. No session is open, so nothing is captured and
// the own lane has nothing to play: the host's audio must come back unchanged.
testing::AssertionResult playsThroughUnchanged (juce::AudioPluginInstance& instance, PlayingTransport& transport,
                                                const std::vector<int>& sizes)
{
    juce::AudioBuffer<float> buffer (2, largestBlock);
    juce::MidiBuffer midi;

    for (size_t block = 0; block < sizes.size(); ++block)
    {
        const int numSamples = sizes[block];
        buffer.setSize (2, numSamples, false, false, true);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (channel, i, sampleAt (transport.samplePosition + i, channel));

        midi.clear();
        instance.processBlock (buffer, midi);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < numSamples; ++i)
                if (buffer.getSample (channel, i) != sampleAt (transport.samplePosition + i, channel))
                    return testing::AssertionFailure() << "block " << block << " of " << numSamples << " samples: channel "
                                                       << channel << " differs at sample " << i << ": "
                                                       << buffer.getSample (channel, i);

        transport.samplePosition += numSamples;
    }
    return testing::AssertionSuccess();
}

// The document of the processor's own state as the component hands it to a host.
std::unique_ptr<juce::XmlElement> savedDocument (juce::AudioPluginInstance& instance)
{
    const auto state = componentState (instance);
    if (! state)
        return nullptr;
    return gantrook::rewrite::decodeStateBlob (state->getData(), state->getSize());
}

TEST_P (DeliverableHostTest, RunsAtBothRatesInBlocksOfEverySize)
{
    const auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    PlayingTransport transport;
    instance->setPlayHead (&transport);

    std::int64_t seed = 11;
    for (const double sampleRate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (sampleRate);
        transport.sampleRate = sampleRate;
        transport.samplePosition = 0;
        instance->setRateAndBufferSizeDetails (sampleRate, largestBlock);
        instance->prepareToPlay (sampleRate, largestBlock);
        EXPECT_TRUE (playsThroughUnchanged (*instance, transport, varyingBlockSizes (seed++, 300)));
        instance->releaseResources();
    }
    instance->setPlayHead (nullptr);
}

// A DAW plays a plug-in the moment it is added: its first blocks must be as light as any other,
// with nothing made, opened or set up on the audio thread (a block of 512 samples lasts 10.7 ms).
// The blocks go straight to the plug-in's audio processor, so every allocation counted is the
// plug-in's. JUCE's own VST3 wrapper copies a channel map in every block, so the first hundred
// are held to what later blocks allocate. FirstBlocksBench reports how long the slowest takes.
TEST_P (DeliverableHostTest, TheFirstHundredBlocksAllocateNoMoreThanLaterOnes)
{
    if (! allocation_watch::available())
        GTEST_SKIP() << "allocations are seen only in a sanitized build";

    const auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    instance->setRateAndBufferSizeDetails (48000.0, 512);
    instance->prepareToPlay (48000.0, 512);
    DirectVst3Blocks blocks (*instance, 48000.0, 512);
    ASSERT_TRUE (blocks.isValid());

    const auto allocationsIn = [&] (int block) {
        const allocation_watch::ThreadCount allocations;
        const auto result = blocks.play (block % 4 == 0);
        EXPECT_EQ (result, Steinberg::kResultOk) << "block " << block;
        return allocations.allocations();
    };

    int64_t mostInTheFirst = 0;
    int busiest = 0;
    for (int block = 0; block < 100; ++block)
        if (const auto count = allocationsIn (block); count > mostInTheFirst)
        {
            mostInTheFirst = count;
            busiest = block;
        }

    int64_t fewestLater = std::numeric_limits<int64_t>::max();
    for (int block = 100; block < 200; ++block)
        fewestLater = std::min (fewestLater, allocationsIn (block));

    EXPECT_LE (mostInTheFirst, fewestLater) << "block " << busiest << " of the first hundred";
    instance->releaseResources();
}

TEST_P (DeliverableHostTest, StateRestoredIntoANewInstanceCarriesTheSameProject)
{
    // The project is closed before it is opened again: while the first instance lives, it holds
    // the project's identity in the process and a second one could only claim it.
    std::unique_ptr<juce::XmlElement> originalDocument;
    juce::MemoryBlock saved;
    juce::String project;

    {
        const auto original = createInstance();
        ASSERT_NE (original, nullptr);
        originalDocument = savedDocument (*original);
        ASSERT_NE (originalDocument, nullptr);
        project = originalDocument->getStringAttribute ("projectCacheId");
        EXPECT_TRUE (juce::Uuid (project).toDashedString() == project && ! juce::Uuid (project).isNull()) << project;

        original->getStateInformation (saved);
        ASSERT_GT (saved.getSize(), 0u);
    }

    const auto restored = createInstance();
    ASSERT_NE (restored, nullptr);
    const auto freshDocument = savedDocument (*restored);
    ASSERT_NE (freshDocument, nullptr);
    EXPECT_NE (freshDocument->getStringAttribute ("projectCacheId"), project) << "every new instance starts a project of its own";

    restored->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

    const auto restoredDocument = savedDocument (*restored);
    ASSERT_NE (restoredDocument, nullptr);
    EXPECT_EQ (restoredDocument->getStringAttribute ("projectCacheId"), project);
    EXPECT_TRUE (restoredDocument->isEquivalentTo (originalDocument.get(), false))
        << restoredDocument->toString().toStdString() << "\nexpected\n" << originalDocument->toString().toStdString();
}

// The wrapper cannot tell the host that the processor refused a state, so the refusal is logged.
int refusedStateLines()
{
    const auto* folder = std::getenv ("VANTROPE_SETTINGS_DIR");
    juce::StringArray lines;
    if (folder != nullptr)
        juce::File (folder).getChildFile ("diagnostics.log").readLines (lines);

    int count = 0;
    for (const auto& line : lines)
        count += line.contains ("host state of ") && line.contains (" REFUSED: ") ? 1 : 0;
    return count;
}

TEST_P (DeliverableHostTest, StateThatIsNotItsOwnIsLoggedAsRefusedAndChangesNothing)
{
    auto other = createInstance();
    ASSERT_NE (other, nullptr);
    const auto otherState = componentState (*other);
    ASSERT_TRUE (otherState.has_value());

    const auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    const auto before = savedDocument (*instance);
    ASSERT_NE (before, nullptr);

    const std::string garbage ("VC2!\x05\x00\x00\x00<Vant", 13); // a length the bytes do not have
    struct Case
    {
        const char* name;
        const void* data;
        size_t size;
        int refusalsLogged;
    };
    // JUCE's wrapper keeps an empty state from the processor and tells the host itself.
    const Case cases[] { { "garbage", garbage.data(), garbage.size(), 1 },
                         { "truncated", otherState->getData(), otherState->getSize() / 2, 1 },
                         { "empty", nullptr, 0, 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto logged = refusedStateLines();
        const auto result = setComponentState (*instance, c.data, c.size);
        EXPECT_EQ (refusedStateLines() - logged, c.refusalsLogged);
        if (c.refusalsLogged == 0)
            EXPECT_NE (result, Steinberg::kResultOk);

        const auto after = savedDocument (*instance);
        ASSERT_NE (after, nullptr);
        EXPECT_TRUE (after->isEquivalentTo (before.get(), false)) << after->toString().toStdString();
    }

    // While the other instance lives it holds its project, and a restore would only claim it.
    const auto otherProject = savedDocument (*other)->getStringAttribute ("projectCacheId");
    other.reset();
    EXPECT_EQ (setComponentState (*instance, otherState->getData(), otherState->getSize()), Steinberg::kResultOk);
    EXPECT_EQ (savedDocument (*instance)->getStringAttribute ("projectCacheId"), otherProject);
}

INSTANTIATE_TEST_SUITE_P (Deliverables, DeliverableHostTest, testing::ValuesIn (deliverableBundles), bundleTestName);
} // namespace
