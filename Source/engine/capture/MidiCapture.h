#pragma once

#include <engine/chunks/Chunk.h>
#include <engine/chunks/ChunkPayload.h>
#include <engine/MusicalTime.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace gantrook::rewrite::engine
{
class ChunkStore;

/** Turns the notes the host plays into MIDI chunks on a fixed grid of 16 beats.

    The audio thread queues each block's note-on and note-off messages, stamped with their
    tick, into a single-producer ring without locking or allocating. A worker later sorts the
    queued events into their 16-beat buckets and stores every finished bucket as one chunk of
    the instance's own store. Playing into a bar that already has a chunk adds to what it holds:
    the earlier notes stay. */
class MidiCapture
{
public:
    static constexpr int32_t capacity = 4096; // one slot stays empty: 4095 events wait at most
    static constexpr int32_t bucketBeats = 16;
    static constexpr int64_t bucketTicks = (int64_t) bucketBeats * ticksPerBeat;
    static constexpr size_t maxBucketEvents = (size_t) PayloadLimits::maxMidiEvents;

    struct QueuedEvent
    {
        int64_t tick = 0;
        uint8_t length = 0;
        std::array<uint8_t, 3> data {};
    };

    /** Where a block lies on the host's timeline. */
    struct BlockTiming
    {
        double bpm = 120.0;       // not finite: 120; else clamped to 20..300
        double sampleRate = 0.0;  // not above 0: 48000
        double startPpq = 0.0;    // not finite or negative: 0
        int numSamples = 0;
    };

    MidiCapture() = default;
    MidiCapture (const MidiCapture&) = delete;
    MidiCapture& operator= (const MidiCapture&) = delete;

    /** Audio thread: queues the block's three-byte note-ons and note-offs (any channel) and
        notes how far the host has played. An event that finds the queue full is counted as
        dropped. */
    void pushBlock (const juce::MidiBuffer& midi, const BlockTiming& timing) noexcept;

    /** Drains the queue into its buckets and stores each bucket that is finished (every bucket
        when onlyFinished is false, as when the host has stopped). Returns the chunks stored.
        One consumer at a time; never on the audio thread. */
    int emitChunks (ChunkStore& store, bool onlyFinished);

    /** Forgets everything queued and pending. Only while the audio thread does not push. */
    void reset();

    int64_t droppedEvents() const noexcept { return dropped.load(); }
    int64_t latestCapturedTick() const noexcept { return latestTick.load(); }

    /** The tick of a sample in a block: at least 0. */
    static int64_t tickAt (int samplePosition, const BlockTiming& timing) noexcept;

private:
    struct PendingEvent
    {
        uint16_t offset = 0;
        uint8_t length = 0;
        std::array<uint8_t, 3> data {};

        bool operator== (const PendingEvent& other) const noexcept
        {
            return offset == other.offset && length == other.length && data == other.data;
        }
    };

    using Bucket = std::vector<PendingEvent>;

    void drainQueue();
    Chunk bucketChunk (int64_t bucket, Bucket events, ChunkStore& store) const;
    static Bucket storedEvents (ChunkStore& store, const Chunk::Key& key);

    std::array<QueuedEvent, (size_t) capacity> slots {};
    std::atomic<int32_t> readIndex { 0 };
    std::atomic<int32_t> writeIndex { 0 };
    std::atomic<int64_t> latestTick { 0 };
    std::atomic<int64_t> dropped { 0 };

    std::mutex mutex; // the consumer's side: draining and the open buckets
    std::map<int64_t, Bucket> openBuckets;
};
} // namespace gantrook::rewrite::engine
