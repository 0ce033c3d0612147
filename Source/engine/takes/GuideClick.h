#pragma once

#include <engine/capture/TempoMap.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

namespace gantrook::rewrite::engine
{
/** A metronome over a span of beats that follows a tempo map: where its clicks fall and how
    its audio is made, block by block, so that an hour of it never has to be held at once. */
class GuideClick
{
public:
    static constexpr double clickSeconds = 0.045;
    static constexpr double clickHz = 1000.0;
    static constexpr double clickDecaySeconds = 0.01;
    static constexpr double clickAmplitude = 0.5;
    static constexpr int32_t maxPositions = 1048576;

    /** The click positions (samples) and the exported length for a span of beats; nothing
        (empty positions) for a span that is not finite or not positive. */
    static GuideClick plan (double spanBeats, const std::vector<TempoMap::Entry>& tempo, double sampleRate);

    /** One click: a 1 kHz tone of 45 ms with a 10 ms exponential decay. */
    static std::vector<float> clickShape (double sampleRate);

    bool isEmpty() const noexcept { return positions.empty(); }

    /** Writes samples [offset, offset + block length) of the click track into every channel
        of the block; later clicks replace earlier ones where they overlap. */
    void renderBlock (juce::AudioBuffer<float>& block, int64_t offset, int numSamples) const;

    std::vector<int64_t> positions;
    std::vector<float> click;
    int64_t length = 0;
    bool truncated = false;
};
} // namespace gantrook::rewrite::engine
