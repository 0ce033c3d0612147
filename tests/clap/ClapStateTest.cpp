/*
 * Checks saving and loading of plugin state through CLAP streams that work in small pieces, stall
 * or fail, and what the host is told about it. The test hosts limit their own streams to a few
 * bytes per call, while a hand-made stream misbehaves in ways a normal host does not. Failed loads
 * are checked against a known text, the ballast, which must still be there afterwards. The last
 * test follows a latency carried in the state, which takes effect through a new activation.
 */
#include "ClapTestSupport.h"

namespace claptest
{
namespace
{
// Makes a repeatable text in which a lost or doubled piece shows. 7919 leaves 15 when divided by
// 26, so the text starts a, p, e, t and uses all 26 letters before repeating. The stream pieces of
// 4093 and 5 bytes are not multiples of 26, so dropping one shifts the pattern.
juce::String ballastOf (size_t length)
{
    std::string text (length, ' ');

    for (size_t i = 0; i < length; ++i)
        text[i] = (char) ('a' + (i * 7919) % 26);

    return juce::String (text);
}

/** A stream that fails, stalls or overclaims as told, for the host side of the state extension. */
struct MisbehavingStream
{
    enum class Mode
    {
        error,
        stall,
        overclaim,
        endless
    };

    Mode mode;
    int calls = 0;

    // The single place that decides the answer for both directions and counts the calls. An
    // overclaiming stream asked for 100 bytes reports 101.
    static int64_t answer (MisbehavingStream& self, uint64_t size)
    {
        ++self.calls;

        switch (self.mode)
        {
            case Mode::error: return -1;
            case Mode::stall: return 0;
            case Mode::overclaim: return (int64_t) size + 1;
            case Mode::endless: return (int64_t) size;
        }

        // Reached only if the mode holds a value outside the enum; it gives that path a return
        // value.
        return -1;
    }

    static int64_t write (const abi::OutputStream* stream, const void*, uint64_t size)
    {
        return answer (*static_cast<MisbehavingStream*> (stream->context), size);
    }

    static int64_t read (const abi::InputStream* stream, void* buffer, uint64_t size)
    {
        auto& self = *static_cast<MisbehavingStream*> (stream->context);
        const auto result = answer (self, size);

        // Fills the buffer only when the answer fits it. An overclaimed count is one byte more
        // than the buffer holds, so writing that many would overrun it.
        if (result > 0 && (uint64_t) result <= size)
            std::memset (buffer, '7', (size_t) result);

        return result;
    }
};
} // namespace

TEST (ClapState, RoundTripsIntoANewInstanceThroughPartialReadsAndWrites)
{
    const auto module = loadTestModule();
    ASSERT_NE (module, nullptr);

    ClapTestHost::Options trickle;
    // With at most 4093 bytes per call, the 300000 characters need more than 70 successful calls.
    // The stalls in between show that a stream making no progress for one call must be tried
    // again, not given up.
    trickle.streamChunkBytes = 4093;
    trickle.stallEveryOtherStreamCall = true;

    ClapTestHost first (*module, trickle);
    ASSERT_TRUE (first.isValid());
    const auto ballast = ballastOf (300000);
    ASSERT_TRUE (first.loadState (processorState (ballast)));
    ASSERT_TRUE (first.activate (48000.0, 1, 256));

    std::vector<std::vector<float>> output;
    ASSERT_EQ (first.process (tone (440.0, 48000.0, 0, 256), output, 256, { noteOn (5, 0, 60, 1.0), noteOff (250, 0, 60, 0.0) }),
               abi::ProcessResult::continueProcessing);
    ASSERT_EQ (first.process (tone (440.0, 48000.0, 256, 256), output, 256, { noteOn (7, 3, 40, 0.5) }),
               abi::ProcessResult::continueProcessing);

    const auto saved = first.saveState();
    ASSERT_TRUE (saved.has_value());
    ASSERT_GT (saved->size(), ballast.length());

    ClapTestHost::Options drip;
    // Five bytes per call means over 60000 reads, so the state has to be put together from pieces
    // that split it at arbitrary places.
    drip.streamChunkBytes = 5;
    ClapTestHost second (*module, drip);
    ASSERT_TRUE (second.isValid());
    ASSERT_TRUE (second.loadState (*saved));

    // Parses the saved bytes directly, so the expected events come from the file itself and not
    // from a second trip through the plugin.
    const auto original = juce::JSON::parse (juce::String::fromUTF8 (reinterpret_cast<const char*> (saved->data()), (int) saved->size()));
    const auto restored = pluginState (second);
    EXPECT_EQ (loggedEvents (restored), loggedEvents (original));
    // Guards against two empty logs comparing equal: two events in the first block and one in the
    // second make three.
    EXPECT_EQ (loggedEvents (restored).size(), 3u);
    // A plain comparison, so a failure does not print two texts of 300000 characters.
    EXPECT_TRUE (restored["ballast"].toString() == ballast);
}

TEST (ClapState, ReportsStreamFailuresInsteadOfSucceeding)
{
    const auto module = loadTestModule();
    ASSERT_NE (module, nullptr);
    ClapTestHost host (*module);
    ASSERT_TRUE (host.isValid());

    const auto* state = host.extension<abi::PluginState> (abi::stateExtension);
    ASSERT_NE (state, nullptr);
    const auto& plugin = host.instance();

    // The endless mode is left out because an output stream that accepts everything it is given is
    // simply a working one.
    for (const auto mode : { MisbehavingStream::Mode::error, MisbehavingStream::Mode::stall, MisbehavingStream::Mode::overclaim })
    {
        MisbehavingStream behaviour { mode };
        const abi::OutputStream output { &behaviour, MisbehavingStream::write };
        EXPECT_FALSE (state->save (&plugin, &output)) << (int) mode;
        // A stalled stream answers 0 every time, so saving ends only if the plugin limits its
        // retries.
        EXPECT_LT (behaviour.calls, 1000) << "gives up on a stalled stream";
    }

    // Stall is left out because a read of 0 bytes means the end of the stream in CLAP. The endless
    // mode takes its place, and there loading can only finish if the plugin limits how much it
    // reads.
    for (const auto mode : { MisbehavingStream::Mode::error, MisbehavingStream::Mode::overclaim, MisbehavingStream::Mode::endless })
    {
        MisbehavingStream behaviour { mode };
        const abi::InputStream input { &behaviour, MisbehavingStream::read };
        EXPECT_FALSE (state->load (&plugin, &input)) << (int) mode;
    }

    EXPECT_FALSE (state->save (&plugin, nullptr));
    EXPECT_FALSE (state->load (&plugin, nullptr));

    // The processor kept its state through all of it.
    ASSERT_TRUE (host.loadState (processorState ("kept")));
    EXPECT_EQ (pluginState (host)["ballast"].toString(), juce::String ("kept"));
}

TEST (ClapState, AStateTheProcessorRefusesIsReportedToTheHostAndChangesNothing)
{
    const auto module = loadTestModule();
    ASSERT_NE (module, nullptr);
    ClapTestHost host (*module);
    ASSERT_TRUE (host.isValid());
    ASSERT_TRUE (host.loadState (processorState ("kept")));

    const auto valid = processorState ("taken");
    const std::string garbage = "\x01\xff not a state {";
    // The three cases fail in different ways: bytes that are not valid UTF-8, a correct state cut
    // in half, and no bytes at all.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> refused {
        { "garbage", { garbage.begin(), garbage.end() } },
        { "truncated", { valid.begin(), valid.begin() + (long) valid.size() / 2 } },
        { "empty", {} },
    };
    for (const auto& [name, bytes] : refused)
    {
        EXPECT_FALSE (host.loadState (bytes)) << name;
        // Checked after each attempt, so a state that was only partly applied is blamed on the
        // right case.
        EXPECT_EQ (pluginState (host)["ballast"].toString(), juce::String ("kept")) << name;
    }

