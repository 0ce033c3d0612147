#include "PlaybackMixer.h"
#include "LaneLayout.h"
#include "../capture/TempoMap.h"
#include <base/DiagnosticsLog.h>
#include <base/WorkerStop.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace gantrook::rewrite::engine
{
namespace
{
    constexpr double fallbackSampleRate = 48000.0;
    constexpr double tempoTolerance = 0.01;
    constexpr double crossfadeTolerance = 0.01;
    // Far beyond any session; keeps llround and the block arithmetic in range.
    constexpr double maxRenderPosition = 1.0e15;
} // namespace

struct PlaybackMixer::LaneChunk
{
    const Chunk* chunk = nullptr;
    const Chunk* previous = nullptr; // contiguous neighbours, null when missing
    const Chunk* next = nullptr;
    DecodeInputs inputs;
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
    delete published.exchange (nullptr);
    for (size_t i = 0; i < retiredCount; ++i)
        delete retired[i].buffer;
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

    const auto* buffer = published.load();
    if (buffer == nullptr || buffer->length <= 0 || ! (buffer->samplesPerBeat > 0.0))
        return;

    const auto position = (ppqPosition - timelineOffsetBeats.load()) * buffer->samplesPerBeat;
    if (! (std::abs (position) < maxRenderPosition))
        return;

    const auto offset = (int64_t) std::llround (position) - buffer->startSample;
    const auto from = std::max<int64_t> (offset, 0);
    const auto to = std::min<int64_t> (offset + output.getNumSamples(), buffer->length);
    if (to <= from)
        return;

    const auto requestedGain = gain.load();
    const auto laneGain = std::isfinite (requestedGain) ? std::clamp (requestedGain, 0.0f, 1.0f) : 0.0f;

    for (int c = 0; c < output.getNumChannels(); ++c)
        juce::FloatVectorOperations::addWithMultiply (output.getWritePointer (c, (int) (from - offset)),
                                                      buffer->audio.getReadPointer (std::min (c, 1), (int) from),
                                                      laneGain, (int) (to - from));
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

    auto chunks = collectLaneChunks();
    if (chunks.empty())
        return publishNothing (true);

    const auto samplesPerBeat = 60.0 / clampBpm (bpm) * lane.sampleRate;
    const auto samplesPerTick = samplesPerBeat / ticksPerBeat;
    const auto capSamples = (int64_t) (lane.sampleRate * 60.0 * 20.0);
    const auto capTicks = (int64_t) std::ceil ((double) capSamples / std::max (samplesPerTick, 1.0e-9));

    dropOutOfRangeSpans (chunks, capTicks);
    if (chunks.empty())
        return publishNothing (true);

    if (chunks.size() >= 3)
        reportIslands (chunks);

    std::vector<LaneChunk> laneChunks (chunks.size());
    for (size_t i = 0; i < chunks.size(); ++i)
    {
        auto& entry = laneChunks[i];
        entry.chunk = &chunks[i];
        if (i > 0 && chunks[i - 1].key.tickEnd == chunks[i].key.tickStart)
            entry.previous = &chunks[i - 1];
        if (i + 1 < chunks.size() && chunks[i + 1].key.tickStart == chunks[i].key.tickEnd)
            entry.next = &chunks[i + 1];
        entry.inputs = { chunks[i].contentHash,
                         entry.previous != nullptr ? entry.previous->contentHash : 0,
                         entry.next != nullptr ? entry.next->contentHash : 0 };
    }

    if (! refreshCache (laneChunks))
        return false;

    int64_t firstTick = std::numeric_limits<int64_t>::max();
    int64_t lastTick = 0;
    for (const auto& c : chunks)
    {
        firstTick = std::min<int64_t> (firstTick, c.key.tickStart);
        lastTick = std::max<int64_t> (lastTick, c.key.tickEnd);
    }

    auto length = (int64_t) std::llround ((double) (lastTick - firstTick) * samplesPerTick) + 1;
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

    auto baked = std::make_unique<BakedBuffer>();
    baked->audio.setSize (2, (int) length);
    baked->audio.clear();
    baked->length = length;
    baked->startSample = std::llround ((double) firstTick * samplesPerTick);
    baked->samplesPerBeat = samplesPerBeat;

    const auto fadeSamples = (int64_t) std::llround (getCrossfadeMs() * 0.001 * lane.sampleRate);
    const auto edgeFade = std::min ((int64_t) std::llround (lane.sampleRate * 0.001), fadeSamples);

    // Sources: the cache where the budget left the decode, else a decode on demand; past
    // the per-mixer cap those are decoded a second time just before mixing.
    const auto cap = decodeCacheCap.load();
    std::vector<const DecodedChunk*> sources (laneChunks.size(), nullptr);
    std::vector<std::unique_ptr<DecodedChunk>> temporaries;
    int64_t temporaryBytes = 0;
    int deferred = 0;
    std::vector<LayoutInput> layoutInputs (laneChunks.size());

    for (size_t j = 0; j < laneChunks.size(); ++j)
    {
        if (shouldAbandonBake())
            return false;

        const auto& entry = laneChunks[j];
        auto& input = layoutInputs[j];
        input.tickStart = entry.chunk->key.tickStart;
        input.tickEnd = entry.chunk->key.tickEnd;
        input.contiguousBefore = entry.previous != nullptr;
        input.contiguousAfter = entry.next != nullptr;

        if (const auto* cached = decodeCache.find (entry.chunk->key, entry.inputs))
        {
            sources[j] = &cached->decoded;
        }
        else
        {
            auto decoded = std::make_unique<DecodedChunk>();
            decodeChunk (laneChunks, j, *decoded);
            const auto bytes = decoded->bytes();

            if (temporaries.empty() || temporaryBytes + bytes <= cap)
            {
                temporaryBytes += bytes;
                sources[j] = decoded.get();
                temporaries.push_back (std::move (decoded));
            }
            else
            {
                input.mainLength = decoded->main.getNumSamples();
                input.continuationLength = decoded->continuation.getNumSamples();
                ++deferred;
                continue;
            }
        }

        input.mainLength = sources[j]->main.getNumSamples();
        input.continuationLength = sources[j]->continuation.getNumSamples();
    }

    if (deferred > 0 && ! budgetLogged)
    {
        budgetLogged = true;
        logDiagnostic ("MIXER: on-demand decode budget (" + juce::String (cap) + " bytes) reached - "
                       + juce::String (deferred) + " chunk(s) deferred to a second decode this bake peer="
                       + juce::String (lane.peer));
    }

    const auto placed = layOutLane (layoutInputs, firstTick, samplesPerTick, fadeSamples, edgeFade);

    for (size_t j = 0; j < laneChunks.size(); ++j)
    {
        if (shouldAbandonBake())
            return false;

        const auto* source = sources[j];
        if (source == nullptr)
        {
            decodeChunk (laneChunks, j, deferredScratch);
            source = &deferredScratch;
        }
        mixLaidOutChunk (baked->audio, placed[j], *source);
    }

    return publish (std::move (baked));
}

std::vector<Chunk> PlaybackMixer::collectLaneChunks()
{
    std::vector<Chunk> chunks;
    store.soundingChunksForLane (lane.peer, chunks, lane.stream, lane.kind);

    if (const auto edits = clipEdits())
        edits->applyTo (chunks);

    return chunks;
}

void PlaybackMixer::dropOutOfRangeSpans (std::vector<Chunk>& chunks, int64_t capTicks)
{
    const auto before = chunks.size();

    // A span that is empty or reversed has no place on the timeline; laid out anyway, its
    // whole decode would play over its neighbours.
    chunks.erase (std::remove_if (chunks.begin(), chunks.end(), [] (const Chunk& c) {
                      const auto span = (int64_t) c.key.tickEnd - c.key.tickStart;
                      return span < 1 || span > maxChunkSpanTicks;
                  }),
                  chunks.end());

    if (! chunks.empty())
    {
        int64_t firstTick = std::numeric_limits<int64_t>::max();
        for (const auto& c : chunks)
            firstTick = std::min<int64_t> (firstTick, c.key.tickStart);

        chunks.erase (std::remove_if (chunks.begin(), chunks.end(),
                                      [&] (const Chunk& c) { return c.key.tickEnd > firstTick + capTicks; }),
                      chunks.end());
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

bool PlaybackMixer::refreshCache (const std::vector<LaneChunk>& laneChunks)
{
    std::set<Chunk::Key> inUse;

    for (size_t j = 0; j < laneChunks.size(); ++j)
    {
        if (shouldAbandonBake())
            return false;

        const auto& entry = laneChunks[j];
        inUse.insert (entry.chunk->key);

        if (decodeCache.use (entry.chunk->key, entry.inputs) != nullptr)
            continue;

        DecodedChunk decoded;
        decodeChunk (laneChunks, j, decoded);
        decodeCache.store (entry.chunk->key, entry.inputs, std::move (decoded));
        decodeCache.evictOverBudget (decodeCacheCap.load());
    }

    decodeCache.keepOnly (inUse);
    return true;
}

void PlaybackMixer::decodeChunk (const std::vector<LaneChunk>& laneChunks, size_t index, DecodedChunk& out)
{
    const auto& entry = laneChunks[index];
    decodes.fetch_add (1);
    decoder.decode (*lane.payload, lane.sampleRate, *entry.chunk, entry.previous, entry.next, out);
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

bool PlaybackMixer::publish (std::unique_ptr<BakedBuffer> buffer)
{
    jassert (retiredCount < maxRetiredBuffers); // every bake makes room before it starts

    retiredCapLogged = false;
    const auto index = publishCount.load() + 1;
    auto* previous = published.exchange (buffer.release());
    publishCount.store (index);

    if (previous != nullptr)
        retired[retiredCount++] = { previous, index };

    return true;
}

bool PlaybackMixer::publishNothing (bool clearCache)
{
    if (clearCache)
        decodeCache.clear();

    return publish (nullptr);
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

        delete retired[i].buffer;
        retired[i] = retired[--retiredCount];
        retired[retiredCount] = {};
    }
}

//==============================================================================
void PlaybackMixer::clearDecodeCache()
{
    std::lock_guard lock (bakeMutex);
    decodeCache.clear();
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
