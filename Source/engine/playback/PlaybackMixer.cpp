#include "PlaybackMixer.h"
#include "ChunkPlacement.h"
#include "LaneLayout.h"
#include "../capture/TempoMap.h"
#include <base/DiagnosticsLog.h>
#include <base/WorkerStop.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace gantrook::rewrite::engine
{
namespace
{
    constexpr double fallbackSampleRate = 48000.0;
    constexpr double tempoTolerance = 0.01;
    constexpr double crossfadeTolerance = 0.01;
    // Far beyond any session; keeps llround and the block arithmetic in range.
    constexpr double maxRenderPosition = 1.0e15;

    /** Erases the chunks for which drop is true, and their stored keys with them. */
    template <typename Drop>
    void eraseChunks (std::vector<Chunk>& chunks, std::vector<Chunk::Key>& storedKeys, Drop&& drop)
    {
        size_t kept = 0;
        for (size_t i = 0; i < chunks.size(); ++i)
        {
            if (drop (chunks[i]))
                continue;
            if (kept != i)
            {
                chunks[kept] = std::move (chunks[i]);
                storedKeys[kept] = storedKeys[i];
            }
            ++kept;
        }
        chunks.resize (kept);
        storedKeys.resize (kept);
    }
} // namespace

struct PlaybackMixer::LaneChunk
{
    const Chunk* chunk = nullptr;    // without its payload, at its place after the clip edits
    Chunk::Key storedKey;            // where the store keeps it, before the clip edits
    const Chunk* previous = nullptr; // contiguous neighbours, null when missing
    const Chunk* next = nullptr;
    DecodeInputs inputs;
    int64_t mainLength = 0;
    int64_t continuationLength = 0;
    bool decodedThisBake = false;
};

PlaybackMixer::PlaybackMixer (ChunkStore& storeIn, const TransportSnapshot& transportIn)
    : PlaybackMixer (storeIn, transportIn, DecodeBudget::processWide(), &ChunkPayload::create)
{
}

PlaybackMixer::PlaybackMixer (ChunkStore& storeIn, const TransportSnapshot& transportIn,
                              DecodeBudget& budgetIn, CodecFactory makeCodecIn)
    : juce::Thread ("Gantrook Playback"),
      store (storeIn),
      transport (transportIn),
      budget (budgetIn),
      makeCodec (std::move (makeCodecIn)),
      decodeCache (budgetIn)
{
}

PlaybackMixer::~PlaybackMixer()
{
    stopWorkerThread (*this, stopTimeoutMs, "PlaybackMixer");

    std::lock_guard lock (bakeMutex);
    decodeCache.clear();
    published = nullptr;
    current.reset();
    for (size_t i = 0; i < retiredCount; ++i)
        retired[i] = {};
    retiredCount = 0;
}

bool PlaybackMixer::setLane (double sampleRate, uint32_t peer, uint16_t stream, uint8_t kind)
{
    auto next = std::make_unique<Lane>();
    next->sampleRate = std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : fallbackSampleRate;
    next->peer = peer;
    next->stream = stream;
    next->kind = kind;
    next->payload = makeCodec (kind);
    const auto ready = next->payload != nullptr && next->payload->prepare();

    {
        std::lock_guard lock (laneMutex);
        pendingLane = std::move (next);
        lanePending = true;
    }
    laneEpoch.fetch_add (1);
    return ready;
}

void PlaybackMixer::setCrossfadeMs (float ms) noexcept
{
    crossfadeMs = std::isfinite (ms) ? std::clamp (ms, 0.0f, maxCrossfadeMs) : 0.0f;
}

void PlaybackMixer::setClipEdits (std::shared_ptr<const ClipEdits> edits)
{
    {
        std::lock_guard lock (editsMutex);
        currentEdits.swap (edits);
    }
    editEpoch.fetch_add (1);
}

std::shared_ptr<const ClipEdits> PlaybackMixer::clipEdits() const
{
    std::lock_guard lock (editsMutex);
    return currentEdits;
}

//==============================================================================
void PlaybackMixer::renderBlock (juce::AudioBuffer<float>& output, double ppqPosition, bool playing) noexcept
{
    // Tells the worker that every buffer retired up to now is out of this thread's reach.
    readerCount.store (publishCount.load());

    if (! playing || ! enabled.load() || soloSilenced.load() || muted.load())
        return;

    const auto* lanePlayed = published.load();
    if (lanePlayed == nullptr || lanePlayed->length() <= 0 || ! (lanePlayed->samplesPerBeat() > 0.0))
        return;

    const auto position = (ppqPosition - timelineOffsetBeats.load()) * lanePlayed->samplesPerBeat();
    if (! (std::abs (position) < maxRenderPosition))
        return;

    const auto offset = (int64_t) std::llround (position) - lanePlayed->startSample();
    const auto from = std::max<int64_t> (offset, 0);
    const auto to = std::min<int64_t> (offset + output.getNumSamples(), lanePlayed->length());
    if (to <= from)
        return;

    const auto requestedGain = gain.load();
    const auto laneGain = std::isfinite (requestedGain) ? std::clamp (requestedGain, 0.0f, 1.0f) : 0.0f;

    lanePlayed->addTo (from, (int) (to - from), output, (int) (from - offset), laneGain);
}

//==============================================================================
void PlaybackMixer::run()
{
    while (! threadShouldExit())
    {
        workerPass();
        wait (passIntervalMs);
    }
}

bool PlaybackMixer::workerPass()
{
    std::lock_guard lock (bakeMutex);
    bool baked = false;

    if (enabled.load() && ! frozen.load())
    {
        const auto now = observe();

        if (! hasBaked || differsFromLastBake (now))
        {
            adoptPendingLane();
            baked = bakeLocked (now.bpm);
            if (baked)
            {
                lastBake = now;
                hasBaked = true;
            }
        }
    }

    reclaimRetired();
    return baked;
}

PlaybackMixer::Observed PlaybackMixer::observe() const
{
    Observed now;
    now.generation = store.generation();
    now.editEpoch = editEpoch.load();
    now.laneEpoch = laneEpoch.load();
    now.bpm = clampBpm (transport.read().bpm);
    now.crossfadeMs = crossfadeMs.load();
    return now;
}

bool PlaybackMixer::differsFromLastBake (const Observed& now) const noexcept
{
    return now.generation != lastBake.generation
        || now.editEpoch != lastBake.editEpoch
        || now.laneEpoch != lastBake.laneEpoch
        || std::abs (now.bpm - lastBake.bpm) > tempoTolerance
        || std::abs ((double) now.crossfadeMs - (double) lastBake.crossfadeMs) > crossfadeTolerance;
}

bool PlaybackMixer::bake (double bpm)
{
    std::lock_guard lock (bakeMutex);
    adoptPendingLane();
    return bakeLocked (bpm);
}

void PlaybackMixer::adoptPendingLane()
{
    std::lock_guard lock (laneMutex);
    if (pendingLane == nullptr)
        return;

    lane = std::move (*pendingLane);
    pendingLane.reset();
    lanePending = false;
    decodeCache.clear();
    measured.clear();
    publishedRecipes.clear(); // decodes at another rate or of another lane: no page carries over
    islandKeys.clear();
}

bool PlaybackMixer::shouldAbandonBake() const
{
    return threadShouldExit() || lanePending.load();
}

//==============================================================================
bool PlaybackMixer::bakeLocked (double bpm)
{
    if (lane.payload == nullptr || ! lane.payload->isReady())
        return true;

    // Checked before any decoding or allocation: while the reader has not passed the
    // retired buffers there is nowhere to put a new one.
    if (! hasRoomToPublish())
        return false;

    if (! lane.payload->hasAudio())
        return publishNothing (true);

    // Chunks are listed without their bytes and fetched one by one to decode; a chunk
    // replaced in between sends the bake back to the listing.
    constexpr int attempts = 3;
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        storeMoved = false;
        const auto baked = bakeFromStore (bpm);
        if (! storeMoved)
            return baked;
    }
    return false;
}

