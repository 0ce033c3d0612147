// Prepare, release and teardown as a host runs them, and what the block callback does with
// the host's input on the way.
#include "ProcessorHarness.h"

#include <processor/HostState.h>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using gantrook::rewrite::DeliverableVariant;
using gantrook::rewrite::PluginProcessor;
using namespace processor_testing;

namespace
{
/** Restores the processor from a document holding only these attributes (and a version). */
void restore (PluginProcessor& processor, const juce::String& attributes)
{
    // The attributes are pasted into the element as text, so callers must pass well-formed XML
    // with its own quotes; parseXML returns null for anything else and the next line dereferences
    // the result.
    const auto document = juce::parseXML ("<Vantrope stateVersion=\"3\" " + attributes + "/>");
    const auto blob = gantrook::rewrite::encodeStateBlob (*document);
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
}

/** The lines of the processor with this tag ("PROC[<tag>] ...") logged since offset, without the prefix. */
juce::StringArray processorLines (juce::int64 offset, const juce::String& tag)
{
    // The log may hold lines of other processors too, so the tag picks out one instance. A line
    // "PROC[x] teardownEngine EXIT" comes back as "teardownEngine EXIT", which lets tests compare
    // whole lists in order.
    juce::StringArray lines;
    for (const auto& line : logLinesSince (offset))
        if (line.startsWith ("PROC[" + tag + "] "))
            lines.add (line.fromFirstOccurrenceOf ("] ", false, false));
    return lines;
}
} // namespace

// Walks one processor through prepare, prepare at another rate, two releases and a last prepare,
// checking after each step which workers run and what the ring holds.
TEST (ProcessorLifecycle, PrepareSizesTheRingAndStartsTheWorkersReleaseStopsThem)
{
    // JUCE's message manager has to exist for as long as the processor does, so this is declared
    // first and therefore destroyed last.
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    PluginProcessor processor;
    const auto tag = processor.logTag();
    EXPECT_EQ (processor.getPreparedSampleRate(), 48000.0) << "the engine's rate until a host prepares";

    processor.prepareToPlay (44100.0, 512);
    // The ring holds eight seconds of frames: 44100 * 8 = 352800.
    EXPECT_EQ (processor.getCaptureRing().getCapacity(), 352800);
    EXPECT_EQ (processor.getCaptureRing().getNumChannels(), 2);
    EXPECT_TRUE (processor.getEncoder().isThreadRunning());
    EXPECT_TRUE (processor.getSelfMonitorMixer().isThreadRunning());
    EXPECT_FALSE (processor.getReceiveMixer().isThreadRunning()) << "only a playback instance runs its receive mixer";
    EXPECT_TRUE (processor.getOwnDiskStore().isRunning());
    EXPECT_EQ (processor.getPreparedSampleRate(), 44100.0);

    // Eight seconds at 256 Hz would be just 2048 frames, so the 4096 expected here comes from a
    // lower bound on the capacity. It also shows that a second prepare without a release resizes
    // the ring.
    processor.prepareToPlay (256.0, 512);
    EXPECT_EQ (processor.getCaptureRing().getCapacity(), 4096);

    // Taken after the prepares, so the comparison below sees what the two releases logged and
    // nothing earlier.
    const auto before = logSize();
    processor.releaseResources();
    EXPECT_FALSE (processor.getEncoder().isThreadRunning());
    EXPECT_FALSE (processor.getSelfMonitorMixer().isThreadRunning());
    EXPECT_FALSE (processor.getOwnDiskStore().isRunning());
    // Release also forgets the captured position: the written count returns to zero and the anchor
    // is cleared, so a later prepare starts with no leftovers.
    EXPECT_EQ (processor.getCaptureRing().getTotalWritten(), 0);
    EXPECT_FALSE (processor.getTransportSnapshot().readAnchor().isSet());
    EXPECT_TRUE (processor.isTrackLinkRunning()) << "the Hub and the project's other instances still meet this one";

    // A host may release twice in a row. The second call has nothing left to stop but must still
    // run through from ENTER to EXIT.
    processor.releaseResources();
    const juce::StringArray expected { "releaseAudioResources ENTER", "releaseAudioResources EXIT",
                                       "releaseAudioResources ENTER", "releaseAudioResources EXIT" };
    // The lists are compared whole, so an extra line logged by this processor during the releases
    // fails the test as well as a missing one.
    EXPECT_EQ (processorLines (before, tag), expected);

    processor.prepareToPlay (48000.0, 512);
    EXPECT_TRUE (processor.getEncoder().isThreadRunning()) << "a later prepare restarts what release stopped";
    EXPECT_TRUE (processor.getOwnDiskStore().isRunning());
}

