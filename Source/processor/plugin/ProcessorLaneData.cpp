// What the editor shows of the Hub's streams and of the peer lanes: listings, coverage, link
// statistics, lane mixers, the contribution switches and the waveform feeders of extra lanes.
// None of it sends anything.
#include "ProcessorHubPort.h"

#include <engine/MusicalTime.h>
#include <engine/connectivity/ConnectivityService.h>
#include <engine/hub/HubStreamTally.h>
#include <processor/LaneId.h>

#include <algorithm>
#include <cmath>

namespace gantrook::rewrite
{
using Registry = engine::SharedSessionRegistry;

namespace
{
bool isPeerSlot (int slot) noexcept
{
    return slot >= 1 && slot <= engine::PeerSlots::slotCount;
}

// Adds to the list without clearing it. The Hub's listing and the coverage of a lane both come
// through here, so neither counts the parts of attached files as music.
void appendMusicalKeys (const engine::ChunkStore& store, uint32_t peer, std::vector<Registry::HubKey>& out)
{
    std::vector<engine::ChunkStore::KeyAndHash> keys;
    store.listKeys (peer, keys);
    for (const auto& [key, hash] : keys)
        if (key.kind != (uint8_t) engine::ChunkKind::filePart)
            out.push_back ({ key.stream, key.kind, key.tickStart, key.tickEnd });
}

// Names cross the Hub's interface as UTF-8 bytes. JUCE's plain constructor from a char pointer
// expects ASCII, so accented letters need this conversion.
juce::String fromUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}
} // namespace

//==============================================================================
// What the Hub answers.

bool PluginProcessor::HubPort::listStoreKeys (int slot, std::vector<Registry::HubKey>& out) const
{
    // The Hub's own store is there even when it has no chunks, so slot 0 answers true with an
    // empty list.
    if (slot == 0)
    {
        appendMusicalKeys (processor.ownStore, 0, out);
        return true;
    }

    // The range is checked first, so a slot number from another instance does not reach the peer
    // slots unless it is valid.
    return isPeerSlot (slot)
        && processor.peerSlots.withStore (slot, [&] (engine::ChunkStore& store) { appendMusicalKeys (store, (uint32_t) slot, out); });
}

std::string PluginProcessor::HubPort::slotName (int slot) const
{
    return isPeerSlot (slot) ? processor.connectivity->peerName (slot).toStdString() : std::string();
}

std::string PluginProcessor::HubPort::streamLabel (int slot, uint16_t streamId, uint8_t streamType) const
{
    return processor.streamLabels.label (slot, streamId, streamType).toStdString();
}

uint64_t PluginProcessor::HubPort::streamListingGeneration() const
{
    // Every change of a store's keys or of a label moves one of these; a slot claimed or released
    // changes its store.
    uint64_t generation = processor.streamLabels.generation() * 0x9E3779B97F4A7C15ULL + processor.ownStore.generation();
    // Multiplying before each addition makes the position count: the same step forward in slot 1
    // and in slot 2 gives different results. The 1 added to a store's generation tells a new store
    // at generation 0 from a slot without a store. Unsigned overflow wraps and does no harm.
    for (int slot = 1; slot <= engine::PeerSlots::slotCount; ++slot)
    {
        const auto store = processor.peerSlots.storeFor (slot);
        generation = generation * 1099511628211ULL + (store != nullptr ? store->generation() + 1 : 0);
    }
    // hubStreamsWithCoverage takes 0 to mean that its kept rows may not be reused, so a sum that
    // happens to be 0 is given out as 1.
    return generation == 0 ? 1 : generation;
}

bool PluginProcessor::HubPort::listPeerLinks (std::vector<Registry::HubPeerLink>& out) const
{
    for (const auto& [slot, facts] : processor.ownPeerLinks())
        out.push_back ({ slot, facts.live, facts.appVersion.toStdString(), facts.recordUnderstood, facts.unreadableRecords });
    return true;
}

// Gives an entry for each slot, connected or not; a reader has to look at the live flag. The Hub
// uses it both for its own editor and to answer the other instances through listPeerLinks.
std::vector<std::pair<int, PluginProcessor::PeerLinkFacts>> PluginProcessor::ownPeerLinks() const
{
    std::vector<std::pair<int, PeerLinkFacts>> links;
    for (int slot = 1; slot <= engine::PeerSlots::slotCount; ++slot)
    {
        PeerLinkFacts facts;
        facts.live = transport.slotEntry (slot)->isLive();
        facts.appVersion = connectivity->peerAppVersion (slot);
        facts.recordUnderstood = connectivity->hasUnderstoodRecord (slot);
        facts.unreadableRecords = connectivity->unreadableRecords (slot);
        links.emplace_back (slot, facts);
    }
    return links;
}

