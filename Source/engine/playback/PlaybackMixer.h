#pragma once

#include "BakedLane.h"
#include "ChunkDecoder.h"
#include "ChunkPlacement.h"
#include "ClipEdits.h"
#include "DecodeCache.h"
#include "PageRecipe.h"
#include "PlaybackWindows.h"
#include "../chunks/ChunkPayload.h"
#include "../chunks/ChunkStore.h"
#include <base/SequenceLock.h>
#include <engine/state/TransportSnapshot.h>
#include <platform/WakeSignal.h>

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

    The worker bakes only the pages near the playhead the audio thread last reported
    (PlaybackWindows), so what a lane holds does not grow with the session: as the host
    plays on, pages ahead are baked and pages left behind dropped. A chunk is decoded only
    when a page it may reach is baked. Where the host jumps to a place not baked, the audio
    thread plays silence there and counts the block, in real time, until the worker has
    baked it; in an offline render it waits for the worker instead, at most
    offlineWaitLimitMs per block. Every page baked holds exactly what a bake of the whole
    lane holds there.

    After a jump, time to the first sound counts most. The audio thread wakes the worker at
    once (without ever blocking), a bake of other pages gives way, and the worker first bakes
    only a stretch from the playhead on, from the fewest chunks that exactly make it (a
    landing); then the pages around the playhead, then the rest of the windows.

    Threads: the worker bakes (or, for an export, the job's thread calls bake on a mixer
    whose thread never runs); one audio thread calls renderBlock; the message thread binds
    the lane and sets the flags. The mixer must outlive every render that can reach it,
    and the store and transport snapshot must outlive the mixer. */
