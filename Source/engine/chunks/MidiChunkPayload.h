#pragma once

#include "PayloadWithoutCodec.h"

namespace gantrook::rewrite::engine
{
/** MIDI chunks: 1..4096 events [uint16 tick offset][uint8 length 1..3][message], offsets non-decreasing. */
class MidiChunkPayload final : public PayloadWithoutCodec
{
public:
    uint8_t kind() const override { return (uint8_t) ChunkKind::midi; }
    bool validate (const Chunk& chunk) const override;
};
} // namespace gantrook::rewrite::engine
