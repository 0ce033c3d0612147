// The encoder driven pass by pass: the test plays the block callback (transport,
// ring push, capture anchor) and calls tick() itself, so nothing depends on time.
#include "CaptureRig.h"
#include "SignalMeasure.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace gantrook::rewrite::engine;
using namespace gantrook::rewrite::engine::testing;

namespace
{
using Spans = std::vector<std::pair<int32_t, int32_t>>;

// 48000 * 60 / 120 samples. Tests that change the tempo can't use this for the part after the
// change.
constexpr double engineSamplesPerBeat = 24000.0; // 48 kHz at 120 BPM

// Decoded Opus lags its input by the encoder's look-ahead.
constexpr int64_t opusDelay = 312;

/** RMS of the decoded chunk over the beats [from, to) counted from the chunk start,
    leaving out a few milliseconds at each edge. */
double beatsRmsDb (const std::vector<float>& decoded, double fromBeat, double toBeat,
                   double samplesPerBeat = engineSamplesPerBeat)
{
    // 480 samples are 10 ms at 48 kHz. Beats 1 to 2 give the window 24792 to 47832. The margin is
    // larger than the delay, so the window of beat 4 ends at 95832 and still lies within the 96000
    // samples of a four-beat chunk.
    return windowRmsDb (decoded,
                        std::llround (fromBeat * samplesPerBeat) + opusDelay + 480,
                        std::llround (toBeat * samplesPerBeat) + opusDelay - 480);
}

// A beat has 960 ticks, so four beats are 3840. fourBeatSpans (1, 2) gives 3840..7680 and
// 7680..11520.
Spans fourBeatSpans (int32_t firstChunk, int32_t chunkCount)
{
    Spans spans;
    for (int32_t c = firstChunk; c < firstChunk + chunkCount; ++c)
        spans.emplace_back (c * 3840, (c + 1) * 3840);
    return spans;
}

bool contains (const Spans& spans, std::pair<int32_t, int32_t> span)
{
    return std::find (spans.begin(), spans.end(), span) != spans.end();
}
} // namespace

//==============================================================================
TEST (ChunkEncoderGrid, ChunkSpanSnapsToTheNearestGridLine)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row { double position, length; int32_t start, end; };
    // A position is divided by the length, rounded to a whole chunk and then turned into ticks:
    // 7.99 / 4 is nearly 2, hence 7680. Negative results become 0, a position that is not finite
    // counts as 0, and an unusable length gives the one-tick span 0..1. Even at the top of the int
    // range the end stays one tick behind the start.
    const Row rows[] = {
        { 7.99, 4.0, 7680, 11520 },
        { -3.0, 4.0, 0, 3840 },
        { 1.0, 0.0, 0, 1 },
        { 1.0, -4.0, 0, 1 },
        { 1.0, inf, 0, 1 },
        { 1.0, nan, 0, 1 },
        { nan, 4.0, 0, 3840 },
        { 2.0, 4.0, 3840, 7680 },            // exactly half way rounds away from zero
        { 1.99, 4.0, 0, 3840 },
        { 8.0, 92 * 960 / 22153.846153846152, 7654, 11482 }, // 130 BPM chunks of 92 frames
        { 1.0e300, 4.0, 2147483646, 2147483647 },
        { inf, 4.0, 0, 3840 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.position) + " / " + juce::String (row.length));
        EXPECT_EQ (ChunkEncoder::chunkSpan (row.position, row.length), (ChunkEncoder::TickSpan { row.start, row.end }));
    }
}

TEST (ChunkEncoderGrid, FramesPerChunkRoundsWholeFramesAtTheClampedTempo)
{
    struct Row { double bpm, beats; int frames; };
    // A frame is 960 samples or 20 ms. Four beats at 130 BPM last 1.846 s, which is 92.3 frames
    // and becomes 92. A tempo of NaN counts as 120, others are limited to 20..300, and a chunk has
    // at least one frame.
    const Row rows[] = {
        { 120.0, 4.0, 100 },
        { 130.0, 4.0, 92 },
        { std::numeric_limits<double>::quiet_NaN(), 4.0, 100 },
        { 1000.0, 4.0, 40 },   // 300 BPM
        { 10.0, 8.0, 1200 },   // 20 BPM
        { 300.0, 0.25, 3 },    // 2.5 frames round away from zero
        { 120.0, 0.0, 1 },
        { 120.0, -2.0, 1 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.bpm) + " bpm, " + juce::String (row.beats) + " beats");
        EXPECT_EQ (ChunkEncoder::framesPerChunk (row.bpm, row.beats), row.frames);
    }
}

TEST (ChunkEncoderGrid, SetChunkBeatsClampsAndRejectsNonFiniteValues)
{
    // The encoder is built on these three objects, so they are declared first and thus destroyed
    // after it.
    CaptureRing ring;
    TransportSnapshot transport;
    ChunkStore store;
    ChunkEncoder encoder (ring, store, transport, [] (const juce::String&) {});
    EXPECT_EQ (encoder.getChunkBeats(), 4.0);

    const std::pair<double, double> rows[] = {
        { std::numeric_limits<double>::quiet_NaN(), 4.0 },
        { std::numeric_limits<double>::infinity(), 4.0 },
        { 0.1, 0.25 },
        { 12.0, 8.0 },
        { 2.0, 2.0 },
        { -1.0, 0.25 },
    };

    for (const auto& [requested, expected] : rows)
    {
        // Sets a value other than the default first. This shows that NaN and infinity bring back
        // 4.0 and don't just leave the previous setting in place.
        encoder.setChunkBeats (2.0);
        encoder.setChunkBeats (requested);
        EXPECT_EQ (encoder.getChunkBeats(), expected) << requested;
    }
}

