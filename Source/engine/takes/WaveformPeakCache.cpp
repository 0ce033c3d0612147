/*
 * Draws outlines of audio and MIDI lanes on a background thread. Each pass copies the registered
 * sources and asks each lane for its chunks and their generation; only chunks whose content hash
 * is new are decoded, a limited number per pass, and the rest come from the lane's cached chunk
 * peaks. The chunk peaks are then merged into several zoom levels and published as one immutable
 * outline that readers fetch by lane id. sourcesMutex guards the registrations and peaksMutex the
 * published outlines, while laneStates has no lock and belongs to the thread that runs the passes.
 */
#include "WaveformPeakCache.h"

#include <base/WorkerStop.h>

#include <algorithm>
#include <set>

namespace gantrook::rewrite::engine
{
namespace
{
    constexpr int32_t baseBucketsPerBeat = 16;
    constexpr int32_t maxDecodeSamples = 480000;
    constexpr int32_t packetSamples = 960;

    // An empty or reversed range is refused here, because merging the silent ranges relies on
    // start lying before end.
    bool isDrawableSilence (const Chunk& chunk) noexcept
    {
        return chunk.key.tickStart >= 0 && chunk.key.tickStart < chunk.key.tickEnd
            && chunk.key.tickEnd <= WaveformPeakCache::maxTick;
    }

    /** An audio chunk handed out without the bytes it has: they were left on disk. */
    bool leftOnDisk (const Chunk& chunk) noexcept
    {
        return chunk.key.kind == (uint8_t) ChunkKind::audio && ! chunk.silent && chunk.data.getSize() == 0;
    }

