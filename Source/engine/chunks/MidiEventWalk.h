#pragma once

#include "ChunkPayload.h"

#include <algorithm>

namespace gantrook::rewrite::engine
{
/** Walks the MIDI layout of a chunk, calling onEvent (const ChunkMidiEvent&) for each event.
    Returns the number of events, or -1 when the layout is broken anywhere. */
template <typename OnEvent>
int32_t walkMidiEvents (const Chunk& chunk, OnEvent&& onEvent)
{
    const auto* bytes = static_cast<const uint8_t*> (chunk.data.getData());
    const auto size = chunk.data.getSize();

    const auto span = (int64_t) chunk.key.tickEnd - (int64_t) chunk.key.tickStart;
    const auto offsetLimit = span < 1 ? int64_t { 1 } : std::min (span, int64_t { 65536 });

    int32_t events = 0;
    int64_t previousOffset = 0;
    size_t at = 0;

    while (at < size)
    {
        if (size - at < 3 || events == PayloadLimits::maxMidiEvents)
            return -1;

        ChunkMidiEvent event;
        event.tickOffset = (uint16_t) (bytes[at] | (bytes[at + 1] << 8));
        event.size = bytes[at + 2];

        if (event.size < 1 || event.size > 3 || size - at - 3 < event.size
            || event.tickOffset >= offsetLimit || event.tickOffset < previousOffset)
            return -1;

        std::copy (bytes + at + 3, bytes + at + 3 + event.size, event.bytes.begin());
        onEvent (event);

        previousOffset = event.tickOffset;
        at += 3 + (size_t) event.size;
        ++events;
    }

    return events;
}
} // namespace gantrook::rewrite::engine