PluginProcessor::PeerLinkFactsBySlot PluginProcessor::sessionOwnerPeerLinks()
{
    PeerLinkFactsBySlot bySlot;
    // Slots count from 1 and the array from 0, so slot 1 goes to index 0. The check keeps a slot
    // number reported by another instance from writing outside the array.
    const auto take = [&bySlot] (int slot, PeerLinkFacts facts) {
        if (isPeerSlot (slot))
            bySlot[(size_t) slot - 1] = std::move (facts);
    };

    if (instanceRole.load() == role::hub)
    {
        for (auto& [slot, facts] : ownPeerLinks())
            take (slot, std::move (facts));
        return bySlot;
    }

    // The visit copies plain records and the conversion waits until it is over, because the
    // registry's mutex is held during a visit. If no Hub is visited, the facts keep their
    // defaults.
    std::vector<Registry::HubPeerLink> links;
    visitHub ([&] (Registry::HubEndpoint& hub, uint64_t) { hub.listPeerLinks (links); });
    for (const auto& link : links)
        take (link.slot, { link.live, fromUtf8 (link.appVersion), link.recordUnderstood, link.unreadableRecords });
    return bySlot;
}

//==============================================================================
std::vector<PluginProcessor::HubStreamRow> PluginProcessor::hubStreamsWithCoverage()
{
    // Held for the whole call, since the kept listing is compared, copied and replaced in several
    // steps. It is taken before the registry's mutex, which visitHub holds around its callback;
    // code that needs both has to keep this order or risk a deadlock.
    const std::lock_guard<std::mutex> lock (hubListingMutex);
    engine::HubStreamTally tally;
    std::vector<HubStreamRow> rows;
    bool unchanged = false;

    // The kept rows are reused when both the Hub and its generation are the same. The entry is
    // needed because another Hub's generation could happen to have the same value.
    visitHub ([&] (Registry::HubEndpoint& hub, uint64_t entry) {
        const auto generation = hub.streamListingGeneration();
        if (generation != 0 && hubListing.entry == entry && hubListing.generation == generation)
        {
            // Nothing the listing counts changed: only the names peers give may have.
            rows = hubListing.rows;
            for (auto& row : rows)
                row.slotName = fromUtf8 (hub.slotName (row.slot));
            unchanged = true;
            return;
        }
        // The generation was read before the stores are listed, so a chunk added during the
        // listing shows up as a newer generation at the next call.
        hubListing.entry = entry;
        hubListing.generation = generation;

        for (int slot = 0; slot <= engine::PeerSlots::slotCount; ++slot)
        {
            std::vector<Registry::HubKey> keys;
            if (hub.listStoreKeys (slot, keys))
                for (const auto& key : keys)
                    tally.add (slot, key);
        }

        // Each tallied row gives exactly one row here, in the same order. The coverage loop below
        // pairs the two lists by index, so skipping or sorting rows here would give streams each
        // other's coverage.
        for (const auto& tallied : tally.rows())
        {
            HubStreamRow row;
            row.slot = tallied.slot;
            row.streamId = tallied.stream;
            row.streamType = tallied.kind;
            row.chunks = tallied.chunks;
            row.label = fromUtf8 (hub.streamLabel (tallied.slot, tallied.stream, tallied.kind));
            row.slotName = fromUtf8 (hub.slotName (tallied.slot));
            rows.push_back (row);
        }
    });

    if (unchanged)
        return rows;

    // Merged after the visit, so the registry is held no longer than the listing takes.
    for (size_t i = 0; i < rows.size(); ++i)
    {
        // Overlapping chunks count once: ranges 0 to 960 and 480 to 1440 cover 1440 ticks, not
        // 1920.
        rows[i].coveredTicks = engine::coveredTickLength (tally.rows()[i].ranges);
        rows[i].hasCoverage = rows[i].coveredTicks > 0;
    }
    hubListing.rows = rows;
    return rows;
}

// The Hub's entry is mixed into the upper bits so that a change of Hub shows as well, even between
// two Hubs with equal generations. The result stays 0 when no Hub is visited.
uint64_t PluginProcessor::hubStreamsGeneration()
{
    uint64_t generation = 0;
    visitHub ([&] (Registry::HubEndpoint& hub, uint64_t entry) { generation = hub.streamListingGeneration() ^ (entry << 40); });
    return generation;
}

juce::String PluginProcessor::hubInstanceLabel()
{
    juce::String label;
    visitHub ([&] (Registry::HubEndpoint& hub, uint64_t) { label = fromUtf8 (hub.instanceLabel()); });
    return label;
}

//==============================================================================
int PluginProcessor::peerStreamState (int slot, uint16_t streamId, uint8_t streamType) const
{
    if (! isPeerSlot (slot))
        return 0;

    // Holding the returned pointer keeps the store alive during the question, even if the slot is
    // released meanwhile.
    const auto store = peerSlots.storeFor (slot);
    return store != nullptr && store->laneHasSound ((uint32_t) slot, streamId, streamType) ? 1 : 0;
}