TEST (ProcessorLifecycle, TheRingHasAsManyChannelsAsTheInputBusAndAtLeastOne)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    using Set = juce::AudioChannelSet;
    struct Case
    {
        DeliverableVariant variant;
        Set input;
        Set output;
        // The channel count expected of the capture ring, not of either bus.
        int channels;
    };
    // The middle case is the one with a bound: a disabled input bus has zero channels, yet the
    // ring still gets one.
    const Case cases[] = {
        { DeliverableVariant::audio, Set::mono(), Set::mono(), 1 },
        { DeliverableVariant::midi, Set::disabled(), Set::stereo(), 1 },
        { DeliverableVariant::midi, Set::stereo(), Set::stereo(), 2 },
    };

    for (const auto& c : cases)
    {
        PluginProcessor processor (c.variant);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        // The layout has to be in place before prepareToPlay, which sizes the ring from it. A
        // refused layout stops the test, since the default buses would otherwise be measured
        // instead.
        ASSERT_TRUE (processor.setBusesLayout (layout));
        processor.prepareToPlay (48000.0, 256);
        EXPECT_EQ (processor.getCaptureRing().getNumChannels(), c.channels) << c.input.getDescription();
    }
}

// Destroys a prepared processor and compares everything it logs on the way out, so a step that
// moves, repeats or disappears shows up as a different list.
TEST (ProcessorLifecycle, DestructionTearsDownInOrderOnce)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    auto processor = std::make_unique<PluginProcessor>();
    // Copied now because the log is searched for this tag after the processor is gone.
    const auto tag = processor->logTag();
    processor->prepareToPlay (48000.0, 512);

    auto& encoder = processor->getEncoder();
    // Without a running worker the teardown below would have nothing to stop and the test would
    // prove little.
    ASSERT_TRUE (encoder.isThreadRunning());

    const auto before = logSize();
    processor.reset();

    // The engine teardown is nested inside the destructor. The links and mixers stop first, and
    // the disk stores are detached once the workers that could use them have stopped.
    const juce::StringArray expected {
        "~PluginProcessor ENTER",
        "teardownEngine ENTER",
        "teardown: trackLink.stopThread begin",
        "teardown: receiveMixer.stop begin",
        "teardown: cloudSync.stop begin",
        "teardown: mixers and encoder stop begin",
        "teardown: connectivity.teardownEngine begin (transport/LAN drain)",
        "teardown: workers stopped; detaching disk stores",
        "teardownEngine EXIT",
        "~PluginProcessor EXIT",
    };
    EXPECT_EQ (processorLines (before, tag), expected);
}

TEST (ProcessorLifecycle, ARestoreOnAHostThreadLeavesNoWorkForAProcessorThatIsGone)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    auto processor = std::make_unique<PluginProcessor>();
    // Lets the cache load from construction finish first, so that it is not still pending when the
    // processor is deleted below.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return processor->isCacheLoaded(); }));
    const auto tag = processor->logTag();
    const auto project = juce::Uuid().toDashedString();

    // Restoring on another thread means the work meant for the message thread has to be queued.
    // Nothing pumps messages between here and the deletion, so it stays queued.
    std::thread host ([&] { restore (*processor, "projectCacheId=\"" + project + "\""); });
    host.join();
    // The project id is already readable when the restore returns, before the message loop has run
    // again.
    EXPECT_EQ (processor->getProjectCacheId(), project);

    // The host deletes the instance before the message loop runs the cache switch it queued.
    const auto before = logSize();
    processor.reset();
    // Gives the queued work time to run against the deleted processor. If it still reached the
    // instance, its log line would land after the destructor's last one.
    pumpMessagesFor (std::chrono::milliseconds (300));

    const auto lines = processorLines (before, tag);
    // Guards the index on the next line, which would be -1 for an empty list.
    ASSERT_FALSE (lines.isEmpty());
    EXPECT_EQ (lines[lines.size() - 1], "~PluginProcessor EXIT") << "nothing of the processor ran after its destructor";
}

