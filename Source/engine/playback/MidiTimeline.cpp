/*
 * Turns stored MIDI chunks into a sorted note list and plays it block by block on the audio
 * thread. collect builds a list, publish swaps it in and keeps the replaced one, and render reads
 * the current list without a lock. The generation counters link the two sides: render reports what
 * it has seen, and a later publish frees the lists that report has passed.
 */
#include "MidiTimeline.h"

#include <engine/capture/TempoMap.h>
#include <engine/chunks/ChunkStore.h>
#include <engine/chunks/MidiEventWalk.h>

#include <algorithm>
#include <cmath>

namespace gantrook::rewrite::engine
{
namespace
{
constexpr double fallbackSampleRate = 48000.0;

// Accepts note-off (0x80 to 0x8F) and note-on (0x90 to 0x9F) on all 16 channels; every other
// message is dropped.
bool isNote (const ChunkMidiEvent& event) noexcept
{
    return event.size == 3 && event.bytes[0] >= 0x80 && event.bytes[0] <= 0x9F;
}

int64_t firstTickAtOrAfter (double ppq) noexcept
{
    // The small tolerance absorbs rounding error: a product of 480.0000001 still yields tick 480
    // instead of 481.
    return (int64_t) std::ceil (ppq * ticksPerBeat - 1.0e-6);
}

/** Adds a note at or after every event the buffer holds. The framework's addEvent searches the
    whole buffer from its start for every event it adds, which for a dense stream costs more
    than everything else in the block; an event that comes last is appended in the buffer's own
    layout (sample position, size, bytes) instead. */
void addInOrder (juce::MidiBuffer& out, const MidiTimeline::Event& event, int sample, int& lastSample)
{
    if (sample < lastSample)
    {
        out.addEvent (event.data.data(), event.length, sample);
        return;
    }

    uint8_t item[sizeof (int32_t) + sizeof (uint16_t) + 3] {};
    juce::writeUnaligned<int32_t> (item, sample);
    juce::writeUnaligned<uint16_t> (item + sizeof (int32_t), (uint16_t) event.length);
    std::copy (event.data.begin(), event.data.begin() + event.length, item + sizeof (int32_t) + sizeof (uint16_t));
    out.data.addArray (static_cast<const uint8_t*> (item), (int) (sizeof (int32_t) + sizeof (uint16_t) + event.length));
    lastSample = sample;
}
} // namespace

MidiTimeline::~MidiTimeline()
{
    // The lists are freed with the members right after this, so render must have stopped by now.
    published.store (nullptr);
}

MidiTimeline::Events MidiTimeline::collect (const ChunkStore& store, uint32_t peer, uint16_t stream)
{
    std::vector<Chunk> chunks;
    store.chunksForLane (peer, chunks, stream, 1);

    Events events;
    for (const auto& chunk : chunks)
    {
        if (chunk.silent || chunk.data.getSize() > maxChunkBytes)
            continue;

        // Events are gathered per chunk first, because a malformed event may turn up only after
        // good ones have been visited; a negative result then discards them all.
        Events ofChunk;
        const auto walked = walkMidiEvents (chunk, [&] (const ChunkMidiEvent& event) {
            if (isNote (event))
                ofChunk.push_back ({ (int64_t) chunk.key.tickStart + event.tickOffset, 3, event.bytes });
        });

        if (walked >= 0)
            events.insert (events.end(), ofChunk.begin(), ofChunk.end());
    }

    // Stability keeps events of equal tick in the order they were gathered, such as a note-off
    // stored before a note-on.
    std::stable_sort (events.begin(), events.end(), [] (const Event& a, const Event& b) { return a.tick < b.tick; });
    return events;
}

// The caller holds publisherMutex. A list retired at generation 5 goes once render has stored 5 or
// more.
void MidiTimeline::freeAcknowledged()
{
    const auto seen = seenGeneration.load (std::memory_order_acquire);
    retired.erase (std::remove_if (retired.begin(), retired.end(), [seen] (const auto& entry) { return entry.first <= seen; }),
                   retired.end());
}

bool MidiTimeline::publish (Events events)
{
    const std::lock_guard lock (publisherMutex);
    freeAcknowledged();
    if (retired.size() >= maxRetired)
        return false;

    auto next = std::make_unique<const Events> (std::move (events));
    // The pointer is stored before the generation rises. In the other order render could
    // acknowledge the new generation while still reading the old list, which would then be freed
    // in use.
    published.store (next.get(), std::memory_order_release);
    const auto generation = publishedGeneration.fetch_add (1, std::memory_order_acq_rel) + 1;

    // The audio thread may still read the replaced list until it acknowledges this generation.
    if (current != nullptr)
        retired.emplace_back (generation, std::move (current));
    current = std::move (next);
    return true;
}

void MidiTimeline::render (juce::MidiBuffer& out, const BlockTiming& timing, bool playing) noexcept
{
    // The generation is read before the list, so the list read is at least that new.
    seenGeneration.store (publishedGeneration.load (std::memory_order_acquire), std::memory_order_release);
    const auto* events = published.load (std::memory_order_acquire);

    // The generation was acknowledged above even when nothing plays, so replaced lists do not pile
    // up while stopped.
    if (! playing || timing.numSamples <= 0 || events == nullptr || events->empty())
    {
        continuing = false;
        return;
    }

    const auto rate = timing.sampleRate > 0.0 ? timing.sampleRate : fallbackSampleRate;
    const auto beatsPerSample = clampBpm (timing.bpm) / (rate * 60.0);
    const auto start = std::isfinite (timing.startPpq) ? timing.startPpq : 0.0;
    const auto span = timing.numSamples * beatsPerSample;

    auto from = start;
    // Resuming at the previous end keeps small jitter in the reported start from skipping or
    // repeating events. At 120 bpm and 48000 Hz, 480 samples span 0.02 beats, so a start up to
    // 0.01 beats off continues; a larger jump begins at start itself.
    if (continuing && std::abs (start - lastEndPpq) <= std::max (1.0e-9, span * 0.5))
        from = lastEndPpq;
    const auto to = start + span;
    lastEndPpq = to;
    continuing = true;

    if (from >= to)
        return;

    const auto fromTick = firstTickAtOrAfter (from);
    const auto toTick = firstTickAtOrAfter (to);
    // Searching afresh each block means no cursor has to survive a new list or a jump.
    auto event = std::lower_bound (events->begin(), events->end(), fromTick,
                                   [] (const Event& e, int64_t tick) { return e.tick < tick; });

    int lastSample = out.getNumEvents() > 0 ? out.getLastEventTime() : 0;
    for (; event != events->end() && event->tick < toTick; ++event)
    {
        // Offsets count from start, not from, so an event in the stretch before start comes out
        // negative and is moved to sample 0. Rounding up to numSamples is pulled back to the last
        // sample.
        const auto offset = std::llround (((double) event->tick / ticksPerBeat - start) / beatsPerSample);
        addInOrder (out, *event, (int) std::clamp<long long> (offset, 0, timing.numSamples - 1), lastSample);
    }
}
} // namespace gantrook::rewrite::engine
