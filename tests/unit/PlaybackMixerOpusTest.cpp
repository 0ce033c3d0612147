// Lanes of real Opus chunks, each carrying short tone bursts at known places. The burst
// positions in the baked buffer and in the rendered output are found by correlation and
// compared with positions worked out by hand from the chunk ticks, the tempo and the host
// rate: the codec's own delay (measured here once) and the resampler's are taken out.
#include <MixerFixture.h>

#include <engine/capture/ChunkEncoder.h>
#include <engine/chunks/AudioChunkPayload.h>
#include <engine/playback/ClipEdits.h>
#include <engine/playback/PlaybackMixer.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace gantrook::rewrite::engine;

namespace
{
constexpr double codecRate = 48000.0;
constexpr int chunkSamples = 24000;  // one beat at 120 BPM and 48 kHz: 25 packets
constexpr int chunkTicks = 960;
constexpr int rightShift = 3000;     // a stereo source's right burst comes this much later

/** A Hann-windowed 1500 Hz burst of 10 ms at the given rate. */
std::vector<float> burst (double rate)
{
    const auto length = (int) std::lround (0.01 * rate);
    std::vector<float> samples ((size_t) length);
    for (int i = 0; i < length; ++i)
    {
        const auto window = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (length - 1));
        samples[(size_t) i] = (float) (0.5 * window * std::sin (2.0 * juce::MathConstants<double>::pi * 1500.0 * i / rate));
    }
    return samples;
}

void addBurst (juce::AudioBuffer<float>& buffer, int channel, int at)
{
    const auto shape = burst (codecRate);
    for (size_t i = 0; i < shape.size(); ++i)
        buffer.addSample (channel, at + (int) i, shape[i]);
}

/** The lag within expected ± 300 at which signal best matches the burst at rate. */
int64_t locate (const float* signal, int64_t length, int64_t expected, double rate)
{
    const auto shape = burst (rate);
    int64_t best = -1;
    double bestScore = -1.0;
    for (auto lag = std::max<int64_t> (0, expected - 300); lag <= expected + 300; ++lag)
    {
        if (lag + (int64_t) shape.size() > length)
            break;
        double score = 0.0;
        for (size_t i = 0; i < shape.size(); ++i)
            score += (double) signal[lag + (int64_t) i] * shape[i];
        if (score > bestScore)
            bestScore = score, best = lag;
    }
    return best;
}

double energyAround (const float* signal, int64_t length, int64_t at, int window)
{
    double sum = 0.0;
    for (auto i = std::max<int64_t> (0, at); i < std::min (length, at + window); ++i)
        sum += (double) signal[i] * signal[i];
    return sum;
}

/** Samples from an input to the decoder's output of the same sound. */
int64_t measureCodecDelay()
{
    AudioChunkPayload payload;
    EXPECT_TRUE (payload.prepare());
    juce::AudioBuffer<float> source (2, chunkSamples);
    source.clear();
    addBurst (source, 0, 4800);
    addBurst (source, 1, 4800);

    ChunkPayload::EncodeResult encoded;
    EXPECT_TRUE (payload.encode (source, chunkSamples, encoded));
    Chunk chunk;
    chunk.data = encoded.data;
    chunk.count = encoded.count;

    std::vector<float> decoded;
    payload.resetDecoder();
    payload.decodeEach (chunk, [&] (const juce::AudioBuffer<float>& block, int32_t samples) {
        decoded.insert (decoded.end(), block.getReadPointer (0), block.getReadPointer (0) + samples);
        return true;
    });
    return locate (decoded.data(), (int64_t) decoded.size(), 4800 + 300, codecRate) - 4800;
}

int64_t codecDelay()
{
    static const auto delay = measureCodecDelay();
    return delay;
}

/** Offset of chunk j's left burst inside the chunk's own source. */
int burstOffset (int j) { return 3000 + 2500 * (j % 4); }

