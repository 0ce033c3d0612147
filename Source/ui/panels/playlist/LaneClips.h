#pragma once

#include <engine/playback/ClipEdits.h>
#include <engine/takes/WaveformPeakCache.h>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace gantrook::rewrite::shell
{
using LanePeaks = engine::WaveformPeakCache::LanePeaks;
using PinnedChunks = std::set<engine::Chunk::Key>;

/** One run of consecutive chunks of one take that share one clip offset. */
struct LaneClip
{
    std::int32_t takeIndex = 0;
    std::uint64_t firstChunk = 0;   // index into the take's keys
    std::uint64_t endChunk = 0;     // one past the clip's last chunk
    std::int32_t tickStart = 0;
    std::int32_t tickEnd = 0;
    std::int32_t offset = 0;        // ticks the clip plays shifted by
};

/** The clip offset of a chunk: 0 without edits or without an entry. */
std::int32_t clipOffsetOf (const engine::ClipEdits* edits, const engine::Chunk::Key& key);

/** Splits every take of the lane into clips wherever the per-chunk clip offset changes. */
std::vector<LaneClip> buildClips (const LanePeaks* peaks, const engine::ClipEdits* edits);

/** The chunk keys of a clip, skipping what lies outside its take. */
std::vector<engine::Chunk::Key> clipChunkKeys (const LanePeaks& peaks, const LaneClip& clip);

/** One flag per clip: 1 when any of its chunks is pinned. */
std::vector<std::uint8_t> pinnedFlags (const std::vector<LaneClip>& clips, const LanePeaks* peaks, const PinnedChunks* pinned);

/** Where a dragged clip lands, in ticks relative to its recorded place: the clip's own offset plus
    the pointer's travel, snapped to whole beats (quarter beats when fine) and never so far left
    that the clip would start before tick 0. */
std::int32_t snappedDragOffset (std::int32_t ownOffset, std::int32_t tickStart, float travelPixels, float pixelsPerBeat, bool fine);

} // namespace gantrook::rewrite::shell
