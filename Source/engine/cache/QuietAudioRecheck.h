#pragma once

#include <engine/chunks/ChunkStore.h>

#include <cstdint>

namespace gantrook::rewrite::engine
{
/** Decodes the quiet-looking audio chunks of one peer (on average at most 62 bytes of Opus per
    packet) and puts a silence take for each that measures as digital silence: RMS below
    -84 dBFS and true peak below -78 dBFS. Chunks longer than the level probe's limit are left
    alone. The audio stays as the older take. */
void recheckQuietAudio (ChunkStore& store, uint32_t peer);
} // namespace gantrook::rewrite::engine
