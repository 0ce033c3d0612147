/*
 * Runs a loaded test plugin through the CLAP interface and checks what crosses it: ports, events
 * in both directions, transport, audio and activation. The fixture gives each test its own module
 * and host. A typical test activates the plugin, sends blocks and then reads the JSON state in
 * which the processor has logged what reached it. That log grows over the life of an instance and
 * numbers its blocks from 0, so expected values depend on the blocks sent before. The last test
 * does the same with a separate audio thread while the main thread runs its loop.
 */
#include "ClapTestSupport.h"

#include <random>
#include <thread>

namespace claptest
{
namespace
{
// Owns one module and one host per test. The host calls into the module's code, so the module has
// to be loaded first and released last.
class ClapProcessing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        module = loadTestModule();
        ASSERT_NE (module, nullptr);
        host = std::make_unique<ClapTestHost> (*module);
        ASSERT_TRUE (host->isValid());
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the host may not exist
        // yet. The check applies to every test that uses this fixture.
        if (host != nullptr)
            EXPECT_EQ (host->mainThreadViolations(), 0);

        host.reset();
        module.reset();
    }

    // Sends one block of a 440 Hz tone and drops the audio, for tests that only need the status,
    // the events or the state. The tone is made for 48000 Hz and starts at frame 0 on each call,
    // whatever rate the plugin was activated with.
    abi::ProcessStatus run (uint32_t frames, const std::vector<HostEvent>& events = {},
                            const abi::TransportEvent* transport = nullptr)
    {
        std::vector<std::vector<float>> output;
        return host->process (tone (440.0, 48000.0, 0, frames), output, frames, events, transport);
    }

    // Declared before the host, so default destruction would also release the host first.
    std::unique_ptr<ClapModule> module;
    std::unique_ptr<ClapTestHost> host;
};

// Builds an expected log entry. The bytes are ints, so the tests can write them as plain numbers
// without narrowing.
LoggedEvent logged (int64_t block, int offset, std::vector<int> bytes)
{
    return { block, offset, std::move (bytes) };
}
} // namespace

TEST_F (ClapProcessing, PortsFollowTheProcessorBuses)
{
    const auto* audioPorts = host->extension<abi::PluginAudioPorts> (abi::audioPortsExtension);
    ASSERT_NE (audioPorts, nullptr);

    for (const auto isInput : { true, false })
    {
        SCOPED_TRACE (isInput ? "input" : "output");
        ASSERT_EQ (audioPorts->count (&host->instance(), isInput), 1u);

        abi::AudioPortInfo info {};
        ASSERT_TRUE (audioPorts->get (&host->instance(), 0, isInput, &info));
        EXPECT_EQ (info.id, 0u);
        EXPECT_STREQ (info.name, isInput ? "Input" : "Output");
        EXPECT_EQ (info.channelCount, 2u);
        EXPECT_STREQ (info.portType, "stereo");
        EXPECT_EQ (info.flags, abi::AudioPortFlags::isMain);
        // Input and output port 0 name each other as a pair, so the host may use one buffer for
        // both. That is possible here because both are stereo.
        EXPECT_EQ (info.inPlacePair, 0u);
        EXPECT_FALSE (audioPorts->get (&host->instance(), 1, isInput, &info));
    }

    const auto* notePorts = host->extension<abi::PluginNotePorts> (abi::notePortsExtension);
    ASSERT_NE (notePorts, nullptr);
    ASSERT_EQ (notePorts->count (&host->instance(), true), 1u);
    ASSERT_EQ (notePorts->count (&host->instance(), false), 1u);

    abi::NotePortInfo input {}, output {};
    ASSERT_TRUE (notePorts->get (&host->instance(), 0, true, &input));
    ASSERT_TRUE (notePorts->get (&host->instance(), 0, false, &output));
    // The input takes both dialects but asks for MIDI, while the output offers MIDI alone.
    EXPECT_EQ (input.supportedDialects, abi::NoteDialect::clap | abi::NoteDialect::midi);
    EXPECT_EQ (input.preferredDialect, abi::NoteDialect::midi);
    EXPECT_EQ (output.supportedDialects, abi::NoteDialect::midi);
    EXPECT_FALSE (notePorts->get (&host->instance(), 1, true, &input));

    // The processor has no editor, so there is no GUI to offer.
    EXPECT_EQ (host->extension<void> (abi::guiExtension), nullptr);
    // Asked for as void because only the null answer matters: the plugin offers no parameters
    // extension.
    EXPECT_EQ (host->extension<void> ("clap.params"), nullptr);
}