TEST (ProcessorLifecycle, APlaybackInstanceStartsItsReceiveMixerOnlyOnceARateIsKnown)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    PluginProcessor processor;
    restore (processor, "instanceRole=\"2\"");
    EXPECT_EQ (processor.getInstanceRole(), 2);
    // The tag starts with a part that follows the role, so a tag read before a restore may not
    // match lines logged after it.
    EXPECT_EQ (processor.logTag().upToFirstOccurrenceOf (":", false, false), "RCV");

    // A rate of 0 counts as not known yet, so the playback role alone does not start the mixer.
    processor.prepareToPlay (0.0, 512);
    EXPECT_FALSE (processor.getReceiveMixer().isThreadRunning());

    processor.prepareToPlay (48000.0, 512);
    EXPECT_TRUE (processor.getReceiveMixer().isThreadRunning());

    // Leaving the playback role takes effect within the restore itself: the thread stops and the
    // mixer is disabled without another prepare.
    restore (processor, "instanceRole=\"1\"");
    EXPECT_FALSE (processor.getReceiveMixer().isThreadRunning());
    EXPECT_FALSE (processor.getReceiveMixer().enabled.load());
}

TEST (ProcessorLifecycle, AnOfflineRenderThatAddsChunksIsCountedWhenTheHostReturnsToRealTime)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    PluginProcessor processor;
    Host host (processor, 48000.0, 512);
    // Without an open gate nothing is captured and no chunks would be added.
    processor.openCaptureGate ("chose to work solo");

    processor.setNonRealtime (true);
    host.prepare();
    const auto tone = [] (int, int64_t position) { return (float) (0.3 * std::sin (0.05 * (double) position)); };
    // Two stretches of 96000 frames plus 4800 more, a tenth of a second at 48 kHz, so that at
    // least two chunks are completed.
    host.play (2 * 96000 + 4800, tone);
    // Chunks reach the store some time after the blocks are played. They must be there before the
    // switch back to real time, because that is when the render is judged.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return processor.getOwnStore().chunkCount() >= 2; }));
    processor.setNonRealtime (false);
    EXPECT_EQ (processor.offlineRendersThatChangedCaptures(), 1u);
    EXPECT_EQ (processor.getTransportSnapshot().framesDropped.load(), 0u) << "an offline render waits for ring space";

    // An offline stretch in which nothing is played adds no chunks, so the count stays at 1.
    processor.setNonRealtime (true);
    processor.setNonRealtime (false);
    EXPECT_EQ (processor.offlineRendersThatChangedCaptures(), 1u);
}

TEST (ProcessorBlock, NonFiniteInputBecomesSilenceAndIsCounted)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    PluginProcessor processor;
    Host host (processor, 48000.0, 512);
    host.prepare();

    // Exactly one block is played, so a position here is also the index into host.block. One NaN
    // and one infinity go in, on different channels.
    host.play (512, [] (int channel, int64_t position) {
        if (channel == 0 && position == 10)
            return std::numeric_limits<float>::quiet_NaN();
        if (channel == 1 && position == 300)
            return std::numeric_limits<float>::infinity();
        return 0.25f;
    });

    EXPECT_EQ (host.block.getSample (0, 10), 0.0f);
    EXPECT_EQ (host.block.getSample (1, 300), 0.0f);
    // The neighbour keeps its value: the bad sample alone is replaced, not the whole block.
    EXPECT_EQ (host.block.getSample (0, 11), 0.25f);
    EXPECT_EQ (processor.getTransportSnapshot().nonFiniteSamples.load(), 2u);
}