// Gives the start and end of each musical chunk in beats, unmerged and in the order the store
// lists them. A peer's chunks are moved by the offset of its lane; this instance's own are not.
void PluginProcessor::peerLaneCoverage (int slot, std::vector<std::pair<float, float>>& out) const
{
    out.clear();

    // This pointer owns the peer's store until the function returns. The plain pointer below it
    // serves both cases and would dangle without it if the slot were released during the loop.
    std::shared_ptr<engine::ChunkStore> peerStore;
    const engine::ChunkStore* store = &ownStore;
    double offsetBeats = 0.0;

    if (slot != 0)
    {
        peerStore = isPeerSlot (slot) ? peerSlots.storeFor (slot) : nullptr;
        if (peerStore == nullptr)
            return;
        store = peerStore.get();
        // Offsets are kept by lane, counted from 0, so slot 1 reads lane 0.
        offsetBeats = peerSlots.laneOffset (slot - 1);
    }

    std::vector<Registry::HubKey> keys;
    appendMusicalKeys (*store, (uint32_t) slot, keys);
    for (const auto& key : keys)
    {
        // The sum is made in double and narrowed at the end. A chunk that starts at beat 4 in a
        // lane with an offset of -1.5 is shown from beat 2.5.
        const auto start = (float) (key.tickStart / (double) engine::ticksPerBeat + offsetBeats);
        const auto end = (float) (key.tickEnd / (double) engine::ticksPerBeat + offsetBeats);
        out.emplace_back (start, std::max (start, end));
    }
}

PluginProcessor::PeerLinkSummary PluginProcessor::firstPeerSlotSummary() const
{
    // A field added or widened stops the build here until the reader of the summary is changed
    // too.
    static_assert (sizeof (PeerLinkSummary) == 72, "the editor reads the summary as 72 bytes");

    PeerLinkSummary summary;
    // Reports the lowest occupied slot and stops there: with peers in slots 2 and 5, the figures
    // are those of slot 2. With no peer, the summary stays as constructed.
    for (int slot = 1; slot <= engine::PeerSlots::slotCount; ++slot)
    {
        if (peerSlots.get (slot) == nullptr)
            continue;

        const auto stats = connectivity->receiveStats (slot);
        summary.chunksReceived = stats.count;
        summary.bytesReceived = stats.bytes;
        summary.lastChunkMs = stats.lastArrivalMs;
        summary.jitterMs = stats.jitterMs;
        summary.roundTripMs = stats.smoothedRttMs;
        break;
    }
    return summary;
}

//==============================================================================
bool PluginProcessor::isPeerStreamMuted (int slot, uint16_t streamId, uint8_t streamType) const
{
    const auto mixer = peerSlots.mixerFor (slot, streamId, streamType);
    return mixer != nullptr && mixer->muted.load();
}

float PluginProcessor::peerStreamGain (int slot, uint16_t streamId, uint8_t streamType) const
{
    const auto mixer = peerSlots.mixerFor (slot, streamId, streamType);
    return mixer != nullptr ? mixer->gain.load() : 0.0f;
}

void PluginProcessor::setPeerStreamGain (int slot, uint16_t streamId, uint8_t streamType, float gain)
{
    if (const auto mixer = peerSlots.mixerFor (slot, streamId, streamType))
        mixer->gain = std::isfinite (gain) ? juce::jlimit (0.0f, 1.0f, gain) : 0.0f;
}

// Reads just the switch that surfacePeerStream sets: a lane that is muted or has a gain of 0 still
// answers true.
bool PluginProcessor::isPeerStreamAudible (int slot, uint16_t streamId, uint8_t streamType) const
{
    const auto mixer = peerSlots.mixerFor (slot, streamId, streamType);
    return mixer != nullptr && mixer->enabled.load();
}

//==============================================================================
double PluginProcessor::peerOffset (int laneIndex) const
{
    return peerSlots.laneOffset (laneIndex);
}

// Takes a lane index counted from 0, not a slot. Negative offsets are passed on; NaN and infinity
// become 0, since they would spoil each position computed from them.
void PluginProcessor::setPeerOffset (int laneIndex, double beats)
{
    peerSlots.setLaneOffset (laneIndex, std::isfinite (beats) ? beats : 0.0);
}

// A slot that is no peer's, slot 0 included, has nothing to clear here, but the solo state is
// still worked out again.
void PluginProcessor::clearSlotMuteSolo (int slot)
{
    if (isPeerSlot (slot))
        peerSlots.clearMuteSolo (slot);
    else
        peerSlots.refreshSolo();
}

void PluginProcessor::setLanesFrozen (bool frozen)
{
    peerSlots.setLanesFrozen (frozen);
}