TEST_F (ClapProcessing, HostEventsReachTheProcessorAtTheirSampleOffsets)
{
    ASSERT_TRUE (host->activate (48000.0, 1, 512));

    // The events cover the block from its first frame to its last, 511. Velocities scale to 7 bits
    // with rounding: 0.8 × 127 = 101.6 becomes 102, and 0.5 × 127 = 63.5 becomes 64. The channel
    // goes into the low half of the status byte, so channel 9 gives 0x99.
    ASSERT_EQ (run (512, { noteOn (0, 0, 60, 0.8),
                           noteOn (17, 9, 38, 0.0),
                           midiEvent (100, 0xb3, 7, 99),
                           HostEvent::sysex (200, { 0xf0, 0x7d, 0x01, 0x02, 0xf7 }),
                           noteOff (511, 0, 60, 0.5) }),
               abi::ProcessResult::continueProcessing);
    // A second block, logged as block 1 with offsets counted from its own start. A choke of key 64
    // on channel 2 becomes a note-off, 0x82; key -1 means all keys and becomes controller 123 on
    // channel 4.
    ASSERT_EQ (run (64, { noteChoke (3, 2, 64), noteChoke (5, 4, -1) }), abi::ProcessResult::continueProcessing);

    const std::vector<LoggedEvent> expected {
        logged (0, 0, { 0x90, 60, 102 }),
        logged (0, 17, { 0x99, 38, 1 }), // a CLAP note-on of velocity 0 still starts the note
        logged (0, 100, { 0xb3, 7, 99 }),
        logged (0, 200, { 0xf0, 0x7d, 0x01, 0x02, 0xf7 }),
        logged (0, 511, { 0x80, 60, 64 }),
        logged (1, 3, { 0x82, 64, 0 }),
        logged (1, 5, { 0xb4, 123, 0 }), // a choke of every key on the channel
    };
    EXPECT_EQ (loggedEvents (pluginState (*host)), expected);
}

TEST_F (ClapProcessing, UnusableHostEventsAreSkipped)
{
    ASSERT_TRUE (host->activate (48000.0, 1, 256));

    abi::NoteEvent truncated {};
    // The header claims 20 bytes, enough for the 16-byte header but not for the key and velocity.
    // The size in the header has to be checked before those fields are read, even though valid
    // values stand there.
    truncated.header = { 20, 1, abi::coreEventSpace, abi::EventType::noteOn, 0 }; // shorter than a note event
    truncated.channel = 0;
    truncated.key = 61;
    truncated.velocity = 1.0;

    abi::NoteEvent foreign {};
    // An event type has meaning only within its event space, so this must not be taken for a
    // note-on although its type number matches.
    foreign.header = { sizeof (foreign), 2, 7, abi::EventType::noteOn, 0 }; // another event space
    foreign.channel = 0;
    foreign.key = 62;
    foreign.velocity = 1.0;

    // Each bad event has its own time from 1 to 9. The last event is the usable one, so an empty
    // log would also fail the test.
    ASSERT_EQ (run (256, { HostEvent (truncated),
                           HostEvent (foreign),
                           noteOn (3, 0, -1, 1.0),                    // no key
                           noteOn (4, 16, 60, 1.0),                   // no such channel
                           noteOn (5, 0, 128, 1.0),                   // no such key
                           midiEvent (6, 0x45, 1, 2),                 // no status byte
                           midiEvent (7, 0x90, 0x80, 1),              // a status byte where data belongs
                           midiEvent (8, 0xf0, 1, 2),                 // SysEx has its own event type
                           HostEvent::sysex (9, { 0x7d, 0x01 }),      // SysEx without its start byte
                           noteOn (1000, 1, 50, 1.0) }),              // past the block: moved to its last frame
               abi::ProcessResult::continueProcessing);

    // Frame 1000 is beyond a block of 256 and is moved to 255, its last frame. Channel 1 gives
    // 0x91 and full velocity gives 127.
    EXPECT_EQ (loggedEvents (pluginState (*host)), (std::vector<LoggedEvent> { logged (0, 255, { 0x91, 50, 127 }) }));
}