//==============================================================================
class ChunkEncoderAtHostRate : public ::testing::TestWithParam<double>
{
};

TEST_P (ChunkEncoderAtHostRate, ToneAt120BpmFillsFourBeatChunksOnTheGrid)
{
    EncoderRig rig (GetParam());
    rig.host.signal = steppedTone();

    // Four chunks need 16 beats; the extra 0.3 lets the last one be completed and encoded.
    rig.host.playUntil (16.3, rig.encoder, 2);

    EXPECT_EQ (rig.ownSpans(), fourBeatSpans (0, 4));

    for (const auto& chunk : rig.ownAudioChunks())
    {
        SCOPED_TRACE (chunk.key.tickStart);
        EXPECT_EQ (chunk.count, 100);
        EXPECT_FALSE (chunk.silent);

        const auto decoded = decodeLeft (chunk);
        // 100 frames of 960 samples, whatever the host rate: at 44.1 kHz this also shows that the
        // audio was converted to 48 kHz.
        ASSERT_EQ (decoded.size(), 96000u);

        // Each beat carries the level the host played at that beat: the chunk starts on its grid line.
        for (int beat = 0; beat < 4; ++beat)
            EXPECT_NEAR (beatsRmsDb (decoded, beat, beat + 1),
                         amplitudeToRmsDb (steppedAmplitude (chunk.key.tickStart / 960.0 + beat)), 0.5)
                << "beat " << beat;

        // Leaves out the first 2000 and the last 4000 samples, so the start of the decoder and the
        // chunk's end don't disturb the count. A wrong conversion ratio would show here: 44100
        // taken for 48000 would shift the tone by almost 9 percent.
        EXPECT_NEAR (testing_support::zeroCrossingFrequency (decoded.data() + 2000, 90000), 1000.0, 1.0);
    }

    // Each stored chunk has to be verified as well, so the stored, verified and store counts all
    // come to 4.
    EXPECT_EQ (rig.transport.storedAudioChunks.load(), 4);
    EXPECT_EQ (rig.transport.verifyPassed.load(), 4);
    EXPECT_EQ (rig.transport.verifyFailed.load(), 0);
    EXPECT_EQ (rig.transport.storeChunkCount.load(), 4);
    EXPECT_EQ (rig.transport.storeBytes.load(), rig.store.totalBytes());
    EXPECT_EQ (rig.transport.encodeFailures.load(), 0);
    EXPECT_TRUE (rig.logs.all().empty());
}

INSTANTIATE_TEST_SUITE_P (HostRates, ChunkEncoderAtHostRate, ::testing::Values (44100.0, 48000.0),
                          [] (const auto& info) { return std::to_string ((int) info.param) + "Hz"; });

//==============================================================================
TEST (ChunkEncoderFraming, SilentSpansBecomeSilenceMarkers)
{
    EncoderRig rig (48000.0);
    const auto tone = toneAt (0.25);
    // The silence covers beats 8 up to but not including 20, exactly chunks 2 to 4. A limit off
    // the grid would leave a chunk with some tone in it, which is then stored as audio.
    rig.host.signal = [tone] (double ppq, int64_t n) { return ppq >= 8.0 && ppq < 20.0 ? 0.0f : tone (ppq, n); };

    rig.host.playUntil (28.3, rig.encoder, 2);

    const auto chunks = rig.ownAudioChunks();
    ASSERT_EQ (chunks.size(), 7u);
    const bool silent[] = { false, false, true, true, true, false, false };
    for (size_t i = 0; i < chunks.size(); ++i)
    {
        EXPECT_EQ (chunks[i].key.tickStart, (int32_t) i * 3840);
        EXPECT_EQ (chunks[i].silent, silent[i]) << "chunk " << i;
    }
    EXPECT_EQ (rig.transport.storedSilenceChunks.load(), 3);
    EXPECT_EQ (rig.transport.storedAudioChunks.load(), 4);
}

TEST (ChunkEncoderFraming, AStartAtBeatOneSkipsThreeBeatsToTheNextGridLine)
{
    EncoderRig rig (48000.0);
    rig.host.signal = steppedTone();
    rig.host.ppq = 1.0;

    rig.host.playUntil (12.3, rig.encoder, 2);

    // The beats from 1 to 4 belong to a chunk whose start was missed, so they are dropped and the
    // first span is 3840..7680. The levels below show that the audio moved along with the label.
    EXPECT_EQ (rig.ownSpans(), fourBeatSpans (1, 2));
    const auto decoded = decodeLeft (rig.chunkAt (3840, 7680));
    EXPECT_NEAR (beatsRmsDb (decoded, 0, 1), amplitudeToRmsDb (steppedAmplitude (4.0)), 0.5);
    EXPECT_NEAR (beatsRmsDb (decoded, 1, 2), amplitudeToRmsDb (steppedAmplitude (5.0)), 0.5);
}

