// One 20 ms stereo frame at 192 kbit/s through the frame codec and through bare libopus with the
// same settings. "xRealTime" is how many times faster than real time a frame is processed.
#include <engine/chunks/AudioChunkPayload.h>
#include <engine/chunks/OpusFrameCodec.h>

#include <benchmark/benchmark.h>
#include <opus.h>

#include <random>

using namespace gantrook::rewrite::engine;

namespace
{
// Times encoding and decoding of synthetic stereo audio, first through the codec wrapper and
// through direct libopus calls, then through the chunk payload. Each benchmark builds its signal
// and codec before the timed loop, so that setup stays out of the result. Both single-frame
// decoders get their packet from the same helper and so work on like input. Codec state carries
// over from one iteration to the next.
constexpr int frame = OpusFrameCodec::frameSamples;
// Must stay the duration of one frame at 48 kHz, since reportRealTime turns frame counts into
// seconds with it: 0.02 s is 960 samples.
constexpr double frameSeconds = 0.02;

/** A 1 kHz tone with overtones and a little noise, different on both sides, like a real mix. */
juce::AudioBuffer<float> musicLikeFrames (int frames)
{
    juce::AudioBuffer<float> buffer (2, frames * frame);
    // The fixed seed repeats the same noise on every call, so all benchmarks that ask for one
    // frame measure the same signal.
    std::mt19937 noise (7);
    std::uniform_real_distribution<float> uniform (-0.02f, 0.02f);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto w = juce::MathConstants<double>::twoPi * i / 48000.0;
        // The sums stay below full scale: at most 0.4 + 0.1 + 0.02 = 0.52 on the left and 0.8 *
        // 0.5 + 0.05 + 0.02 = 0.47 on the right.
        const auto tone = 0.4 * std::sin (1000 * w) + 0.1 * std::sin (3000 * w);
        buffer.setSample (0, i, (float) tone + uniform (noise));
        buffer.setSample (1, i, (float) (0.8 * tone + 0.05 * std::sin (220 * w)) + uniform (noise));
    }
    return buffer;
}

// Takes only the first frame of the buffer, which needs two channels and at least that many
// samples. Sample 3 of the right channel lands at index 2 * 3 + 1 = 7.
std::vector<float> interleaved (const juce::AudioBuffer<float>& buffer)
{
    std::vector<float> pcm ((size_t) (2 * frame));
    for (int i = 0; i < frame; ++i)
        for (int ch = 0; ch < 2; ++ch)
            pcm[(size_t) (2 * i + ch)] = buffer.getSample (ch, i);
    return pcm;
}

// The caller owns the encoder and has to release it with opus_encoder_destroy.
OpusEncoder* bareEncoder()
{
    int error = OPUS_OK;
    auto* encoder = opus_encoder_create (48000, 2, OPUS_APPLICATION_AUDIO, &error);
    opus_encoder_ctl (encoder, OPUS_SET_BITRATE (192000));
    opus_encoder_ctl (encoder, OPUS_SET_VBR (1));
    opus_encoder_ctl (encoder, OPUS_SET_SIGNAL (OPUS_SIGNAL_MUSIC));
    return encoder;
}

// Encodes the same frame five times through one codec, so the packet comes from an encoder that
// already has history, not from its very first frame.
juce::MemoryBlock onePacket (const juce::AudioBuffer<float>& source)
{
    OpusFrameCodec codec;
    codec.init();
    juce::MemoryBlock packet;
    for (int warmUp = 0; warmUp < 5; ++warmUp)
        codec.encode (source, packet);
    return packet;
}

void reportRealTime (benchmark::State& state, int64_t framesPerIteration = 1)
{
    // A rate counter is divided by the measured time: 1000 iterations of one frame are 20 s of
    // audio, and if they took 0.1 s the counter shows 200.
    state.counters["xRealTime"] = benchmark::Counter ((double) (state.iterations() * framesPerIteration) * frameSeconds,
                                                      benchmark::Counter::kIsRate);
}