bool PlaybackMixer::bakeFromStore (double bpm)
{
    std::vector<Chunk::Key> storedKeys;
    auto chunks = collectLaneChunks (storedKeys);
    if (chunks.empty())
        return publishNothing (true);

    const auto samplesPerBeat = 60.0 / clampBpm (bpm) * lane.sampleRate;
    const auto samplesPerTick = samplesPerBeat / ticksPerBeat;
    const auto capSamples = (int64_t) (lane.sampleRate * 60.0 * 20.0);
    const auto capTicks = (int64_t) std::ceil ((double) capSamples / std::max (samplesPerTick, 1.0e-9));

    dropOutOfRangeSpans (chunks, storedKeys, capTicks);
    if (chunks.empty())
        return publishNothing (true);

    if (chunks.size() >= 3)
        reportIslands (chunks);

    auto laneChunks = linkNeighbours (chunks, storedKeys);
    if (! measureChunks (laneChunks))
        return false;

    const auto spans = placeLaneChunks (laneChunks, bpm);
    int64_t laneStart = std::numeric_limits<int64_t>::max();
    int64_t laneEnd = std::numeric_limits<int64_t>::min();
    for (const auto& span : spans)
    {
        laneStart = std::min (laneStart, span.start);
        laneEnd = std::max (laneEnd, span.end);
    }

    auto length = laneEnd - laneStart + 1;
    if (length < 1)
        return publishNothing (false);

    if (length > capSamples)
    {
        if (! spanCapLogged)
            logDiagnostic ("MIXER: session span " + juce::String (length) + " samples exceeds cap "
                           + juce::String (capSamples) + " - clamping (forged or oversized chunk ticks?)");
        spanCapLogged = true;
        length = capSamples;
    }

    const auto contributions = layOutContributions (laneChunks, spans, laneStart);
    auto recipes = pageRecipes (contributions, length);
    auto fresh = freshPages (recipes);
    if (! mixFreshPages (laneChunks, contributions, length, fresh))
        return false;

    auto pages = pagesOf (recipes, std::move (fresh));
    return publish (std::make_shared<const BakedLane> (length, laneStart, samplesPerBeat, std::move (pages)),
                    std::move (recipes));
}