TEST_F (ClapProcessing, ProcessorMidiReachesTheHostInTimeOrder)
{
    ASSERT_TRUE (host->activate (44100.0, 1, 1024));

    // The processor answers each note an octave higher and returns SysEx unchanged. Key 60 comes
    // back as 72 and 64 as 76, while 120 would become 132, above the MIDI limit of 127. Five
    // events in therefore give four out.
    ASSERT_EQ (run (1024, { noteOn (10, 0, 60, 1.0),
                            noteOn (10, 1, 64, 0.5),
                            HostEvent::sysex (400, { 0xf0, 0x01, 0x02, 0x03, 0x04, 0xf7 }),
                            noteOff (900, 0, 60, 0.0),
                            noteOn (901, 0, 120, 1.0) }), // an octave up is out of range: no answer
               abi::ProcessResult::continueProcessing);

    const auto& events = host->outputEvents();
    // Fatal, because the loop below uses these events to index the table of four expected entries.
    ASSERT_EQ (events.size(), 4u);

    // The two entries at time 10 also fix the order of simultaneous events: they leave in the
    // order they came in.
    const struct
    {
        uint16_t type;
        uint32_t time;
        std::vector<uint8_t> bytes;
    } expected[] {
        { abi::EventType::midi, 10, { 0x90, 72, 127 } },
        { abi::EventType::midi, 10, { 0x91, 76, 64 } },
        { abi::EventType::midiSysex, 400, { 0xf0, 0x01, 0x02, 0x03, 0x04, 0xf7 } },
        { abi::EventType::midi, 900, { 0x80, 72, 0 } },
    };

    for (size_t i = 0; i < events.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (events[i].type, expected[i].type);
        EXPECT_EQ (events[i].spaceId, abi::coreEventSpace);
        EXPECT_EQ (events[i].time, expected[i].time);
        EXPECT_EQ (events[i].portIndex, 0u);
        EXPECT_EQ (events[i].bytes, expected[i].bytes);
    }

    // A block without events must leave the host's list empty, so nothing from the previous block
    // is sent twice.
    ASSERT_EQ (run (128), abi::ProcessResult::continueProcessing);
    EXPECT_TRUE (host->outputEvents().empty());
}

TEST_F (ClapProcessing, TransportReachesTheProcessorThroughItsPlayHead)
{
    ASSERT_TRUE (host->activate (48000.0, 1, 512));

    // Beat 9.5 at 120 bpm is 4.75 seconds, so the two positions agree.
    auto playing = transportAt (120.0, 9.5, 4.75, true);
    playing.flags |= abi::TransportFlags::isLoopActive | abi::TransportFlags::isRecording;
    // CLAP carries beat positions as fixed-point integers, so a beat count is multiplied by the
    // factor before the cast.
    playing.loopStartBeats = (abi::BeatTime) (8.0 * abi::fixedPointFactor);
    playing.loopEndBeats = (abi::BeatTime) (16.0 * abi::fixedPointFactor);
    ASSERT_EQ (run (512, {}, &playing), abi::ProcessResult::continueProcessing);

    auto seen = pluginState (*host)["transport"];
    EXPECT_DOUBLE_EQ ((double) seen["bpm"], 120.0);
    EXPECT_DOUBLE_EQ ((double) seen["ppq"], 9.5);
    EXPECT_DOUBLE_EQ ((double) seen["seconds"], 4.75);
    // Derived from the time in seconds: 4.75 × 48000 = 228000.
    EXPECT_EQ ((juce::int64) seen["samples"], 228000);
    // In 4/4 a bar has four beats, so beat 9.5 lies in the bar that starts at beat 8, with two
    // full bars before it.
    EXPECT_DOUBLE_EQ ((double) seen["barStartPpq"], 8.0);
    EXPECT_EQ ((juce::int64) seen["barCount"], 2);
    EXPECT_EQ ((int) seen["numerator"], 4);
    EXPECT_EQ ((int) seen["denominator"], 4);
    EXPECT_TRUE ((bool) seen["playing"]);
    EXPECT_TRUE ((bool) seen["recording"]);
    EXPECT_TRUE ((bool) seen["looping"]);
    EXPECT_DOUBLE_EQ ((double) seen["loopStartPpq"], 8.0);
    EXPECT_DOUBLE_EQ ((double) seen["loopEndPpq"], 16.0);

    // Only what the host marks as present reaches the processor.
    abi::TransportEvent tempoOnly {};
    tempoOnly.header = { sizeof (tempoOnly), 0, abi::coreEventSpace, abi::EventType::transport, 0 };
    tempoOnly.flags = abi::TransportFlags::hasTempo;
    tempoOnly.tempo = 87.5;
    // A position and a numerator are filled in, but only the tempo flag is set. The processor must
    // therefore see 87.5 bpm and neither of these two values.
    tempoOnly.songPositionBeats = (abi::BeatTime) (3.0 * abi::fixedPointFactor);
    tempoOnly.timeSignatureNumerator = 3;
    ASSERT_EQ (run (512, {}, &tempoOnly), abi::ProcessResult::continueProcessing);

    seen = pluginState (*host)["transport"];
    EXPECT_DOUBLE_EQ ((double) seen["bpm"], 87.5);
    // The log shows -1 where the processor was given no position; beat 3 here would mean the flags
    // were ignored.
    EXPECT_DOUBLE_EQ ((double) seen["ppq"], -1.0);
    EXPECT_DOUBLE_EQ ((double) seen["seconds"], -1.0);
    EXPECT_FALSE (seen.hasProperty ("numerator"));
    EXPECT_FALSE ((bool) seen["playing"]);
    EXPECT_FALSE ((bool) seen["looping"]);

    // A block without a transport leaves the processor without a position.
    ASSERT_EQ (run (512), abi::ProcessResult::continueProcessing);
    // The entry is gone altogether, so the tempo of the previous block is not carried over.
    EXPECT_TRUE (pluginState (*host)["transport"].isVoid());
}

