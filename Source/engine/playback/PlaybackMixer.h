#pragma once

#include "BakedLane.h"
#include "ChunkDecoder.h"
#include "ChunkPlacement.h"
#include "ClipEdits.h"
#include "DecodeCache.h"
#include "PageRecipe.h"
#include "../chunks/ChunkPayload.h"
#include "../chunks/ChunkStore.h"
#include <engine/state/TransportSnapshot.h>

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace gantrook::rewrite::engine
{
/** Plays one lane: the chunks of one (peer, stream, kind) of a chunk store.

    Its worker thread decodes the lane, resamples it to the host rate, lays the chunks out
    on the session timeline with crossfades at their joins and publishes the baked lane by
    an atomic pointer exchange. The audio thread only adds the right slice of the published
    lane to its block. A lane is held in pages of a few seconds: a bake lays out the whole
    lane but rebuilds only the pages whose chunks or layout changed, sharing every other
    page with the lane published before, and decodes only chunks that are new, changed or
    needed for a rebuilt page. So a chunk arriving at the end of a long lane costs work in
    proportion to the chunk, not to the lane. A lane taken out of publication, and with it
    every page no newer lane shares, is freed once the audio thread has begun a render
    after the exchange.

    Threads: the worker bakes (or, for an export, the job's thread calls bake on a mixer
    whose thread never runs); one audio thread calls renderBlock; the message thread binds
    the lane and sets the flags. The mixer must outlive every render that can reach it,
    and the store and transport snapshot must outlive the mixer. */
class PlaybackMixer : public juce::Thread
{
public:
    using DecodeBudget = engine::DecodeBudget;
    using CacheEntry = DecodeCache::Entry;
    using CodecFactory = std::function<std::unique_ptr<ChunkPayload> (uint8_t kind)>;

    static constexpr int64_t defaultDecodeCacheCap = 536870912;  // 512 MiB
    static constexpr int64_t peerSlotDecodeCacheCap = 107374182; // a fifth of the default
    static constexpr size_t maxRetiredBuffers = 4;
    static constexpr float maxCrossfadeMs = 20.0f;
    static constexpr int stopTimeoutMs = 1000;
    static constexpr int passIntervalMs = 100;
    static constexpr int32_t maxChunkSpanTicks = 61440;          // 64 beats
    static constexpr int64_t islandGapTicks = 7680;              // 8 beats
    static constexpr size_t maxReportedIslands = 128;

    /** Shares the process-wide decode budget and makes the codecs of ChunkPayload::create. */
    PlaybackMixer (ChunkStore& store, const TransportSnapshot& transport);
    PlaybackMixer (ChunkStore& store, const TransportSnapshot& transport, DecodeBudget& budget, CodecFactory makeCodec);
    ~PlaybackMixer() override;

    /** Binds the mixer to a lane at a host rate (not above 0 gives 48000) and makes the
        kind's codec; true when the codec is ready. The next bake starts afresh, with an
        empty decode cache and every page rebuilt; a bake already running is abandoned. The
        published lane plays on until a new one replaces it. */
    bool setLane (double sampleRate, uint32_t peer, uint16_t stream, uint8_t kind);

    /** Clamped to 0..20 ms. */
    void setCrossfadeMs (float ms) noexcept;
    float getCrossfadeMs() const noexcept { return crossfadeMs.load(); }

    void setClipEdits (std::shared_ptr<const ClipEdits> edits);
    std::shared_ptr<const ClipEdits> clipEdits() const;

    /** Audio thread only: adds the lane into output at the host position ppqPosition.
        Never allocates, locks or waits. */
    void renderBlock (juce::AudioBuffer<float>& output, double ppqPosition, bool playing) noexcept;

    /** Rebuilds the lane at this tempo and publishes it; true when published (or when there
        was nothing to do). False when it was abandoned (exit request, new lane) or when the
        reader has not yet passed the lanes retired before: then nothing was decoded or
        allocated, and a later call bakes again. */
    bool bake (double bpm);

    /** One pass of the worker: bakes when the lane is enabled, not frozen, and its chunks,
        edits, lane, tempo or crossfade changed since the last bake that succeeded; then
        frees the retired lanes the reader has passed. Returns true when a bake succeeded. */
    bool workerPass();

    /** Empties the decode cache and returns its bytes to the budget. */
    void clearDecodeCache();

    //==============================================================================
    // Lane flags: written by the owners on the message thread, read by the worker and
    // the audio thread; a render may see a change one block late.
    std::atomic<bool> enabled { false };
    std::atomic<bool> frozen { false };      // the worker keeps the last lane and does not re-bake
    std::atomic<bool> muted { false };
    std::atomic<bool> soloed { false };
    std::atomic<bool> soloSilenced { false }; // another lane's solo silences this one
    std::atomic<float> gain { 0.8f };         // linear, 0..1
    std::atomic<double> timelineOffsetBeats { 0.0 };
    std::atomic<int64_t> decodeCacheCap { defaultDecodeCacheCap };

    //==============================================================================
    // Inspection.

    /** The lane the audio thread plays. Safe to read only where no bake of this mixer can
        run at the same time (the export job that bakes it, a test). */
    const BakedLane* publishedBuffer() const noexcept { return published.load(); }
    /** The lane last published, kept alive with its pages for as long as the caller holds
        it; any thread may read it while the worker bakes on. Null when nothing is published. */
    std::shared_ptr<const BakedLane> bakedLane() const;
    uint64_t publicationCount() const noexcept { return publishCount.load(); }
    uint64_t readerPosition() const noexcept { return readerCount.load(); }
    size_t retiredBufferCount() const;
    /** Chunks decoded since construction (a chunk decoded twice in one bake counts twice). */
    uint64_t chunkDecodes() const noexcept { return decodes.load(); }
    /** Decodes of a chunk whose packets could not all be decoded. */
    uint64_t chunkDecodeErrors() const noexcept { return decodeErrors.load(); }
    int64_t decodeCacheBytes() const;
    std::vector<Chunk::Key> cachedKeys() const;
    size_t reportedIslandCount() const;
    const DecodeBudget& decodeBudget() const noexcept { return budget; }

private:
    struct Lane
    {
        double sampleRate = 48000.0;
        uint32_t peer = 0;
        uint16_t stream = 0;
        uint8_t kind = 0;
        std::unique_ptr<ChunkPayload> payload;
    };

    struct Observed
    {
        uint64_t generation = 0;
        int64_t editEpoch = 0;
        uint64_t laneEpoch = 0;
        double bpm = 0.0;
        float crossfadeMs = 0.0f;
    };

    struct LaneChunk;

    struct Retired
    {
        std::shared_ptr<const BakedLane> lane;
        uint64_t publishIndex = 0;
    };

    /** A decode's lengths depend only on the chunk and its contiguous neighbours. */
    struct DecodeIdentity
    {
        Chunk::Key key;
        DecodeInputs inputs;

        bool operator< (const DecodeIdentity& other) const noexcept
        {
            return std::tie (key, inputs.contentHash, inputs.prevHash, inputs.nextHash)
                 < std::tie (other.key, other.inputs.contentHash, other.inputs.prevHash, other.inputs.nextHash);
        }
    };

    struct DecodeLengths
    {
        int64_t main = 0;
        int64_t continuation = 0;
    };

    void run() override;

    Observed observe() const;
    bool differsFromLastBake (const Observed& now) const noexcept;
    void adoptPendingLane();
    bool shouldAbandonBake() const;
    bool bakeLocked (double bpm);
    bool bakeFromStore (double bpm);
    std::vector<Chunk> collectLaneChunks (std::vector<Chunk::Key>& storedKeys);
    void dropOutOfRangeSpans (std::vector<Chunk>& chunks, std::vector<Chunk::Key>& storedKeys, int64_t capTicks);
    void reportIslands (const std::vector<Chunk>& chunks);
    static std::vector<LaneChunk> linkNeighbours (const std::vector<Chunk>& chunks,
                                                  const std::vector<Chunk::Key>& storedKeys);
    bool measureChunks (std::vector<LaneChunk>& lane);
    std::vector<TimelineSpan> placeLaneChunks (const std::vector<LaneChunk>& lane, double bpm) const;
    std::vector<ChunkContribution> layOutContributions (const std::vector<LaneChunk>& lane,
                                                        const std::vector<TimelineSpan>& spans,
                                                        int64_t laneStart) const;
    bool fetchChunk (const LaneChunk& entry, Chunk& out);
    bool decodeChunk (const std::vector<LaneChunk>& lane, size_t index, DecodedChunk& out);
    std::vector<std::shared_ptr<BakedPage>> freshPages (const std::vector<PageRecipe>& recipes) const;
    bool mixFreshPages (const std::vector<LaneChunk>& lane, const std::vector<ChunkContribution>& contributions,
                        int64_t length, std::vector<std::shared_ptr<BakedPage>>& fresh);
    std::vector<BakedLane::Page> pagesOf (const std::vector<PageRecipe>& recipes,
                                          std::vector<std::shared_ptr<BakedPage>>&& fresh) const;
    bool publish (std::shared_ptr<const BakedLane> baked, std::vector<PageRecipe> recipes);
    bool publishNothing (bool clearCache);
    void reclaimRetired();
    bool hasRoomToPublish();

    ChunkStore& store;
    const TransportSnapshot& transport;
    DecodeBudget& budget;
    const CodecFactory makeCodec;

    // Everything from here to the last-bake record belongs to the baking thread and is
    // used under bakeMutex.
    mutable std::mutex bakeMutex;
    Lane lane;
    DecodeCache decodeCache;
    ChunkDecoder decoder;
    DecodedChunk mixScratch;
    Chunk fetched, fetchedPrevious, fetchedNext;      // a chunk being decoded and its neighbours, with their bytes
    bool storeMoved = false;                          // a chunk to decode was replaced after the lane was listed
    std::map<DecodeIdentity, DecodeLengths> measured; // of the last bake's chunks, so unchanged ones need no decode
    std::vector<PageRecipe> publishedRecipes;         // how each page of the published lane was made
    bool rejectLogged = false;
    bool spanCapLogged = false;
    bool budgetLogged = false;
    bool retiredCapLogged = false;
    std::set<Chunk::Key> islandKeys;
    std::array<Retired, maxRetiredBuffers> retired {};
    size_t retiredCount = 0;
    Observed lastBake;
    bool hasBaked = false;

    std::mutex laneMutex; // guards pendingLane
    std::unique_ptr<Lane> pendingLane;
    std::atomic<bool> lanePending { false };
    std::atomic<uint64_t> laneEpoch { 0 };

    std::atomic<float> crossfadeMs { 5.0f };

    mutable std::mutex editsMutex; // guards currentEdits
    std::shared_ptr<const ClipEdits> currentEdits;
    std::atomic<int64_t> editEpoch { 0 };

    mutable std::mutex currentMutex; // guards current for readers on other threads; written by the baking thread
    std::shared_ptr<const BakedLane> current;
    std::atomic<const BakedLane*> published { nullptr };
    std::atomic<uint64_t> publishCount { 0 };
    std::atomic<uint64_t> readerCount { 0 };
    std::atomic<uint64_t> decodes { 0 };
    std::atomic<uint64_t> decodeErrors { 0 };
};
} // namespace gantrook::rewrite::engine
