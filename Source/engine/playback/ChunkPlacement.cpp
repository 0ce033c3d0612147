/*
 * Converts chunk spans from ticks to host samples. placeOnTimeline asks gridStartBeat for the
 * exact beat of each chunk and falls back to its ticks when there is none, then a second pass
 * joins contiguous neighbours.
 */
#include "ChunkPlacement.h"
#include "../capture/ChunkEncoder.h"
#include "../capture/TempoMap.h"

#include <cmath>

namespace gantrook::rewrite::engine
{
namespace
{
    /** A chunk of this many frames, in beats at this tempo, as the encoder measures it. */
    double gridLength (int32_t frames, double bpm) noexcept
    {
        // At 120 bpm, 50 frames of 20 ms last one second, which is 2 beats.
        return frames * (double) ChunkEncoder::frameSamples / samplesPerBeat (ChunkEncoder::engineRate, bpm);
    }

    int64_t toSample (double beats, double samplesPerBeatHere) noexcept
    {
        const auto position = beats * samplesPerBeatHere;
        // llround has no defined result for infinity or NaN, so such positions become 0.
        return std::isfinite (position) ? (int64_t) std::llround (position) : 0;
    }
} // namespace

std::optional<double> gridStartBeat (const Chunk::Key& key, int32_t frames, double bpm) noexcept
{
    if (frames < 1)
        return {};

    const auto length = gridLength (frames, bpm);
    // Takes the grid to be chunks of this same length laid from beat 0: a 2-beat chunk at about
    // beat 6 gets index 3.
    const auto index = std::round ((double) key.tickStart / (length * ticksPerBeat));
    const auto start = index * length;
    const auto span = ChunkEncoder::chunkSpan (start, length);
    // The rounded index is only a candidate; both ticks must match exactly what the encoder gives
    // for it.
    if (span.tickStart != key.tickStart || span.tickEnd != key.tickEnd)
        return {};

    return start;
}

std::vector<TimelineSpan> placeOnTimeline (const std::vector<PlacementInput>& chunks, double bpm, double sampleRate)
{
    const auto beatSamples = samplesPerBeat (sampleRate, bpm);
    std::vector<TimelineSpan> spans (chunks.size());

    for (size_t i = 0; i < chunks.size(); ++i)
    {
        const auto& chunk = chunks[i];
        auto startBeat = tickToBeat (chunk.tickStart);
        auto endBeat = tickToBeat (chunk.tickEnd);

        // The stored key is tested because a clip move can take the edited ticks off the grid; the
        // move is added back as a beat offset.
        if (const auto grid = gridStartBeat (chunk.stored, chunk.frames, bpm))
        {
            startBeat = *grid + tickToBeat (chunk.tickStart - chunk.stored.tickStart);
            endBeat = startBeat + gridLength (chunk.frames, bpm);
        }

        spans[i] = { toSample (startBeat, beatSamples), toSample (endBeat, beatSamples) };
    }

    // Ends computed on their own may miss the next start by a sample through rounding. Needs all
    // starts, hence the separate pass.
    for (size_t i = 0; i + 1 < chunks.size(); ++i)
        if (chunks[i].tickEnd == chunks[i + 1].tickStart)
            spans[i].end = spans[i + 1].start;

    return spans;
}
} // namespace gantrook::rewrite::engine