TEST_F (ClapProcessing, VaryingBlockSizesPassAudioThroughUnchanged)
{
    for (const auto sampleRate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (sampleRate);
        ASSERT_TRUE (host->activate (sampleRate, 1, 4096));

        // A fixed seed for each rate makes a failing sequence of sizes repeatable.
        std::mt19937 random (sampleRate == 44100.0 ? 441u : 480u);
        std::uniform_int_distribution<uint32_t> blockSize (1, 4096);
        // The extremes come first, so the jumps from 1 to 4096 frames and from 2 to 4095 are
        // covered whatever the random sizes are.
        std::vector<uint32_t> sizes { 1, 4096, 2, 4095 };
        while (sizes.size() < 120)
            sizes.push_back (blockSize (random));

        // The log is not cleared between the two rates, so the second pass has to skip the 120
        // blocks of the first.
        const auto loggedBefore = pluginState (*host)["blocks"].size();
        int64_t position = 0;
        std::vector<double> sentPpq;

        for (const auto frames : sizes)
        {
            const auto seconds = (double) position / sampleRate;
            // At 120 bpm two beats pass per second. Both positions come from the running frame
            // count, so the transport and the tone continue without a gap across blocks.
            const auto transport = transportAt (120.0, seconds * 2.0, seconds, true);
            const auto input = tone (440.0, sampleRate, position, frames);
            std::vector<std::vector<float>> output;

            ASSERT_EQ (host->process (input, output, frames, {}, &transport), abi::ProcessResult::continueProcessing);
            // Exact equality of floats is intended, since the audio must pass through untouched.
            // It is fatal so that one error does not repeat for every later block.
            ASSERT_EQ (output, input) << "block at frame " << position << " of " << frames << " frames";

            sentPpq.push_back (seconds * 2.0);
            position += frames;
        }

        const auto state = pluginState (*host);
        const auto* blocks = state["blocks"].getArray();
        ASSERT_NE (blocks, nullptr);
        ASSERT_EQ ((size_t) blocks->size() - (size_t) loggedBefore, sizes.size());

        for (size_t i = 0; i < sizes.size(); ++i)
        {
            const auto& block = (*blocks)[(int) (loggedBefore + (int) i)];
            ASSERT_EQ ((uint32_t) (int) block["frames"], sizes[i]) << "block " << i;
            ASSERT_EQ ((int) block["channels"], 2);
            // Beat positions travel as fixed-point numbers in steps of about 4.7e-10, so they come
            // back nearly equal, not exactly equal.
            ASSERT_NEAR ((double) block["ppq"], sentPpq[i], 1.0e-9) << "block " << i;
        }

        EXPECT_EQ ((double) state["preparedSampleRate"], sampleRate);
        EXPECT_EQ ((int) state["preparedBlockSize"], 4096);
        EXPECT_EQ ((int) state["oversizedBlocks"], 0);
    }

    // Both activations prepare the processor, but only the first has been released by now; the
    // second is still active.
    EXPECT_EQ ((int) pluginState (*host)["prepareCount"], 2);
    EXPECT_EQ ((int) pluginState (*host)["releaseCount"], 1);
}

TEST_F (ClapProcessing, RefusesBlocksLargerThanActivatedFor)
{
    ASSERT_TRUE (host->activate (48000.0, 1, 256));

    std::vector<std::vector<float>> output;
    // One frame over the limit is refused before the processor sees it. That is why its own count
    // of oversized blocks stays 0 and only the 256-frame block is counted below.
    EXPECT_EQ (host->process (tone (440.0, 48000.0, 0, 257), output, 257), abi::ProcessResult::error);
    EXPECT_EQ (host->process (tone (440.0, 48000.0, 0, 256), output, 256), abi::ProcessResult::continueProcessing);
    EXPECT_EQ ((int) pluginState (*host)["oversizedBlocks"], 0);
    EXPECT_EQ ((int) pluginState (*host)["blockCount"], 1);
}