TEST (ChunkEncoderFraming, AStartElsewhereAfterAPassThatCapturedNothingIsNoJump)
{
    // The snapshot still holds the position the host left at beat 0 when a pass runs; then
    // the host starts at bar 5 and plays most of a beat before the next pass.
    EncoderRig rig (48000.0);
    rig.host.signal = steppedTone();
    rig.transport.publishTransport ({ 120.0, 0.0, true });
    // This pass sees a position but no samples. It must not remember beat 0 as the place where
    // capture stood, or the start at beat 16 would count as a jump.
    rig.encoder.tick();
    rig.host.ppq = 16.0;

    // 40 blocks of 512 samples are 20480 samples, about 0.85 beats, between two passes.
    rig.host.playUntil (24.3, rig.encoder, 40);

    EXPECT_EQ (rig.ownSpans(), fourBeatSpans (4, 2));
    EXPECT_EQ (rig.encoder.getTransportJumps(), 0);
    const auto decoded = decodeLeft (rig.chunkAt (15360, 19200));
    EXPECT_NEAR (beatsRmsDb (decoded, 0, 1), amplitudeToRmsDb (steppedAmplitude (16.0)), 0.5);
}

TEST (ChunkEncoderFraming, AStartWithinFourSamplesOfAGridLineCountsAsOnTheGrid)
{
    struct Row { int samplesAfterLine; int32_t firstTickStart; };
    // Four samples is the last offset accepted as on the line; from five on, the encoder waits for
    // the next line at tick 3840.
    const Row rows[] = { { 0, 0 }, { 3, 0 }, { 4, 0 }, { 5, 3840 }, { 100, 3840 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.samplesAfterLine);
        EncoderRig rig (48000.0);
        // The offset is given in samples and has to be turned into beats for the host.
        rig.host.ppq = row.samplesAfterLine / engineSamplesPerBeat;
        rig.host.playUntil (8.5, rig.encoder, 2);

        const auto spans = rig.ownSpans();
        ASSERT_FALSE (spans.empty());
        EXPECT_EQ (spans.front().first, row.firstTickStart);
    }
}

TEST (ChunkEncoderFraming, ATempoChangeRegridsChunksToWholeFrames)
{
    EncoderRig rig (48000.0);
    rig.host.playUntil (8.0, rig.encoder, 2);
    rig.host.bpm = 130.0;
    rig.host.playUntil (16.2, rig.encoder, 2);

    // At 130 BPM a chunk has 92 frames, which is 3827.2 ticks. The grid is counted from zero again
    // with that length, giving 7654.4, 11481.6 and 15308.8 before rounding. The third span
    // therefore starts 26 ticks before the second one ends, although no audio was captured twice.
    const Spans expected { { 0, 3840 }, { 3840, 7680 }, { 7654, 11482 }, { 11482, 15309 } };
    EXPECT_EQ (rig.ownSpans(), expected);

    const auto chunks = rig.ownAudioChunks();
    ASSERT_EQ (chunks.size(), 4u);
    EXPECT_EQ (chunks[1].count, 100);
    EXPECT_EQ (chunks[2].count, 92);
    EXPECT_EQ (chunks[3].count, 92);
    EXPECT_EQ (rig.encoder.getTransportJumps(), 0);
}

TEST (ChunkEncoderFraming, ATempoChangeWhileSeekingTheGridAlignsToTheNewLength)
{
    EncoderRig rig (48000.0);
    rig.host.signal = steppedTone();
    rig.host.ppq = 1.0;
    rig.host.playUntil (1.5, rig.encoder);
    // At beat 1.5 the encoder is still dropping samples up to the line at beat 4. The new length
    // moves that line to tick 3827, so the target has to be worked out again.
    rig.host.bpm = 130.0;
    rig.host.playUntil (12.0, rig.encoder);

    EXPECT_EQ (rig.encoder.getChunkLengthChanges(), 1);
    const auto spans = rig.ownSpans();
    ASSERT_FALSE (spans.empty());
    EXPECT_EQ (spans.front(), std::make_pair (3827, 7654));
    EXPECT_EQ (rig.ownAudioChunks().front().count, 92);
}

//==============================================================================
TEST (ChunkEncoderJumps, ASeekForwardCompletesTheChunkWithSilenceAndStartsOnTheNewGrid)
{
    // Blocks of 480 samples are half a frame or 0.02 beats, so the positions in the expected log
    // lines come out as round numbers.
    EncoderRig rig (48000.0, 4.0, false, 480);
    rig.host.signal = steppedTone();

    rig.host.playUntil (6.0, rig.encoder);
    // The host jumps at beat 6, two beats into the second chunk. The 48000 samples buffered by
    // then are the 50 frames named in the log line, and 5.980 is the start of the last block
    // before the jump.
    rig.host.ppq = 32.0;
    rig.host.playUntil (40.3, rig.encoder);

    const Spans expected { { 0, 3840 }, { 3840, 7680 }, { 30720, 34560 }, { 34560, 38400 } };
    EXPECT_EQ (rig.ownSpans(), expected);
    EXPECT_EQ (rig.encoder.getTransportJumps(), 1);

    // The chunk the seek interrupted holds only what was played before the seek.
    const auto interrupted = decodeLeft (rig.chunkAt (3840, 7680));
    EXPECT_NEAR (beatsRmsDb (interrupted, 0, 1), amplitudeToRmsDb (steppedAmplitude (4.0)), 0.5);
    EXPECT_NEAR (beatsRmsDb (interrupted, 1, 2), amplitudeToRmsDb (steppedAmplitude (5.0)), 0.5);
    // Starts slightly after beat 2, so that the codec's fading end of the tone does not count as
    // sound in the padding.
    EXPECT_LT (beatsRmsDb (interrupted, 2.05, 4), -60.0);

    const auto afterSeek = decodeLeft (rig.chunkAt (30720, 34560));
    EXPECT_NEAR (beatsRmsDb (afterSeek, 0, 1), amplitudeToRmsDb (steppedAmplitude (32.0)), 0.5);
    EXPECT_NEAR (beatsRmsDb (afterSeek, 3, 4), amplitudeToRmsDb (steppedAmplitude (35.0)), 0.5);

    EXPECT_EQ (rig.logs.containing ("ENCODER:"), std::vector<std::string> {
        "ENCODER: MISANCHOR-RISK - seek re-anchored 50 buffered frame(s) across a transport jump: "
        "ppq 5.980 -> 32.000 (captured-advance 0.020 beats, bpm 120.00)" });
}

