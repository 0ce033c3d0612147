#pragma once

#include <engine/chunks/AudioChunkPayload.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace testing_support
{
/** Contiguous one-beat Opus chunks (120 BPM, 48 kHz) of a sine on both channels, encoded one
    after the other as a capture would, for the lane of peer and stream starting at beat. */
inline std::vector<gantrook::rewrite::engine::Chunk> opusToneChunks (uint32_t peer, int32_t firstBeat, int beats,
                                                                    double hz = 1000.0, double amplitude = 0.5,
                                                                    uint16_t stream = 0)
{
    using namespace gantrook::rewrite::engine;
    constexpr int beatSamples = 24000;

    AudioChunkPayload encoder;
    EXPECT_TRUE (encoder.prepare());

    std::vector<Chunk> chunks;
    for (int b = 0; b < beats; ++b)
    {
        juce::AudioBuffer<float> source (2, beatSamples);
        for (int i = 0; i < beatSamples; ++i)
        {
            const auto t = (double) (b * beatSamples + i) / 48000.0;
            const auto v = (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * hz * t));
            source.setSample (0, i, v);
            source.setSample (1, i, v);
        }

        ChunkPayload::EncodeResult encoded;
        EXPECT_TRUE (encoder.encode (source, beatSamples, encoded));
        Chunk chunk;
        chunk.key = Chunk::Key (peer, stream, 0, (firstBeat + b) * 960, (firstBeat + b + 1) * 960);
        chunk.data = encoded.data;
        chunk.count = encoded.count;
        chunk.contentHash = encoded.contentHash;
        chunks.push_back (std::move (chunk));
    }
    return chunks;
}
} // namespace testing_support