std::vector<PlaybackMixer::LaneChunk> PlaybackMixer::linkNeighbours (const std::vector<Chunk>& chunks,
                                                                     const std::vector<Chunk::Key>& storedKeys)
{
    std::vector<LaneChunk> laneChunks (chunks.size());

    for (size_t i = 0; i < chunks.size(); ++i)
    {
        auto& entry = laneChunks[i];
        entry.chunk = &chunks[i];
        entry.storedKey = storedKeys[i];
        if (i > 0 && chunks[i - 1].key.tickEnd == chunks[i].key.tickStart)
            entry.previous = &chunks[i - 1];
        if (i + 1 < chunks.size() && chunks[i + 1].key.tickStart == chunks[i].key.tickEnd)
            entry.next = &chunks[i + 1];
        entry.inputs = { chunks[i].contentHash,
                         entry.previous != nullptr ? entry.previous->contentHash : 0,
                         entry.next != nullptr ? entry.next->contentHash : 0 };
    }

    return laneChunks;
}

std::vector<TimelineSpan> PlaybackMixer::placeLaneChunks (const std::vector<LaneChunk>& laneChunks, double bpm) const
{
    std::vector<PlacementInput> placement (laneChunks.size());
    for (size_t j = 0; j < laneChunks.size(); ++j)
    {
        const auto& key = laneChunks[j].chunk->key;
        placement[j] = { laneChunks[j].storedKey, key.tickStart, key.tickEnd, laneChunks[j].chunk->count };
    }
    return placeOnTimeline (placement, bpm, lane.sampleRate);
}