void FrameCodecEncode (benchmark::State& state)
{
    const auto source = musicLikeFrames (1);
    OpusFrameCodec codec;
    codec.init();
    juce::MemoryBlock packet;
    for (auto _ : state)
        benchmark::DoNotOptimize (codec.encode (source, packet));
    reportRealTime (state);
}

void BareOpusEncode (benchmark::State& state)
{
    const auto pcm = interleaved (musicLikeFrames (1));
    auto* encoder = bareEncoder();
    std::vector<unsigned char> packet (OpusFrameCodec::maxPacketBytes);
    for (auto _ : state)
        benchmark::DoNotOptimize (opus_encode_float (encoder, pcm.data(), frame, packet.data(), (opus_int32) packet.size()));
    opus_encoder_destroy (encoder);
    reportRealTime (state);
}

void FrameCodecDecode (benchmark::State& state)
{
    const auto packet = onePacket (musicLikeFrames (1));
    OpusFrameCodec codec;
    codec.init();
    juce::AudioBuffer<float> out (2, frame);
    for (auto _ : state)
        benchmark::DoNotOptimize (codec.decode (static_cast<const uint8_t*> (packet.getData()), (int32_t) packet.getSize(), out));
    reportRealTime (state);
}

void BareOpusDecode (benchmark::State& state)
{
    const auto packet = onePacket (musicLikeFrames (1));
    int error = OPUS_OK;
    auto* decoder = opus_decoder_create (48000, 2, &error);
    std::vector<float> pcm ((size_t) (2 * frame));
    // The frame argument is the room per channel, not the number of floats, and the last 0 asks
    // for a normal decode without forward error correction.
    for (auto _ : state)
        benchmark::DoNotOptimize (opus_decode_float (decoder, static_cast<const unsigned char*> (packet.getData()),
                                                     (opus_int32) packet.getSize(), pcm.data(), frame, 0));
    opus_decoder_destroy (decoder);
    reportRealTime (state);
}

/** A one-second chunk through the payload's block callback, as a mixer reads it. */
void PayloadDecodeEachSecond (benchmark::State& state)
{
    constexpr int frames = 50;
    AudioChunkPayload payload;
    payload.prepare();
    ChunkPayload::EncodeResult result;
    payload.encode (musicLikeFrames (frames), frames * frame, result);
    Chunk chunk;
    chunk.data = result.data;
    chunk.count = result.count;

    float sink = 0.0f;
    for (auto _ : state)
        payload.decodeEach (chunk, [&sink] (const juce::AudioBuffer<float>& block, int32_t) {
            sink += block.getSample (0, 0);
            return true;
        });
    benchmark::DoNotOptimize (sink);
    // Each iteration covers the whole chunk, so all 50 frames count, which makes 50 * 0.02 = 1 s
    // of audio.
    reportRealTime (state, frames);
}

/** What a jump into a lane costs on top of decoding: reset and prime from the previous chunk. */
void PayloadResetAndPrime (benchmark::State& state)
{
    constexpr int frames = 50;
    AudioChunkPayload payload;
    payload.prepare();
    ChunkPayload::EncodeResult result;
    payload.encode (musicLikeFrames (frames), frames * frame, result);
    Chunk previous;
    previous.data = result.data;

    // No audio comes out of this loop, so the plain time per iteration is the result and there is
    // no real-time counter.
    for (auto _ : state)
    {
        payload.resetDecoder();
        payload.primeDecoder (previous);
    }
}
} // namespace

BENCHMARK (FrameCodecEncode);
BENCHMARK (BareOpusEncode);
BENCHMARK (FrameCodecDecode);
BENCHMARK (BareOpusDecode);
BENCHMARK (PayloadDecodeEachSecond);
BENCHMARK (PayloadResetAndPrime);