TEST (ChunkEncoderJumps, ALoopPlayedAgainAddsNoNewTakes)
{
    EncoderRig rig (48000.0, 4.0, false, 480);
    rig.host.signal = steppedTone();

    // The first round stores both chunks. The second round plays the same audio and must be
    // recognised as identical, with the cut chunk only completed by the next jump.
    for (int round = 0; round < 2; ++round)
    {
        rig.host.ppq = 0.0;
        rig.host.playUntil (6.0, rig.encoder);
    }
    // This third start is what closes the cut chunk of round two. It is the second jump, and
    // without it only one chunk would have been skipped as identical.
    rig.host.ppq = 0.0;
    rig.host.playUntil (0.5, rig.encoder);

    EXPECT_EQ (rig.ownSpans(), fourBeatSpans (0, 2));
    EXPECT_EQ (rig.encoder.getTransportJumps(), 2);
    EXPECT_EQ (rig.transport.storedAudioChunks.load(), 2);
    EXPECT_EQ (rig.transport.skippedIdenticalChunks.load(), 2);
    EXPECT_EQ (rig.store.takeCount (Chunk::Key (0, 0, 0, 0, 3840)), 1);
    EXPECT_EQ (rig.store.takeCount (Chunk::Key (0, 0, 0, 3840, 7680)), 1);

    // The chunk cut by the loop end: two played beats, then the silence it was padded with.
    const auto cut = decodeLeft (rig.chunkAt (3840, 7680));
    ASSERT_EQ (cut.size(), 96000u);
    EXPECT_NEAR (beatsRmsDb (cut, 1, 2), amplitudeToRmsDb (steppedAmplitude (5.0)), 0.5);
    EXPECT_LT (beatsRmsDb (cut, 2.05, 4), -60.0);

    const auto seamLines = rig.logs.containing ("wrap seam");
    ASSERT_EQ (seamLines.size(), 2u);
    // 50 frames are the two beats after the last line, and 480 samples are the one block that
    // already belongs to the new position. A jump backwards is logged as a wrap seam, a jump
    // forwards as a re-anchoring.
    EXPECT_EQ (seamLines[0], "ENCODER: wrap seam - discarded 50 straddling frame(s), kept 480 post-seek sample(s): "
                             "ppq 5.980 -> 0.000 (captured-advance 0.020 beats, bpm 120.00)");
}

TEST (ChunkEncoderJumps, AfterALoopWrapAStartSlightlyPastTheLineIsPaddedNotSkipped)
{
    struct Row { double chunkBeats; int samplesPastLine; bool padded; };
    // The limit is 4800 samples or half a chunk, whichever is smaller. Half of a four-beat chunk
    // would be 48000 samples, so 4800 applies; a quarter beat gives six frames or 5760 samples, so
    // 2880 applies.
    const Row rows[] = {
        { 4.0, 100, true },
        { 4.0, 4800, true },
        { 4.0, 4801, false },
        { 0.25, 2880, true },  // half of a six-frame chunk
        { 0.25, 2881, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.chunkBeats) + " beats, " + juce::String (row.samplesPastLine) + " samples");
        EncoderRig rig (48000.0, row.chunkBeats, false, 480);
        // Works out the length in beats from whole frames, as the encoder's grid does. A quarter
        // beat would be 6.25 frames and becomes 6, so the real length is 0.24 beats and the first
        // span ends at tick 230, not 240.
        const auto length = ChunkEncoder::framesPerChunk (120.0, row.chunkBeats) * 960 / engineSamplesPerBeat;
        const auto firstSpan = ChunkEncoder::chunkSpan (0.0, length);
        const auto secondSpan = ChunkEncoder::chunkSpan (length, length);

        // Playing around beat 40 first makes the move to the start a jump backwards. On a fresh
        // start the tolerance would be just the four samples tested above.
        rig.host.ppq = 40.0;
        rig.host.playUntil (42.1, rig.encoder);
        rig.host.ppq = row.samplesPastLine / engineSamplesPerBeat;
        rig.host.playUntil (2.0 * length + 0.1, rig.encoder);

        const auto spans = rig.ownSpans();
        EXPECT_EQ (contains (spans, { firstSpan.tickStart, firstSpan.tickEnd }), row.padded);
        EXPECT_TRUE (contains (spans, { secondSpan.tickStart, secondSpan.tickEnd }));

        if (row.padded)
        {
            const auto decoded = decodeLeft (rig.chunkAt (firstSpan.tickStart, firstSpan.tickEnd));
            EXPECT_LT (windowRmsDb (decoded, opusDelay + 40, opusDelay + row.samplesPastLine - 120), -60.0);
            // Starts 120 samples behind the place where the tone should set in. Together with the
            // span check this shows that the gap was filled with silence and the audio was not
            // moved forward to the line.
            EXPECT_GT (windowRmsDb (decoded, opusDelay + row.samplesPastLine + 120, opusDelay + row.samplesPastLine + 960), -20.0);
        }
    }
}

