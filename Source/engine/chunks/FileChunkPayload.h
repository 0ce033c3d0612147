#pragma once

#include "PayloadWithoutCodec.h"

namespace gantrook::rewrite::engine
{
/** One part of a shared file: raw bytes; tickStart is the part number. */
class FileChunkPayload final : public PayloadWithoutCodec
{
public:
    uint8_t kind() const override { return (uint8_t) ChunkKind::filePart; }
    bool validate (const Chunk& chunk) const override;
};
} // namespace gantrook::rewrite::engine
