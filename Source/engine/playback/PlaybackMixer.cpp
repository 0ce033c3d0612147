#include "PlaybackMixer.h"
#include "ChunkPlacement.h"
#include "LaneLayout.h"
#include "PlaybackWindows.h"
#include "../capture/TempoMap.h"
#include <base/DiagnosticsLog.h>
#include <base/WorkerStop.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

namespace gantrook::rewrite::engine
{
namespace
{
    constexpr double fallbackSampleRate = 48000.0;
    constexpr double tempoTolerance = 0.01;
    constexpr double crossfadeTolerance = 0.01;

    /** Where a block at a host position falls in a lane: the lane sample of its first sample,
        and the part [from, to) of it that lies inside the lane. */
    struct BlockSpan
    {
        int64_t offset = 0;
        int64_t from = 0;
        int64_t to = 0;
    };

    std::optional<BlockSpan> blockSpan (const BakedLane* lane, double ppqPosition, double offsetBeats, int samples) noexcept
    {
        if (lane == nullptr || lane->length() <= 0 || ! (lane->samplesPerBeat() > 0.0))
            return {};

        const LanePlacement placement { lane->startSample(), lane->length(), lane->samplesPerBeat(), offsetBeats };
        const auto offset = placement.sampleAt (ppqPosition);
        if (! offset)
            return {};

        const auto from = std::max<int64_t> (*offset, 0);
        const auto to = std::min<int64_t> (*offset + samples, lane->length());
        if (to <= from)
            return {};

        return BlockSpan { *offset, from, to };
    }

    /** A lane's joins are crossfaded over crossfade samples, its other edges ramped over edge. */
    struct FadeLengths
    {
        int64_t crossfade = 0;
        int64_t edge = 0;
    };

    FadeLengths fadeLengths (float fadeMs, double sampleRate) noexcept
    {
        const auto crossfade = (int64_t) std::llround (fadeMs * 0.001 * sampleRate);
        return { crossfade, std::min ((int64_t) std::llround (sampleRate * 0.001), crossfade) };
    }

    /** Where a run of contiguous chunks [run.first, run.second], decoded and laid out by their
        own lengths but with their neighbours' only bounded, sounds exactly as in the whole lane,
        from where the playhead landed on (or up to a crossfade later); empty where it does not.

        A chunk of the run is laid out exactly but for its fade-in, which its predecessor sets,
        and its crossfade into its successor: neither reaches further into it than a crossfade.
        So the run is exact from past its first chunk's fade-in to a crossfade before its last
        one's body ends, up to where any chunk outside it may sound. */
    BakedStretch exactStretch (const std::vector<LayoutInput>& inputs, const std::vector<LaidOutChunk>& placed,
                               std::pair<size_t, size_t> run, int64_t fadeSamples, int64_t landed, int64_t length)
    {
        const auto& first = inputs[run.first];
        const auto& last = placed[run.second];
        const auto exactFrom = first.contiguousBefore ? first.start + fadeSamples : first.start;
        if (exactFrom > landed + fadeSamples)
            return {};

        BakedStretch stretch { std::max (landed, exactFrom), std::min (last.start + last.body - fadeSamples, length) };
        for (size_t j = 0; j < inputs.size(); ++j)
        {
            if ((j >= run.first && j <= run.second) || reachBound (inputs[j], fadeSamples) <= stretch.from
                || inputs[j].start >= stretch.to)
                continue;
            if (inputs[j].start <= stretch.from)
                return {};
            stretch.to = inputs[j].start;
        }
        return stretch;
    }