TEST_F (ClapProcessing, RefusesUnusableActivationsAndProcessingWhileInactive)
{
    EXPECT_EQ (run (64), abi::ProcessResult::error);

    const auto& plugin = host->instance();
    // Calls the plugin's function directly, so the bad values reach it without the test host in
    // between.
    EXPECT_FALSE (plugin.activate (&plugin, 0.0, 1, 512));
    // NaN makes every ordered comparison false, so a check such as rate <= 0 alone would let it
    // through.
    EXPECT_FALSE (plugin.activate (&plugin, std::nan (""), 1, 512));
    EXPECT_FALSE (plugin.activate (&plugin, 48000.0, 1, 0));
    // 1u << 30 is over a thousand million frames, for which the plugin must refuse instead of
    // trying to prepare.
    EXPECT_FALSE (plugin.activate (&plugin, 48000.0, 1, 1u << 30));

    ASSERT_TRUE (host->activate (48000.0, 1, 512));
    // The refusal leaves the first activation in place, which is why the deactivation that follows
    // is still needed.
    EXPECT_FALSE (plugin.activate (&plugin, 48000.0, 1, 512)) << "already active";
    host->deactivate();
    EXPECT_EQ (run (64), abi::ProcessResult::error);
}

TEST_F (ClapProcessing, MissingHostBuffersReadAsSilenceAndNeverCrash)
{
    ASSERT_TRUE (host->activate (48000.0, 1, 128));

    // Zero-initialised, so the block has a length but no audio buffers, event lists or transport.
    abi::Process block {};
    block.framesCount = 128;
    EXPECT_EQ (host->instance().process (&host->instance(), &block), abi::ProcessResult::continueProcessing);

    // A host that gives one channel of a stereo port and no events lists.
    std::vector<float> left (128, 0.5f), out (128, 9.0f);
    float* inputChannels[] { left.data() };
    float* outputChannels[] { out.data() };
    // One channel where the port has two, so the second pointer must not be read.
    const abi::AudioBuffer input { inputChannels, nullptr, 1, 0, 0 };
    // The mask arrives with every bit set, claiming that all channels are constant. The plugin has
    // to clear it after writing, or the host could rely on that stale claim.
    abi::AudioBuffer output { outputChannels, nullptr, 1, 0, ~0ull };
    block.audioInputs = &input;
    block.audioInputsCount = 1;
    block.audioOutputs = &output;
    block.audioOutputsCount = 1;
    EXPECT_EQ (host->instance().process (&host->instance(), &block), abi::ProcessResult::continueProcessing);
    // The one channel that exists is still processed: 9.0 has been replaced by the 0.5 of the
    // input.
    EXPECT_EQ (out, left);
    EXPECT_EQ (output.constantMask, 0u);
}
TEST_F (ClapProcessing, AnAudioThreadProcessesWhileTheMainThreadRunsTheLoop)
{
    ASSERT_TRUE (host->activate (48000.0, 1, 256));

    constexpr int blockCount = 400;
    std::atomic<bool> done { false };
    std::atomic<int> failures { 0 };

    // The lambda works on locals by reference, so the thread must be joined before they go out of
    // scope. Failures are counted in an atomic and checked on the main thread afterwards.
    std::thread audio ([&]
    {
        for (int i = 0; i < blockCount; ++i)
        {
            // At 48000 Hz and 120 bpm a beat lasts 24000 frames. Block 100 starts at frame 25600,
            // which is about beat 1.067 and 0.533 seconds.
            const auto transport = transportAt (120.0, i * 256.0 / 24000.0, i * 256.0 / 48000.0, true);
            std::vector<std::vector<float>> output;

            // One note per block, at an offset that runs through all 256 frames, so the log must
            // end up with exactly one event for each block.
            if (host->process (tone (440.0, 48000.0, i * 256, 256), output, 256, { noteOn (i % 256, 0, 60, 1.0) }, &transport)
                != abi::ProcessResult::continueProcessing)
                ++failures;
        }

        done = true;
    });

    // EXPECT, not ASSERT: leaving the test here with the thread still joinable would end the whole
    // program through std::terminate.
    EXPECT_TRUE (host->pumpUntil ([&] { return done.load(); }, 60000));
    audio.join();

    EXPECT_EQ (failures.load(), 0);
    // Read after the join, so the audio thread is no longer adding to the log.
    const auto state = pluginState (*host);
    EXPECT_EQ ((int) state["blockCount"], blockCount);
    EXPECT_EQ (loggedEvents (state).size(), (size_t) blockCount);
}
} // namespace claptest