TEST (ChunkEncoderJumps, ASeekWhileStillSeekingTheGridAlignsToTheNewPosition)
{
    EncoderRig rig (48000.0);
    rig.host.signal = steppedTone();
    rig.host.ppq = 1.0;
    rig.host.playUntil (1.5, rig.encoder);
    // The encoder is still waiting for beat 4 when the host moves to beat 8. It has to give up the
    // old target; as 8 is itself a line, capture starts there without a gap.
    rig.host.ppq = 8.0;
    rig.host.playUntil (16.2, rig.encoder);

    EXPECT_EQ (rig.ownSpans(), fourBeatSpans (2, 2));
    const auto decoded = decodeLeft (rig.chunkAt (7680, 11520));
    EXPECT_NEAR (beatsRmsDb (decoded, 0, 1), amplitudeToRmsDb (steppedAmplitude (8.0)), 0.5);
    EXPECT_NEAR (beatsRmsDb (decoded, 3, 4), amplitudeToRmsDb (steppedAmplitude (11.0)), 0.5);
}

TEST (ChunkEncoderJumps, JumpLinesStopAtSixtyFourUntilTheNextPrepare)
{
    EncoderRig rig (48000.0, 4.0, false, 480);
    // Both kinds of jump line end this way, so the count covers jumps forwards and backwards
    // alike.
    const auto jumpLines = [&rig] { return rig.logs.containing (" beats, bpm 120.00)").size(); };

    // Three blocks at beat 0, three at beat 20, and so on: every change of place is a jump.
    const auto playAt = [&rig] (double beat) {
        rig.host.ppq = beat;
        // 0.06 beats are 1440 samples, three blocks of 480.
        rig.host.playUntil (beat + 0.06, rig.encoder);
    };

    for (int segment = 0; segment < 70; ++segment)
        playAt (segment % 2 == 0 ? 0.0 : 20.0);

    // The first segment has nothing before it, so 70 segments make 69 jumps. The counter goes on
    // past the limit; only the log stops at 64.
    EXPECT_EQ (rig.encoder.getTransportJumps(), 69);
    EXPECT_EQ (jumpLines(), 64u);

    // The three calls belong together for a restart: they drop the old samples, the old anchor and
    // the encoder's own state. Whatever is left over from the last run could make beat 0 look like
    // another jump.
    rig.ring.prepare (2, CaptureRing::capacityForSampleRate (48000.0));
    rig.transport.resetAnchor();
    rig.encoder.prepare (48000.0, 4.0, false);
    playAt (0.0);
    playAt (20.0);

    // The counter starts again, and a new jump is logged again. The collector still holds the 64
    // earlier lines, which makes 65.
    EXPECT_EQ (rig.encoder.getTransportJumps(), 1);
    EXPECT_EQ (jumpLines(), 65u);
}

//==============================================================================
TEST (ChunkEncoderStopStart, AHostStoppedForTwoSecondsFlushesThePartialChunk)
{
    EncoderRig rig (48000.0, 4.0, false, 480);
    rig.host.signal = steppedTone();
    rig.host.playUntil (6.0, rig.encoder);

    // Runs one pass less than needed and checks that nothing is flushed early; the next pass alone
    // has to bring the chunk out.
    for (int pass = 1; pass < ChunkEncoder::idlePassesBeforeFlush; ++pass)
        EXPECT_EQ (rig.host.stoppedPass (rig.encoder), 0);
    EXPECT_EQ (rig.ownSpans(), fourBeatSpans (0, 1));

    EXPECT_EQ (rig.host.stoppedPass (rig.encoder), 1);
    EXPECT_EQ (rig.encoder.getIdleFlushes(), 1);
    EXPECT_EQ (rig.ownSpans(), fourBeatSpans (0, 2));

    const auto flushed = rig.chunkAt (3840, 7680);
    EXPECT_EQ (flushed.count, 100);
    const auto decoded = decodeLeft (flushed);
    EXPECT_NEAR (beatsRmsDb (decoded, 1, 2), amplitudeToRmsDb (steppedAmplitude (5.0)), 0.5);
    EXPECT_LT (beatsRmsDb (decoded, 2.05, 4), -60.0);

    // Resuming where it stopped: the rest of the interrupted chunk is not captured;
    // capture picks up at the next grid line.
    rig.host.playUntil (16.2, rig.encoder);
    // The host goes on at beat 6, in the middle of the chunk that was already flushed. Beats 6 to
    // 8 are dropped, and chunks 2 and 3 follow from beat 8. Capturing the rest would have given
    // the flushed span a second take.
    EXPECT_EQ (rig.ownSpans(), fourBeatSpans (0, 4));
    EXPECT_EQ (rig.store.takeCount (Chunk::Key (0, 0, 0, 3840, 7680)), 1);
}

