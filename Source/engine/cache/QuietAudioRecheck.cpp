/*
 * Finds audio chunks that are stored as sound but hold only silence, and puts a silent take over
 * them. A cheap size test picks candidates, and only those are decoded and measured with one codec
 * shared by the whole run.
 */
#include "QuietAudioRecheck.h"

#include <engine/capture/LevelMeter.h>
#include <engine/chunks/ChunkPayload.h>

#include <memory>
#include <vector>

namespace gantrook::rewrite::engine
{
namespace
{
constexpr size_t maxQuietBytesPerPacket = 64;
constexpr float silentRmsDbfs = -84.0f;
constexpr float silentPeakDbfs = -78.0f;

bool looksQuiet (const Chunk& chunk)
{
    // The limit scales with the packet count: 50 packets may hold up to 3200 bytes.
    return ! chunk.silent && chunk.count > 0 && ! chunk.data.isEmpty()
        && chunk.data.getSize() <= maxQuietBytesPerPacket * static_cast<size_t> (chunk.count);
}

bool measuresAsSilence (ChunkPayload& codec, const Chunk& chunk)
{
    // The codec is reused from chunk to chunk, so state left by the previous one must not colour
    // this measurement.
    codec.resetDecoder();
    BoundedLevelProbe probe;
    codec.decodeEach (chunk, [&probe] (const juce::AudioBuffer<float>& block, int32_t samples) {
        return probe.addBlock (block, samples);
    });

    const auto& meter = probe.getMeter();
    // A probe that was cut short or received no samples proves nothing, so the chunk keeps its
    // audio.
    return ! probe.wasCutShort() && meter.sampleCount > 0
        && meter.rmsDbfs() < silentRmsDbfs && meter.peakDbfs() < silentPeakDbfs;
}
} // namespace

void recheckQuietAudio (ChunkStore& store, uint32_t peer)
{
    std::vector<ChunkStore::KeyAndHash> keys;
    store.listKeys (peer, keys);
    std::unique_ptr<ChunkPayload> codec;

    for (const auto& [key, hash] : keys)
    {
        if (hash == ContentHash::silenceMarker || key.kind != static_cast<uint8_t> (ChunkKind::audio))
            continue;

        Chunk chunk;
        if (! store.get (key, chunk) || ! looksQuiet (chunk))
            continue;

        // Created at the first candidate, so a peer without quiet chunks costs no codec; if it
        // can't be prepared, the recheck ends.
        if (codec == nullptr)
        {
            codec = ChunkPayload::create (static_cast<uint8_t> (ChunkKind::audio));
            if (codec == nullptr || ! codec->prepare())
                return;
        }

        // A take put by another thread meanwhile is newer than what was measured.
        if (measuresAsSilence (*codec, chunk) && store.containsWithHash (key, chunk.contentHash))
            store.put (Chunk::makeSilent (key));
    }
}
} // namespace gantrook::rewrite::engine