    /** True when what a block at this position plays of the lane is baked: all of it, or none is there. */
    bool isBakedAt (const BakedLane* lane, double ppqPosition, double offsetBeats, int samples) noexcept
    {
        const auto span = blockSpan (lane, ppqPosition, offsetBeats, samples);
        return ! span || lane->isBaked (span->from, (int) (span->to - span->from));
    }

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

/** How a lane is laid out for the pages a bake makes. */
struct PlaybackMixer::Layout
{
    std::vector<uint8_t> inWantedPage;              // per chunk: it may write into a page the bake makes
    std::vector<ChunkContribution> contributions;   // exact for those chunks
    std::map<size_t, PageRecipe> recipes;           // of every page the bake makes
    std::vector<uint8_t> mayHaveSound;              // per page: some chunk may write into it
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
    addListener (this);
}

PlaybackMixer::~PlaybackMixer()
{
    stopWorkerThread (*this, stopTimeoutMs, "PlaybackMixer");
    removeListener (this);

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
        laneSettled = false;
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
    notePlayhead (ppqPosition, playing);

    if (! playing || ! enabled.load() || soloSilenced.load() || muted.load())
        return;

    const auto samples = output.getNumSamples();
    const auto offsetBeats = timelineOffsetBeats.load();
    const auto* lanePlayed = published.load();

    // Until the lane bound last is baked, nothing published says what it holds.
    if (! laneSettled.load() || ! isBakedAt (lanePlayed, ppqPosition, offsetBeats, samples))
    {
        wake.signal();
        lanePlayed = waitUntilBaked (ppqPosition, samples);
        if (! laneSettled.load() || ! isBakedAt (lanePlayed, ppqPosition, offsetBeats, samples))
            unbakedBlockCount.fetch_add (1);
    }

    const auto span = blockSpan (lanePlayed, ppqPosition, offsetBeats, samples);
    if (! span)
        return;

    const auto requestedGain = gain.load();
    const auto laneGain = std::isfinite (requestedGain) ? std::clamp (requestedGain, 0.0f, 1.0f) : 0.0f;

    lanePlayed->addTo (span->from, (int) (span->to - span->from), output, (int) (span->from - span->offset), laneGain);
}

void PlaybackMixer::notePlayhead (double ppqPosition, bool playing) noexcept
{
    if (playing && ! wasPlaying)
    {
        playStartPpq = ppqPosition;
        offlineWaitRanOut = false;
    }
    wasPlaying = playing;
    heard.write ({ ppqPosition, playStartPpq, playing });
}

const BakedLane* PlaybackMixer::waitUntilBaked (double ppqPosition, int samples) noexcept
{
    const auto* lanePlayed = published.load();
    if (offlineWaitRanOut || ! transport.read().offline || ! isThreadRunning())
        return lanePlayed;

    // An offline render waits for the worker rather than play silence where the lane has
    // sound, as the capture waits for ring space; a worker that cannot keep up is waited for
    // only once in a playing pass.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + offlineWaitLimitMs;
    while (! laneSettled.load() || ! isBakedAt (lanePlayed, ppqPosition, timelineOffsetBeats.load(), samples))
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
        {
            offlineWaitRanOut = true;
            break;
        }

        wake.signal();
        juce::Thread::sleep (1);
        readerCount.store (publishCount.load());
        lanePlayed = published.load();
    }
    return lanePlayed;
}

Playhead PlaybackMixer::heardPlayhead() const noexcept
{
    const auto position = heard.read();
    const auto host = transport.read();
    return { position.ppq, position.playing, position.playStartPpq, host.looping, host.loopStartPpq, host.loopEndPpq };
}

//==============================================================================
void PlaybackMixer::run()
{
    while (! threadShouldExit())
    {
        workerPass();
        if (! morePagesWanted.load())
            wake.wait (enabled.load() ? playheadPassIntervalMs : passIntervalMs);
    }
}

void PlaybackMixer::exitSignalSent()
{
    wake.signal();
}

bool PlaybackMixer::workerPass()
{
    std::lock_guard lock (bakeMutex);
    bool baked = false;
    morePagesWanted = false;

    if (enabled.load())
    {
        const auto playhead = heardPlayhead();

        if (! frozen.load())
        {
            const auto now = observe();

            if (! hasBaked || differsFromLastBake (now) || retryIsDue())
            {
                adoptPendingLane();
                baked = bakeLocked ({ now.bpm, now.crossfadeMs, playhead, false });
                if (baked)
                {
                    lastBake = now;
                    hasBaked = true;
                }
            }
            else if (windowsNeedBaking (playhead))
            {
                baked = bakeForPlayhead (playhead, false);
            }
        }
        else if (hasBaked && windowsNeedBaking (playhead))
        {
            // Frozen: the playhead still moves on, through the lane as it was frozen.
            baked = bakeForPlayhead (playhead, true);
        }
    }

    reportUnbakedBlocks();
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

bool PlaybackMixer::windowsNeedBaking (const Playhead& playhead) const
{
    if (current == nullptr)
        return false;

    const LanePlacement placement { current->startSample(), current->length(), current->samplesPerBeat(),
                                    timelineOffsetBeats.load(), lane.sampleRate };
    for (const auto page : PlaybackWindows::pages (placement, playhead))
        if (! current->isBaked (page))
            return true;
    return false;
}

bool PlaybackMixer::retryIsDue() const
{
    const auto now = juce::Time::getMillisecondCounterHiRes();
    return std::any_of (unreadable.begin(), unreadable.end(), [now] (const auto& entry) { return entry.second.retryAt <= now; });
}

void PlaybackMixer::reportUnbakedBlocks()
{
    constexpr double reportIntervalMs = 10000.0;
    const auto blocks = unbakedBlockCount.load();
    const auto now = juce::Time::getMillisecondCounterHiRes();
    if (blocks == unbakedLogged || (unbakedLogged > 0 && now - unbakedLoggedAt < reportIntervalMs))
        return;

    logDiagnostic ("MIXER: " + juce::String ((int64_t) (blocks - unbakedLogged))
                   + " block(s) played silence where the lane was not baked yet (the host jumped to a place not prepared) peer="
                   + juce::String (lane.peer) + " stream=" + juce::String (lane.stream));
    unbakedLogged = blocks;
    unbakedLoggedAt = now;
}

bool PlaybackMixer::bake (double bpm)
{
    std::lock_guard lock (bakeMutex);
    adoptPendingLane();
    return bakeLocked ({ bpm, crossfadeMs.load(), std::nullopt, false });
}

bool PlaybackMixer::bakeAround (double bpm, const Playhead& playhead, bool fromListedChunks)
{
    std::lock_guard lock (bakeMutex);
    adoptPendingLane();
    return bakeLocked ({ bpm, crossfadeMs.load(), playhead, fromListedChunks });
}

bool PlaybackMixer::prepareAt (double bpm, double ppqPosition, int samples)
{
    if (isBakedAt (publishedBuffer(), ppqPosition, timelineOffsetBeats.load(), samples))
        return true;

    // Not urgent as a jump is: whoever renders waits for this bake, so it bakes all the windows at once.
    return bakeAround (bpm, { ppqPosition, false, ppqPosition }, true);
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
    unreadable.clear();
    listedChunks.clear();
    listedKeys.clear();
    listed = false;
}

bool PlaybackMixer::shouldAbandonBake() const
{
    // Blocks left unplayed because the lane bound last is not baked yet are no jump: the bake
    // under way is what ends them, and giving way to them would never let it finish.
    return threadShouldExit() || lanePending.load()
        || (yieldsToJumps && laneSettled.load() && unbakedBlockCount.load() != missesBeforeBake);
}

//==============================================================================
bool PlaybackMixer::bakeLocked (const BakeRequest& request)
{
    const auto done = bakeCurrentLane (request);

    // Only what was baked of the lane bound last settles it.
    if (done)
    {
        std::lock_guard lock (laneMutex);
        if (pendingLane == nullptr)
            laneSettled = true;
    }
    return done;
}

bool PlaybackMixer::bakeCurrentLane (const BakeRequest& request)
{
    if (lane.payload == nullptr || ! lane.payload->isReady())
        return true;

    // Checked before any decoding or allocation: while the reader has not passed the
    // retired buffers there is nowhere to put a new one.
    if (! hasRoomToPublish())
        return false;

    if (! lane.payload->hasAudio())
        return publishNothing (true);

    // Chunks that could not be read are tried again once their time has come.
    const auto now = juce::Time::getMillisecondCounterHiRes();
    for (auto it = unreadable.begin(); it != unreadable.end();)
        it = it->second.retryAt <= now ? unreadable.erase (it) : std::next (it);

    // Chunks are listed without their bytes and fetched one by one to decode; a chunk
    // replaced in between sends the bake back to the listing. A chunk that cannot be read
    // is left out and the lane laid out again without it, which ends: each round leaves
    // out one more.
    sameChunks = request.sameChunks && listed;
    constexpr int attempts = 3;
    for (int attempt = 0; attempt < attempts;)
    {
        storeMoved = false;
        lostAChunk = false;
        const auto baked = bakeFromStore (request);
        if (lostAChunk)
            continue;
        if (! storeMoved)
            return baked;
        ++attempt;
    }
    return false;
}

bool PlaybackMixer::planLane (double bpm, LanePlan& plan)
{
    plan.chunks = readableListedChunks (plan.storedKeys);
    if (plan.chunks.empty())
        return false;

    plan.samplesPerBeat = 60.0 / clampBpm (bpm) * lane.sampleRate;
    const auto samplesPerTick = plan.samplesPerBeat / ticksPerBeat;
    const auto capSamples = (int64_t) (lane.sampleRate * maxLaneSeconds);
    const auto capTicks = (int64_t) std::ceil ((double) capSamples / std::max (samplesPerTick, 1.0e-9));

    dropOutOfRangeSpans (plan.chunks, plan.storedKeys, capTicks);
    if (plan.chunks.empty())
        return false;

    plan.laneChunks = linkNeighbours (plan.chunks, plan.storedKeys);
    plan.spans = placeLaneChunks (plan.laneChunks, bpm);
    int64_t laneEnd = std::numeric_limits<int64_t>::min();
    plan.laneStart = std::numeric_limits<int64_t>::max();
    for (const auto& span : plan.spans)
    {
        plan.laneStart = std::min (plan.laneStart, span.start);
        laneEnd = std::max (laneEnd, span.end);
    }

    plan.length = laneEnd - plan.laneStart + 1;
    if (plan.length > capSamples)
    {
        if (! spanCapLogged)
            logDiagnostic ("MIXER: session span " + juce::String (plan.length) + " samples exceeds cap "
                           + juce::String (capSamples) + " - clamping (forged or oversized chunk ticks?)");
        spanCapLogged = true;
        plan.length = capSamples;
    }
    return true;
}

bool PlaybackMixer::bakeFromStore (const BakeRequest& request)
{
    yieldsToJumps = false;
    if (! sameChunks)
        listLaneChunks();

    LanePlan plan;
    if (! planLane (request.bpm, plan))
        return publishNothing (true);

    if (plan.chunks.size() >= 3)
        reportIslands (plan.chunks);

    const auto length = plan.length;
    if (length < 1)
        return publishNothing (false);

    const auto laneStart = plan.laneStart;
    const auto samplesPerBeat = plan.samplesPerBeat;
    const auto pageCount = (size_t) ((length + BakedPage::frames - 1) >> BakedPage::frameBits);
    std::vector<size_t> wantedPages;
    if (request.around)
    {
        const LanePlacement placement { laneStart, length, samplesPerBeat, timelineOffsetBeats.load(), lane.sampleRate };
        wantedPages = PlaybackWindows::pages (placement, *request.around);
    }
    else
    {
        wantedPages.resize (pageCount);
        std::iota (wantedPages.begin(), wantedPages.end(), size_t { 0 });
    }

    // After a jump the pages where the playhead is go first, the rest of its windows on the next pass:
    // only they and the pages still baked from before are laid out, so only their chunks are decoded.
    // A bake for pages the playhead has not reached gives way to a jump.
    const auto unbakedNow = [this] (size_t page) {
        return current == nullptr || page >= current->pageCount() || ! current->isBaked (page);
    };
    const auto playing = request.around && request.around->playing;
    const auto urgent = playing && ! wantedPages.empty() && unbakedNow (wantedPages.front());
    std::vector<size_t> laidOutPages;
    size_t unbakedLaidOut = 0;
    for (const auto page : wantedPages)
    {
        if (urgent && unbakedNow (page) && unbakedLaidOut++ >= urgentPages)
            continue;
        laidOutPages.push_back (page);
    }

    yieldsToJumps = playing && ! urgent;
    missesBeforeBake = unbakedBlockCount.load();
    Layout layout;
    if (! layOut (plan, request.crossfadeMs, laidOutPages, layout))
        return false;

    std::vector<std::shared_ptr<BakedPage>> fresh (pageCount);
    std::vector<BakedLane::Page> pages (pageCount);
    std::vector<uint8_t> baked (pageCount, 0);
    std::map<size_t, PageRecipe> recipes;
    size_t building = 0;
    bool deferred = false;

    for (const auto page : wantedPages)
    {
        const auto laidOut = layout.recipes.find (page);
        if (laidOut == layout.recipes.end())
        {
            deferred = true;
            continue;
        }

        auto& recipe = laidOut->second;
        if (recipe.chunks.empty())
        {
            baked[page] = 1;
            continue;
        }

        const auto shared = publishedRecipes.find (page);
        if (shared != publishedRecipes.end() && ! unbakedNow (page) && shared->second == recipe)
            pages[page] = current->page (page);
        else if (urgent && building >= urgentPages)
        {
            deferred = true;
            continue;
        }
        else
        {
            fresh[page] = std::make_shared<BakedPage>();
            ++building;
        }

        baked[page] = 1;
        recipes[page] = std::move (recipe);
    }

    if (! mixFreshPages (plan.laneChunks, layout, length, fresh))
        return false;

    for (size_t page = 0; page < pageCount; ++page)
        if (fresh[page] != nullptr)
            pages[page] = std::move (fresh[page]);

    std::vector<uint8_t> unbaked;
    if (request.around)
    {
        unbaked.resize (pageCount);
        for (size_t page = 0; page < pageCount; ++page)
            unbaked[page] = baked[page] == 0 && layout.mayHaveSound[page] ? 1 : 0;
    }

    const auto didPublish = publish (std::make_shared<const BakedLane> (length, laneStart, samplesPerBeat, std::move (pages),
                                                                        std::move (unbaked)),
                                     std::move (recipes));
    morePagesWanted = didPublish && deferred;
    return didPublish;
}

bool PlaybackMixer::bakeForPlayhead (const Playhead& playhead, bool fromListedChunks)
{
    // Where the playhead has landed on a place not baked, the stretch it plays first comes on
    // its own; the pages around it follow on the next pass.
    if (bakeLanding (playhead))
    {
        morePagesWanted = true;
        return true;
    }
    return bakeLocked ({ lastBake.bpm, lastBake.crossfadeMs, playhead, fromListedChunks });
}

bool PlaybackMixer::bakeLanding (const Playhead& playhead)
{
    if (! playhead.playing || current == nullptr || ! listed || ! laneSettled.load() || lane.payload == nullptr
        || ! lane.payload->isReady())
        return false;

    const LanePlacement placement { current->startSample(), current->length(), current->samplesPerBeat(),
                                    timelineOffsetBeats.load(), lane.sampleRate };
    const auto landed = placement.sampleAt (playhead.ppq);
    if (! landed || *landed < 0 || *landed >= current->length() || current->isBaked (*landed, 1) || ! hasRoomToPublish())
        return false;

    // Nothing changed since the last bake: the lane is laid out from the chunks it listed,
    // where the published lane lies.
    sameChunks = true;
    storeMoved = false;
    lostAChunk = false;
    LanePlan plan;
    if (! planLane (lastBake.bpm, plan) || plan.laneStart != current->startSample() || plan.length != current->length()
        || plan.samplesPerBeat != current->samplesPerBeat())
        return false;

    const auto fades = fadeLengths (lastBake.crossfadeMs, lane.sampleRate);
    auto inputs = boundLayoutInputs (plan);
    std::pair<size_t, size_t> run;
    if (! landingRun (inputs, fades.crossfade, *landed, run))
        return false;

    for (auto j = run.first; j <= run.second; ++j)
    {
        DecodeLengths lengths;
        if (! decodeIntoCache (plan.laneChunks, j, lengths))
            return false;
        inputs[j].mainLength = lengths.main;
        inputs[j].continuationLength = lengths.continuation;
    }

    const auto placed = layOutLane (inputs, fades.crossfade, fades.edge);
    const auto stretch = exactStretch (inputs, placed, run, fades.crossfade, *landed, plan.length);
    if (stretch.to <= stretch.from)
        return false;

    std::vector<BakedLane::Page> pages (current->pageCount());
    std::vector<uint8_t> unbaked (current->pageCount(), 0);
    for (size_t page = 0; page < pages.size(); ++page)
    {
        unbaked[page] = current->isBaked (page) ? 0 : 1;
        if (unbaked[page] == 0)
            pages[page] = current->page (page);
    }

    if (! mixStretch (plan, run, placed, stretch, unbaked, pages))
        return false;

    return publish (std::make_shared<const BakedLane> (plan.length, plan.laneStart, plan.samplesPerBeat, std::move (pages),
                                                       std::move (unbaked), stretch),
                    publishedRecipes);
}

bool PlaybackMixer::mixStretch (const LanePlan& plan, std::pair<size_t, size_t> run, const std::vector<LaidOutChunk>& placed,
                                const BakedStretch& stretch, const std::vector<uint8_t>& unbaked,
                                std::vector<BakedLane::Page>& pages)
{
    // Only on pages not baked whole: the stretch reads as the lane there and as silence elsewhere.
    const auto firstPage = (size_t) (stretch.from >> BakedPage::frameBits);
    const auto lastPage = (size_t) ((stretch.to - 1) >> BakedPage::frameBits);
    std::vector<std::shared_ptr<BakedPage>> fresh (lastPage + 1 - firstPage);
    for (auto page = firstPage; page <= lastPage; ++page)
        if (unbaked[page] != 0)
            fresh[page - firstPage] = std::make_shared<BakedPage>();

    for (auto j = run.first; j <= run.second; ++j)
    {
        const auto& entry = plan.laneChunks[j];
        const DecodedChunk* source = nullptr;
        if (const auto* cached = decodeCache.use (entry.chunk->key, entry.inputs))
            source = &cached->decoded;
        else if (decodeChunk (plan.laneChunks, j, mixScratch))
            source = &mixScratch;
        else
            return false;

        for (auto page = firstPage; page <= lastPage; ++page)
        {
            if (fresh[page - firstPage] == nullptr)
                continue;

            auto& samples = fresh[page - firstPage]->channels;
            const auto pageStart = (int64_t) page * BakedPage::frames;
            const auto begin = std::max (stretch.from, pageStart);
            const auto end = std::min (stretch.to, pageStart + BakedPage::frames);
            const LaneWindow window { { samples[0].data() + (begin - pageStart), samples[1].data() + (begin - pageStart) },
                                      begin, end - begin };
            mixLaidOutChunk (window, placed[j], *source);
        }
    }

    for (auto page = firstPage; page <= lastPage; ++page)
        if (fresh[page - firstPage] != nullptr)
            pages[page] = std::move (fresh[page - firstPage]);
    return true;
}

bool PlaybackMixer::landingRun (const std::vector<LayoutInput>& bounds, int64_t fadeSamples, int64_t landed,
                                std::pair<size_t, size_t>& run) const
{
    // The first chunk that may sound where the playhead landed, and those joined on after it
    // until the landing reaches far enough. Where the playhead is within a crossfade past a join,
    // the landing starts a crossfade after it, without the chunk before: that chunk would cost a
    // whole decode for a few milliseconds that the audio thread will mostly have played by the
    // time the landing is baked.
    const auto far = landed + (int64_t) std::ceil (landingSeconds * lane.sampleRate);
    for (size_t j = 0; j < bounds.size(); ++j)
    {
        if (bounds[j].start > landed || reachBound (bounds[j], fadeSamples) <= landed)
            continue;

        const auto pastJoin = bounds[j].contiguousAfter && landed >= bounds[j].end && j + 1 < bounds.size();
        const auto first = pastJoin ? j + 1 : j;
        auto last = first;
        while (last + 1 < bounds.size() && bounds[last].contiguousAfter && last + 1 - first < maxLandingChunks
               && bounds[last].end - fadeSamples < far)
            ++last;
        run = { first, last };
        return true;
    }
    return false;
}

bool PlaybackMixer::decodeIntoCache (const std::vector<LaneChunk>& laneChunks, size_t index, DecodeLengths& lengths)
{
    const auto& entry = laneChunks[index];
    if (const auto* cached = decodeCache.use (entry.chunk->key, entry.inputs))
    {
        lengths = { cached->decoded.main.getNumSamples(), cached->decoded.continuation.getNumSamples() };
    }
    else
    {
        DecodedChunk fresh;
        if (! decodeChunk (laneChunks, index, fresh))
            return false;
        lengths = { fresh.main.getNumSamples(), fresh.continuation.getNumSamples() };
        decodeCache.store (entry.chunk->key, entry.inputs, std::move (fresh));
        decodeCache.evictOverBudget (decodeCacheCap.load());
    }

    measured[{ entry.chunk->key, entry.inputs }] = lengths;
    return true;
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

std::vector<LayoutInput> PlaybackMixer::boundLayoutInputs (const LanePlan& plan) const
{
    std::vector<LayoutInput> inputs (plan.laneChunks.size());
    for (size_t j = 0; j < inputs.size(); ++j)
    {
        const auto& entry = plan.laneChunks[j];
        inputs[j] = { plan.spans[j].start - plan.laneStart, plan.spans[j].end - plan.laneStart,
                      ChunkDecoder::mainLengthBound (entry.chunk->count, lane.sampleRate), 0,
                      entry.previous != nullptr, entry.next != nullptr };
    }
    return inputs;
}

bool PlaybackMixer::layOut (LanePlan& plan, float fadeMs, const std::vector<size_t>& wantedPages, Layout& out)
{
    const auto fades = fadeLengths (fadeMs, lane.sampleRate);
    const auto fadeSamples = fades.crossfade;
    const auto length = plan.length;
    const auto pageCount = (size_t) ((length + BakedPage::frames - 1) >> BakedPage::frameBits);
    auto& laneChunks = plan.laneChunks;
    const auto count = laneChunks.size();

    std::vector<uint8_t> wanted (pageCount, 0);
    for (const auto page : wantedPages)
        wanted[page] = 1;

    // Laid out first by the most any decode of each chunk can hold, which tells the chunks the
    // wanted pages need without decoding any; those and their contiguous neighbours, whose
    // lengths their fades depend on, are measured, and laid out again exactly.
    auto inputs = boundLayoutInputs (plan);
    std::vector<int32_t> reachingFrom (pageCount + 1, 0);
    std::vector<uint8_t> needed (count, 0);
    out.inWantedPage.assign (count, 0);

    for (size_t j = 0; j < count; ++j)
    {
        const auto& entry = laneChunks[j];
        const auto from = std::max<int64_t> (inputs[j].start, 0);
        const auto to = std::min (reachBound (inputs[j], fadeSamples), length);
        if (to <= from)
            continue;

        const auto first = (size_t) (from >> BakedPage::frameBits);
        const auto last = (size_t) ((to - 1) >> BakedPage::frameBits);
        ++reachingFrom[first];
        --reachingFrom[last + 1];
        for (auto page = first; page <= last && out.inWantedPage[j] == 0; ++page)
            out.inWantedPage[j] = wanted[page];

        if (out.inWantedPage[j] != 0)
        {
            needed[j] = 1;
            needed[j - (entry.previous != nullptr ? 1 : 0)] = 1;
            needed[j + (entry.next != nullptr ? 1 : 0)] = 1;
        }
    }

    out.mayHaveSound.assign (pageCount, 0);
    int32_t reaching = 0;
    for (size_t page = 0; page < pageCount; ++page)
    {
        reaching += reachingFrom[page];
        out.mayHaveSound[page] = reaching > 0 ? 1 : 0;
    }

    if (! measureChunks (laneChunks, needed))
        return false;

    for (size_t j = 0; j < count; ++j)
    {
        if (needed[j] == 0)
            continue;
        inputs[j].mainLength = laneChunks[j].mainLength;
        inputs[j].continuationLength = laneChunks[j].continuationLength;
    }

    const auto placed = layOutLane (inputs, fadeSamples, fades.edge);

    out.contributions.assign (count, {});
    for (const auto page : wantedPages)
        out.recipes[page].frames = std::min (BakedPage::frames, length - (int64_t) page * BakedPage::frames);

    for (size_t j = 0; j < count; ++j)
    {
        if (out.inWantedPage[j] == 0)
            continue;

        const auto& entry = laneChunks[j];
        out.contributions[j] = { entry.inputs, entry.mainLength, entry.continuationLength, placed[j] };
        const auto span = pagesReachedBy (out.contributions[j], length);
        for (auto page = span.first; page <= span.last; ++page)
            if (wanted[page] != 0)
                out.recipes[page].chunks.push_back (out.contributions[j]);
    }

    return true;
}

void PlaybackMixer::listLaneChunks()
{
    listedChunks.clear();
    listedKeys.clear();
    store.chunkHeadersForLane (lane.peer, listedChunks, lane.stream, lane.kind);

    if (const auto edits = clipEdits())
        edits->applyTo (listedChunks, listedKeys);
    else
        for (const auto& c : listedChunks)
            listedKeys.push_back (c.key);

    listed = true;
}

std::vector<Chunk> PlaybackMixer::readableListedChunks (std::vector<Chunk::Key>& storedKeys) const
{
    std::vector<Chunk> chunks;
    chunks.reserve (listedChunks.size());
    storedKeys.reserve (listedChunks.size());

    for (size_t i = 0; i < listedChunks.size(); ++i)
    {
        const auto left = unreadable.find (listedKeys[i]);
        if (left != unreadable.end() && left->second.contentHash == listedChunks[i].contentHash)
            continue;

        auto& header = chunks.emplace_back();
        header.key = listedChunks[i].key;
        header.contentHash = listedChunks[i].contentHash;
        header.count = listedChunks[i].count;
        storedKeys.push_back (listedKeys[i]);
    }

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

bool PlaybackMixer::measureChunks (std::vector<LaneChunk>& laneChunks, const std::vector<uint8_t>& needed)
{
    std::set<Chunk::Key> inUse;
    std::map<DecodeIdentity, DecodeLengths> lengths;

    for (size_t j = 0; j < laneChunks.size(); ++j)
    {
        auto& entry = laneChunks[j];
        const DecodeIdentity identity { entry.chunk->key, entry.inputs };
        const auto known = measured.find (identity);
        if (needed[j] == 0)
        {
            // Remembered while the chunk stays in the lane as it is, for when the playhead reaches it.
            if (known != measured.end())
                lengths.emplace (identity, known->second);
            continue;
        }

        if (shouldAbandonBake())
            return false;

        inUse.insert (identity.key);

        DecodeLengths decoded;
        if (known != measured.end())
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

bool PlaybackMixer::mixFreshPages (const std::vector<LaneChunk>& laneChunks, const Layout& layout, int64_t length,
                                   std::vector<std::shared_ptr<BakedPage>>& fresh)
{
    int deferred = 0;

    // Chunk by chunk in lane order, so every sample sums its chunks in the order a bake of
    // the whole lane would, and each chunk is decoded at most once more.
    for (size_t j = 0; j < laneChunks.size(); ++j)
    {
        if (layout.inWantedPage[j] == 0)
            continue;

        if (shouldAbandonBake())
            return false;

        const auto& contribution = layout.contributions[j];
        const auto span = pagesReachedBy (contribution, length);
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
            mixLaidOutChunk (window, contribution.placement, *source);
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

bool PlaybackMixer::fetchChunk (const LaneChunk& entry, Chunk& out)
{
    // A lane baked from the chunks listed before takes a chunk replaced since from its older take.
    switch (store.read (entry.storedKey, entry.chunk->contentHash, out, sameChunks))
    {
        case ChunkStore::ReadResult::found:
            if (out.count == entry.chunk->count)
                return true;
            break;

        case ChunkStore::ReadResult::unreadable:
            leaveOut (entry, true);
            return false;

        case ChunkStore::ReadResult::absent:
            break;
    }

    // A lane baked from the chunks listed before cannot list them again: what is gone plays as silence.
    if (sameChunks)
        leaveOut (entry, false);
    else
        storeMoved = true;
    return false;
}

void PlaybackMixer::leaveOut (const LaneChunk& entry, bool failedRead)
{
    constexpr size_t maxLoggedUnreadable = 16;
    unreadable[entry.storedKey] = { entry.chunk->contentHash,
                                    juce::Time::getMillisecondCounterHiRes() + std::max (readRetryMs.load(), 0) };
    lostAChunk = true;
    if (! failedRead)
        return;

    unreadableCount.fetch_add (1);
    if (unreadableLogged < maxLoggedUnreadable)
    {
        ++unreadableLogged;
        logDiagnostic ("MIXER: chunk ticks=" + juce::String (entry.storedKey.tickStart) + ".."
                       + juce::String (entry.storedKey.tickEnd) + " peer=" + juce::String (lane.peer) + " stream="
                       + juce::String (lane.stream)
                       + " could not be read back from the cache - it plays as silence and is read again later");
    }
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

bool PlaybackMixer::publish (std::shared_ptr<const BakedLane> baked, std::map<size_t, PageRecipe> recipes)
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
