/*
 * Carries note messages from the audio thread to stored chunks in two stages. pushBlock stamps
 * each note with a tick and puts it in a lock-free ring, then publishes how far the host has
 * played. emitChunks, under the mutex, empties the ring into buckets keyed by tick and compares
 * that position with each bucket's end to decide which to store. A bucket may be stored several
 * times, since bucketChunk merges the new notes with those already in the store.
 */
#include "MidiCapture.h"

#include "ChunkEncoder.h"
#include "TempoMap.h"

#include <engine/chunks/ChunkStore.h>
#include <engine/chunks/ContentHash.h>
#include <engine/chunks/MidiEventWalk.h>

#include <algorithm>
#include <cmath>

namespace gantrook::rewrite::engine
{
namespace
{
constexpr double fallbackSampleRate = 48000.0;

bool isNoteMessage (const uint8_t* data, int size) noexcept
{
    return size == 3 && data[0] >= 0x80 && data[0] <= 0x9F;
}

double beatsPerSample (const MidiCapture::BlockTiming& timing) noexcept
{
    const auto rate = timing.sampleRate > 0.0 ? timing.sampleRate : fallbackSampleRate;
    // At 120 bpm and 48000 Hz this is 120 / 2880000, so 24000 samples make one beat.
    return clampBpm (timing.bpm) / (rate * 60.0);
}

double blockStart (const MidiCapture::BlockTiming& timing) noexcept
{
    return std::isfinite (timing.startPpq) && timing.startPpq > 0.0 ? timing.startPpq : 0.0;
}
} // namespace

int64_t MidiCapture::tickAt (int samplePosition, const BlockTiming& timing) noexcept
{
    const auto beat = (double) samplePosition * beatsPerSample (timing) + blockStart (timing);
    return std::max<int64_t> (0, std::llround (beat * ticksPerBeat));
}

void MidiCapture::pushBlock (const juce::MidiBuffer& midi, const BlockTiming& timing) noexcept
{
    for (const auto message : midi)
    {
        if (! isNoteMessage (message.data, message.numBytes))
            continue;

        const auto write = writeIndex.load (std::memory_order_relaxed);
        const auto next = (write + 1) % capacity;
        // Acquire pairs with the release in drainQueue: a slot is reused only after the consumer
        // has finished copying it. When full, the loop goes on so that each further note is
        // counted as dropped.
        if (next == readIndex.load (std::memory_order_acquire))
        {
            dropped.fetch_add (1, std::memory_order_relaxed);
            continue;
        }

        auto& slot = slots[(size_t) write];
        slot.tick = tickAt (message.samplePosition, timing);
        slot.length = 3;
        std::copy (message.data, message.data + 3, slot.data.begin());
        // Released last, so the consumer cannot see the new index before the slot is filled.
        writeIndex.store (next, std::memory_order_release);
    }

    // Stored for blocks without notes too; otherwise the last bucket would not count as finished
    // while the host plays on in silence.
    latestTick.store (tickAt (std::max (timing.numSamples, 0), timing), std::memory_order_release);
}

void MidiCapture::drainQueue()
{
    auto read = readIndex.load (std::memory_order_relaxed);
    const auto write = writeIndex.load (std::memory_order_acquire);

    for (; read != write; read = (read + 1) % capacity)
    {
        const auto& event = slots[(size_t) read];
        const auto bucket = event.tick / bucketTicks;
        auto& pending = openBuckets[bucket];

        // An event for a full bucket is passed over, but its ring slot is still freed below.
        if (pending.size() < maxBucketEvents)
            pending.push_back ({ (uint16_t) std::clamp<int64_t> (event.tick - bucket * bucketTicks, 0, bucketTicks - 1),
                                 event.length, event.data });
    }

    readIndex.store (read, std::memory_order_release);
}

MidiCapture::Bucket MidiCapture::storedEvents (ChunkStore& store, const Chunk::Key& key)
{
    Chunk stored;
    Bucket events;

    if (store.get (key, stored) && ! stored.silent)
        walkMidiEvents (stored, [&] (const ChunkMidiEvent& event) {
            events.push_back ({ event.tickOffset, event.size, event.bytes });
        });

    return events;
}

Chunk MidiCapture::bucketChunk (int64_t bucket, Bucket events, ChunkStore& store) const
{
    const auto span = ChunkEncoder::chunkSpan ((double) (bucket * bucketBeats), (double) bucketBeats);
    const Chunk::Key key (0, 0, 1, span.tickStart, span.tickEnd);

    // A bar played again keeps what was played into it before: its earlier notes come first
    // at each offset, and a note repeated exactly (a loop played over itself) is kept once.
    auto merged = storedEvents (store, key);
    merged.insert (merged.end(), events.begin(), events.end());
    std::stable_sort (merged.begin(), merged.end(), [] (const PendingEvent& a, const PendingEvent& b) {
        return a.offset < b.offset;
    });

    Bucket kept;
    for (auto groupStart = merged.begin(); groupStart != merged.end();)
    {
        const auto groupEnd = std::find_if (groupStart, merged.end(), [&] (const PendingEvent& event) {
            return event.offset != groupStart->offset;
        });
        // Duplicates are sought only among events kept at the same offset, so the same note struck
        // again at a later offset stays.
        const auto firstOfGroup = (std::ptrdiff_t) kept.size();
        for (auto event = groupStart; event != groupEnd; ++event)
            if (std::find (kept.begin() + firstOfGroup, kept.end(), *event) == kept.end())
                kept.push_back (*event);
        groupStart = groupEnd;
    }
    // The events are in offset order, so the cut removes the latest ones.
    if (kept.size() > maxBucketEvents)
        kept.resize (maxBucketEvents);

    Chunk chunk;
    chunk.key = key;
    for (const auto& event : kept)
    {
        // The offset goes low byte first: 300 becomes 0x2C, 0x01, followed by the length and the
        // message bytes.
        const uint8_t header[] { (uint8_t) (event.offset & 0xFF), (uint8_t) (event.offset >> 8), event.length };
        chunk.data.append (header, sizeof (header));
        chunk.data.append (event.data.data(), event.length);
    }
    chunk.count = (int32_t) kept.size();
    chunk.contentHash = ContentHash::of (chunk.data.getData(), chunk.data.getSize());
    return chunk;
}

int MidiCapture::emitChunks (ChunkStore& store, bool onlyFinished)
{
    const std::lock_guard lock (mutex);
    drainQueue();

    const auto playedTo = latestTick.load (std::memory_order_acquire);
    int stored = 0;

    for (auto it = openBuckets.begin(); it != openBuckets.end();)
    {
        const auto bucket = it->first;
        // Bucket 0 is finished once the play position reaches bucketTicks. After the host jumps
        // back, a bucket whose end lies ahead waits until playback passes it again or onlyFinished
        // is false.
        if (onlyFinished && playedTo < (bucket + 1) * bucketTicks)
        {
            ++it;
            continue;
        }

        // Moved out before erase destroys the map node; erase also yields the next bucket.
        auto events = std::move (it->second);
        it = openBuckets.erase (it);

        events.erase (std::remove_if (events.begin(), events.end(), [] (const PendingEvent& event) {
                          return event.length == 0 || event.length > 3 || event.offset >= bucketTicks;
                      }),
                      events.end());
        if (events.empty())
            continue;

        store.put (bucketChunk (bucket, std::move (events), store));
        ++stored;
    }

    return stored;
}

void MidiCapture::reset()
{
    // The lock holds off only emitChunks. pushBlock does not take it, so the caller must keep the
    // audio thread from pushing while both indices return to 0.
    const std::lock_guard lock (mutex);
    readIndex = 0;
    writeIndex = 0;
    latestTick = 0;
    dropped = 0;
    openBuckets.clear();
}
} // namespace gantrook::rewrite::engine
