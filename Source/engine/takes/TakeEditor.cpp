/*
 * Keeps the user's clip offsets and hidden ranges and carries out take operations on the chunk
 * stores. The edits live in two containers under editsMutex; a method that changes them does so in
 * a locked block, leaves it, then calls publishClipEdits(), which builds one immutable snapshot
 * and hands it to the mixers. Take operations leave that state alone: they turn a slot number into
 * a store with storeFor() and work on it directly. Pins on the own store are also announced to
 * peers while the sync gate is open.
 */
#include "TakeEditor.h"

#include <engine/chunks/ChunkPayload.h>
#include <engine/chunks/WireProtocol.h>

#include <algorithm>
#include <cmath>

namespace gantrook::rewrite::engine
{
namespace
{
    // Takes int64_t so that both a signed slot number and a key's unsigned peer convert without
    // wrapping.
    bool isPeerSlot (int64_t slot) noexcept { return slot >= 1 && slot <= PeerSlots::slotCount; }

    bool inLane (const Chunk::Key& key, uint32_t peer, uint16_t stream, uint8_t kind) noexcept
    {
        return key.peer == peer && key.stream == stream && key.kind == kind;
    }

    bool hasSound (const Chunk& chunk) noexcept { return ! chunk.silent && chunk.data.getSize() > 0; }