    // The same bytes whose first half was refused are accepted whole, so the refusals have not
    // left the instance unable to load.
    EXPECT_TRUE (host.loadState (valid));
    EXPECT_EQ (pluginState (host)["ballast"].toString(), juce::String ("taken"));
}

TEST (ClapState, LoadingMarksTheProjectDirtyAndANewLatencyAsksForARestart)
{
    const auto module = loadTestModule();
    ASSERT_NE (module, nullptr);
    ClapTestHost host (*module);
    ASSERT_TRUE (host.isValid());
    const auto* latency = host.extension<abi::PluginLatency> (abi::latencyExtension);
    ASSERT_NE (latency, nullptr);

    ASSERT_TRUE (host.activate (48000.0, 1, 512));
    EXPECT_EQ (latency->get (&host.instance()), 0u);
    // A latency of 0 at the first activation is not a change, so the host is not notified.
    EXPECT_EQ (host.latencyChangedCalls(), 0);

    // The second argument is the latency the processor takes on. The instance is active here, and
    // the new value is read only after the next activation.
    ASSERT_TRUE (host.loadState (processorState ({}, 480)));
    EXPECT_EQ (host.restartRequests(), 1) << "a new latency while active needs a restart";
    EXPECT_GE (host.dirtyMarks(), 1);

    ASSERT_TRUE (host.activate (48000.0, 1, 512));
    EXPECT_EQ (latency->get (&host.instance()), 480u);
    EXPECT_EQ (host.latencyChangedCalls(), 1) << "told while activating";

    host.deactivate();
    ASSERT_TRUE (host.loadState (processorState ({}, 96)));
    // The request counter is cumulative, so it still shows the one request from the earlier load.
    EXPECT_EQ (host.restartRequests(), 1) << "no restart while inactive";
    ASSERT_TRUE (host.activate (48000.0, 1, 512));
    EXPECT_EQ (latency->get (&host.instance()), 96u);
    // The change from 480 to 96 is announced during this activation, which brings the running
    // total to two.
    EXPECT_EQ (host.latencyChangedCalls(), 2);
    EXPECT_EQ (host.mainThreadViolations(), 0);
}
} // namespace claptest
