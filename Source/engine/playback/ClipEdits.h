#pragma once

#include "../chunks/Chunk.h"

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace gantrook::rewrite::engine
{
/** The user's non-destructive lane edits at one moment: which chunks play shifted in
    time and which chunks of peers are left out.

    Immutable once made and shared by pointer to const, so mixers read it on their own
    threads while the editor publishes the next one. */
class ClipEdits
{
public:
    using Offsets = std::map<Chunk::Key, int32_t>;
    using Hidden = std::set<Chunk::Key>;

    /** A moved chunk must end at or before this tick. */
    static constexpr int64_t maxMovedTickEnd = 0x3FFFFFFF;

    /** Keeps the invariants: no offset of 0, and only peers' chunks (peer 1..5) hidden. */
    static std::shared_ptr<const ClipEdits> make (Offsets offsets, Hidden hidden);

    const Offsets& clipOffsets() const noexcept { return offsets; }
    const Hidden& hiddenRanges() const noexcept { return hidden; }
    bool isEmpty() const noexcept { return offsets.empty() && hidden.empty(); }

    /** Drops the hidden chunks of a lane, then moves every chunk that has an offset (looked
        up by its stored key), leaving in place a chunk the move would take below tick 0,
        past maxMovedTickEnd or to an empty span. Re-sorts the list in key order when
        something moved, so hidden wins over an offset on the same key. */
    void applyTo (std::vector<Chunk>& laneChunks) const;

    /** As applyTo; storedKeys receives, for every chunk left and in the same order, the
        key it is stored under. */
    void applyTo (std::vector<Chunk>& laneChunks, std::vector<Chunk::Key>& storedKeys) const;

private:
    ClipEdits (Offsets offsetsIn, Hidden hiddenIn);

    Offsets offsets;
    Hidden hidden;
};
} // namespace gantrook::rewrite::engine
