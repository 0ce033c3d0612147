#pragma once

#include <engine/playback/PeerSlots.h>
#include <engine/playback/PlaybackMixer.h>

#include <memory>
#include <vector>

namespace gantrook::rewrite::engine
{
/** The lanes of one mix export: a private mixer per lane with the live lane's settings copied
    at the start, baked on the export's thread a few seconds at a time, as the export reads on
    through it, and read block by block exactly as the audio thread reads a live mixer. Every
    stretch of a lane is baked from the chunks listed at the start, so that an export is made
    of one state of the session. The slots the lanes come from are held, so a peer released
    during the export keeps its store until the export lets go. */
class ExportMix
{
public:
    static constexpr int blockSize = 4096;

    struct Span
    {
        int64_t origin = 0; // session sample of the first exported sample (0 or earlier)
        int64_t total = 0;  // samples from origin to the end of the latest lane; 0: nothing
    };

    /** Adds a lane read from store (peer, stream 0, audio) with liveMixer's flags, offset and
        clip edits; none when the lane's codec cannot be prepared. */
    PlaybackMixer* addLane (ChunkStore& store, uint32_t peer, const PlaybackMixer& liveMixer, double sampleRate,
                            const TransportSnapshot& transport, const PlaybackMixer::CodecFactory& makeCodec);

    /** Keeps a slot record (and so its store) alive for as long as this mix. */
    void holdSlot (std::shared_ptr<PeerSlots::Slot> slot) { slots.push_back (std::move (slot)); }

    bool isEmpty() const noexcept { return mixers.empty(); }
    size_t laneCount() const noexcept { return mixers.size(); }

    /** Lists every lane and bakes its start at the tempo; the export's thread only. */
    void bake (double bpm);

    /** Makes a bake that runs now, or any later one, give up early. Any thread. */
    void abandonBakes();

    /** Where the baked lanes lie, muted ones included. */
    Span span() const;

    /** Replaces the block's first numSamples with the mix at session sample position, baking
        the lanes on where the block reaches past what is baked. */
    void renderBlock (juce::AudioBuffer<float>& block, int64_t position);

private:
    double bakedBpm = 120.0;
    std::vector<std::shared_ptr<PeerSlots::Slot>> slots; // declared first: destroyed after the mixers
    std::vector<std::unique_ptr<PlaybackMixer>> mixers;
};
} // namespace gantrook::rewrite::engine