bool PluginProcessor::lanesFrozen() const
{
    return peerSlots.lanesFrozen();
}

// Stream 0 is not an extra stream, and kinds above MIDI are not music, so both are left out.
std::vector<engine::StreamLabels::Entry> PluginProcessor::namedExtraStreams() const
{
    auto entries = streamLabels.allLabels();
    entries.erase (std::remove_if (entries.begin(), entries.end(),
                                   [] (const auto& entry) { return entry.stream == 0 || entry.kind > streamType::midi; }),
                   entries.end());
    return entries;
}

//==============================================================================
int PluginProcessor::pausedSpokeStreamCount() const
{
    const std::lock_guard<std::mutex> lock (pausedSpokeStreamsMutex);
    return (int) pausedSpokeStreams.size();
}

// The set holds the streams that are paused, so a stream it has not met is captured, and emptying
// the set switches capture on again for all of them.
bool PluginProcessor::isSpokeStreamCaptureEnabled (uint16_t streamId) const
{
    const std::lock_guard<std::mutex> lock (pausedSpokeStreamsMutex);
    return pausedSpokeStreams.count (streamId) == 0;
}

void PluginProcessor::clearPausedSpokeStreams()
{
    const std::lock_guard<std::mutex> lock (pausedSpokeStreamsMutex);
    pausedSpokeStreams.clear();
}

//==============================================================================
void PluginProcessor::refreshCoverage()
{
    // An occupied slot gets a record even if its store covers nothing yet, which keeps the tempo
    // map its peer sent.
    std::map<int32_t, std::vector<engine::ChunkStore::TickRange>> slotRanges;
    for (const auto& slot : occupiedSlots())
        slotRanges[(int32_t) slot->slot] = slot->store.coveredTickRanges();

    // Slots without a record are forgotten, and with them the tempo maps their peers sent.
    sessionTempo.setCoveredRanges (ownStore.coveredTickRanges(), slotRanges);
}

// Builds the function through which the waveform cache reads a lane's chunks. It holds a pointer
// to this processor, so it must not be called after the processor is gone.
engine::WaveformPeakCache::LaneSource PluginProcessor::laneSource (int slot, uint16_t streamId, uint8_t streamType)
{
    if (slot == 0)
        return [this, streamId, streamType] (std::vector<engine::Chunk>& chunks, uint64_t& generation) {
            // Read before the chunks: if the store changes in between, the noted generation is too
            // old and the lane is read again. The other way round, old chunks could pass as
            // current.
            generation = ownStore.generation();
            ownStore.chunksForLane (0, chunks, streamId, streamType);
            return true;
        };

    return [this, slot, streamId, streamType] (std::vector<engine::Chunk>& chunks, uint64_t& generation) {
        // Looked up at each call and not captured, because the slot may be released and claimed
        // again with another store while the feeder stays in place.
        const auto store = peerSlots.storeFor (slot);
        if (store == nullptr)
            return false;

        // Edits hide ranges without touching the store, so their count is added in. With a store
        // at 12 and edits at 3 the sum is 15, and hiding one more range moves it although no chunk
        // arrived.
        generation = store->generation() + takeEditor.editsGeneration();
        store->chunksForLane ((uint32_t) slot, chunks, streamId, streamType);
        takeEditor.filterHiddenRanges (chunks);
        return true;
    };
}

// Brings the feeders in line with the labels. If A and B have feeders and the labels now name B
// and C, C is given one, A is removed and B is left as it is.
void PluginProcessor::syncLanePeakFeeders()
{
    struct Listed
    {
        int slot;
        uint16_t stream;
        uint8_t kind;
    };

    std::map<int, Listed> listed;
    for (const auto& entry : streamLabels.allLabels())
        if (entry.stream != 0 && entry.kind <= streamType::midi)
            listed.emplace (laneId (entry.slot, entry.stream, entry.kind), Listed { entry.slot, entry.stream, entry.kind });

    // Taken after the labels are collected, so the two locks need not be held together; from here
    // it guards the set of lanes that have a feeder.
    const std::lock_guard<std::mutex> lock (peakFeederMutex);

    // The insertion succeeds for new lanes alone, so a lane that already has its feeder is not
    // given another one at each pass.
    for (const auto& [id, lane] : listed)
        if (extraPeakLanes.insert (id).second)
            peakCache.setListener (id, laneSource (lane.slot, lane.stream, lane.kind));

    for (auto it = extraPeakLanes.begin(); it != extraPeakLanes.end();)
    {
        if (listed.count (*it) != 0)
        {
            ++it;
            continue;
        }
        peakCache.removeLane (*it);
        // Erasing makes the iterator invalid, so the loop goes on from the one that erase returns.
        it = extraPeakLanes.erase (it);
    }
}
} // namespace gantrook::rewrite