class PlaybackMixer : public juce::Thread,
                      private juce::Thread::Listener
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
    static constexpr int passIntervalMs = 100;                   // while the lane is not enabled
    static constexpr int playheadPassIntervalMs = 10;            // while it is: the worker follows the playhead
    static constexpr int offlineWaitLimitMs = 4000;
    static constexpr int defaultReadRetryMs = 1000;
    static constexpr double maxLaneSeconds = 12.0 * 3600.0;
    static constexpr size_t urgentPages = 2;                     // baked first after a jump, before the rest
    static constexpr double landingSeconds = 0.5;                // a landing reaches this far, where its chunks allow
    static constexpr size_t maxLandingChunks = 3;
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

    /** Audio thread only: adds the lane into output at the host position ppqPosition and
        reports the position to the worker. Never allocates, locks or waits, but in an
        offline render (the transport says so) on a lane not yet baked there, whose worker
        runs: then it waits for the worker, at most offlineWaitLimitMs, and after a wait that
        ran out no more until the host starts playing again. */
    void renderBlock (juce::AudioBuffer<float>& output, double ppqPosition, bool playing) noexcept;

    /** Rebuilds the whole lane at this tempo and publishes it; true when published (or when
        there was nothing to do). False when it was abandoned (exit request, new lane) or when
        the reader has not yet passed the lanes retired before: then nothing was decoded or
        allocated, and a later call bakes again. */
    bool bake (double bpm);

    /** As bake, but only the pages around the playhead (PlaybackWindows) are baked; the rest
        of the lane is published unbaked. With sameChunks, the chunks and edits the last bake
        listed are used again, so that a lane baked stretch by stretch comes from one state
        of the store. */
    bool bakeAround (double bpm, const Playhead& playhead, bool sameChunks = false);

    /** For a mixer whose worker does not run, on the thread that bakes it and renders it: makes
        sure the block of this many samples at ppqPosition is baked, baking around it from the
        chunks the last bake listed when it is not. False when that bake failed. */
    bool prepareAt (double bpm, double ppqPosition, int samples);

    /** One pass of the worker: when the lane is enabled and not frozen, bakes around the
        playhead when its chunks, edits, lane, tempo or crossfade changed since the last bake
        that succeeded, when a chunk that could not be read is due for another try, or when
        the playhead reached pages not baked; a frozen lane bakes only for the playhead, from
        the chunks it was frozen with. Then frees the retired lanes the reader has passed.
        Returns true when a bake succeeded. */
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
    /** How long a chunk whose bytes could not be read back plays as silence before the next try. */
    std::atomic<int> readRetryMs { defaultReadRetryMs };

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
    /** Blocks played in real time with silence where the lane was not yet baked (after a jump
        to a place not prepared), and offline blocks whose wait ran out. */
    uint64_t unbakedBlocks() const noexcept { return unbakedBlockCount.load(); }
    /** Chunks that could not be read back from the cache and played as silence, counted at each failed try. */
    uint64_t unreadableChunks() const noexcept { return unreadableCount.load(); }
    /** Where the audio thread last was. */
    Playhead heardPlayhead() const noexcept;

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

    /** The chunks of the lane as one bake lays them out: where each starts and ends on its timeline. */
    struct LanePlan
    {
        std::vector<Chunk> chunks;          // without bytes
        std::vector<Chunk::Key> storedKeys; // where the store keeps each of them
        std::vector<LaneChunk> laneChunks;
        std::vector<TimelineSpan> spans;
        int64_t laneStart = 0;
        int64_t length = 0;
        double samplesPerBeat = 0.0;
    };

    /** What one bake makes: the tempo and crossfade, and the pages around a playhead or every page. */
    struct BakeRequest
    {
        double bpm = 120.0;
        float crossfadeMs = 0.0f;
        std::optional<Playhead> around;
        bool sameChunks = false;
    };

    /** What the audio thread reports every block. */
    struct HeardPosition
    {
        double ppq = 0.0;
        double playStartPpq = 0.0;
        bool playing = false;
    };

    /** A chunk whose bytes could not be read back, left out of the lane until retryAt. */
    struct Unreadable
    {
        uint64_t contentHash = 0;
        double retryAt = 0.0;
    };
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

    struct Layout;

    void run() override;
    void exitSignalSent() override;

    Observed observe() const;
    bool differsFromLastBake (const Observed& now) const noexcept;
    Playhead playheadForWindows() const noexcept;
    bool windowsNeedBaking (const Playhead& playhead) const;
    bool retryIsDue() const;
    void reportUnbakedBlocks();
    void adoptPendingLane();
    bool shouldAbandonBake() const;
    bool bakeLocked (const BakeRequest& request);
    bool bakeCurrentLane (const BakeRequest& request);
    bool bakeFromStore (const BakeRequest& request);
    bool planLane (double bpm, LanePlan& plan);
    bool bakeForPlayhead (const Playhead& playhead, bool fromListedChunks);
    bool bakeLanding (const Playhead& playhead);
    bool landingRun (const std::vector<LayoutInput>& bounds, int64_t fadeSamples, int64_t landed,
                     std::pair<size_t, size_t>& run) const;
    bool mixStretch (const LanePlan& plan, std::pair<size_t, size_t> run, const std::vector<LaidOutChunk>& placed,
                     const BakedStretch& stretch, const std::vector<uint8_t>& unbaked, std::vector<BakedLane::Page>& pages);
    bool decodeIntoCache (const std::vector<LaneChunk>& lane, size_t index, DecodeLengths& lengths);
    std::vector<LayoutInput> boundLayoutInputs (const LanePlan& plan) const;
    void listLaneChunks();
    std::vector<Chunk> readableListedChunks (std::vector<Chunk::Key>& storedKeys) const;
    void dropOutOfRangeSpans (std::vector<Chunk>& chunks, std::vector<Chunk::Key>& storedKeys, int64_t capTicks);
    void reportIslands (const std::vector<Chunk>& chunks);
    static std::vector<LaneChunk> linkNeighbours (const std::vector<Chunk>& chunks,
                                                  const std::vector<Chunk::Key>& storedKeys);
    bool measureChunks (std::vector<LaneChunk>& lane, const std::vector<uint8_t>& needed);
    std::vector<TimelineSpan> placeLaneChunks (const std::vector<LaneChunk>& lane, double bpm) const;
    bool layOut (LanePlan& plan, float crossfadeMs, const std::vector<size_t>& wantedPages, Layout& out);
    bool fetchChunk (const LaneChunk& entry, Chunk& out);
    void leaveOut (const LaneChunk& entry, bool failedRead);
    bool decodeChunk (const std::vector<LaneChunk>& lane, size_t index, DecodedChunk& out);
    bool mixFreshPages (const std::vector<LaneChunk>& lane, const Layout& layout, int64_t length,
                        std::vector<std::shared_ptr<BakedPage>>& fresh);
    bool publish (std::shared_ptr<const BakedLane> baked, std::map<size_t, PageRecipe> recipes);
    bool publishNothing (bool clearCache);
    void reclaimRetired();
    bool hasRoomToPublish();

    // The audio thread's.
    const BakedLane* waitUntilBaked (double ppqPosition, int samples) noexcept;
    void notePlayhead (double ppqPosition, bool playing) noexcept;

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
    bool lostAChunk = false;                          // a chunk to decode could not be read and was left out
    bool sameChunks = false;                          // the bake running uses the chunks listed before
    bool listed = false;
    std::vector<Chunk> listedChunks;                  // the lane as last listed, after the clip edits, without bytes
    std::vector<Chunk::Key> listedKeys;               // where the store keeps each of them
    std::map<Chunk::Key, Unreadable> unreadable;
    size_t unreadableLogged = 0;
    std::map<DecodeIdentity, DecodeLengths> measured; // of chunks decoded before, so unchanged ones need no decode
    std::map<size_t, PageRecipe> publishedRecipes;    // how each page the published lane holds was made
    uint64_t unbakedLogged = 0;
    double unbakedLoggedAt = 0.0;
    bool rejectLogged = false;
    bool spanCapLogged = false;
    bool budgetLogged = false;
    bool retiredCapLogged = false;
    std::set<Chunk::Key> islandKeys;
    std::array<Retired, maxRetiredBuffers> retired {};
    size_t retiredCount = 0;
    Observed lastBake;
    bool hasBaked = false;
    bool yieldsToJumps = false;   // the bake running is not for where the playhead is, and gives way to a jump
    uint64_t missesBeforeBake = 0; // unbaked blocks the audio thread had played when it started

    std::mutex laneMutex; // guards pendingLane
    std::unique_ptr<Lane> pendingLane;
    std::atomic<bool> lanePending { false };
    std::atomic<uint64_t> laneEpoch { 0 };
    std::atomic<bool> laneSettled { false }; // a bake of the lane bound last has ended (under laneMutex when written)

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
    std::atomic<bool> morePagesWanted { false }; // a bake left pages around the playhead for the next pass
    std::atomic<uint64_t> unbakedBlockCount { 0 };
    std::atomic<uint64_t> unreadableCount { 0 };

    SequenceLocked<HeardPosition> heard;
    platform::WakeSignal wake; // the worker sleeps on it between passes
    // The audio thread's own.
    bool wasPlaying = false;
    double playStartPpq = 0.0;
    bool offlineWaitRanOut = false;
};
} // namespace gantrook::rewrite::engine