TEST (ChunkEncoderStopStart, AShortStopAndStartInPlaceContinuesTheChunk)
{
    EncoderRig rig (48000.0, 4.0, false, 480);
    rig.host.signal = steppedTone();
    rig.host.playUntil (6.0, rig.encoder);

    // 50 passes stay below the number that causes a flush, so the half-filled chunk is still
    // waiting when the host goes on at the same position.
    for (int pass = 0; pass < 50; ++pass)
        rig.host.stoppedPass (rig.encoder);
    rig.host.playUntil (8.2, rig.encoder);

    EXPECT_EQ (rig.ownSpans(), fourBeatSpans (0, 2));
    EXPECT_EQ (rig.encoder.getIdleFlushes(), 0);
    const auto decoded = decodeLeft (rig.chunkAt (3840, 7680));
    // All four beats must carry their own level. A lost or repeated block at the stop would shift
    // the later beats.
    for (int beat = 0; beat < 4; ++beat)
        EXPECT_NEAR (beatsRmsDb (decoded, beat, beat + 1), amplitudeToRmsDb (steppedAmplitude (4.0 + beat)), 0.5) << beat;
}

TEST (ChunkEncoderStopStart, AStopThatReturnsToTheStartKeepsEverySamplePlayedBeforeIt)
{
    EncoderRig rig (48000.0, 4.0, false, 480);
    rig.host.signal = steppedTone();
    rig.host.playUntil (6.02, rig.encoder);

    // The host is stopped and only its position changes. The encoder has to notice the jump from
    // the published position, since no new samples arrive to show it.
    rig.host.ppq = 0.0;
    for (int pass = 0; pass < 3; ++pass)
        rig.host.stoppedPass (rig.encoder);

    EXPECT_EQ (rig.encoder.getTransportJumps(), 1);
    EXPECT_EQ (rig.ownSpans(), fourBeatSpans (0, 2));

    // The last block before the stop (beats 6 to 6.02, half a frame) is in the chunk,
    // not lost to the padding.
    const auto decoded = decodeLeft (rig.chunkAt (3840, 7680));
    const auto lastBlockStart = std::llround (2.0 * engineSamplesPerBeat) + opusDelay;
    // Looks only at the inside of the 480-sample block, 60 samples from either edge. So short a
    // window gives a less exact level, hence the tolerance of 1 dB instead of 0.5.
    EXPECT_NEAR (windowRmsDb (decoded, lastBlockStart + 60, lastBlockStart + 420),
                 amplitudeToRmsDb (steppedAmplitude (6.0)), 1.0);
    EXPECT_LT (beatsRmsDb (decoded, 2.05, 4), -60.0);

    // Playing the same beats again stores nothing new.
    rig.host.playUntil (4.2, rig.encoder);
    EXPECT_EQ (rig.ownSpans(), fourBeatSpans (0, 2));
    EXPECT_EQ (rig.store.takeCount (Chunk::Key (0, 0, 0, 0, 3840)), 1);
    EXPECT_EQ (rig.transport.skippedIdenticalChunks.load(), 1);
}

TEST (ChunkEncoderStopStart, AnIdleFlushPadsThirtyFramesToAFullChunkOfSilence)
{
    EncoderRig rig (48000.0, 4.0, false, 480);
    // 30 frames are 28800 samples or 1.2 beats at 120 BPM. The flush has to add the other 70.
    rig.host.playUntil (30 * 960 / engineSamplesPerBeat, rig.encoder);

    int emitted = 0;
    for (int pass = 0; pass < ChunkEncoder::idlePassesBeforeFlush; ++pass)
        emitted += rig.host.stoppedPass (rig.encoder);
    EXPECT_EQ (emitted, 1);

    const auto chunk = rig.chunkAt (0, 3840);
    EXPECT_EQ (chunk.count, 100);
    const auto decoded = decodeLeft (chunk);
    ASSERT_EQ (decoded.size(), 96000u);
    // Leaves a frame free on either side of the change at frame 30, because the decoded audio lags
    // by 312 samples.
    EXPECT_NEAR (windowRmsDb (decoded, 2 * 960, 29 * 960), amplitudeToRmsDb (0.25), 0.5);
    EXPECT_LT (windowRmsDb (decoded, 31 * 960, 100 * 960), -60.0);

    const auto lines = rig.logs.containing ("exact digital silence");
    ASSERT_EQ (lines.size(), 1u);
    // 70 of the 100 frames are padding, hence 70.0%. rfind with position 0 tests only how the line
    // begins, so the exact rms after it doesn't matter.
    EXPECT_EQ (lines[0].rfind ("CAPTURE-INTEGRITY: chunk ticks 0..3840 is 70.0% exact digital silence yet peaks at 0.2500 (rms ", 0), 0u)
        << lines[0];
}

//==============================================================================
TEST (ChunkEncoderFailures, ARingOverrunDiscardsTheBufferedChunkAndLogsOnce)
{
    EncoderRig rig (48000.0);
    rig.host.signal = steppedTone();
    rig.host.playUntil (2.0, rig.encoder);

    // No pass runs during these 800 blocks, so the ring fills up. It holds 384000 - 1 samples at
    // this rate, and of the 409600 pushed, 25601 are lost.
    for (int block = 0; block < 800; ++block)
        rig.host.playBlock();
    EXPECT_EQ (rig.ring.getOverrunSamples(), 800 * 512 - 383999);

    // The pass finds the overrun and throws away what is buffered. With samples missing in
    // between, the audio no longer matches the positions, so no chunk may be made from it.
    EXPECT_EQ (rig.encoder.tick(), 0);
    EXPECT_EQ (rig.logs.all(), std::vector<std::string> {
        "ENCODER: CaptureRing overrun re-anchor - buffered state discarded (overruns 0 -> 25601)" });

    rig.host.playUntil (28.2, rig.encoder, 2);

    // Beats 0 to 2 were discarded with the overrun; capture resumes on the grid.
    EXPECT_EQ (rig.ownSpans(), fourBeatSpans (5, 2));
    const auto decoded = decodeLeft (rig.chunkAt (19200, 23040));
    EXPECT_NEAR (beatsRmsDb (decoded, 0, 1), amplitudeToRmsDb (steppedAmplitude (20.0)), 0.5);
    EXPECT_EQ (rig.logs.all().size(), 1u);
}