    // The -1 for a missing attribute falls below the lower bound of 0 that readEditKeyAttributes()
    // sets for its fields, so a key with a gap is refused. A present attribute without a number
    // reads as 0.
    int64_t attributeOrMissing (const juce::XmlElement& element, const char* name)
    {
        return element.hasAttribute (name) ? element.getStringAttribute (name).getLargeIntValue() : -1;
    }
} // namespace

TakeEditor::TakeEditor (ChunkStore& ownStoreIn, PlaybackMixer& selfMonitorMixerIn, PeerSlots& peerSlotsIn,
                        const SyncGate& syncGateIn, SendToPeers sendToPeersIn)
    : ownStore (ownStoreIn),
      selfMonitorMixer (selfMonitorMixerIn),
      peerSlots (peerSlotsIn),
      syncGate (syncGateIn),
      sendToPeers (std::move (sendToPeersIn))
{
}

//==============================================================================
void TakeEditor::publishClipEdits()
{
    // Locks editsMutex itself, and std::mutex is not recursive, so a caller must have left its own
    // locked block before coming here.
    std::shared_ptr<const ClipEdits> snapshot;
    {
        const std::lock_guard<std::mutex> lock (editsMutex);
        snapshot = ClipEdits::make (clipOffsets, hiddenRanges);
        currentEdits = snapshot;
    }

    // Handed out without the edits lock: each mixer swaps it under its own.
    selfMonitorMixer.setClipEdits (snapshot);
    for (int32_t n = 1; n <= PeerSlots::slotCount; ++n)
        for (const auto& mixer : peerSlots.mixersOf (n))
            mixer->setClipEdits (snapshot);

    // Raised last: a reader that sees the new number gets this snapshot, or a later one, from
    // clipEditsSnapshot().
    generation.fetch_add (1);
}

std::shared_ptr<const ClipEdits> TakeEditor::clipEditsSnapshot() const
{
    const std::lock_guard<std::mutex> lock (editsMutex);
    return currentEdits;
}

void TakeEditor::setClipOffset (const std::vector<Chunk::Key>& keys, double beats)
{
    // A beat count that is not finite becomes 0 and so removes the offset. Clamping comes before
    // the conversion to ticks, which keeps the cast to int32_t in range.
    const auto clamped = std::isfinite (beats) ? std::clamp (beats, -maxOffsetBeats, maxOffsetBeats) : 0.0;
    const auto ticks = (int32_t) std::llround (clamped * ticksPerBeat);

    {
        const std::lock_guard<std::mutex> lock (editsMutex);
        // The limit is applied per key, so clips moved left together can end up closer to each
        // other. With ticks at -960, a clip starting at 480 moves by -480 while one starting at
        // 1920 moves the full -960. A clip already at tick 0 ends with offset 0 and loses its
        // entry.
        for (const auto& key : keys)
        {
            // A clip never moves before tick 0.
            const auto offset = std::max (ticks, -key.tickStart);
            if (offset != 0)
                clipOffsets[key] = offset;
            else
                clipOffsets.erase (key);
        }
    }

    publishClipEdits();
}

bool TakeEditor::hideRanges (int32_t slot, const std::vector<Chunk::Key>& keys)
{
    if (! isPeerSlot (slot))
        return false;

    const auto store = storeFor (slot);
    if (store == nullptr)
        return false;

    bool added = false;
    {
        const std::lock_guard<std::mutex> lock (editsMutex);
        // insert() stands before the || on purpose: the other way round, the first added key would
        // short-circuit the insertion of those after it. Keys of another peer, keys without a take
        // and keys already hidden add nothing, and if none is added nothing is published.
        for (const auto& key : keys)
            if (key.peer == (uint32_t) slot && store->takeCount (key) > 0)
                added = hiddenRanges.insert (key).second || added;
    }

    if (added)
        publishClipEdits();
    return added;
}

int32_t TakeEditor::unhideLane (uint32_t peer, uint16_t stream, uint8_t kind)
{
    // Lanes of file parts are left out here and in countHiddenInLane(), so the number counted and
    // the number removed agree.
    if (kind == (uint8_t) ChunkKind::filePart)
        return 0;

    int32_t removed = 0;
    {
        const std::lock_guard<std::mutex> lock (editsMutex);
        for (auto it = hiddenRanges.begin(); it != hiddenRanges.end();)
        {
            if (inLane (*it, peer, stream, kind))
            {
                it = hiddenRanges.erase (it);
                ++removed;
            }
            else
            {
                ++it;
            }
        }
    }

    if (removed > 0)
        publishClipEdits();
    return removed;
}

int32_t TakeEditor::countHiddenInLane (uint32_t peer, uint16_t stream, uint8_t kind) const
{
    if (kind == (uint8_t) ChunkKind::filePart)
        return 0;

    const std::lock_guard<std::mutex> lock (editsMutex);
    return (int32_t) std::count_if (hiddenRanges.begin(), hiddenRanges.end(),
                                    [&] (const Chunk::Key& key) { return inLane (key, peer, stream, kind); });
}

void TakeEditor::filterHiddenRanges (std::vector<Chunk>& chunks) const
{
    // Matches whole keys, tick range included: a chunk that merely overlaps a hidden range stays.
    const std::lock_guard<std::mutex> lock (editsMutex);
    if (hiddenRanges.empty())
        return;

    chunks.erase (std::remove_if (chunks.begin(), chunks.end(),
                                  [this] (const Chunk& c) { return hiddenRanges.count (c.key) != 0; }),
                  chunks.end());
}

//==============================================================================
void writeEditKeyAttributes (juce::XmlElement& element, const Chunk::Key& key)
{
    element.setAttribute ("peer", (int) key.peer);
    element.setAttribute ("stream", (int) key.stream);
    element.setAttribute ("type", (int) key.kind);
    element.setAttribute ("t0", (int) key.tickStart);
    element.setAttribute ("t1", (int) key.tickEnd);
}

std::optional<Chunk::Key> readEditKeyAttributes (const juce::XmlElement& element)
{
    // The fields are read as 64-bit numbers and checked before they are narrowed; a stream of
    // 65537 would otherwise wrap to 1 and name another lane. Peer 0 passes, since own clips can
    // have offsets; loadState() is stricter for hidden ranges.
    const auto peer = attributeOrMissing (element, "peer");
    const auto stream = attributeOrMissing (element, "stream");
    const auto type = attributeOrMissing (element, "type");
    const auto t0 = attributeOrMissing (element, "t0");
    const auto t1 = attributeOrMissing (element, "t1");

    const bool valid = peer >= 0 && peer <= PeerSlots::slotCount && stream >= 0 && stream <= 65535
                    && type >= 0 && type <= maxChunkKind && t0 >= 0 && t0 < t1 && t1 <= TakeEditor::maxKeyTick;
    if (! valid)
        return std::nullopt;

    return Chunk::Key ((uint32_t) peer, (uint16_t) stream, (uint8_t) type, (int32_t) t0, (int32_t) t1);
}

void TakeEditor::saveState (juce::XmlElement& state) const
{
    const std::lock_guard<std::mutex> lock (editsMutex);

    // Both containers are ordered by key, so the same edits are written in the same order each
    // time.
    for (const auto& [key, ticks] : clipOffsets)
    {
        auto* child = state.createNewChildElement ("clipOffset");
        writeEditKeyAttributes (*child, key);
        child->setAttribute ("ticks", (int) ticks);
    }

    for (const auto& key : hiddenRanges)
        writeEditKeyAttributes (*state.createNewChildElement ("hiddenRange"), key);
}

void TakeEditor::clearEdits()
{
    {
        const std::lock_guard<std::mutex> lock (editsMutex);
        clipOffsets.clear();
        hiddenRanges.clear();
    }

    publishClipEdits();
}

void TakeEditor::loadState (const juce::XmlElement& state)
{
    {
        const std::lock_guard<std::mutex> lock (editsMutex);
        // Cleared before reading, so a state without edit children empties the edits, and the
        // publication below tells the mixers so.
        clipOffsets.clear();
        hiddenRanges.clear();

        for (const auto* child : state.getChildIterator())
        {
            if (child->getTagName().equalsIgnoreCase ("clipOffset"))
            {
                const auto ticks = std::clamp<int64_t> (child->getStringAttribute ("ticks").getLargeIntValue(),
                                                        -maxOffsetTicks, maxOffsetTicks);
                const auto key = readEditKeyAttributes (*child);
                // Unlike setClipOffset(), which shortens a move that would pass tick 0, this drops
                // the entry: -960 on a clip starting at 480 is ignored. Missing ticks read as 0
                // and are dropped too. If a key occurs twice, the last valid entry wins.
                if (key && ticks != 0 && ticks + key->tickStart >= 0)
                    clipOffsets[*key] = (int32_t) ticks;
            }
            else if (child->getTagName().equalsIgnoreCase ("hiddenRange"))
            {
                const auto key = readEditKeyAttributes (*child);
                if (key && isPeerSlot (key->peer))
                    hiddenRanges.insert (*key);
            }
        }
    }

    publishClipEdits();
}

//==============================================================================
std::shared_ptr<ChunkStore> TakeEditor::storeFor (int32_t slot) const
{
    // Aliasing an empty shared_ptr gives a pointer that is not null but has no owner: it never
    // deletes the store, and does not keep it alive either.
    if (slot == 0)
        return std::shared_ptr<ChunkStore> (std::shared_ptr<ChunkStore>(), &ownStore); // not owned
    return isPeerSlot (slot) ? peerSlots.storeFor (slot) : nullptr;
}

std::optional<Chunk> TakeEditor::currentChunk (ChunkStore& store, const Chunk::Key& key)
{
    Chunk chunk;
    if (! store.get (key, chunk))
        return std::nullopt;
    return chunk;
}

void TakeEditor::announcePin (const Chunk::Key& key, bool pinned)
{
    // A pin changed while the gate is shut still holds in the own store; it is just not announced,
    // and nothing here repeats it later.
    if (sendToPeers == nullptr || ! isSendGateOpen (syncGate))
        return;

    auto announced = key;
    announced.peer = 0;
    sendToPeers (WireProtocol::encodePin (announced, pinned));
}

bool TakeEditor::setPinned (int32_t slot, const Chunk::Key& key, bool pinned)
{
    // The store decides first: a change it refuses is neither reported as done nor announced.
    const auto store = storeFor (slot);
    if (store == nullptr || ! store->setPinned (key, pinned))
        return false;

    // A peer's chunk stays pinned here only; own pins tell the peers to keep the take too.
    if (slot == 0)
        announcePin (key, pinned);
    return true;
}

bool TakeEditor::setPinnedMany (int32_t slot, const std::vector<Chunk::Key>& keys, bool pinned)
{
    bool any = false;
    // The call comes first in the ||, so later keys are still pinned after one has succeeded. The
    // result tells whether at least one changed.
    for (const auto& key : keys)
        any = setPinned (slot, key, pinned) || any;
    return any;
}

bool TakeEditor::restorePreviousTake (int32_t slot, const Chunk::Key& key)
{
    const auto store = storeFor (slot);
    return store != nullptr && store->restorePreviousTake (key);
}

bool TakeEditor::restorePreviousTakes (int32_t slot, const std::vector<Chunk::Key>& keys)
{
    const auto store = storeFor (slot);
    if (store == nullptr)
        return false;

    bool any = false;
    // A key with a single take has nothing to go back to and is passed over.
    for (const auto& key : keys)
        if (store->takeCount (key) > 1)
            any = store->restorePreviousTake (key) || any;
    return any;
}

namespace
{
    /** Own keys of the lane whose current take is a silence marker over an older take. */
    std::vector<Chunk::Key> restorableSilences (const ChunkStore& store, uint16_t stream, uint8_t kind)
    {
        // Shared by restoring and counting, so countRestorableSilences() reports the keys that
        // restoreSilencedTakes() would try.
        if (kind == (uint8_t) ChunkKind::filePart)
            return {};
        return store.silencedOverOlderTakes (0, stream, kind);
    }
} // namespace

int32_t TakeEditor::restoreSilencedTakes (uint16_t stream, uint8_t kind)
{
    int32_t restored = 0;
    // The keys are collected in a vector before the first restore, so changing the store does not
    // disturb the loop.
    for (const auto& key : restorableSilences (ownStore, stream, kind))
        restored += ownStore.restorePreviousTake (key) ? 1 : 0;
    return restored;
}

int32_t TakeEditor::countRestorableSilences (uint16_t stream, uint8_t kind) const
{
    return (int32_t) restorableSilences (ownStore, stream, kind).size();
}

bool TakeEditor::deleteRange (const std::vector<Chunk::Key>& keys)
{
    bool silenced = false;

    for (const auto& key : keys)
    {
        const auto chunk = currentChunk (ownStore, key);
        // A chunk that is already silent is skipped, so repeated deletes do not stack one silence
        // on another and the sound stays the take right below.
        if (! chunk || chunk->silent || ownStore.isPinned (key))
            continue;

        // The content becomes the older take, so restoring the previous take undoes the delete.
        const auto result = ownStore.put (Chunk::makeSilent (key));
        // Only a put that replaced or inserted counts; with any other result for all keys the
        // method returns false.
        silenced = silenced || result == ChunkStore::PutResult::replaced || result == ChunkStore::PutResult::inserted;
    }
    return silenced;
}

TakeSelectionState TakeEditor::selectionState (int32_t slot, const std::vector<Chunk::Key>& keys) const
{
    TakeSelectionState state;
    const auto store = storeFor (slot);
    if (store == nullptr || keys.empty())
        return state;

    bool anyData = false;
    // Keys without a current chunk add nothing to the state. Each flag is an "at least one" over
    // the rest, so a mixed selection can have several set.
    for (const auto& key : keys)
    {
        const auto chunk = currentChunk (*store, key);
        if (! chunk)
            continue;

        state.anyCached = true;
        const bool data = hasSound (*chunk);
        anyData = anyData || data;
        state.hasAudio = state.hasAudio || (data && ChunkPayload::kindHasAudio (key.kind));
        state.anyPinned = state.anyPinned || store->isPinned (key);
        state.anyOlderTake = state.anyOlderTake || store->takeCount (key) > 1;
    }

    // Own pinned takes are protected from deletion; a peer's are hidden, which pins do not stop.
    state.canDelete = state.anyCached && anyData && (slot != 0 || ! state.anyPinned);
    return state;
}

void TakeEditor::listPinned (int32_t slot, std::vector<Chunk::Key>& out) const
{
    // Cleared before the lookup, so a slot without a store leaves an empty list, not the caller's
    // old one.
    out.clear();
    if (const auto store = storeFor (slot))
        store->listPinned ((uint32_t) slot, out);
}

//==============================================================================
ChunkDescription TakeEditor::describeChunkAt (int32_t slot, const Chunk::Key& key) const
{
    const auto store = storeFor (slot);
    if (store == nullptr || key.kind == (uint8_t) ChunkKind::filePart)
        return {};

    const auto chunk = currentChunk (*store, key);
    return chunk ? describeChunk (*store, slot, *chunk) : ChunkDescription {};
}

ChunkDescription TakeEditor::describeLaneAt (int32_t slot, float beatA, float beatB) const
{
    const auto store = storeFor (slot);
    if (store == nullptr)
        return {};

    // The two beats may come in either order, as from a drag to the left.
    const auto lo = (double) std::min (beatA, beatB);
    const auto hi = (double) std::max (beatA, beatB);

    std::vector<ChunkStore::KeyAndHash> keys;
    store->listKeys ((uint32_t) slot, keys);

    std::optional<Chunk::Key> chosen;
    double best = 0.0;
    for (const auto& [key, hash] : keys)
    {
        if (key.kind == (uint8_t) ChunkKind::filePart)
            continue;

        // Works on the stored ticks, without clip offsets. For beats 2 to 6, chunks at 0 to 4 and
        // 4 to 8 both overlap by 2, and the strict comparison keeps the one listed first. A chunk
        // that only touches the range has overlap 0 and is not chosen.
        const auto overlap = std::min (key.tickEnd / (double) ticksPerBeat, hi) - std::max (key.tickStart / (double) ticksPerBeat, lo);
        if (overlap > best)
        {
            best = overlap;
            chosen = key;
        }
    }

    if (! chosen)
        return {};

    // The chunk is read only after the choice, so it can be gone by now; the description is then
    // empty.
    const auto chunk = currentChunk (*store, *chosen);
    return chunk ? describeChunk (*store, slot, *chunk) : ChunkDescription {};
}

//==============================================================================
void TakeEditor::startAudition (int32_t slot, const std::vector<Chunk::Key>& keys, AuditionPlayer::ResultCallback onResult)
{
    // A slot without a store is passed on as a null pointer; this method reports nothing itself
    // and leaves the result to the player.
    player.request (slot, storeFor (slot), keys, std::move (onResult));
}
} // namespace gantrook::rewrite::engine