std::vector<ChunkContribution> PlaybackMixer::layOutContributions (const std::vector<LaneChunk>& laneChunks,
                                                                   const std::vector<TimelineSpan>& spans,
                                                                   int64_t laneStart) const
{
    const auto fadeSamples = (int64_t) std::llround (getCrossfadeMs() * 0.001 * lane.sampleRate);
    const auto edgeFade = std::min ((int64_t) std::llround (lane.sampleRate * 0.001), fadeSamples);

    std::vector<LayoutInput> layoutInputs (laneChunks.size());
    for (size_t j = 0; j < laneChunks.size(); ++j)
    {
        const auto& entry = laneChunks[j];
        layoutInputs[j] = { spans[j].start - laneStart, spans[j].end - laneStart, entry.mainLength,
                            entry.continuationLength, entry.previous != nullptr, entry.next != nullptr };
    }

    const auto placed = layOutLane (layoutInputs, fadeSamples, edgeFade);

    std::vector<ChunkContribution> contributions (laneChunks.size());
    for (size_t j = 0; j < laneChunks.size(); ++j)
        contributions[j] = { laneChunks[j].inputs, laneChunks[j].mainLength, laneChunks[j].continuationLength, placed[j] };
    return contributions;
}

std::vector<Chunk> PlaybackMixer::collectLaneChunks (std::vector<Chunk::Key>& storedKeys)
{
    std::vector<Chunk> chunks;
    store.chunkHeadersForLane (lane.peer, chunks, lane.stream, lane.kind);

    if (const auto edits = clipEdits())
    {
        edits->applyTo (chunks, storedKeys);
        return chunks;
    }

    for (const auto& c : chunks)
        storedKeys.push_back (c.key);
    return chunks;
}

void PlaybackMixer::dropOutOfRangeSpans (std::vector<Chunk>& chunks, std::vector<Chunk::Key>& storedKeys,
                                         int64_t capTicks)
{
    const auto before = chunks.size();

    // A span that is empty or reversed has no place on the timeline; laid out anyway, its
    // whole decode would play over its neighbours.
    eraseChunks (chunks, storedKeys, [] (const Chunk& c) {
        const auto span = (int64_t) c.key.tickEnd - c.key.tickStart;
        return span < 1 || span > maxChunkSpanTicks;
    });

    if (! chunks.empty())
    {
        int64_t firstTick = std::numeric_limits<int64_t>::max();
        for (const auto& c : chunks)
            firstTick = std::min<int64_t> (firstTick, c.key.tickStart);

        eraseChunks (chunks, storedKeys, [&] (const Chunk& c) { return c.key.tickEnd > firstTick + capTicks; });
    }

    const auto dropped = before - chunks.size();
    if (dropped > 0 && ! rejectLogged)
    {
        rejectLogged = true;
        logDiagnostic ("MIXER: rejected " + juce::String ((int64_t) dropped)
                       + " chunk(s) with an out-of-range tick span peer=" + juce::String (lane.peer)
                       + " stream=" + juce::String (lane.stream) + " (forged or oversized chunk ticks?)");
    }
}

void PlaybackMixer::reportIslands (const std::vector<Chunk>& chunks)
{
    constexpr auto unbounded = std::numeric_limits<int64_t>::max();

    for (size_t i = 0; i < chunks.size(); ++i)
    {
        const auto& key = chunks[i].key;
        const auto gapBefore = i == 0 ? unbounded : (int64_t) key.tickStart - chunks[i - 1].key.tickEnd;
        const auto gapAfter = i + 1 == chunks.size() ? unbounded : (int64_t) chunks[i + 1].key.tickStart - key.tickEnd;

        if (gapBefore <= islandGapTicks || gapAfter <= islandGapTicks || islandKeys.size() >= maxReportedIslands)
            continue;

        if (islandKeys.insert (key).second)
            logDiagnostic ("MIXER: ISLAND chunk (candidate misanchor) peer=" + juce::String (lane.peer)
                           + " stream=" + juce::String (lane.stream) + " ticks=" + juce::String (key.tickStart)
                           + ".." + juce::String (key.tickEnd) + " (nearest neighbour > 8 beats away)");
    }
}

