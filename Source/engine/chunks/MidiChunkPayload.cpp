/*
 * Checks and unpacks MIDI chunks through the same event walk, so validate and parseMidiEvents
 * agree on what a sound layout is.
 */
#include "MidiChunkPayload.h"
#include "MidiEventWalk.h"

namespace gantrook::rewrite::engine
{
bool MidiChunkPayload::validate (const Chunk& chunk) const
{
    if (chunk.silent)
        return chunk.data.isEmpty() && chunk.count == 0;

    const auto size = chunk.data.getSize();
    if (size < 1 || size > PayloadLimits::maxMidiBytes)
        return false;

    // The walk returns -1 for a broken layout, which fails the first comparison whatever count the
    // chunk claims.
    const auto events = walkMidiEvents (chunk, [] (const ChunkMidiEvent&) {});
    return events >= 1 && events == chunk.count;
}

bool parseMidiEvents (const Chunk& chunk, std::vector<ChunkMidiEvent>& out)
{
    out.clear();

    if (chunk.silent)
        return chunk.data.isEmpty();

    if (chunk.data.getSize() > PayloadLimits::maxMidiBytes)
        return false;

    if (walkMidiEvents (chunk, [&out] (const ChunkMidiEvent& e) { out.push_back (e); }) < 0)
    {
        // A break at the third event comes after two were already appended, so the partial list is
        // dropped.
        out.clear();
        return false;
    }

    return true;
}
} // namespace gantrook::rewrite::engine