TEST (ProcessorBlock, AMutedOwnLaneRampsToSilenceOverOneBlockThenStaysSilent)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    PluginProcessor processor;
    Host host (processor, 48000.0, 256);
    host.prepare();
    // With an input of constant 1 each output sample reads directly as the gain applied to it.
    const auto ones = [] (int, int64_t) { return 1.0f; };

    host.play (256, ones);
    EXPECT_EQ (host.block.getSample (0, 255), 1.0f) << "the dry signal passes at gain 1";

    processor.selfMute = true;
    host.play (256, ones);
    // The gain falls linearly across the block: 1 at sample 0, 1 - 128/256 = 0.5 in the middle and
    // 1/256, about 0.004, at sample 255.
    EXPECT_EQ (host.block.getSample (0, 0), 1.0f);
    EXPECT_NEAR (host.block.getSample (0, 128), 0.5f, 0.01f);
    EXPECT_LT (host.block.getSample (0, 255), 0.01f);

    host.play (256, ones);
    EXPECT_EQ (host.block.getMagnitude (0, 256), 0.0f);

    processor.selfMute = false;
    processor.selfDryGain = 0.5f;
    // The first block ramps up from silence to the new gain. The second holds it steady, which is
    // why an exact 0.5 can be expected there.
    host.play (256, ones);
    host.play (256, ones);
    EXPECT_EQ (host.block.getSample (1, 100), 0.5f);
}

TEST (ProcessorBlock, WhatARoleCapturesDependsOnItsSwitches)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    struct Case
    {
        DeliverableVariant variant;
        const char* state;
        bool gateOpen;
        bool playing;
        bool captures;
    };
    // The first row captures. The next three each turn off one condition: the gate, the transport,
    // then hubCaptureMaster. Role 1 needs sendContributeEnabled, role 2 does not capture, and the
    // midi variant does not even with that switch on.
    const Case cases[] = {
        { DeliverableVariant::audio, "instanceRole=\"0\"", true, true, true },
        { DeliverableVariant::audio, "instanceRole=\"0\"", false, true, false },
        { DeliverableVariant::audio, "instanceRole=\"0\"", true, false, false },
        { DeliverableVariant::audio, "instanceRole=\"0\" hubCaptureMaster=\"0\"", true, true, false },
        { DeliverableVariant::audio, "instanceRole=\"1\"", true, true, false },
        { DeliverableVariant::audio, "instanceRole=\"1\" sendContributeEnabled=\"1\"", true, true, true },
        { DeliverableVariant::audio, "instanceRole=\"2\"", true, true, false },
        { DeliverableVariant::midi, "instanceRole=\"1\" sendContributeEnabled=\"1\"", true, true, false },
    };

    for (const auto& c : cases)
    {
        PluginProcessor processor (c.variant);
        restore (processor, c.state);
        Host host (processor, 48000.0, 512);
        host.prepare();
        if (c.gateOpen)
            processor.openCaptureGate ("chose to work solo");
        host.playHead.playing = c.playing;

        host.play (2048, [] (int, int64_t) { return 0.1f; });
        EXPECT_EQ (processor.getTransportSnapshot().framesCaptured.load() > 0, c.captures) << c.state << " gate " << c.gateOpen << " playing " << c.playing;
        // The anchor is set along with the first captured frames, so an instance that captures
        // nothing must leave it unset.
        EXPECT_EQ (processor.getTransportSnapshot().readAnchor().isSet(), c.captures) << c.state;
    }
}

TEST (ProcessorBlock, WithoutAPositionNothingPlaysAndTheLastTempoStays)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    PluginProcessor processor;
    Host host (processor, 48000.0, 512);
    host.prepare();
    processor.openCaptureGate ("chose to work solo");

    host.playHead.bpm = 97.0;
    host.play (512, {});
    EXPECT_EQ (processor.getTransportSnapshot().read().bpm, 97.0);
    EXPECT_TRUE (processor.getTransportSnapshot().tempoKnown.load());

    // The play head is still there but gives no position. The block then counts as stopped, while
    // the tempo keeps the 97 it last heard.
    host.playHead.reportsPosition = false;
    host.play (512, [] (int, int64_t) { return 0.1f; });
    const auto position = processor.getTransportSnapshot().read();
    EXPECT_FALSE (position.playing);
    EXPECT_EQ (position.bpm, 97.0);

    // Now there is no play head at all. The block must still be processed, and the captured count
    // must not move.
    processor.setPlayHead (nullptr);
    const auto captured = processor.getTransportSnapshot().framesCaptured.load();
    host.processor.processBlock (host.block, host.midi);
    EXPECT_EQ (processor.getTransportSnapshot().framesCaptured.load(), captured);
}
