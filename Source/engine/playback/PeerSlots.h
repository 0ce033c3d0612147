#pragma once

#include "ClipEdits.h"
#include "PlaybackMixer.h"
#include "../chunks/ChunkStore.h"
#include <engine/state/TransportSnapshot.h>

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace gantrook::rewrite::engine
{
/** The five peer slots: per collaborator the chunk store of their material, the mixer of
    their main lane and the mixers of further streams surfaced as lanes.

    The audio thread mixes the slots' mixers through a snapshot the table publishes by
    atomic exchange; a snapshot or released slot is freed only once the audio thread has
    begun a block after it was replaced. Worker threads (chunk sender, export, Hub
    synchronisation) hold a slot, its store or a mixer by shared pointer, so a slot
    released meanwhile lives on until the last of them lets go.

    Slot numbers are 1..5; 0 is this instance and never a slot. */
class PeerSlots
{
public:
    static constexpr int32_t slotCount = 5;
    static constexpr size_t maxMixersPerSlot = 8;
    static constexpr size_t maxSnapshotMixers = slotCount * maxMixersPerSlot;
    static constexpr int64_t minimumStoreBudget = 1048576;

    /** What one peer may leave on this computer, whatever it sends: as many chunks as a store's
        entry budget, and files filling as much of the disk as the largest cache budget the
        settings allow the whole cache. A two-hour session of five streams in 4-beat chunks
        (at most 45000 chunks at 300 BPM; about 1.8 GB of 192 kbit/s audio even with an older
        take of every chunk) stays inside both. */
    static constexpr ChunkStore::HoldingLimit holdingLimit { ChunkStore::defaultEntryBudget, 2000LL * 1048576 };

    /** A further stream of the peer played as a lane of its own. */
    struct Lane
    {
        uint16_t stream = 0;
        uint8_t kind = 0;
        std::unique_ptr<PlaybackMixer> mixer;
    };

    /** Everything kept for one collaborator. Destroyed in reverse order of its members,
        so no mixer outlives the store it reads. */
    struct Slot
    {
        Slot (uint32_t number, const TransportSnapshot& transport);

        const uint32_t slot;
        ChunkStore store;
        PlaybackMixer mainMixer; // stream 0, kind 0 of the peer once bound
        std::vector<Lane> lanes; // changed and read only under the table's mutex
    };

    /** What the audio thread mixes; immutable once published. */
    struct Snapshot
    {
        std::array<PlaybackMixer*, maxSnapshotMixers> mixers {};
        int32_t count = 0;
    };

    /** What a slot's lanes take over when they are prepared for playback. */
    struct PlaybackSettings
    {
        int64_t cacheBudgetBytes = ChunkStore::defaultByteBudget; // of all peers together
        float crossfadeMs = 5.0f;
        std::shared_ptr<const ClipEdits> clipEdits;               // none: the mixers keep theirs
    };

    /** transport must outlive the table and every slot it hands out. */
    explicit PeerSlots (const TransportSnapshot& transport);
    /** Only once the audio thread no longer reads the table. */
    ~PeerSlots();
    PeerSlots (const PeerSlots&) = delete;
    PeerSlots& operator= (const PeerSlots&) = delete;

    //==============================================================================
    /** Claims the lowest free slot; its number, or 0 when all five are taken. */
    int32_t claimFree();
    /** Claims this slot with a new store and main mixer when it is free; returns the
        number (also when already claimed), 0 outside 1..5. */
    int32_t claim (int32_t slot);
    /** Takes the slot out of the table; its record is freed once the audio thread and
        every holder of it are done with it. The caller clears the mixers' enabled flags first. */
    void release (int32_t slot);

    std::shared_ptr<Slot> get (int32_t slot) const;
    /** (0, 0) is the main mixer, anything else the first lane of that stream and kind. */
    std::shared_ptr<PlaybackMixer> mixerFor (int32_t slot, uint16_t stream, uint8_t kind) const;
    std::shared_ptr<ChunkStore> storeFor (int32_t slot) const;
    /** The main mixer, then every lane mixer. */
    std::vector<std::shared_ptr<PlaybackMixer>> mixersOf (int32_t slot) const;
    /** Calls visit with the slot's store under the table's mutex; false (not called) for
        a free slot or a number outside 1..5. visit must not call back into the table. */
    bool withStore (int32_t slot, const std::function<void (ChunkStore&)>& visit);
    int32_t occupiedCount() const;

    /** Adds a lane mixer for an extra audio stream of the slot, publishes it and refreshes
        solo; the new mixer (unbound, not started, with the slot's offset, the freeze state
        and the peer-slot decode cap) or null when the slot is free, already plays that
        stream or holds maxMixersPerSlot mixers. */
    std::shared_ptr<PlaybackMixer> surfaceLane (int32_t slot, uint16_t stream);

    //==============================================================================
    // Solo: a soloed peer main mixer silences every other slot's mixers and the own lane.

    /** Binds the own lane's flags: anyPeerSolo is written, ownSolo read; either may be null. */
    void bindOwnSoloFlags (std::atomic<bool>* anyPeerSolo, const std::atomic<bool>* ownSolo);
    void refreshSolo();

    //==============================================================================
    // Lane operations.

    /** The timeline offset of the lane of slot index + 1 in beats; 0 outside 0..4. */
    double laneOffset (int index) const;
    /** Stores the offset and hands it to the slot's mixers; nothing outside 0..4. */
    void setLaneOffset (int index, double beats);
    /** Clears mute and solo of the slot's mixers, then refreshes solo over all slots. */
    void clearMuteSolo (int32_t slot);
    /** Sets every slot mixer's frozen flag; mixers made later start with it. */
    void setLanesFrozen (bool frozen);
    bool lanesFrozen() const;
    /** Gives the slot's store a fifth of the cache budget (at least 1 MiB) with eviction
        on, and its mixers the peer-slot decode cap, the crossfade and the clip edits. */
    void prepareForPlayback (int32_t slot, const PlaybackSettings& settings);

    //==============================================================================
    // Visits of the occupied slots in slot order, done without the table's lock.

    void writePeerNameAttributes (const std::function<void (const Slot&)>& writeSlot) const;
    /** Appends "peer-<n>" inside projectFolder for each occupied slot n. */
    void appendSlotFolders (std::vector<juce::File>& folders, const juce::File& projectFolder) const;
    /** Replaces entry n - 1 with every (key, content hash) of peer n in slot n's store. */
    void collectChunkKeys (std::array<std::map<Chunk::Key, uint64_t>, slotCount>& keysBySlot) const;
    void pruneOrphanFileStreams (const std::array<std::set<uint16_t>, slotCount>& liveStreams,
                                 std::array<std::map<uint16_t, int64_t>, slotCount>& firstSeen,
                                 int64_t nowMs);

    //==============================================================================
    /** Audio thread, once at the start of every block: the mixers to render. The
        snapshot stays valid until the next call. Never locks, allocates or frees. */
    const Snapshot& readForAudio() noexcept;

private:
    using Released = std::vector<std::shared_ptr<Slot>>;

    static bool isSlotNumber (int32_t slot) noexcept { return slot >= 1 && slot <= slotCount; }
    std::shared_ptr<Slot> getLocked (int32_t slot) const;
    std::vector<std::shared_ptr<Slot>> occupiedSlots() const;
    int32_t claimLocked (int32_t slot, Released& released);
    void refreshSoloLocked();
    [[nodiscard]] Released publishSnapshotLocked();

    const TransportSnapshot& transport;

    mutable std::mutex mutex;
    std::array<std::shared_ptr<Slot>, slotCount> slots;
    int32_t occupied = 0;
    std::atomic<bool>* anyPeerSoloFlag = nullptr;
    const std::atomic<bool>* ownSoloFlag = nullptr;
    bool frozen = false;
    std::array<double, slotCount> laneOffsets {};
    std::vector<std::pair<std::unique_ptr<const Snapshot>, uint64_t>> retiredSnapshots;
    std::vector<std::pair<std::shared_ptr<Slot>, uint64_t>> retiredSlots;
    uint64_t lastPublishedEpoch = 0;

    std::atomic<const Snapshot*> published;
    std::atomic<uint64_t> publishEpoch { 0 };
    std::atomic<uint64_t> readerEpoch { 0 };
};
} // namespace gantrook::rewrite::engine
