#pragma once

#include <engine/chunks/Chunk.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace gantrook::rewrite::engine
{
class ChunkStore;

/** The received MIDI of one stream as one tick-sorted event list that the audio thread plays.

    A worker builds lists from stored MIDI chunks and publishes them by pointer exchange; the
    audio thread acknowledges the generation it has seen at the start of every block, and a
    replaced list is freed only once the audio thread has acknowledged a later generation. */
class MidiTimeline
{
public:
    struct Event
    {
        int64_t tick = 0;
        uint8_t length = 0;
        std::array<uint8_t, 3> data {};
    };

    using Events = std::vector<Event>;

    static constexpr size_t maxRetired = 8;
    static constexpr size_t maxChunkBytes = 24576;

    /** Where a block lies on the host's timeline, as for capture. */
    struct BlockTiming
    {
        double bpm = 120.0;
        double sampleRate = 0.0;
        double startPpq = 0.0;
        int numSamples = 0;
    };

    MidiTimeline() = default;
    ~MidiTimeline();
    MidiTimeline (const MidiTimeline&) = delete;
    MidiTimeline& operator= (const MidiTimeline&) = delete;

    /** The note-ons and note-offs of the lane's MIDI chunks at their absolute ticks, sorted by
        tick (chunks in key order, events in their order within a chunk). A chunk whose events
        are malformed anywhere contributes nothing. */
    static Events collect (const ChunkStore& store, uint32_t peer, uint16_t stream);

    /** Publishes a new list (a worker; one publisher at a time). False, and the list dropped,
        while maxRetired replaced lists still wait for the audio thread. */
    bool publish (Events events);

    uint64_t generation() const noexcept { return publishedGeneration.load(); }

    /** Audio thread, every block: acknowledges the current generation, then adds the events
        of [from, to) to out at their sample offsets, continuing seamlessly from the previous
        block when this one starts within half a block of where that one ended. Playing
        nothing ends the continuation. Never allocates beyond out's own storage, never locks. */
    void render (juce::MidiBuffer& out, const BlockTiming& timing, bool playing) noexcept;

private:
    void freeAcknowledged();

    std::atomic<const Events*> published { nullptr };
    std::atomic<uint64_t> publishedGeneration { 0 };
    std::atomic<uint64_t> seenGeneration { 0 };

    std::mutex publisherMutex; // the retired lists; never taken by the audio thread
    std::vector<std::pair<uint64_t, std::unique_ptr<const Events>>> retired;
    std::unique_ptr<const Events> current;

    // Audio thread only.
    bool continuing = false;
    double lastEndPpq = 0.0;
};
} // namespace gantrook::rewrite::engine
