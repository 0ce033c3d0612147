#pragma once

#include <engine/chunks/Chunk.h>

#include <juce_core/juce_core.h>

#include <cstdint>

namespace gantrook::rewrite
{
/** What a click on a coverage cell or a double click on a playlist clip asks to inspect. It names
    the store and the stream the cell or clip came from, so the editor looks in the right place even
    when rows share a colour. */
struct CellInspectHit
{
    std::int32_t anchorX = 0;
    std::int32_t anchorY = 0;
    juce::String laneName;
    std::int32_t laneId = -1;      // the row's or lane's colour index; negative for the own row
    std::int32_t cellNumber = 0;   // 1-based cell or chunk number
    float startBeat = 0.0f;
    float endBeat = 0.0f;
    std::int32_t slot = 0;         // whose store: 0 the instance, 1..5 a peer slot
    bool fromClip = false;
    engine::Chunk::Key key;        // the clip's chunk; zero for a cell
    bool ownLane = false;
    std::uint16_t stream = 0;      // the stream of that slot
    std::uint8_t kind = 0;         // 0 audio, 1 MIDI
};

} // namespace gantrook::rewrite
