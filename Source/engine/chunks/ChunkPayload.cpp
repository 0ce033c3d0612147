#include "ChunkPayload.h"
#include "AudioChunkPayload.h"
#include "FileChunkPayload.h"
#include "MidiChunkPayload.h"

namespace gantrook::rewrite::engine
{
std::unique_ptr<ChunkPayload> ChunkPayload::create (uint8_t kind)
{
    switch ((ChunkKind) kind)
    {
        case ChunkKind::audio:    return std::make_unique<AudioChunkPayload>();
        case ChunkKind::midi:     return std::make_unique<MidiChunkPayload>();
        case ChunkKind::filePart: return std::make_unique<FileChunkPayload>();
    }
    return nullptr;
}

bool ChunkPayload::kindHasAudio (uint8_t kind)
{
    // Asked once per kind and process: the codecs' answers never change.
    static const std::array<bool, maxChunkKind + 1> answers = [] {
        std::array<bool, maxChunkKind + 1> table {};
        for (uint8_t k = 0; k <= maxChunkKind; ++k)
            if (const auto payload = create (k))
                table[k] = payload->hasAudio();
        return table;
    }();

    return kind <= maxChunkKind && answers[kind];
}

size_t PayloadLimits::maxBytesFor (uint8_t kind) noexcept
{
    switch ((ChunkKind) kind)
    {
        case ChunkKind::audio:    return maxAudioBytes;
        case ChunkKind::midi:     return maxMidiBytes;
        case ChunkKind::filePart: return maxFilePartBytes;
    }
    return 0;
}

ChunkPayload* PayloadByKind::get (uint8_t kind)
{
    if (kind > maxChunkKind)
        return nullptr;

    auto& slot = slots[kind];
    if (slot.payload == nullptr)
        slot.payload = ChunkPayload::create (kind);

    if (! slot.prepared)
        slot.prepared = slot.payload->prepare();

    return slot.prepared ? slot.payload.get() : nullptr;
}
} // namespace gantrook::rewrite::engine
