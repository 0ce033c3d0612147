/*
 * Derives a lane's clips from its recorded chunks and the per-chunk offsets, and answers questions
 * about them. A clip stores indices into its take's keys rather than the keys themselves, so
 * clipChunkKeys needs the peaks it was built from to turn it back into chunks. pinnedFlags builds
 * on that lookup, while snappedDragOffset is plain arithmetic on ticks and pixels.
 */
#include "LaneClips.h"

#include <cmath>

namespace gantrook::rewrite::shell
{
std::int32_t clipOffsetOf (const engine::ClipEdits* edits, const engine::Chunk::Key& key)
{
    if (edits == nullptr)
        return 0;
    const auto& offsets = edits->clipOffsets();
    const auto found = offsets.find (key);
    return found == offsets.end() ? 0 : found->second;
}

std::vector<LaneClip> buildClips (const LanePeaks* peaks, const engine::ClipEdits* edits)
{
    std::vector<LaneClip> clips;
    if (peaks == nullptr)
        return clips;
    for (size_t take = 0; take < peaks->audioRanges.size(); ++take)
    {
        const auto& keys = peaks->audioRanges[take].keys;
        size_t first = 0;
        while (first < keys.size())
        {
            const auto offset = clipOffsetOf (edits, keys[first]);
            // Extends the run while the offset stays the same. Offsets 0, 0, 960, 960, 0 give the
            // clips 0 to 2, 2 to 4 and 4 to 5, ends excluded: returning to an earlier offset
            // starts a new clip.
            auto end = first + 1;
            while (end < keys.size() && clipOffsetOf (edits, keys[end]) == offset)
                ++end;
            // The ticks are the recorded ones; the offset is kept beside them, not added in.
            clips.push_back ({ (std::int32_t) take, first, end, keys[first].tickStart, keys[end - 1].tickEnd, offset });
            first = end;
        }
    }
    return clips;
}

std::vector<engine::Chunk::Key> clipChunkKeys (const LanePeaks& peaks, const LaneClip& clip)
{
    std::vector<engine::Chunk::Key> keys;
    if (clip.takeIndex < 0 || (size_t) clip.takeIndex >= peaks.audioRanges.size())
        return keys;
    const auto& takeKeys = peaks.audioRanges[(size_t) clip.takeIndex].keys;
    for (auto c = clip.firstChunk; c < clip.endChunk && c < takeKeys.size(); ++c)
        keys.push_back (takeKeys[c]);
    return keys;
}

std::vector<std::uint8_t> pinnedFlags (const std::vector<LaneClip>& clips, const LanePeaks* peaks, const PinnedChunks* pinned)
{
    // Flags share their index with clips, so the result has the same length even when nothing is
    // pinned.
    std::vector<std::uint8_t> flags (clips.size(), 0);
    if (peaks == nullptr || pinned == nullptr || pinned->empty())
        return flags;
    for (size_t i = 0; i < clips.size(); ++i)
        for (const auto& key : clipChunkKeys (*peaks, clips[i]))
            if (pinned->count (key) != 0)
            {
                flags[i] = 1;
                break;
            }
    return flags;
}

std::int32_t snappedDragOffset (std::int32_t ownOffset, std::int32_t tickStart, float travelPixels, float pixelsPerBeat, bool fine)
{
    const auto snap = fine ? 0.25 : 1.0;
    // The sum is snapped, not the travel alone, so an off-grid clip lands on the grid. Offset 480
    // with 26 pixels at 20 per beat is 1.8 beats: 2 beats or 1920 ticks, or 1.75 beats and 1680
    // when fine. pixelsPerBeat must be above zero.
    const auto beats = std::round (((double) ownOffset / 960.0 + (double) travelPixels / (double) pixelsPerBeat) / snap) * snap;
    // The limit comes after snapping and may leave the grid: a clip starting at tick 1000 and
    // dragged two beats left gets -1000, not -1920.
    return (std::int32_t) juce::jmax ((long long) std::llround (beats * 960.0), -(long long) tickStart);
}

} // namespace gantrook::rewrite::shell