/** Four contiguous one-beat chunks of peer 1, encoded one after the other like a capture. */
struct OpusLane
{
    explicit OpusLane (bool stereo, int chunks = 4)
    {
        AudioChunkPayload encoder;
        EXPECT_TRUE (encoder.prepare());

        for (int j = 0; j < chunks; ++j)
        {
            juce::AudioBuffer<float> source (stereo ? 2 : 1, chunkSamples);
            source.clear();
            addBurst (source, 0, burstOffset (j));
            if (stereo)
                addBurst (source, 1, burstOffset (j) + rightShift);

            ChunkPayload::EncodeResult encoded;
            EXPECT_TRUE (encoder.encode (source, chunkSamples, encoded));
            Chunk chunk;
            chunk.key = Chunk::Key (1, 0, 0, j * chunkTicks, (j + 1) * chunkTicks);
            chunk.contentHash = encoded.contentHash;
            chunk.count = encoded.count;
            chunk.data = std::move (encoded.data);
            store.put (std::move (chunk));
        }
    }

    ChunkStore store;
    TransportSnapshot transport;
    PlaybackMixer mixer { store, transport };
};

struct PositionCase
{
    const char* name;
    bool stereo;
    double bpm;
    float crossfadeMs;
    ClipEdits::Offsets offsets;
    ClipEdits::Hidden hidden;
    std::vector<int64_t> chunkStarts; // by hand: each chunk's first sample in the baked buffer; -1 = hidden
};

Chunk::Key chunkKey (int j) { return Chunk::Key (1, 0, 0, j * chunkTicks, (j + 1) * chunkTicks); }
} // namespace

TEST (PlaybackMixerOpus, CodecDelayIsTheEncoderLookahead)
{
    EXPECT_EQ (codecDelay(), 312);
    EXPECT_EQ (AudioChunkPayload().codecDelay(), codecDelay());
}

