/*
 * Keeps, for each peer, a record of the index keys already offered to it, and sends what differs
 * from the store. Each runPass reads the send gate; when it is open and there are peers, it sends
 * offers, then the status, now and then a ping, and last lets the peer links serve. Offers and
 * small records are charged to the one upload budget that the links share. The mutex guards the
 * peer map and is held while sending, so a peer cannot be removed in the middle of a send.
 */
#include "ChunkSenderState.h"

#include <base/DiagnosticsLog.h>
#include <engine/chunks/WireProtocol.h>

#include <algorithm>
#include <utility>

namespace gantrook::rewrite::engine
{
namespace
{
// keysThatFit caps an offer by its number of keys, so the largest count must be known to fit in
// one transport message.
static_assert (ChunkSenderState::offerHeaderBytes + ChunkSenderState::maxKeysPerOffer * ChunkSenderState::offerEntryBytes
               <= Transport::maxMessageSize);

int64_t systemClockMs()
{
    return juce::Time::currentTimeMillis();
}

/** The keys of a pass's offer to one peer, given the pass's share of the upload limit
    (0: no limit) and what earlier peers of the pass used of it. */
size_t keysThatFit (size_t fresh, int64_t allowance, int64_t bytesUsed)
{
    const auto n = std::min (fresh, ChunkSenderState::maxKeysPerOffer);
    if (allowance <= 0)
        return n;

    // The header is paid for first, then whole entries are counted: room for three and a half
    // entries gives 3 keys.
    const auto room = allowance - bytesUsed - ChunkSenderState::offerHeaderBytes;
    const auto cap = room >= ChunkSenderState::offerEntryBytes ? room / ChunkSenderState::offerEntryBytes : 0;
    // A peer always gets one key, so a tiny limit slows offers down but never stops them.
    return cap >= 1 ? std::min (n, static_cast<size_t> (cap)) : 1;
}
} // namespace

void ChunkSenderState::PeerOfferState::reset()
{
    offered.clear();
    // Makes the next sending pass offer to an active peer even when the store's generation has not
    // changed.
    dirty = true;
    remaining = 0;
    skippedLogged = sentLogged = partialLogged = false;
}

ChunkSenderState::ChunkSenderState (ChunkStore& ownStore, const TransportSnapshot& snapshot, Hooks hooks)
    : store (ownStore),
      transportSnapshot (snapshot),
      log (hooks.log ? std::move (hooks.log) : LogSink ([] (const juce::String& line) { logDiagnostic (line); })),
      wallClockMs (hooks.wallClockMs ? std::move (hooks.wallClockMs) : Clock (systemClockMs)),
      budget (std::move (hooks.monotonicMs))
{
}

//==============================================================================
bool ChunkSenderState::addPeer (Transport& transport, PeerLink* link)
{
    const std::lock_guard lock (mutex);
    // Peers are keyed by the transport's address. Adding a known one changes nothing, keeps its
    // first link and returns false.
    const auto [entry, added] = peers.try_emplace (&transport);
    if (added && link != nullptr)
    {
        entry->second.link = link;
        link->setUploadBudget (&budget);
    }
    return added;
}

void ChunkSenderState::removePeer (const Transport& transport)
{
    const std::lock_guard lock (mutex);
    const auto found = peers.find (&transport);
    if (found == peers.end())
        return;
    // The link holds a pointer to this object's budget, so it must still be alive here to have
    // that pointer taken back.
    if (auto* link = found->second.link)
        link->setUploadBudget (nullptr);
    peers.erase (found);
}

void ChunkSenderState::removeAllPeers()
{
    const std::lock_guard lock (mutex);
    for (auto& [transport, peer] : peers)
        if (peer.link != nullptr)
            peer.link->setUploadBudget (nullptr);
    peers.clear();
}

void ChunkSenderState::setPeerActive (const Transport& transport, bool active)
{
    const std::lock_guard lock (mutex);
    const auto found = peers.find (&transport);
    if (found == peers.end())
        return;
    auto& peer = found->second;
    // Just the change from inactive to active forgets the offers; repeating "active" does not send
    // the whole index again.
    if (active && ! peer.active)
        peer.reset();
    peer.active = active;
}

void ChunkSenderState::resetOfferState (const Transport& transport)
{
    const std::lock_guard lock (mutex);
    if (const auto found = peers.find (&transport); found != peers.end())
        found->second.reset();
}

size_t ChunkSenderState::peerCount() const
{
    const std::lock_guard lock (mutex);
    return peers.size();
}

void ChunkSenderState::setUploadLimitKBps (int32_t kbps)
{
    // Every value below 1 becomes 0, which stands for no limit.
    budget.setLimitKBps (kbps < 1 ? 0 : kbps);
}

//==============================================================================
void ChunkSenderState::runPass()
{
    // Read once, so that the whole pass and the note left for the next one agree even if the gate
    // moves meanwhile.
    const bool gateOpen = isSendGateOpen (*sendGate.load());

    bool anyPeer = false;
    {
        const std::lock_guard lock (mutex);
        anyPeer = ! peers.empty();
        // After a pause the peers may have dropped what they were offered: start over.
        if (gateWasClosed && gateOpen)
            for (auto& entry : peers)
                entry.second.reset();
    }

    if (! anyPeer)
    {
        if (gateOpen)
            lastGeneration = -1;
    }
    else if (gateOpen)
    {
        sendingPass();
    }

    gateWasClosed = ! gateOpen;
}

void ChunkSenderState::sendingPass()
{
    const auto allowance = UploadBudget::bytesAllowed (budget.limitKBps(), passIntervalMs);
    // Read before the keys are listed: a change between the two shows up as a new generation on
    // the next pass. Read afterwards, it could hide a change that the list lacks.
    const auto generation = static_cast<int64_t> (store.generation());
    const auto status = statusRecord();

    const std::lock_guard lock (mutex);

    const bool someoneDirty = std::any_of (peers.begin(), peers.end(),
                                           [] (const auto& entry) { return entry.second.active && entry.second.dirty; });
    if (generation != lastGeneration || someoneDirty)
    {
        Index index;
        store.listKeys (0, index);
        // Shared by the peers of this pass, so their offers together draw on one allowance.
        int64_t bytesUsed = 0;
        for (auto& [transport, peer] : peers)
            if (peer.active)
                offerLocked (*transport, peer, index, allowance, bytesUsed);
    }

    sendToActiveLocked (status);

    // Counts sending passes alone, so time with the gate closed or without peers does not bring a
    // ping nearer.
    if (++passCount >= passesPerPing)
    {
        passCount = 0;
        sendToActiveLocked (WireProtocol::encodeScalar (static_cast<uint8_t> (WireProtocol::RecordType::Ping),
                                                        static_cast<uint64_t> (wallClockMs())));
    }

    driveLinksLocked();
    // Stored even when some peer got just part of its keys: its dirty flag brings the next pass
    // back here. Peers that were inactive catch up through the reset in setPeerActive.
    lastGeneration = generation;
}

void ChunkSenderState::offerLocked (Transport& transport, PeerOfferState& peer, const Index& index,
                                    int64_t allowance, int64_t& bytesUsed)
{
    // One merge of two key-ordered lists: forget offered keys the store no longer holds (a key
    // that comes back is offered again) and collect what is new or holds other content now.
    std::vector<WireProtocol::IndexEntry> fresh;
    // With 1:a, 2:b, 4:d offered and 2:c, 3:x, 4:d in the store, key 1 is forgotten, 2 is fresh
    // for its new hash, 3 is fresh as new, and 4 is passed over.
    auto offered = peer.offered.begin();
    for (const auto& [key, hash] : index)
    {
        while (offered != peer.offered.end() && offered->first < key)
            offered = peer.offered.erase (offered);

        if (offered != peer.offered.end() && offered->first == key)
        {
            if (offered->second != hash)
                fresh.emplace_back (key, hash);
            ++offered;
        }
        else
        {
            fresh.emplace_back (key, hash);
        }
    }
    // What is left lies beyond the store's last key, so it is gone from the store; an empty index
    // clears the whole record.
    peer.offered.erase (offered, peer.offered.end());

    if (fresh.empty())
    {
        peer.dirty = false;
        peer.remaining = 0;
        peer.partialLogged = false;
        if (! peer.skippedLogged)
        {
            peer.skippedLogged = true;
            log ("XFER: index offer SKIPPED - every key already offered to this peer (index "
                 + juce::String ((juce::int64) index.size()) + " keys)");
        }
        return;
    }

    peer.skippedLogged = false;
    const auto n = keysThatFit (fresh.size(), allowance, bytesUsed);
    const auto freshCount = fresh.size();
    // Drops the highest keys, so a limited peer receives its index from the lowest key upwards
    // over several passes.
    fresh.resize (n);

    const auto record = WireProtocol::encodeIndexOffer (fresh);
    // Just the keys in this record are noted. One that was cut off stays unknown, or keeps its old
    // hash, and so is fresh again on the next pass.
    for (const auto& [key, hash] : fresh)
        peer.offered[key] = hash;
    transport.send (record);
    budget.charge (record.getSize());
    bytesUsed += static_cast<int64_t> (record.getSize());

    peer.remaining = static_cast<int32_t> (freshCount - n);
    // With 500 fresh keys and room for 200, 300 remain and the peer stays dirty, so the next pass
    // offers more even if the store stands still.
    peer.dirty = peer.remaining > 0;

    if (! peer.sentLogged)
    {
        peer.sentLogged = true;
        log ("XFER: index offer SENT - " + juce::String ((juce::int64) n) + " fresh key(s), "
             + juce::String ((juce::int64) record.getSize()) + " bytes");
    }

    if (peer.remaining == 0)
    {
        peer.partialLogged = false;
    }
    else if (! peer.partialLogged)
    {
        peer.partialLogged = true;
        log ("XFER: index offer PARTIAL - " + juce::String ((juce::int64) n) + " of "
             + juce::String ((juce::int64) freshCount) + " key(s) sent, " + juce::String (peer.remaining)
             + " queued for the next tick");
    }
}

void ChunkSenderState::sendToActivePeers (const juce::MemoryBlock& record)
{
    const std::lock_guard<std::mutex> lock (mutex);
    sendToActiveLocked (record);
}

// The caller must hold the mutex. It is not recursive, so sendingPass has to call this and not
// sendToActivePeers. Every copy is charged: a 20-byte record to three peers costs 60 bytes.
void ChunkSenderState::sendToActiveLocked (const juce::MemoryBlock& record)
{
    for (auto& [transport, peer] : peers)
    {
        if (peer.active)
        {
            transport->send (record);
            budget.charge (record.getSize());
        }
    }
}

void ChunkSenderState::driveLinksLocked()
{
    // These pointers are used under the same lock that collected them, so removePeer has to wait
    // until the links have been driven.
    std::vector<PeerLink*> links;
    for (const auto& entry : peers)
        if (entry.second.active && entry.second.link != nullptr)
            links.push_back (entry.second.link);
    if (links.empty())
        return;

    // Whoever is driven first takes what the upload budget refilled since the last pass;
    // turns rotate so that no peer waits behind another for good.
    const auto first = firstLinkToDrive++ % links.size();
    for (size_t i = 0; i < links.size(); ++i)
    {
        // With three links and a start of 2, the order is 2, 0, 1.
        auto* link = links[(first + i) % links.size()];
        link->serveRequests();
        link->sendNextPending();
    }
}

juce::MemoryBlock ChunkSenderState::statusRecord() const
{
    const auto position = transportSnapshot.read();
    WireProtocol::TransportStatus status;
    status.positionQuarterNotes = static_cast<float> (position.ppq);
    status.playing = position.playing;
    // A tempo of 0 stands for one that is not known.
    status.bpm = transportSnapshot.tempoKnown.load() ? static_cast<float> (position.bpm) : 0.0f;
    return WireProtocol::encodeTransportStatus (status);
}
} // namespace gantrook::rewrite::engine
