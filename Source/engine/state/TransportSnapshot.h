#pragma once

#include <base/SequenceLock.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace gantrook::rewrite::engine
{
/** The processor's engine status block: the host transport and the capture
    anchor that the block callback publishes for the engine threads, the capture,
    encode and disk counters, and one entry per peer slot.

    The block callback never waits for a reader: the transport and the anchor sit
    under sequence locks that readers retry; every other field is an atomic that
    its own thread updates. */
class TransportSnapshot
{
public:
    struct Position
    {
        double bpm = 120.0;
        double ppq = 0.0;
        bool playing = false;
        bool offline = false; // the host renders faster or slower than real time
        bool looping = false; // the host plays its loop, from loopStartPpq to loopEndPpq
        double loopStartPpq = 0.0;
        double loopEndPpq = 0.0;
    };

    /** The ring sample index at the start of the last captured block and the
        beat position published with that block. */
    struct Anchor
    {
        int64_t sampleIndex = -1;
        double ppq = 0.0;

        bool isSet() const noexcept { return sampleIndex >= 0; }
    };

    class SlotEntry
    {
    public:
        /** The slot's peer link is open. Changed only through TransportSnapshot::setSlotLive. */
        bool isLive() const noexcept { return live.load (std::memory_order_acquire); }

        /** Chunk count of the slot's store. */
        std::atomic<int32_t> cachedKeys { 0 };

        /** The last transport status the peer sent. */
        std::atomic<float> position { 0.0f };
        std::atomic<bool> peerPlaying { false };
        std::atomic<float> peerBpm { 0.0f };

        /** The kind of network path of the open link (4 = relayed); 0 while not live. */
        std::atomic<int32_t> pathKind { 0 };

    private:
        friend class TransportSnapshot;
        std::atomic<bool> live { false };
    };

    static constexpr int firstSlot = 1;
    static constexpr int slotCount = 5;

    TransportSnapshot() = default;
    TransportSnapshot (const TransportSnapshot&) = delete;
    TransportSnapshot& operator= (const TransportSnapshot&) = delete;

    //==============================================================================
    // Written by the block callback only.

    void publishTransport (const Position& position) noexcept { transport.write (position); }

    /** Written by the block callback, and by prepare and release, which the host
        never runs at the same time as the block callback. */
    void publishAnchor (const Anchor& anchor) noexcept { anchorLock.write (anchor); }
    void resetAnchor() noexcept { anchorLock.write (Anchor {}); }

    //==============================================================================
    // Any thread; a reader that overlaps a write retries and never blocks the writer.

    Position read() const noexcept { return transport.read(); }
    bool isPlaying() const noexcept { return transport.read().playing; }
    Anchor readAnchor() const noexcept { return anchorLock.read(); }

    /** The entry of slot 1..5; nullptr for any other number. */
    SlotEntry* slotEntry (int slot) noexcept;
    const SlotEntry* slotEntry (int slot) const noexcept;

    /** Opens or closes a slot's link; closing also clears its path kind. Returns
        false when the slot number is out of range. */
    bool setSlotLive (int slot, bool isLive) noexcept;

    /** The number of slot entries whose live flag is set. */
    uint32_t livePeers() const noexcept;

    //==============================================================================
    // Counters and statistics, each an atomic written by its own thread.

    std::atomic<uint64_t> framesCaptured { 0 };
    std::atomic<uint64_t> framesDropped { 0 };
    std::atomic<uint64_t> nonFiniteSamples { 0 };
    std::atomic<bool> tempoKnown { false };

    std::atomic<int32_t> storedAudioChunks { 0 };
    std::atomic<int32_t> encodeFailures { 0 };
    std::atomic<int32_t> storedSilenceChunks { 0 };
    std::atomic<int32_t> skippedIdenticalChunks { 0 };
    std::atomic<int64_t> storeBytes { 0 };
    std::atomic<int32_t> storeChunkCount { 0 };
    std::atomic<int32_t> verifyPassed { 0 };
    std::atomic<int32_t> verifyFailed { 0 };
    std::atomic<bool> codecReady { true };
    std::atomic<int32_t> prepareFailures { 0 };

    std::atomic<uint64_t> diskWritesFailed { 0 };
    std::atomic<uint64_t> diskWritesDropped { 0 };
    std::atomic<uint64_t> diskWritesDone { 0 };

    std::atomic<int64_t> captureIsolatedZeros { 0 };
    std::atomic<int64_t> chunkIsolatedZeros { 0 };
    std::atomic<int64_t> probedBlocks { 0 };

private:
    SequenceLocked<Position> transport;
    SequenceLocked<Anchor> anchorLock;
    std::array<SlotEntry, slotCount> slots;
};
} // namespace gantrook::rewrite::engine