TEST (ChunkEncoderFailures, WithoutACodecItRetriesEveryFiftyPasses)
{
    CaptureRing ring;
    ring.prepare (2, CaptureRing::capacityForSampleRate (48000.0));
    TransportSnapshot transport;
    ChunkStore store;
    LogCollector logs;
    ChunkEncoder encoder (ring, store, transport, logs.sink());
    // encoder.prepare is not called in this test, so there is no codec yet and the encoder has to
    // get one by itself through its retries.
    transport.codecReady = false;

    CaptureHost host (ring, transport, 48000.0);
    // Stops one pass before the retry. Until then a pass makes no chunk and writes nothing to the
    // log.
    for (int pass = 1; pass < ChunkEncoder::codecRetryPasses; ++pass)
    {
        host.playBlock();
        EXPECT_EQ (encoder.tick(), 0);
    }
    EXPECT_FALSE (transport.codecReady.load());
    EXPECT_TRUE (logs.all().empty());

    host.playBlock();
    EXPECT_EQ (encoder.tick(), 0);
    EXPECT_TRUE (transport.codecReady.load());
    EXPECT_EQ (logs.all(), std::vector<std::string> { "ENCODER: codec prepare retry SUCCEEDED - capture resumed" });

    host.playUntil (12.2, encoder, 2);
    std::vector<Chunk> chunks;
    store.chunksForLane (0, chunks, 0, 0);
    ASSERT_FALSE (chunks.empty());
    EXPECT_EQ (chunks.front().count, 100);
    // Checks only that the first chunk lies on a grid line, not which one it is, as that depends
    // on how long the retry took.
    EXPECT_EQ (chunks.front().key.tickStart % 3840, 0);
}

//==============================================================================
TEST (ChunkEncoderOffline, WithoutAnAnchorTheFirstChunkStartsAtTheFirstSample)
{
    struct Row { bool anchored; int32_t firstTickStart; double firstBeatPlayed; };
    // Both rows start at beat 1. Without an anchor nothing is skipped: the audio begins with beat
    // 1, while the span is the nearest one, 0..3840. With an anchor the encoder waits for beat 4
    // as it does live.
    const Row rows[] = { { false, 0, 1.0 }, { true, 3840, 4.0 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.anchored ? "anchored" : "no anchor");
        EncoderRig rig (48000.0, 4.0, true);
        rig.host.signal = steppedTone();
        rig.host.publishesAnchor = row.anchored;
        rig.host.ppq = 1.0;
        rig.host.playUntil (9.5, rig.encoder, 2);

        const auto chunks = rig.ownAudioChunks();
        ASSERT_FALSE (chunks.empty());
        EXPECT_EQ (chunks.front().key.tickStart, row.firstTickStart);
        const auto decoded = decodeLeft (chunks.front());
        EXPECT_NEAR (beatsRmsDb (decoded, 0, 1), amplitudeToRmsDb (steppedAmplitude (row.firstBeatPlayed)), 0.5);

        // Offline renders are not verified.
        EXPECT_GT (rig.transport.storedAudioChunks.load(), 0);
        EXPECT_EQ (rig.transport.verifyPassed.load(), 0);
        EXPECT_EQ (rig.transport.verifyFailed.load(), 0);
    }
}

