#pragma once

#include "AuditionPlayer.h"
#include "ChunkDescription.h"
#include <engine/chunks/ChunkStore.h>
#include <engine/playback/ClipEdits.h>
#include <engine/playback/PeerSlots.h>
#include <engine/playback/PlaybackMixer.h>
#include <engine/state/SyncGate.h>

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace gantrook::rewrite::engine
{
/** Which clip-toolbar buttons a selection enables. */
struct TakeSelectionState
{
    bool anyCached = false;
    bool anyOlderTake = false;
    bool anyPinned = false;
    bool canDelete = false;
    bool hasAudio = false;
};

/** What the user does to clips in the playlist: the non-destructive lane edits (clips played
    shifted in time, peers' clips left out), published to every playback mixer as one immutable
    ClipEdits, and the take operations of the clip toolbar on the chunk stores (pin, delete,
    restore), the inspector's chunk descriptions and the take audition.

    Slot 0 is the instance's own store, 1..5 a peer slot's. Any thread but the audio thread,
    which only mixes the audition. Everything handed in must outlive the editor. */
class TakeEditor
{
public:
    using SendToPeers = std::function<void (const juce::MemoryBlock& record)>;

    static constexpr double maxOffsetBeats = 1024.0;
    static constexpr int32_t maxOffsetTicks = 983040;
    static constexpr int32_t maxKeyTick = 0x3FFFFFFF;

    /** sendToPeers hands a record to every connected peer; own pins are announced through it
        while the sync gate is open. */
    TakeEditor (ChunkStore& ownStore, PlaybackMixer& selfMonitorMixer, PeerSlots& peerSlots,
                const SyncGate& syncGate, SendToPeers sendToPeers);

    //==============================================================================
    // Lane edits.

    void publishClipEdits();
    /** Forgets every lane edit, then publishes. */
    void clearEdits();
    std::shared_ptr<const ClipEdits> clipEditsSnapshot() const;
    /** Raised by every publication; readers add it to a store's generation to notice edits. */
    uint64_t editsGeneration() const noexcept { return generation.load(); }

    /** Moves the clips by the beats (clamped to ±1024), never before tick 0; 0 removes the offset. */
    void setClipOffset (const std::vector<Chunk::Key>& keys, double beats);
    /** Hides those of the keys that the peer slot's store holds; true when any was added. */
    bool hideRanges (int32_t slot, const std::vector<Chunk::Key>& keys);
    int32_t unhideLane (uint32_t peer, uint16_t stream, uint8_t kind);
    int32_t countHiddenInLane (uint32_t peer, uint16_t stream, uint8_t kind) const;
    /** Removes hidden chunks in place, keeping the order of the rest. */
    void filterHiddenRanges (std::vector<Chunk>& chunks) const;

    /** Appends "clipOffset" and "hiddenRange" children to the state element. */
    void saveState (juce::XmlElement& state) const;
    /** Replaces the edits with the valid children of the state element, then publishes. */
    void loadState (const juce::XmlElement& state);

    //==============================================================================
    // Take operations.

    /** The slot's store; none for an empty slot or a number outside 0..5. */
    std::shared_ptr<ChunkStore> storeFor (int32_t slot) const;

    bool setPinned (int32_t slot, const Chunk::Key& key, bool pinned);
    bool setPinnedMany (int32_t slot, const std::vector<Chunk::Key>& keys, bool pinned);
    bool restorePreviousTake (int32_t slot, const Chunk::Key& key);
    bool restorePreviousTakes (int32_t slot, const std::vector<Chunk::Key>& keys);
    /** Own store only: brings back the takes that a delete silenced; their number. */
    int32_t restoreSilencedTakes (uint16_t stream, uint8_t kind);
    int32_t countRestorableSilences (uint16_t stream, uint8_t kind) const;
    /** Own store only: puts a silence take over every unpinned chunk with sound. */
    bool deleteRange (const std::vector<Chunk::Key>& keys);
    TakeSelectionState selectionState (int32_t slot, const std::vector<Chunk::Key>& keys) const;
    void listPinned (int32_t slot, std::vector<Chunk::Key>& out) const;

    //==============================================================================
    // The inspector.

    ChunkDescription describeChunkAt (int32_t slot, const Chunk::Key& key) const;
    /** The first chunk of the slot's lanes that overlaps the beat range most (by more than 0). */
    ChunkDescription describeLaneAt (int32_t slot, float beatA, float beatB) const;

    //==============================================================================
    AuditionPlayer& audition() noexcept { return player; }

    /** Starts a preview of the slot's keys on the audition worker; onResult gets the result
        code on the message thread. */
    void startAudition (int32_t slot, const std::vector<Chunk::Key>& keys, AuditionPlayer::ResultCallback onResult);

private:
    using Offsets = std::map<Chunk::Key, int32_t>;
    using Hidden = std::set<Chunk::Key>;

    /** The key's current chunk, read through the back end when not in memory. */
    static std::optional<Chunk> currentChunk (ChunkStore& store, const Chunk::Key& key);
    void announcePin (const Chunk::Key& key, bool pinned);

    ChunkStore& ownStore;
    PlaybackMixer& selfMonitorMixer;
    PeerSlots& peerSlots;
    const SyncGate& syncGate;
    const SendToPeers sendToPeers;

    mutable std::mutex editsMutex; // guards the three below
    Offsets clipOffsets;
    Hidden hiddenRanges;
    std::shared_ptr<const ClipEdits> currentEdits;
    std::atomic<uint64_t> generation { 0 };

    AuditionPlayer player;
};

/** Reads "peer", "stream", "type", "t0" and "t1"; none unless they form a valid key. */
std::optional<Chunk::Key> readEditKeyAttributes (const juce::XmlElement& element);
void writeEditKeyAttributes (juce::XmlElement& element, const Chunk::Key& key);
} // namespace gantrook::rewrite::engine
