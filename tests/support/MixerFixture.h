#pragma once

#include "ScriptedPayload.h"

#include <engine/playback/PlaybackMixer.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace testing_support
{
using gantrook::rewrite::engine::ChunkStore;
using gantrook::rewrite::engine::DecodeBudget;
using gantrook::rewrite::engine::PlaybackMixer;
using gantrook::rewrite::engine::TransportSnapshot;

/** Every sample of a baked lane, both channels, read through its read interface. */
inline juce::AudioBuffer<float> laneAudio (const gantrook::rewrite::engine::BakedLane& baked)
{
    juce::AudioBuffer<float> audio (2, (int) baked.length());
    baked.read (0, (int) baked.length(), audio, 0);
    return audio;
}

/** Both hold the same samples, bit for bit. */
inline void expectSameAudio (const juce::AudioBuffer<float>& got, const juce::AudioBuffer<float>& expected)
{
    ASSERT_EQ (got.getNumSamples(), expected.getNumSamples());
    const auto length = got.getNumSamples();

    for (int c = 0; c < 2; ++c)
    {
        const auto* a = got.getReadPointer (c);
        const auto* b = expected.getReadPointer (c);
        if (std::memcmp (a, b, (size_t) length * sizeof (float)) == 0)
            continue;

        int first = 0;
        while (std::memcmp (a + first, b + first, sizeof (float)) == 0)
            ++first;
        ADD_FAILURE() << "channel " << c << " differs first at sample " << first << ": " << a[first]
                      << " instead of " << b[first];
    }
}

/** Both lanes hold the same samples, bit for bit, at the same place. */
inline void expectSameLane (const gantrook::rewrite::engine::BakedLane& got,
                            const gantrook::rewrite::engine::BakedLane& expected)
{
    ASSERT_EQ (got.startSample(), expected.startSample());
    ASSERT_EQ (got.samplesPerBeat(), expected.samplesPerBeat());
    expectSameAudio (laneAudio (got), laneAudio (expected));
}

/** The lane every scripted mixer test plays: peer slot 1, stream 0, audio. */
inline Chunk::Key laneKey (int32_t tickStart, int32_t tickEnd, uint16_t stream = 0)
{
    return Chunk::Key (1, stream, 0, tickStart, tickEnd);
}

/** A mixer on its own store whose codec is the scripted one, with a budget of its own. */
struct ScriptedMixer
{
    explicit ScriptedMixer (int channels = 2, int64_t budgetCap = DecodeBudget::processWideCap,
                            uint16_t stream = 0)
        : ScriptedMixer (std::make_shared<DecodeBudget> (budgetCap), channels, stream) {}

    ScriptedMixer (std::shared_ptr<DecodeBudget> sharedBudget, int channels, uint16_t stream = 0)
        : budget (std::move (sharedBudget)),
          mixer (std::make_unique<PlaybackMixer> (store, transport, *budget,
                                                  [channels] (uint8_t) { return ScriptedPayload::make (channels); }))
    {
        EXPECT_TRUE (mixer->setLane (48000.0, 1, stream, 0));
    }

    void put (const Chunk& chunk) { store.put (chunk); }

    const gantrook::rewrite::engine::BakedLane& bakeAndGet (double bpm = 120.0)
    {
        EXPECT_TRUE (mixer->bake (bpm));
        // Lets the next bake free this one, as the audio thread would.
        juce::AudioBuffer<float> block (2, 1);
        mixer->renderBlock (block, 0.0, false);
        const auto* baked = mixer->publishedBuffer();
        EXPECT_NE (baked, nullptr);
        return *baked;
    }

    ChunkStore store;
    TransportSnapshot transport;
    std::shared_ptr<DecodeBudget> budget;
    std::unique_ptr<PlaybackMixer> mixer;
};
} // namespace testing_support