bool PlaybackMixer::measureChunks (std::vector<LaneChunk>& laneChunks)
{
    std::set<Chunk::Key> inUse;
    std::map<DecodeIdentity, DecodeLengths> lengths;

    for (size_t j = 0; j < laneChunks.size(); ++j)
    {
        if (shouldAbandonBake())
            return false;

        auto& entry = laneChunks[j];
        const DecodeIdentity identity { entry.chunk->key, entry.inputs };
        inUse.insert (identity.key);

        DecodeLengths decoded;
        if (const auto known = measured.find (identity); known != measured.end())
        {
            decoded = known->second;
        }
        else if (const auto* cached = decodeCache.find (identity.key, identity.inputs))
        {
            decoded = { cached->decoded.main.getNumSamples(), cached->decoded.continuation.getNumSamples() };
        }
        else
        {
            DecodedChunk fresh;
            if (! decodeChunk (laneChunks, j, fresh))
                return false;
            decoded = { fresh.main.getNumSamples(), fresh.continuation.getNumSamples() };
            entry.decodedThisBake = true;
            decodeCache.store (identity.key, identity.inputs, std::move (fresh));
            decodeCache.evictOverBudget (decodeCacheCap.load());
        }

        entry.mainLength = decoded.main;
        entry.continuationLength = decoded.continuation;
        lengths[identity] = decoded;
    }

    measured = std::move (lengths);
    decodeCache.keepOnly (inUse);
    return true;
}

std::vector<std::shared_ptr<BakedPage>> PlaybackMixer::freshPages (const std::vector<PageRecipe>& recipes) const
{
    std::vector<std::shared_ptr<BakedPage>> fresh (recipes.size());

    for (size_t p = 0; p < recipes.size(); ++p)
    {
        const auto shared = current != nullptr && p < publishedRecipes.size() && recipes[p] == publishedRecipes[p];
        if (! recipes[p].chunks.empty() && ! shared)
            fresh[p] = std::make_shared<BakedPage>();
    }

    return fresh;
}

bool PlaybackMixer::mixFreshPages (const std::vector<LaneChunk>& laneChunks,
                                   const std::vector<ChunkContribution>& contributions, int64_t length,
                                   std::vector<std::shared_ptr<BakedPage>>& fresh)
{
    int deferred = 0;

    // Chunk by chunk in lane order, so every sample sums its chunks in the order a bake of
    // the whole lane would, and each chunk is decoded at most once more.
    for (size_t j = 0; j < laneChunks.size(); ++j)
    {
        if (shouldAbandonBake())
            return false;

        const auto span = pagesReachedBy (contributions[j], length);
        bool reachesFreshPage = false;
        for (auto p = span.first; p <= span.last && ! reachesFreshPage; ++p)
            reachesFreshPage = fresh[p] != nullptr;
        if (! reachesFreshPage)
            continue;

        const auto& entry = laneChunks[j];
        const DecodedChunk* source = nullptr;
        if (const auto* cached = decodeCache.use (entry.chunk->key, entry.inputs))
        {
            source = &cached->decoded;
        }
        else
        {
            deferred += entry.decodedThisBake ? 1 : 0;
            if (! decodeChunk (laneChunks, j, mixScratch))
                return false;
            source = &mixScratch;
        }

        for (auto p = span.first; p <= span.last; ++p)
        {
            if (fresh[p] == nullptr)
                continue;

            const auto pageStart = (int64_t) p * BakedPage::frames;
            const LaneWindow window { { fresh[p]->channels[0].data(), fresh[p]->channels[1].data() },
                                      pageStart,
                                      std::min (BakedPage::frames, length - pageStart) };
            mixLaidOutChunk (window, contributions[j].placement, *source);
        }
    }

    if (deferred > 0 && ! budgetLogged)
    {
        budgetLogged = true;
        logDiagnostic ("MIXER: on-demand decode budget (" + juce::String (decodeCacheCap.load()) + " bytes) reached - "
                       + juce::String (deferred) + " chunk(s) deferred to a second decode this bake peer="
                       + juce::String (lane.peer));
    }

    return true;
}

