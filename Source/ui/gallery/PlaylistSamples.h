#pragma once

// Made-up lane material for the playlist's gallery pages and for painting benchmarks: peaks that
// look like takes of a song, silent stretches and MIDI note rows, built without an engine.

#include <engine/takes/WaveformPeakCache.h>

#include <memory>
#include <utility>
#include <vector>

namespace gantrook::rewrite::gallery
{
/** One run of 4-beat chunks without gaps. */
struct SampleTake
{
    int startBeat = 0;
    int chunks = 1;
};

struct SampleLane
{
    std::uint32_t peer = 0;
    std::uint16_t stream = 0;
    std::uint8_t kind = 0;          // 1: note rows instead of a waveform
    std::vector<SampleTake> takes;
    std::vector<std::pair<int, int>> silentBeats; // [start, end) in beats
    int seed = 0;
};

/** The lane's peaks at all four levels, covering beats 0 to the end of its last take or silence. */
std::shared_ptr<const engine::WaveformPeakCache::LanePeaks> samplePeaks (const SampleLane& lane);

} // namespace gantrook::rewrite::gallery