    // Room for the chunk's packets plus one spare: a count of 4 gives 5 * 960 = 4800 samples. A
    // count of 499 gives exactly maxDecodeSamples, so from 500 on the limit takes over, which also
    // keeps the product from overflowing. A negative count still gets one packet.
    int32_t decodeCapacity (int32_t count) noexcept
    {
        if (count >= 500)
            return maxDecodeSamples;
        if (count < 0)
            return packetSamples;
        return (count + 1) * packetSamples;
    }
} // namespace

WaveformPeakCache::LanePeaks::LanePeaks()
{
    // A level's bucketsPerBeat must divide baseBucketsPerBeat: buildLevels() takes the quotient as
    // a whole number, and a level finer than the base would make it 0 and then divide by it.
    for (size_t i = 0; i < levels.size(); ++i)
        levels[i].bucketsPerBeat = levelBucketsPerBeat[i];
}

WaveformPeakCache::WaveformPeakCache() : juce::Thread ("Gantrook Peaks") {}

WaveformPeakCache::~WaveformPeakCache()
{
    // The thread uses the members below it, so it has to be stopped before they are destroyed.
    stopWorkerThread (*this, stopTimeoutMs, "WaveformPeakCache");
}

void WaveformPeakCache::setListener (int32_t laneId, LaneSource source, ChunkReader reader)
{
    const std::lock_guard<std::mutex> lock (sourcesMutex);
    sources[laneId] = { std::move (source), std::move (reader) };
}

void WaveformPeakCache::removeLane (int32_t laneId)
{
    {
        const std::lock_guard<std::mutex> lock (sourcesMutex);
        sources.erase (laneId);
    }
    const std::lock_guard<std::mutex> lock (peaksMutex);
    published.erase (laneId);
}

void WaveformPeakCache::setActive (bool on)
{
    // The flag is set before the wake-up, so the woken thread finds it. Switching off wakes
    // nobody, and a pass already under way runs to its end.
    active = on;
    if (on)
        notify();
}

std::shared_ptr<const WaveformPeakCache::LanePeaks> WaveformPeakCache::lanePeaks (int32_t laneId) const
{
    const std::lock_guard<std::mutex> lock (peaksMutex);
    const auto found = published.find (laneId);
    return found != published.end() ? found->second : nullptr;
}

std::vector<int32_t> WaveformPeakCache::registeredLanes() const
{
    std::vector<int32_t> ids;
    const std::lock_guard<std::mutex> lock (sourcesMutex);
    for (const auto& entry : sources)
        ids.push_back (entry.first);
    return ids;
}

bool WaveformPeakCache::hasDrawnAudio() const
{
    // The ids are collected first and peaksMutex is taken after, so the two locks are not held
    // together. Only registered lanes count; an outline left under another id is ignored.
    const auto ids = registeredLanes();
    const std::lock_guard<std::mutex> lock (peaksMutex);
    return std::any_of (ids.begin(), ids.end(), [this] (int32_t id) {
        const auto found = published.find (id);
        return found != published.end() && found->second != nullptr && ! found->second->audioRanges.empty();
    });
}

bool WaveformPeakCache::hasUnfinishedLanes() const
{
    const auto ids = registeredLanes();
    const std::lock_guard<std::mutex> lock (peaksMutex);
    return std::any_of (ids.begin(), ids.end(), [this] (int32_t id) {
        const auto found = published.find (id);
        // A lane that has not been published yet counts as unfinished, whereas hasDrawnAudio()
        // takes it as having no audio.
        return found == published.end() || found->second == nullptr || ! found->second->complete;
    });
}

bool WaveformPeakCache::isPublished (int32_t laneId) const
{
    const std::lock_guard<std::mutex> lock (peaksMutex);
    return published.count (laneId) != 0;
}

void WaveformPeakCache::publishLanePeaks (int32_t laneId, std::shared_ptr<const LanePeaks> peaks)
{
    {
        const std::lock_guard<std::mutex> lock (peaksMutex);
        // Only the pointer is replaced. A reader still holding the old outline keeps it intact
        // until it lets go.
        published[laneId] = std::move (peaks);
    }
    publications.fetch_add (1);
}

std::vector<std::pair<int32_t, WaveformPeakCache::Source>> WaveformPeakCache::copySources() const
{
    // Returns copies so that the callbacks run without sourcesMutex; a slow source does not block
    // registration.
    const std::lock_guard<std::mutex> lock (sourcesMutex);
    return { sources.begin(), sources.end() };
}

//==============================================================================
void WaveformPeakCache::run()
{
    while (! threadShouldExit())
    {
        if (active.load())
        {
            runPass();
        }
        else
        {
            // While inactive nothing is outlined, but the cached peaks of lanes no longer
            // registered are still dropped to free their memory.
            const auto registered = copySources();
            for (auto it = laneStates.begin(); it != laneStates.end();)
            {
                const bool known = std::any_of (registered.begin(), registered.end(),
                                                [&] (const auto& entry) { return entry.first == it->first; });
                it = known ? std::next (it) : laneStates.erase (it);
            }
        }
        // Returns early when setActive() notifies, so switching on does not have to wait out the
        // interval.
        wait (passIntervalMs);
    }
}

void WaveformPeakCache::runPass()
{
    const auto registered = copySources();

    for (auto it = laneStates.begin(); it != laneStates.end();)
    {
        const bool known = std::any_of (registered.begin(), registered.end(),
                                        [&] (const auto& entry) { return entry.first == it->first; });
        it = known ? std::next (it) : laneStates.erase (it);
    }

    for (const auto& [id, source] : registered)
    {
        if (threadShouldExit())
            return;
        computeLanePeaks (id, source.chunks, source.reader);
    }
}

// Brings one lane up to date and returns true when it published an outline, false when nothing had
// changed, when a failed source was already dealt with, or when the thread is to stop.
bool WaveformPeakCache::computeLanePeaks (int32_t laneId, const LaneSource& source, const ChunkReader& reader)
{
    auto& state = laneStates[laneId];

    std::vector<Chunk> chunks;
    uint64_t generation = 0;
    if (! source || ! source (chunks, generation))
    {
        // The empty outline is published once per failure. Without this flag, each pass over an
        // absent lane would publish again and raise the publication count.
        if (state.sourceFailed)
            return false;

        state = LaneState();
        state.publishedOnce = true;
        state.sourceFailed = true;
        // A lane that is not there has nothing left to draw: its empty outline is complete.
        auto empty = std::make_shared<LanePeaks>();
        empty->complete = true;
        publishLanePeaks (laneId, std::move (empty));
        return true;
    }

    state.sourceFailed = false;
    // All three conditions are needed. The generation alone would end the work after a pass that
    // ran out of budget, and a lane removed and registered again between two passes still has its
    // state here but no published outline.
    if ((int64_t) generation == state.lastGeneration && state.lastComplete && isPublished (laneId))
        return false;

    // The merging below and the search for a preceding chunk compare neighbours only, so they
    // depend on this order.
    std::sort (chunks.begin(), chunks.end(), [] (const Chunk& a, const Chunk& b) { return a.key < b.key; });

    auto peaks = std::make_shared<LanePeaks>();
    peaks->generation = generation;

    for (const auto& chunk : chunks)
    {
        if (! chunk.silent || ! isDrawableSilence (chunk))
            continue;
        // Overlapping and touching silences become one range: 0 to 960 and 960 to 1920 give 0 to
        // 1920. max() keeps a short range inside a longer one from cutting it back.
        if (! peaks->silentRanges.empty() && chunk.key.tickStart <= peaks->silentRanges.back().end)
            peaks->silentRanges.back().end = std::max (peaks->silentRanges.back().end, chunk.key.tickEnd);
        else
            peaks->silentRanges.push_back ({ chunk.key.tickStart, chunk.key.tickEnd });
    }
    // From here on the list holds only chunks to be outlined, and the window below is measured
    // from these alone.
    chunks.erase (std::remove_if (chunks.begin(), chunks.end(), [] (const Chunk& c) { return c.silent; }), chunks.end());

    if (chunks.empty())
    {
        if (! peaks->silentRanges.empty())
        {
            peaks->windowStart = std::clamp (peaks->silentRanges.front().start, 0, maxTick);
            peaks->windowEnd = std::clamp (peaks->silentRanges.back().end, peaks->windowStart, peaks->windowStart + maxWindowTicks);
        }
        // Nothing is left to compute for a lane of silence: it is as complete as it gets.
        peaks->complete = true;
        state.chunkPeaks.clear();
        state.lastGeneration = (int64_t) generation;
        state.lastComplete = true;
        publishLanePeaks (laneId, std::move (peaks));
        state.publishedOnce = true;
        return true;
    }

    int32_t first = maxTick;
    int32_t last = 0;
    for (const auto& chunk : chunks)
    {
        first = std::min (first, chunk.key.tickStart);
        last = std::max (last, chunk.key.tickEnd);

        // Stricter than for silence: only a chunk starting exactly where the last range ends
        // extends it, while a gap or an overlap starts a new one. The range keeps the keys of the
        // chunks it was joined from.
        if (! peaks->audioRanges.empty() && chunk.key.tickStart == peaks->audioRanges.back().end)
        {
            peaks->audioRanges.back().end = chunk.key.tickEnd;
            peaks->audioRanges.back().keys.push_back (chunk.key);
        }
        else
        {
            peaks->audioRanges.push_back ({ chunk.key.tickStart, chunk.key.tickEnd, { chunk.key } });
        }
    }
    peaks->windowStart = std::clamp (first, 0, maxTick);
    peaks->windowEnd = std::clamp (last, peaks->windowStart, peaks->windowStart + maxWindowTicks);

    // Limits the chunks outlined in one pass, so a large lane fills in step by step. With a budget
    // of 8, 20 new chunks take three passes of 8, 8 and 4, each publishing what is ready. Cached
    // chunks cost nothing.
    auto budget = newChunksPerPass.load();
    bool complete = true;
    std::set<Chunk::Key> present;

    for (size_t i = 0; i < chunks.size(); ++i)
    {
        // Leaves without publishing.
        if (threadShouldExit())
            return false;

        const auto& chunk = chunks[i];
        present.insert (chunk.key);

        const auto cached = state.chunkPeaks.find (chunk.key);
        if (cached != state.chunkPeaks.end() && cached->second.contentHash == chunk.contentHash)
            continue;

        if (budget <= 0)
        {
            // The loop goes on so that present receives the remaining keys; a break would make the
            // clean-up below discard their cached peaks. A changed chunk keeps its old outline
            // until its turn comes.
            complete = false;
            continue;
        }

        // Only a chunk that ends exactly where this one starts can prime the decoder; after a gap
        // the decoder starts fresh.
        const auto* previous = i > 0 && chunks[i - 1].key.tickEnd == chunk.key.tickStart ? &chunks[i - 1] : nullptr;
        --budget;

        // Read back only to be outlined; one that cannot be read now is outlined on a later pass.
        Chunk read, readPrevious;
        const auto withBytes = [&] (const Chunk*& held, Chunk& into) {
            // Bytes already in memory, and chunks without a reader, are used as they are. A chunk
            // read back must have the listed hash, as its content may have changed since the
            // listing. held then points into the caller's local, which has to live until
            // chunkPeaks() returns.
            if (held == nullptr || ! leftOnDisk (*held) || ! reader)
                return true;
            if (! reader (held->key, into) || into.contentHash != held->contentHash)
                return false;
            held = &into;
            return true;
        };
        const Chunk* outlined = &chunk;
        // An unreadable predecessor also puts the chunk off: an outline made without priming would
        // be cached under this hash and not be made again. The budget is spent either way.
        if (! withBytes (outlined, read) || ! withBytes (previous, readPrevious))
        {
            complete = false;
            continue;
        }

        state.chunkPeaks[chunk.key] = chunkPeaks (*outlined, previous);
    }

    // Forgets chunks that are no longer in the lane, which buildLevels() would otherwise go on
    // drawing.
    for (auto it = state.chunkPeaks.begin(); it != state.chunkPeaks.end();)
        it = present.count (it->first) != 0 ? std::next (it) : state.chunkPeaks.erase (it);

    buildLevels (*peaks, state);

    peaks->complete = complete;
    state.lastComplete = complete;
    // Recorded only for a finished outline, so an unfinished one is taken up again on the next
    // pass even if the lane has not changed.
    if (complete)
        state.lastGeneration = (int64_t) generation;

    publishLanePeaks (laneId, std::move (peaks));
    state.publishedOnce = true;
    return true;
}

void WaveformPeakCache::buildLevels (LanePeaks& peaks, const LaneState& state) const
{
    // Rounded down at the start and up at the end, so buckets only partly inside the window are
    // included.
    const auto b0 = peaks.windowStart / baseBucketTicks;
    const auto b1 = (peaks.windowEnd + baseBucketTicks - 1) / baseBucketTicks;
    const auto n = std::max (b1 - b0, 0);

    const bool withNotes = std::any_of (state.chunkPeaks.begin(), state.chunkPeaks.end(),
                                        [] (const auto& entry) { return ! entry.second.noteRows.empty(); });

    // Starting from 0 means a minimum is never above the centre line and a maximum never below it;
    // buckets without audio stay flat.
    std::vector<float> mins ((size_t) n, 0.0f), maxs ((size_t) n, 0.0f);
    std::vector<float> rows (withNotes ? (size_t) n * noteBands : 0, 0.0f);

    for (const auto& [key, cp] : state.chunkPeaks)
    {
        for (size_t j = 0; j < cp.mins.size(); ++j)
        {
            const auto k = (int64_t) j + cp.firstBucket - b0;
            // A chunk can reach past a window cut to maxWindowTicks; its buckets outside are
            // dropped.
            if (k < 0 || k >= n)
                continue;
            mins[(size_t) k] = std::min (mins[(size_t) k], cp.mins[j]);
            maxs[(size_t) k] = std::max (maxs[(size_t) k], cp.maxs[j]);
            // Audio chunks have no note rows, so in a lane that also has MIDI this check keeps the
            // index below from running past an empty vector.
            if (withNotes && ! cp.noteRows.empty())
                for (int r = 0; r < noteBands; ++r)
                    rows[(size_t) k * noteBands + (size_t) r] = std::max (rows[(size_t) k * noteBands + (size_t) r],
                                                                          cp.noteRows[j * noteBands + (size_t) r]);
        }
    }

    for (auto& level : peaks.levels)
    {
        // f base buckets make one bucket of the level, counted from tick 0, not from the window,
        // so bucket edges stay put when the window moves. At 4 buckets per beat f is 4; with b0 =
        // 18 and b1 = 30 the first bucket is 4, r is 16 and count is (29 - 16 + 4) / 4 = 4,
        // covering base buckets 16 to 31.
        const auto f = baseBucketsPerBeat / level.bucketsPerBeat;
        level.firstBucket = b0 / f;
        const auto r = f * level.firstBucket;
        const auto count = std::max ((b1 - 1 - r + f) / f, 0);
        level.mins.assign ((size_t) count, 0.0f);
        level.maxs.assign ((size_t) count, 0.0f);
        level.noteRows.assign (withNotes ? (size_t) count * noteBands : 0, 0.0f);

        for (int32_t k = 0; k < n; ++k)
        {
            const auto at = (size_t) ((k + b0 - r) / f);
            if (at >= (size_t) count)
                continue;
            level.mins[at] = std::min (level.mins[at], mins[(size_t) k]);
            level.maxs[at] = std::max (level.maxs[at], maxs[(size_t) k]);
            if (withNotes)
                for (int row = 0; row < noteBands; ++row)
                    level.noteRows[at * noteBands + (size_t) row] = std::max (level.noteRows[at * noteBands + (size_t) row],
                                                                              rows[(size_t) k * noteBands + (size_t) row]);
        }
    }
}

WaveformPeakCache::ChunkPeaks WaveformPeakCache::chunkPeaks (const Chunk& chunk, const Chunk* previous)
{
    ChunkPeaks result;
    const auto start = std::clamp (chunk.key.tickStart, 0, maxTick);
    const auto end = std::clamp (chunk.key.tickEnd, start, start + maxWindowTicks);
    result.firstBucket = start / baseBucketTicks;
    // At least one bucket, so even an empty range gives a flat outline that can be cached under
    // its hash.
    const auto n = std::max ((end + baseBucketTicks - 1) / baseBucketTicks - start / baseBucketTicks, 1);
    result.mins.assign ((size_t) n, 0.0f);
    result.maxs.assign ((size_t) n, 0.0f);
    result.contentHash = chunk.contentHash;

    if (chunk.key.kind == (uint8_t) ChunkKind::midi)
    {
        std::vector<ChunkMidiEvent> events;
        if (! parseMidiEvents (chunk, events) || events.empty())
            return result;

        result.noteRows.assign ((size_t) n * noteBands, 0.0f);
        for (const auto& e : events)
        {
            const auto velocity = e.bytes[2] & 0x7F;
            const auto at = (int64_t) start + e.tickOffset;
            // Only note-on messages leave a mark, in the bucket where the note starts; its
            // duration is not drawn. A note-on with velocity 0 means note-off in MIDI.
            if (e.size != 3 || (e.bytes[0] & 0xF0) != 0x90 || velocity == 0 || at >= end)
                continue;

            const auto bucket = at / baseBucketTicks - result.firstBucket;
            if (bucket < 0 || bucket >= n)
                continue;

            // Sixteen neighbouring notes share a row: note 60 falls in row 3.
            const auto row = (size_t) ((e.bytes[1] / 16) & 7);
            auto& cell = result.noteRows[(size_t) bucket * noteBands + row];
            // Maps velocity to brightness so that soft notes stay visible: 1 gives about 0.40 and
            // 127 gives 0.9. Of several notes in a cell the loudest counts.
            cell = std::max (cell, (float) (velocity * 0.5 / 127.0 + 0.4));
        }
        return result;
    }

    auto* payload = payloads.get (chunk.key.kind);
    if (payload == nullptr || ! payload->hasAudio() || chunk.data.getSize() <= 1 || start >= end)
        return result;

    const auto capacity = decodeCapacity (chunk.count);
    juce::AudioBuffer<float> decoded (2, capacity);
    int32_t d = 0;

    // The payload is used again for other chunks, so whatever its decoder still holds is cleared
    // first. Priming with the preceding chunk then gives it the context it would have in
    // continuous playback.
    payload->resetDecoder();
    if (previous != nullptr)
        payload->primeDecoder (*previous);

    payload->decodeEach (chunk, [&] (const juce::AudioBuffer<float>& block, int32_t samples) {
        // Trimmed to the space left, so a chunk that decodes to more than its count promised
        // cannot overrun the buffer. A mono block is copied to both channels.
        const auto take = std::min (samples, capacity - d);
        for (int c = 0; c < 2; ++c)
            decoded.copyFrom (c, d, block, std::min (c, block.getNumChannels() - 1), 0, take);
        d += take;
        return d < capacity;
    });

    if (d <= 0)
        return result;

    const auto span = (double) (end - start);
    // Samples are spread evenly over the ticks by the number actually decoded, without any tempo.
    // In a chunk of 960 ticks that gave 24000 samples, ticks 240 to 300 read samples 6000 to 7499.
    for (int32_t i = 0; i < n; ++i)
    {
        const auto u = (int64_t) (result.firstBucket + i) * baseBucketTicks;
        const auto lo = std::max<int64_t> (u, start);
        const auto hi = std::min<int64_t> (u + baseBucketTicks, end);
        if (hi <= lo)
            continue;

        const auto a = (int32_t) ((double) (lo - start) / span * d);
        const auto b = (int32_t) ((double) (hi - start) / span * d);
        // At least one sample is read, even when there are fewer samples than buckets and a and b
        // coincide.
        const auto from = std::clamp (a, 0, d - 1);
        const auto to = b >= from + 1 ? std::max (from + 1, std::min (b, d)) : from + 1;

        float lowest = 0.0f, highest = 0.0f;
        for (int c = 0; c < 2; ++c)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (decoded.getReadPointer (c, from), to - from);
            lowest = std::min (lowest, range.getStart());
            highest = std::max (highest, range.getEnd());
        }
        result.mins[(size_t) i] = lowest;
        result.maxs[(size_t) i] = highest;
    }
    return result;
}
} // namespace gantrook::rewrite::engine