std::vector<BakedLane::Page> PlaybackMixer::pagesOf (const std::vector<PageRecipe>& recipes,
                                                     std::vector<std::shared_ptr<BakedPage>>&& fresh) const
{
    std::vector<BakedLane::Page> pages (recipes.size());

    for (size_t p = 0; p < recipes.size(); ++p)
    {
        if (fresh[p] != nullptr)
            pages[p] = std::move (fresh[p]);
        else if (! recipes[p].chunks.empty())
            pages[p] = current->page (p);
    }

    return pages;
}

bool PlaybackMixer::fetchChunk (const LaneChunk& entry, Chunk& out)
{
    if (store.get (entry.storedKey, out) && out.contentHash == entry.chunk->contentHash
        && out.count == entry.chunk->count)
        return true;

    storeMoved = true;
    return false;
}

bool PlaybackMixer::decodeChunk (const std::vector<LaneChunk>& laneChunks, size_t index, DecodedChunk& out)
{
    // A contiguous neighbour is always the chunk right before or after in lane order.
    const auto& entry = laneChunks[index];
    if (! fetchChunk (entry, fetched)
        || (entry.previous != nullptr && ! fetchChunk (laneChunks[index - 1], fetchedPrevious))
        || (entry.next != nullptr && ! fetchChunk (laneChunks[index + 1], fetchedNext)))
        return false;

    decodes.fetch_add (1);
    if (! decoder.decode (*lane.payload, lane.sampleRate, fetched, entry.previous != nullptr ? &fetchedPrevious : nullptr,
                          entry.next != nullptr ? &fetchedNext : nullptr, out))
        decodeErrors.fetch_add (1);
    return true;
}

//==============================================================================
bool PlaybackMixer::hasRoomToPublish()
{
    reclaimRetired();
    if (retiredCount < maxRetiredBuffers)
        return true;

    if (! retiredCapLogged)
        logDiagnostic ("MIXER: retired-buffer cap (" + juce::String ((int) maxRetiredBuffers)
                       + ") full - publish dropped; reader stalled, bake will retry");
    retiredCapLogged = true;
    return false;
}

bool PlaybackMixer::publish (std::shared_ptr<const BakedLane> baked, std::vector<PageRecipe> recipes)
{
    jassert (retiredCount < maxRetiredBuffers); // every bake makes room before it starts

    retiredCapLogged = false;
    const auto index = publishCount.load() + 1;
    std::shared_ptr<const BakedLane> previous;
    {
        std::lock_guard lock (currentMutex);
        previous = std::exchange (current, baked);
    }
    published.store (baked.get());
    publishCount.store (index);
    publishedRecipes = std::move (recipes);

    if (previous != nullptr)
        retired[retiredCount++] = { std::move (previous), index };

    return true;
}

bool PlaybackMixer::publishNothing (bool clearCache)
{
    if (clearCache)
        decodeCache.clear();

    return publish (nullptr, {});
}

void PlaybackMixer::reclaimRetired()
{
    const auto passed = readerCount.load();

    for (size_t i = 0; i < retiredCount;)
    {
        if (retired[i].publishIndex > passed)
        {
            ++i;
            continue;
        }

        std::swap (retired[i], retired[--retiredCount]);
        retired[retiredCount] = {};
    }
}

//==============================================================================
void PlaybackMixer::clearDecodeCache()
{
    std::lock_guard lock (bakeMutex);
    decodeCache.clear();
}

std::shared_ptr<const BakedLane> PlaybackMixer::bakedLane() const
{
    std::lock_guard lock (currentMutex);
    return current;
}

size_t PlaybackMixer::retiredBufferCount() const
{
    std::lock_guard lock (bakeMutex);
    return retiredCount;
}

int64_t PlaybackMixer::decodeCacheBytes() const
{
    std::lock_guard lock (bakeMutex);
    return decodeCache.bytes();
}

std::vector<Chunk::Key> PlaybackMixer::cachedKeys() const
{
    std::lock_guard lock (bakeMutex);
    return decodeCache.keys();
}

size_t PlaybackMixer::reportedIslandCount() const
{
    std::lock_guard lock (bakeMutex);
    return islandKeys.size();
}
} // namespace gantrook::rewrite::engine