//==============================================================================
TEST (ChunkEncoderEmission, TheSilenceGateHoldsQuietChunksAfterSoundAndGatesDeepSilenceAtOnce)
{
    // As sine amplitudes, 0.001 is a peak of -60 dB and an RMS near -63, quiet enough for the gate
    // but not for gating at once. 4.0e-5 is about -88 and -91 dB and counts as deep silence.
    constexpr double loud = 0.25, quiet = 0.001, deep = 4.0e-5, zero = 0.0;
    struct Row
    {
        const char* name;
        bool gateEnabled;
        std::vector<double> chunkAmplitudes;
        std::vector<bool> expectSilent;
    };
    // After a loud chunk eight quiet ones are still stored as audio and the ninth becomes a
    // marker. A gate that is already closed stays closed for quiet audio, and with the gate off
    // even digital silence is encoded.
    const Row rows[] = {
        { "digital silence right after prepare", true, { zero }, { true } },
        { "quiet after loud", true,
          { loud, quiet, quiet, quiet, quiet, quiet, quiet, quiet, quiet, quiet, quiet },
          { false, false, false, false, false, false, false, false, false, true, true } },
        { "deep quiet after loud", true, { loud, deep }, { false, true } },
        { "quiet after gating began", true, { zero, quiet, loud, quiet }, { true, true, false, false } },
        { "gate off", false, { zero, deep }, { false, false } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EncoderRig rig (48000.0);
        rig.encoder.setGateEnabled (row.gateEnabled);
        const auto amplitudes = row.chunkAmplitudes;
        rig.host.signal = [amplitudes] (double ppq, int64_t n) {
            // Playback runs 0.2 beats past the last chunk, so the index is held at the last
            // amplitude; a negative position takes the first one.
            const auto chunk = std::min ((size_t) std::max (0.0, ppq / 4.0), amplitudes.size() - 1);
            return toneAt (amplitudes[chunk]) (ppq, n);
        };
        rig.host.playUntil (4.0 * (double) amplitudes.size() + 0.2, rig.encoder, 2);

        const auto chunks = rig.ownAudioChunks();
        ASSERT_EQ (chunks.size(), row.expectSilent.size());
        int markers = 0;
        for (size_t i = 0; i < chunks.size(); ++i)
        {
            EXPECT_EQ (chunks[i].silent, row.expectSilent[i]) << "chunk " << i;
            // A silence marker holds no frames, an audio chunk the full 100.
            EXPECT_EQ (chunks[i].count, row.expectSilent[i] ? 0 : 100) << "chunk " << i;
            markers += row.expectSilent[i] ? 1 : 0;
        }
        EXPECT_EQ (rig.transport.storedSilenceChunks.load(), markers);
        EXPECT_EQ (rig.transport.storedAudioChunks.load(), (int) chunks.size() - markers);
    }
}

TEST (ChunkEncoderEmission, IsolatedZerosAndExactSilenceAreLoggedWithTheirAttribution)
{
    // 512-sample blocks, two per pass: the chunk is complete in the pass after block 188,
    // and each block carried 2 × 255 isolated zeros.
    struct Row { bool hostProbed; const char* attribution; };
    const Row rows[] = {
        { true, " | capture-side count 95880 over 188 probed block(s) - the host's audio already carried the signature, "
                "so this points UPSTREAM" },
        { false, " | capture-side probe DID NOT RUN in this context (no host processBlock), so this line attributes nothing" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.hostProbed);
        EncoderRig rig (48000.0);
        rig.host.probesBlocks = row.hostProbed;
        // Odd samples are zero and their neighbours are not, which is what the probe counts as
        // isolated.
        rig.host.signal = [] (double, int64_t n) { return n % 2 == 0 ? 0.5f : 0.0f; };
        rig.host.playUntil (4.2, rig.encoder, 2);

        ASSERT_EQ (rig.ownSpans(), fourBeatSpans (0, 1));
        // A channel has 48000 zeros in a chunk, but the last sample has no right neighbour and
        // does not count, which leaves 47999. For the same reason a 512-sample block gives 255 and
        // not 256, so the capture side reaches 2 * 255 * 188 = 95880.
        EXPECT_EQ (rig.transport.chunkIsolatedZeros.load(), 2 * 47999);
        EXPECT_EQ (rig.logs.containing ("isolated-zero"), std::vector<std::string> {
            "CAPTURE-INTEGRITY: 95998 isolated-zero sample(s) in chunk ticks 0..3840" + std::string (row.attribution)
            + " | ring overruns 0 | captured 96256" });

        EXPECT_EQ (rig.logs.containing ("exact digital silence"), std::vector<std::string> {
            "CAPTURE-INTEGRITY: chunk ticks 0..3840 is 50.0% exact digital silence yet peaks at 0.5000 (rms 0.35355); "
            "the silence gate did NOT gate it. A transport start/stop or an edit inside this chunk explains it once; "
            "repeats do not | fill 96000 | ring overruns 0" });

        // The probes only report: the chunk is stored as audio.
        EXPECT_EQ (rig.transport.storedAudioChunks.load(), 1);
    }
}

TEST (ChunkEncoderEmission, ProbeLinesAreThrottledToTheFirstEight)
{
    EncoderRig rig (48000.0);
    rig.host.signal = [] (double, int64_t n) { return n % 2 == 0 ? 0.5f : 0.0f; };
    rig.host.playUntil (40.2, rig.encoder, 4);

    EXPECT_EQ (rig.ownSpans().size(), 10u);
    // The counter takes in all ten chunks, while the two kinds of log line stop at eight, each
    // with its own limit.
    EXPECT_EQ (rig.transport.chunkIsolatedZeros.load(), 10 * 2 * 47999);
    EXPECT_EQ (rig.logs.containing ("isolated-zero").size(), 8u);
    EXPECT_EQ (rig.logs.containing ("exact digital silence").size(), 8u);
}

TEST (ChunkEncoderEmission, APinnedTakeIsNotCountedAsStored)
{
    EncoderRig rig (48000.0);
    rig.host.playUntil (4.2, rig.encoder, 2);
    const Chunk::Key first (0, 0, 0, 0, 3840);
    ASSERT_TRUE (rig.store.setPinned (first, true));
    // Remembers the hash before the second run, which plays another tone over the same span.
    const auto pinnedHash = rig.chunkAt (0, 3840).contentHash;

    // A full restart, so that going back to beat 0 is not treated as a loop wrap.
    rig.ring.prepare (2, CaptureRing::capacityForSampleRate (48000.0));
    rig.transport.resetAnchor();
    rig.encoder.prepare (48000.0, 4.0, false);
    rig.host.signal = toneAt (0.3, 700.0);
    rig.host.ppq = 0.0;
    rig.host.playUntil (4.2, rig.encoder, 2);

    EXPECT_EQ (rig.chunkAt (0, 3840).contentHash, pinnedHash);
    // The pinned take keeps its content, and the refused one must not raise the count: the 1 is
    // the chunk from the first run.
    EXPECT_EQ (rig.transport.storedAudioChunks.load(), 1);
}
