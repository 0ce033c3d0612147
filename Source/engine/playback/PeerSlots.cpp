/*
 * Keeps a table of numbered slots, each with a chunk store, a main mixer and further lanes, and
 * hands the audio thread a flat snapshot of their mixers. The mutex guards the table, and changes
 * to the set of mixers end in publishSnapshotLocked. The audio thread takes no lock; it reports
 * the epoch it has reached, and replaced snapshots and released slots are kept until that epoch
 * has passed them. Other callers get shared pointers that keep a whole slot alive while they use
 * part of it.
 */
#include "PeerSlots.h"

#include <algorithm>

namespace gantrook::rewrite::engine
{
namespace
{
    // Stands in until a slot is claimed, so the audio thread always has a snapshot to read. It is
    // static, so code that frees or retires snapshots must compare against its address first.
    const PeerSlots::Snapshot emptySnapshot;

    template <typename Entry>
    void eraseWhere (std::vector<Entry>& list, uint64_t passed)
    {
        // The second member of an entry is the epoch at which it was retired.
        list.erase (std::remove_if (list.begin(), list.end(), [passed] (const Entry& e) { return e.second <= passed; }),
                    list.end());
    }
} // namespace

PeerSlots::Slot::Slot (uint32_t number, const TransportSnapshot& transportIn)
    : slot (number), mainMixer (store, transportIn)
{
    store.setHoldingLimit (holdingLimit);
    store.setResidentBudget (residentAudioBudget);
}

PeerSlots::PeerSlots (const TransportSnapshot& transportIn)
    : transport (transportIn), published (&emptySnapshot)
{
}

PeerSlots::~PeerSlots()
{
    // Only the published snapshot is a bare pointer that needs deleting here; replaced ones sit in
    // retiredSnapshots.
    if (const auto* last = published.exchange (&emptySnapshot); last != &emptySnapshot)
        delete last;
}

//==============================================================================
int32_t PeerSlots::claimFree()
{
    Released released;
    std::lock_guard lock (mutex);

    // Takes the lowest free number. Slots count from 1 while the array counts from 0, which leaves
    // 0 free to mean that no slot was claimed.
    for (int32_t slot = 1; slot <= slotCount; ++slot)
        if (slots[(size_t) slot - 1] == nullptr)
            return claimLocked (slot, released);

    return 0;
}

int32_t PeerSlots::claim (int32_t slot)
{
    if (! isSlotNumber (slot))
        return 0;

    Released released;
    std::lock_guard lock (mutex);
    return claimLocked (slot, released);
}

// The caller holds the mutex and keeps released alive until after unlocking. Claiming an occupied
// slot changes nothing and returns its number, so repeated claims are harmless.
int32_t PeerSlots::claimLocked (int32_t slot, Released& released)
{
    auto& record = slots[(size_t) slot - 1];
    if (record != nullptr)
        return slot;

    record = std::make_shared<Slot> ((uint32_t) slot, transport);
    // The frozen state and offset are set before publishing, so the audio thread does not meet the
    // mixer without them.
    record->mainMixer.frozen = frozen;
    record->mainMixer.timelineOffsetBeats = laneOffsets[(size_t) slot - 1];
    ++occupied;
    released = publishSnapshotLocked();
    // A newcomer has to be silenced at once if some other slot is already soloed.
    refreshSoloLocked();
    return slot;
}

void PeerSlots::release (int32_t slot)
{
    if (! isSlotNumber (slot))
        return;

    // Declared before the lock: records freed here are destroyed after it is released,
    // since destroying one waits for its mixers' workers to stop.
    Released released;
    std::lock_guard lock (mutex);

    auto record = std::move (slots[(size_t) slot - 1]);
    if (record == nullptr)
        return;

    --occupied;
    // Publishing comes first so that lastPublishedEpoch is the epoch of the first snapshot without
    // this record. The record itself is therefore not in released yet; a later publish hands it
    // out once the audio thread has reached that epoch.
    released = publishSnapshotLocked();
    retiredSlots.emplace_back (std::move (record), lastPublishedEpoch);
    refreshSoloLocked();
}

//==============================================================================
std::shared_ptr<PeerSlots::Slot> PeerSlots::getLocked (int32_t slot) const
{
    return isSlotNumber (slot) ? slots[(size_t) slot - 1] : nullptr;
}

std::shared_ptr<PeerSlots::Slot> PeerSlots::get (int32_t slot) const
{
    std::lock_guard lock (mutex);
    return getLocked (slot);
}

// The returned pointer refers to the mixer but shares ownership of the whole slot record, so the
// mixer and the store it uses outlive a release that happens meanwhile.
std::shared_ptr<PlaybackMixer> PeerSlots::mixerFor (int32_t slot, uint16_t stream, uint8_t kind) const
{
    std::lock_guard lock (mutex);
    const auto record = getLocked (slot);
    if (record == nullptr)
        return nullptr;

    if (stream == 0 && kind == 0)
        return { record, &record->mainMixer };

    for (const auto& lane : record->lanes)
        if (lane.stream == stream && lane.kind == kind)
            return { record, lane.mixer.get() };

    return nullptr;
}

std::shared_ptr<ChunkStore> PeerSlots::storeFor (int32_t slot) const
{
    std::lock_guard lock (mutex);
    const auto record = getLocked (slot);
    return record != nullptr ? std::shared_ptr<ChunkStore> (record, &record->store) : nullptr;
}

// The reader looks the slot up on every call instead of holding its store. After a release it
// returns false, and after a new claim it reads the new store. It captures this, so it must not
// outlive the object.
std::function<bool (const Chunk::Key&, Chunk&)> PeerSlots::chunkReader (int32_t slot) const
{
    return [this, slot] (const Chunk::Key& key, Chunk& out) {
        const auto held = storeFor (slot);
        return held != nullptr && held->get (key, out);
    };
}

// Lists the main mixer first, then the lanes in the order they were surfaced.
std::vector<std::shared_ptr<PlaybackMixer>> PeerSlots::mixersOf (int32_t slot) const
{
    std::lock_guard lock (mutex);
    std::vector<std::shared_ptr<PlaybackMixer>> mixers;
    if (const auto record = getLocked (slot))
    {
        mixers.emplace_back (record, &record->mainMixer);
        for (const auto& lane : record->lanes)
            mixers.emplace_back (record, lane.mixer.get());
    }
    return mixers;
}

// visit runs with the mutex held, so the slot cannot be released by another thread meanwhile, but
// everyone else who needs the table waits. Keep it short.
bool PeerSlots::withStore (int32_t slot, const std::function<void (ChunkStore&)>& visit)
{
    std::lock_guard lock (mutex);
    const auto record = getLocked (slot);
    if (record == nullptr)
        return false;

    visit (record->store);
    return true;
}

int32_t PeerSlots::occupiedCount() const
{
    std::lock_guard lock (mutex);
    return occupied;
}

std::shared_ptr<PlaybackMixer> PeerSlots::surfaceLane (int32_t slot, uint16_t stream)
{
    Released released;
    std::lock_guard lock (mutex);
    const auto record = getLocked (slot);
    // Stream 0 belongs to the main mixer, which is also the 1 in the count against
    // maxMixersPerSlot.
    if (record == nullptr || stream == 0 || 1 + record->lanes.size() >= maxMixersPerSlot)
        return nullptr;

    // A stream that already has such a lane gives null, not the existing mixer; mixerFor finds
    // that one.
    for (const auto& lane : record->lanes)
        if (lane.stream == stream && lane.kind == 0)
            return nullptr;

    auto mixer = std::make_unique<PlaybackMixer> (record->store, transport);
    mixer->decodeCacheCap = PlaybackMixer::peerSlotDecodeCacheCap;
    mixer->frozen = frozen;
    mixer->timelineOffsetBeats = laneOffsets[(size_t) slot - 1];
    // Taken before the move below, after which mixer.get() would be null.
    std::shared_ptr<PlaybackMixer> added (record, mixer.get());

    record->lanes.push_back ({ stream, 0, std::move (mixer) });
    released = publishSnapshotLocked();
    refreshSoloLocked();
    return added;
}

//==============================================================================
void PeerSlots::bindOwnSoloFlags (std::atomic<bool>* anyPeerSolo, const std::atomic<bool>* ownSolo)
{
    // Either pointer may be null. Both are kept and used on each later refresh, so the flags must
    // stay alive as long as they are bound.
    std::lock_guard lock (mutex);
    anyPeerSoloFlag = anyPeerSolo;
    ownSoloFlag = ownSolo;
    refreshSoloLocked();
}

// Needed after a soloed or muted flag is changed from outside, since setting a flag does not
// recompute what is silenced.
void PeerSlots::refreshSolo()
{
    std::lock_guard lock (mutex);
    refreshSoloLocked();
}

void PeerSlots::refreshSoloLocked()
{
    const auto anyPeerSolo = std::any_of (slots.begin(), slots.end(),
                                          [] (const auto& s) { return s != nullptr && s->mainMixer.soloed.load(); });
    if (anyPeerSoloFlag != nullptr)
        anyPeerSoloFlag->store (anyPeerSolo);

    // The own solo silences peers too, but it is left out of anyPeerSoloFlag, which reports peers
    // alone.
    const auto anySolo = anyPeerSolo || (ownSoloFlag != nullptr && ownSoloFlag->load());

    for (const auto& record : slots)
    {
        if (record == nullptr)
            continue;

        auto& main = record->mainMixer;
        const auto mainSoloed = main.soloed.load();
        // If slot 1 is soloed and slot 2 is not, all of slot 2 is silenced. If slot 1 is muted as
        // well, its main mixer is silenced too, while its lanes are not.
        main.soloSilenced = anySolo && (! mainSoloed || main.muted.load());

        // Lanes follow their slot's main mixer, whatever their own flags say.
        for (auto& lane : record->lanes)
            lane.mixer->soloSilenced = anySolo && ! mainSoloed;
    }
}

//==============================================================================
double PeerSlots::laneOffset (int index) const
{
    std::lock_guard lock (mutex);
    return index >= 0 && index < slotCount ? laneOffsets[(size_t) index] : 0.0;
}

// index counts from 0, unlike slot numbers. The offset is remembered even for an empty slot, and
// claimLocked and surfaceLane give it to mixers made later.
void PeerSlots::setLaneOffset (int index, double beats)
{
    if (index < 0 || index >= slotCount)
        return;

    {
        // The inner scope releases the mutex before mixersOf locks it again.
        std::lock_guard lock (mutex);
        laneOffsets[(size_t) index] = beats;
    }

    for (const auto& mixer : mixersOf (index + 1))
        mixer->timelineOffsetBeats = beats;
}

void PeerSlots::clearMuteSolo (int32_t slot)
{
    for (const auto& mixer : mixersOf (slot))
    {
        mixer->muted = false;
        mixer->soloed = false;
        mixer->soloSilenced = false;
    }
    // Recomputes every slot, because this one may have held the last solo, or may need silencing
    // again if another slot is still soloed.
    refreshSolo();
}

void PeerSlots::setLanesFrozen (bool shouldFreeze)
{
    std::lock_guard lock (mutex);
    // Remembered so that mixers created later start in the same state.
    frozen = shouldFreeze;

    for (const auto& record : slots)
    {
        if (record == nullptr)
            continue;

        record->mainMixer.frozen = shouldFreeze;
        for (auto& lane : record->lanes)
            lane.mixer->frozen = shouldFreeze;
    }
}

bool PeerSlots::lanesFrozen() const
{
    std::lock_guard lock (mutex);
    return frozen;
}

void PeerSlots::prepareForPlayback (int32_t slot, const PlaybackSettings& settings)
{
    if (const auto store = storeFor (slot))
    {
        // Each slot gets an equal share of the cache budget but no less than minimumStoreBudget,
        // so with a small budget the shares can add up to more than the whole. The limit is set
        // before eviction is switched on.
        store->setByteBudget (std::max (minimumStoreBudget, settings.cacheBudgetBytes / slotCount));
        store->enableEviction();
    }

    for (const auto& mixer : mixersOf (slot))
    {
        mixer->decodeCacheCap = PlaybackMixer::peerSlotDecodeCacheCap;
        mixer->setCrossfadeMs (settings.crossfadeMs);
        // Null clip edits leave the mixer's present ones in place.
        if (settings.clipEdits != nullptr)
            mixer->setClipEdits (settings.clipEdits);
    }
}

//==============================================================================
std::vector<std::shared_ptr<PeerSlots::Slot>> PeerSlots::occupiedSlots() const
{
    // Copies the pointers so that callers can work through the records without the mutex; a slot
    // released meanwhile stays alive until the copy goes.
    std::lock_guard lock (mutex);
    std::vector<std::shared_ptr<Slot>> occupiedRecords;
    for (const auto& record : slots)
        if (record != nullptr)
            occupiedRecords.push_back (record);
    return occupiedRecords;
}

void PeerSlots::writePeerNameAttributes (const std::function<void (const Slot&)>& writeSlot) const
{
    for (const auto& record : occupiedSlots())
        writeSlot (*record);
}

void PeerSlots::appendSlotFolders (std::vector<juce::File>& folders, const juce::File& projectFolder) const
{
    for (const auto& record : occupiedSlots())
        folders.push_back (projectFolder.getChildFile ("peer-" + juce::String (record->slot)));
}

void PeerSlots::collectChunkKeys (std::array<std::map<Chunk::Key, uint64_t>, slotCount>& keysBySlot) const
{
    for (const auto& record : occupiedSlots())
    {
        std::vector<ChunkStore::KeyAndHash> listed;
        record->store.listKeys (record->slot, listed);
        // Replaces the entry of an occupied slot; entries of empty slots keep what the caller put
        // there.
        keysBySlot[record->slot - 1] = std::map<Chunk::Key, uint64_t> (listed.begin(), listed.end());
    }
}

void PeerSlots::pruneOrphanFileStreams (const std::array<std::set<uint16_t>, slotCount>& liveStreams,
                                        std::array<std::map<uint16_t, int64_t>, slotCount>& firstSeen,
                                        int64_t nowMs)
{
    for (const auto& record : occupiedSlots())
        record->store.pruneOrphanFileStreams (liveStreams[record->slot - 1], firstSeen[record->slot - 1], nowMs);
}

//==============================================================================
const PeerSlots::Snapshot& PeerSlots::readForAudio() noexcept
{
    // Stored before the load: whatever was retired up to this epoch is out of reach now.
    readerEpoch.store (publishEpoch.load());
    // The reference holds until the audio thread's next call, since only that call can raise
    // readerEpoch far enough to free this snapshot.
    return *published.load();
}

// The caller holds the mutex, and must let the returned records go only after unlocking.
PeerSlots::Released PeerSlots::publishSnapshotLocked()
{
    // Read once for all the sweeps below. With a newer value in the last one, a record could be
    // erased without having been moved to released, and so be destroyed under the lock.
    const auto passed = readerEpoch.load();
    eraseWhere (retiredSnapshots, passed);

    Released released;
    for (auto& [record, epoch] : retiredSlots)
        if (epoch <= passed)
            released.push_back (std::move (record));
    eraseWhere (retiredSlots, passed);

    auto next = std::make_unique<Snapshot>();
    for (const auto& record : slots)
    {
        if (record == nullptr)
            continue;

        next->mixers[(size_t) next->count++] = &record->mainMixer;
        for (const auto& lane : record->lanes)
            next->mixers[(size_t) next->count++] = lane.mixer.get();
    }

    const auto epoch = publishEpoch.load() + 1;
    // The snapshot is swapped before the epoch is raised. Going from epoch 6 to 7, the old
    // snapshot is retired at 7, and an audio thread that reports 7 is sure to load the new one. In
    // the other order it could report 7 and still be reading the old one.
    const auto* previous = published.exchange (next.release());
    publishEpoch.store (epoch);
    if (previous != &emptySnapshot)
        retiredSnapshots.emplace_back (previous, epoch);

    lastPublishedEpoch = epoch;
    return released;
}
} // namespace gantrook::rewrite::engine