TEST (PlaybackMixerOpus, BurstsLandWhereTheTicksPutThem)
{
    // 120 BPM: 25 samples per tick; 150 BPM: 20; 100 BPM: 30.
    const PositionCase cases[] = {
        { "stereo, 120 BPM, 20 ms", true, 120.0, 20.0f, {}, {}, { 0, 24000, 48000, 72000 } },
        { "mono, 120 BPM, 0 ms", false, 120.0, 0.0f, {}, {}, { 0, 24000, 48000, 72000 } },
        { "stereo, tempo changed to 150 BPM", true, 150.0, 20.0f, {}, {}, { 0, 19200, 38400, 57600 } },
        { "mono, tempo changed to 100 BPM", false, 100.0, 5.0f, {}, {}, { 0, 28800, 57600, 86400 } },
        { "last chunk moved one beat later, leaving a gap", true, 120.0, 20.0f, { { chunkKey (3), 960 } }, {},
          { 0, 24000, 48000, 96000 } },
        { "first chunk moved half a beat later: the buffer starts there", false, 120.0, 20.0f,
          { { chunkKey (0), 480 } }, {}, { 0, 12000, 36000, 60000 } },
        { "second chunk hidden", true, 120.0, 20.0f, {}, { chunkKey (1) }, { 0, -1, 48000, 72000 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        OpusLane lane (c.stereo);
        ASSERT_TRUE (lane.mixer.setLane (48000.0, 1, 0, 0));
        lane.mixer.setCrossfadeMs (c.crossfadeMs);
        lane.mixer.setClipEdits (ClipEdits::make (c.offsets, c.hidden));
        ASSERT_TRUE (lane.mixer.bake (c.bpm));

        const auto* baked = lane.mixer.publishedBuffer();
        ASSERT_NE (baked, nullptr);
        const auto audio = testing_support::laneAudio (*baked);
        const auto* left = audio.getReadPointer (0);
        const auto* right = audio.getReadPointer (1);
        const auto peak = energyAround (left, baked->length(), c.chunkStarts[0] + burstOffset (0), 480);

        for (size_t j = 0; j < c.chunkStarts.size(); ++j)
        {
            SCOPED_TRACE ("chunk " + std::to_string (j));
            const auto expected = c.chunkStarts[j] + burstOffset ((int) j);

            if (c.chunkStarts[j] < 0)
            {
                const auto hiddenAt = 24000 * (int64_t) j + burstOffset ((int) j);
                EXPECT_LT (energyAround (left, baked->length(), hiddenAt, 480), peak * 1.0e-3);
                continue;
            }

            EXPECT_NEAR (locate (left, baked->length(), expected, codecRate), expected, 1);
            EXPECT_NEAR (locate (right, baked->length(), expected + (c.stereo ? rightShift : 0), codecRate),
                         expected + (c.stereo ? rightShift : 0), 1);
        }
    }
}

TEST (PlaybackMixerOpus, RenderedOutputAtOtherHostRatesLinesUpWithTheTicks)
{
    for (const auto rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        OpusLane lane (true);
        ASSERT_TRUE (lane.mixer.setLane (rate, 1, 0, 0));
        ASSERT_TRUE (lane.mixer.bake (120.0));
        lane.mixer.enabled = true;
        lane.mixer.gain = 1.0f;

        const auto samplesPerBeat = rate / 2.0; // 120 BPM
        const int blockLength = 512;
        const auto total = (int) (4.5 * samplesPerBeat);
        juce::AudioBuffer<float> output (2, total + blockLength);
        output.clear();
        juce::AudioBuffer<float> block (2, blockLength);

        for (int at = 0; at < total; at += blockLength)
        {
            block.clear();
            lane.mixer.renderBlock (block, at / samplesPerBeat, true);
            for (int ch = 0; ch < 2; ++ch)
                output.copyFrom (ch, at, block, ch, 0, blockLength);
        }

        const auto toHost = rate / codecRate;
        for (int j = 0; j < 4; ++j)
        {
            SCOPED_TRACE ("chunk " + std::to_string (j));
            const auto chunkStart = j * samplesPerBeat;
            const auto left = (int64_t) std::llround (chunkStart + burstOffset (j) * toHost);
            const auto right = (int64_t) std::llround (chunkStart + (burstOffset (j) + rightShift) * toHost);

            EXPECT_NEAR (locate (output.getReadPointer (0), total, left, rate), left, 1);
            EXPECT_NEAR (locate (output.getReadPointer (1), total, right, rate), right, 1);
        }
    }
}

TEST (PlaybackMixerOpus, ALaneRebakedAsChunksArriveMatchesAFreshBake)
{
    // Twelve one-beat chunks (288,000 samples: five pages), then a thirteenth and a chunk
    // hidden; the lane that kept its pages must equal one baked from nothing.
    OpusLane arriving (true, 12);
    OpusLane whole (true, 13);
    arriving.mixer.setCrossfadeMs (20.0f);
    whole.mixer.setCrossfadeMs (20.0f);
    for (auto* lane : { &arriving, &whole })
        ASSERT_TRUE (lane->mixer.setLane (48000.0, 1, 0, 0));

    const auto passReader = [] (PlaybackMixer& mixer) {
        juce::AudioBuffer<float> block (2, 1);
        mixer.renderBlock (block, 0.0, false);
    };

    ASSERT_TRUE (arriving.mixer.bake (120.0));
    passReader (arriving.mixer);

    Chunk last;
    ASSERT_TRUE (whole.store.get (chunkKey (12), last));
    arriving.store.put (last);
    ASSERT_TRUE (arriving.mixer.bake (120.0));
    passReader (arriving.mixer);
    ASSERT_TRUE (whole.mixer.bake (120.0));
    testing_support::expectSameLane (*arriving.mixer.publishedBuffer(), *whole.mixer.publishedBuffer());

    const auto hidden = ClipEdits::make ({}, { chunkKey (7) });
    arriving.mixer.setClipEdits (hidden);
    ASSERT_TRUE (arriving.mixer.bake (120.0));
    ASSERT_TRUE (whole.mixer.setLane (48000.0, 1, 0, 0));
    whole.mixer.setClipEdits (hidden);
    passReader (whole.mixer);
    ASSERT_TRUE (whole.mixer.bake (120.0));
    testing_support::expectSameLane (*arriving.mixer.publishedBuffer(), *whole.mixer.publishedBuffer());
}

TEST (PlaybackMixerOpus, ChunksAbutSampleForSampleWhereTheirBeatsAreNotWholeTicks)
{
    // At 97 BPM four beats are 123.7 frames: chunks of 124 frames span 3848.96 ticks, and
    // their keys round that. A sine captured across them, one encoder after the other,
    // must come out where it was played, with no seam, however the ticks were rounded.
    constexpr double bpm = 97.0;
    constexpr int firstChunk = 5;
    constexpr int chunks = 3;
    constexpr double hz = 1000.0;
    constexpr float amplitude = 0.25f;
    const auto frames = ChunkEncoder::framesPerChunk (bpm, 4.0);
    ASSERT_EQ (frames, 124);
    const auto chunkLength = frames * 960;
    const auto beats = chunkLength / (60.0 / bpm * codecRate);

    ChunkStore store;
    TransportSnapshot transport;
    AudioChunkPayload encoder;
    ASSERT_TRUE (encoder.prepare());
    for (int c = firstChunk; c < firstChunk + chunks; ++c)
    {
        juce::AudioBuffer<float> source (2, chunkLength);
        for (int i = 0; i < chunkLength; ++i)
            for (int ch = 0; ch < 2; ++ch)
                source.setSample (ch, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz
                                                                      * (double) ((int64_t) c * chunkLength + i) / codecRate));
        ChunkPayload::EncodeResult encoded;
        ASSERT_TRUE (encoder.encode (source, chunkLength, encoded));
        const auto span = ChunkEncoder::chunkSpan (c * beats, beats);
        Chunk chunk;
        chunk.key = Chunk::Key (1, 0, 0, span.tickStart, span.tickEnd);
        chunk.contentHash = encoded.contentHash;
        chunk.count = encoded.count;
        chunk.data = std::move (encoded.data);
        store.put (std::move (chunk));
    }
    ASSERT_EQ (store.keys()[1].tickStart, 23094) << "the middle chunk's ticks are rounded: 6 × 3848.96";

    for (const auto rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        PlaybackMixer mixer (store, transport);
        ASSERT_TRUE (mixer.setLane (rate, 1, 0, 0));
        ASSERT_TRUE (mixer.bake (bpm));
        const auto* baked = mixer.publishedBuffer();
        ASSERT_NE (baked, nullptr);

        // 960 samples at 48 kHz are 882 at 44.1 kHz: every chunk starts on a whole sample.
        const auto hostChunk = (int64_t) std::llround (chunkLength * rate / codecRate);
        EXPECT_EQ (baked->startSample(), firstChunk * hostChunk);

        const auto audio = testing_support::laneAudio (*baked);
        const auto expected = [&] (int64_t i) {
            return amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) (baked->startSample() + i) / rate);
        };

        // Everywhere but the first and last ramps and the tail the encoder never released.
        const auto from = (int64_t) (0.002 * rate);
        const auto to = chunks * hostChunk - (int64_t) (0.01 * rate);
        double worst = 0.0;
        int64_t worstAt = 0;
        for (auto i = from; i < to; ++i)
            if (const auto error = std::abs (audio.getSample (0, (int) i) - expected (i)); error > worst)
                worst = error, worstAt = i;
        EXPECT_LT (worst, 0.02 * amplitude) << "at lane sample " << worstAt;

        // Around each join the signal moves no more from sample to sample than the sine does.
        const auto ownStep = 2.0 * amplitude * std::sin (juce::MathConstants<double>::pi * hz / rate);
        for (int join = 1; join < chunks; ++join)
        {
            double largest = 0.0;
            for (auto i = join * hostChunk - 1500; i < join * hostChunk + 1500; ++i)
                largest = std::max (largest, (double) std::abs (audio.getSample (0, (int) i) - audio.getSample (0, (int) i - 1)));
            EXPECT_LT (largest, 1.1 * ownStep) << "join " << join;
        }
    }
}

TEST (PlaybackMixerOpus, AChunkWhosePacketsCannotAllBeDecodedIsCountedAsADecodeError)
{
    OpusLane lane (false, 2);
    Chunk damaged;
    ASSERT_TRUE (lane.store.get (chunkKey (1), damaged));
    const uint8_t stray = 0x7F; // a packet length cut off after its first byte
    damaged.data.append (&stray, 1);
    damaged.contentHash ^= 1; // another take of the chunk
    lane.store.put (damaged);

    OpusLane clean (false, 2);
    for (auto* mixer : { &lane.mixer, &clean.mixer })
    {
        ASSERT_TRUE (mixer->setLane (48000.0, 1, 0, 0));
        ASSERT_TRUE (mixer->bake (120.0));
    }
    EXPECT_EQ (clean.mixer.chunkDecodeErrors(), 0u);
    EXPECT_GE (clean.mixer.chunkDecodes(), 2u);
    EXPECT_GE (lane.mixer.chunkDecodeErrors(), 1u) << "the drawer shows the damaged chunk as a playback error";
    EXPECT_LT (lane.mixer.chunkDecodeErrors(), lane.mixer.chunkDecodes()) << "the whole chunk is not an error";
}
