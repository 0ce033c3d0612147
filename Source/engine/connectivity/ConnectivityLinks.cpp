/*
 * Reacts to what a peer link reports: it opened, it delivered a message, it closed. On connect the
 * slot's per-attempt state is reset and the greeting goes out. A message then passes size and
 * flood checks in dispatchLinkMessage and goes either to handleBulkRecord, for chunk traffic, or
 * to handleOtherRecord. Bad records are counted in refusals and logged through one limiter per
 * slot, while the link stays up. On disconnect a posted reapFailedPairing keeps or releases the
 * slot, guarded by the epoch taken when it was queued. Per-slot state is indexed by indexOf(slot);
 * names and times are held under slotMutex, arrival and round-trip figures under statsMutex.
 */
#include "ConnectivityService.h"

#include "LinkPath.h"

#include <base/DiagnosticsLog.h>
#include <base/Utf8.h>
#include <engine/chunks/ChunkPayload.h>
#include <engine/chunks/WireProtocol.h>

#include <cmath>
#include <cstdlib>

namespace gantrook::rewrite
{
namespace
{
using engine::WireProtocol;
using RecordType = WireProtocol::RecordType;

// Chunk, index offer, chunk request, pin, silence and resync request.
constexpr uint32_t bulkTypeMask = 0x80632;

bool isBulkType (uint8_t type) noexcept
{
    // The bound comes first because type is a raw byte from the peer: shifting a 32-bit mask by 32
    // or more is undefined. 19 is the mask's highest set bit, so a new bulk type above it needs
    // both the mask and this bound changed.
    return type <= 19 && ((bulkTypeMask >> type) & 1u) != 0;
}

constexpr uint8_t typeByte (RecordType type) noexcept
{
    // Being constexpr, the result can serve as a case label, which lets handleOtherRecord switch
    // on the raw byte without first casting an unknown value to the enum.
    return static_cast<uint8_t> (type);
}

/** A text that came from a peer (or from saved state) as it may appear in a log line:
    without line breaks or other control characters, so it cannot forge lines. */
juce::String loggable (const juce::String& text)
{
    const auto utf8 = text.toRawUTF8();
    return sanitizeUtf8 (utf8, std::strlen (utf8));
}

juce::String recordText (uint8_t type, size_t length)
{
    // type promotes to int here, so the log shows its number and not a character.
    return "record type " + juce::String (type) + " (" + juce::String ((juce::int64) length) + " bytes)";
}

bool sendIfAny (engine::LinkTransport* link, const juce::MemoryBlock& record)
{
    // A missing link or an empty record counts as nothing to send and gives false, so callers can
    // pass optional records and an unchecked transport (slot) straight in.
    return link != nullptr && record.getSize() > 0 && link->send (record);
}
} // namespace

//==============================================================================
void ConnectivityService::handlePeerConnected (int32_t slot)
{
    auto* link = transport (slot);
    if (shuttingDown.load() || link == nullptr)
        return;

    const auto i = indexOf (slot);
    if (isSeatCancelled (slot))
    {
        // The link can still open after the user has cancelled. Returning here keeps the seat from
        // being marked connected, and no greeting is sent.
        log ("handlePeerConnected " + juce::String (slot) + ": the user cancelled this attempt - refusing the seat");
        if (host.hasMessageLoop())
        {
            // Without a message loop, post would run the cleanup at once on this thread, inside
            // the link's own callback, so it is skipped then. The epoch ties the cleanup to this
            // attempt.
            const auto epoch = epochs[i].load();
            post ([this, slot, epoch] { reapFailedPairing (slot, epoch); });
        }
        return;
    }

    auto expected = (uint32_t) slot;
    // Resets the number to 0 only if it still names this slot; when another slot's paste is under
    // way, the exchange fails and leaves that one alone.
    pasteSlotNumber.compare_exchange_strong (expected, 0);
    connectBudgetDeadlineMs[i].store (0);
    removeAttemptsForSlot (slot);

    log ("handlePeerConnected " + juce::String (slot) + " (libdatachannel thread)");
    host.openCaptureGate ("a peer connected");

    auto* peer = peerLink (slot);
    // The peer link gets its transport before the sender is told of the peer, so the sender is
    // never handed a link that still lacks one. Without a peer link the sender is still told, with
    // null.
    if (peer != nullptr)
        peer->setTransport (link);
    host.senderAddPeer (*link, peer);
    applyPeerGating (slot);

    if (const auto record = host.peerSlots().get (slot))
    {
        record->mainMixer.enabled.store (true);
        record->mainMixer.frozen.store (host.peerMixersFrozen());
    }

    setSlotConnected (slot, true);
    deadLink[i].store (false);
    // reapFailedPairing reads this flag: once it is set, a later drop of a slot that has a lane is
    // not reported as a failed pairing attempt.
    connectedThisAttempt[i].store (true);
    negotiation[i].store (idle);
    recordUnderstood[i].store (false);
    // refusals is not reset on connect. Its value is kept as a baseline instead, so refusals from
    // before this connection can be told apart from those that follow.
    refusalsAtConnect[i].store (refusals[i].load());

    auto kind = link->selectedPathKind();
    // A kind outside 1 to 4 is stored as 0, so the link, the snapshot and the log line below all
    // carry the same normalised value.
    if (kind < 1 || kind > 4)
        kind = 0;
    link->pathKind.store (kind);
    const auto now = nowMs();
    {
        const std::lock_guard lock (slotMutex);
        lastSeenMs[i] = now;
        joinedMs[i] = now;
    }
    if (auto* entry = host.transportSnapshot().slotEntry (slot))
        entry->pathKind.store (kind);

    auto line = "PAIR: peer connected on slot " + juce::String (slot) + " via " + engine::linkPathName (kind);
    // A start time of 0 means none was recorded, and the duration is left out. With a start at
    // 1000 and now at 3500 the line ends in "after 2500 ms".
    if (const auto started = attemptStartMs[i].load(); started > 0)
        line << " after " << juce::String (now - started) << " ms";
    if (kind == (int32_t) engine::LinkPathKind::relayed)
        line << " (relayed: the direct candidate pairs did not succeed, which is what a long connect usually is)";
    logDiagnostic (line);

    // The greeting is sent on this thread before the editor is told, so the identity record does
    // not wait for the message thread.
    greet (*link);
    post ([this] { host.notifyPeerConnected(); });
}

void ConnectivityService::greet (engine::LinkTransport& link)
{
    // Identity has to go first: the records of the greeting are defined as following it. Send
    // results are ignored, so one failed record does not stop those after it.
    link.send (WireProtocol::encodePeerIdentity (host.displayName(), applicationVersion));

    const auto greeting = host.greeting();
    sendIfAny (&link, greeting.streamLabels);
    for (const auto& offer : greeting.fileOffers)
        sendIfAny (&link, offer);
    sendIfAny (&link, greeting.tempoMap);
    sendIfAny (&link, greeting.tempoAuthority);
    sendIfAny (&link, greeting.sessionConfig);
}

//==============================================================================
void ConnectivityService::handleLinkMessage (int32_t slot, const juce::MemoryBlock& message)
{
    if (shuttingDown.load() || ! isSlotNumber (slot))
        return;

    // A record that nothing refused was understood: a peer of an incompatible build never gets there.
    const auto i = indexOf (slot);
    // Comparing the count before and after spares every handler a return value. If another thread
    // adds a refusal in between, the flag is merely not set this time, and a later record can set
    // it.
    const auto refusedBefore = refusals[i].load();
    dispatchLinkMessage (slot, message);
    if (refusals[i].load() == refusedBefore)
        recordUnderstood[i].store (true);
}

void ConnectivityService::dispatchLinkMessage (int32_t slot, const juce::MemoryBlock& message)
{
    const auto i = indexOf (slot);
    auto count = messageCount[i].load();
    // Counts up to maxMessageCount and stays there, so it cannot wrap back to 0, which
    // reapFailedPairing would read as "nothing ever arrived". A failed exchange reloads count, so
    // the limit is tested afresh on each turn. Refused messages count too.
    while (count < maxMessageCount && ! messageCount[i].compare_exchange_weak (count, count + 1))
    {
    }

    const auto now = nowMs();
    if (message.getSize() == 0)
    {
        // This check must precede the read of message[0]. With no type byte to report, refuse
        // cannot be used, so the refusal is counted and logged directly.
        refusals[i].fetch_add (1);
        logDrop (slot, "REFUSED", "an empty message", now, "every message carries one record");
        return;
    }

    const auto type = static_cast<uint8_t> (message[0]);

    // The transport already keeps larger messages out; a record this size is never one of ours.
    if (message.getSize() > engine::Transport::maxMessageSize)
    {
        refuse (slot, type, message.getSize(), now, "over the " + juce::String ((int) engine::Transport::maxMessageSize)
                                                         + "-byte record limit");
        return;
    }

    auto* slotLink = slotLinkFor (slot);
    if (slotLink != nullptr)
    {
        auto& link = slotLink->link;
        const bool bulk = isBulkType (type);
        // The short circuit matters: only bulk records are put to admitBulkRecord, so pings and
        // session records do not use up the one-second allowance.
        const bool dropped = bulk && ! link.admitBulkRecord (now);

        if (dropped)
        {
            refuse (slot, type, message.getSize(), now,
                    "flood: over " + juce::String (engine::PeerLink::maxBulkRecordsPerWindow)
                        + " bulk records in one second; a resync follows");
        }
        else
        {
            // Incoming traffic drives the link's own work: a ping is enough to serve queued
            // requests, send what is pending and retry what has expired. A record dropped as flood
            // does not, so a flooding peer cannot trigger this work with its surplus.
            link.serveRequests();
            link.sendNextPending();
            link.retryExpiredRequests (now);
            if (link.isResyncPending())
                link.sendResyncRequest (now);

            if (bulk)
                handleBulkRecord (slot, *slotLink, message, now);
        }

        if (bulk)
        {
            // This runs for dropped records as well, so a chunk refused as flood still counts in
            // the arrival statistics and can be the first one logged.
            if (type == typeByte (RecordType::Chunk))
            {
                noteChunkArrival (slot, message.getSize(), now);
                if (! firstChunkLogged[i].exchange (true))
                    log ("first CHUNK received from slot " + juce::String (slot));
            }
            // Read after the record was handled, so the figure already includes a chunk stored
            // just now.
            if (auto* entry = host.transportSnapshot().slotEntry (slot))
                entry->cachedKeys.store (slotLink->record->store.chunkCount());
            return;
        }
    }
    else if (isBulkType (type))
    {
        refuse (slot, type, message.getSize(), now, "no chunk exchange is set up on this slot");
        return;
    }

    // Non-bulk records get here with or without a slot link, so identity and ping work on a slot
    // that has no chunk exchange set up.
    handleOtherRecord (slot, message, now);
}

void ConnectivityService::handleOversizedMessage (int32_t slot, size_t size)
{
    if (shuttingDown.load() || ! isSlotNumber (slot))
        return;

    // Only the size is known, not the type, so this bypasses refuse but keeps its effect: the
    // refusal is counted, and logging goes through the same limiter.
    refusals[indexOf (slot)].fetch_add (1);
    logDrop (slot, "REFUSED", "a message of " + juce::String ((juce::int64) size) + " bytes", nowMs(),
             "over the " + juce::String ((int) engine::Transport::maxMessageSize) + "-byte record limit; dropped unread");
}

void ConnectivityService::handleBulkRecord (int32_t slot, SlotLink& slotLink, const juce::MemoryBlock& message, int64_t now)
{
    auto& link = slotLink.link;
    const auto* bytes = message.getData();
    const auto size = message.getSize();
    const auto type = static_cast<uint8_t> (message[0]);

    // Both helpers return void, so the cases below can refuse and leave in a single return
    // statement.
    const auto refuseUnsolicited = [&] (const char* why) { refuse (slot, type, size, now, juce::String ("unsolicited: ") + why); };
    const auto refuseMalformed = [&] { refuse (slot, type, size, now, "malformed"); };

    switch (static_cast<RecordType> (type))
    {
        case RecordType::Chunk:
        case RecordType::Silence:
        {
            if (! link.isReceiveEnabled())
                return refuseUnsolicited ("receiving from this peer is off");

            engine::Chunk chunk;
            const bool decoded = type == typeByte (RecordType::Chunk) ? WireProtocol::decodeChunk (bytes, size, chunk)
                                                                       : WireProtocol::decodeSilence (bytes, size, chunk);
            // When decoding failed, the codec stays null and the chunk's kind is never looked at;
            // the one test below therefore covers a bad record, a kind without a codec and a
            // payload that fails validation.
            const auto codec = decoded ? engine::ChunkPayload::create (chunk.key.kind) : nullptr;
            if (codec == nullptr || ! codec->validate (chunk))
                return refuseMalformed();

            storeReceivedChunk (slot, slotLink, std::move (chunk), message, now);
            return;
        }

        case RecordType::IndexOffer:
        {
            if (! link.isReceiveEnabled())
                return refuseUnsolicited ("receiving from this peer is off");

            std::vector<WireProtocol::IndexEntry> offered;
            if (! WireProtocol::decodeIndexOffer (bytes, size, offered))
                return refuseMalformed();
            link.requestMissing (offered, now);
            return;
        }

        case RecordType::ChunkRequest:
        {
            std::vector<engine::Chunk::Key> keys;
            if (! WireProtocol::decodeChunkRequest (bytes, size, keys))
                return refuseMalformed();
            // Decoding comes before the permission check here, unlike in the receiving cases, so a
            // broken request is reported as malformed even while sending is off.
            if (! link.canSend())
                return refuseUnsolicited ("sending to this peer is off or sync is paused");
            link.acceptRequests (keys);
            return;
        }

        case RecordType::Pin:
        {
            if (! link.isReceiveEnabled())
                return refuseUnsolicited ("receiving from this peer is off");

            engine::Chunk::Key key;
            bool pinned = false;
            if (! WireProtocol::decodePin (bytes, size, key, pinned))
                return refuseMalformed();
            // The slot replaces whatever peer number the record carried, so a peer can pin or
            // unpin only chunks filed under its own slot.
            key.peer = (uint32_t) slot;
            slotLink.record->store.setPinned (key, pinned);
            return;
        }

        case RecordType::ResyncRequest:
            if (! WireProtocol::isResyncRequest (bytes, size))
                return refuseMalformed();
            // A false result has two possible causes. canSend is asked afterwards only to choose
            // the reason: if sending is allowed, the rate limit must have been what stopped it.
            if (link.serveResyncRequest (now))
                return;
            if (! link.canSend())
                return refuseUnsolicited ("sending to this peer is off or sync is paused");
            return refuse (slot, type, size, now,
                           "rate limit: a resync is served at most once per "
                               + juce::String (engine::PeerLink::minResyncServeIntervalMs) + " ms");

        default:
            return;
    }
}

void ConnectivityService::storeReceivedChunk (int32_t slot, SlotLink& slotLink, engine::Chunk chunk,
                                              const juce::MemoryBlock& message, int64_t now)
{
    // Set before the key is used, so the request and the store both see the local slot number and
    // a peer cannot file chunks under another slot.
    chunk.key.peer = (uint32_t) slot;
    // Must come before put, which takes the chunk by move and leaves its key unfit for use. The
    // request is thus cleared even if the store then refuses the chunk.
    slotLink.link.clearRequest (chunk.key);
    auto& store = slotLink.record->store;
    const auto result = store.put (std::move (chunk), false);
    slotLink.link.noteReceivedKind (result);

    // Only a full store counts as a refusal; other results of put pass without a log line here.
    if (result == engine::ChunkStore::PutResult::refusedFull)
    {
        const auto limit = store.holdingLimit();
        refuse (slot, static_cast<uint8_t> (message[0]), message.getSize(), now,
                "slot full: it holds " + juce::String (store.chunkCount()) + " chunks in "
                    + juce::String (store.diskBytes()) + " bytes on disk, its limit is " + juce::String (limit.keys)
                    + " chunks or " + juce::String (limit.diskBytes)
                    + " bytes; new chunks are refused and what it holds stays");
    }
}

void ConnectivityService::noteChunkArrival (int32_t slot, size_t bytes, int64_t now)
{
    const std::lock_guard lock (statsMutex);
    auto& slotStats = stats[indexOf (slot)];
    auto& times = arrivals[indexOf (slot)];

    ++slotStats.count;
    slotStats.bytes += bytes;
    slotStats.lastArrivalMs = now;

    // Inter-arrival jitter as RTP receivers estimate it.
    if (times.arrivals >= 2)
    {
        const auto interval = now - times.previousArrivalMs;
        const auto d = (double) (interval - times.previousIntervalMs);
        // Takes two earlier arrivals to have an interval to compare with. Chunks at 1000, 1100 and
        // 1260 ms give intervals of 100 and 160, so d is 60 and a jitter of 0 moves by a sixteenth
        // of that, to 3.75 ms.
        slotStats.jitterMs += (std::abs (d) - slotStats.jitterMs) / 16.0;
        times.previousIntervalMs = interval;
    }
    else if (times.arrivals == 1)
    {
        times.previousIntervalMs = now - times.previousArrivalMs;
    }
    times.previousArrivalMs = now;
    // Only "none", "one" and "two or more" matter, so the count stops at 2 and cannot overflow.
    times.arrivals = std::min (times.arrivals + 1, 2);
}

void ConnectivityService::handleOtherRecord (int32_t slot, const juce::MemoryBlock& message, int64_t now)
{
    const auto i = indexOf (slot);
    const auto* bytes = message.getData();
    const auto size = message.getSize();
    const auto type = static_cast<uint8_t> (message[0]);

    switch (type)
    {
        case typeByte (RecordType::PeerIdentity):
        {
            juce::String name, version;
            if (! WireProtocol::decodePeerIdentity (bytes, size, name, version))
                return refuse (slot, type, size, now, "malformed");

            // A slot without a record has nowhere to keep a name; the identity is ignored without
            // counting as a refusal.
            if (host.peerSlots().get (slot) == nullptr)
                return;

            juce::String expectedName;
            {
                const std::lock_guard lock (slotMutex);
                // Taking the expected name out clears it, so one re-invitation is checked against
                // one arrival and a repeated identity record does not report the rename again.
                // Logging and posting use the copy, after the lock is released.
                expectedName = std::exchange (expectedPeerNames[i], juce::String());
                peerNames[i] = name;
                peerAppVersions[i] = version;
                lastSeenMs[i] = now;
            }

            if (expectedName.isNotEmpty() && name.isNotEmpty() && expectedName != name)
            {
                logDiagnostic ("PAIR: lane " + juce::String (slot) + " was re-invited for '" + loggable (expectedName)
                               + "' and '" + loggable (name)
                               + "' arrived - a rename, or two collaborators now merged into this lane");
                post ([this, slot, expectedName, name] { host.notifyLaneRenamed (slot, expectedName, name); });
            }

            // The name is stored each time, but the limiter holds back how often a peer repeating
            // its identity can make the host save the session.
            if (rateWindows[i].identity.admit (now))
                post ([this] { host.rememberSession(); });
            return;
        }

        case typeByte (RecordType::Ping):
        {
            uint64_t value = 0;
            if (! WireProtocol::decodePing (bytes, size, value))
                return refuse (slot, type, size, now, "malformed");
            sendIfAny (transport (slot), WireProtocol::encodePong (value));
            return;
        }

        case typeByte (RecordType::Pong):
        {
            uint64_t echoed = 0;
            if (! WireProtocol::decodePong (bytes, size, echoed))
                return refuse (slot, type, size, now, "malformed");

            // Compared before subtracting: the echoed value is the peer's, any 64 bits at all.
            if (now < 0 || echoed > (uint64_t) now || (uint64_t) now - echoed > (uint64_t) maxRttMs)
                return refuse (slot, type, size, now, "unsolicited: the pong echoes a time this side never sent");
            // The check above guarantees that echoed is no larger than now, so the cast cannot
            // overflow and the result lies between 0 and maxRttMs. With now at 5000 and an echo of
            // 4880 it is 120 ms.
            const auto rtt = now - (int64_t) echoed;

            const std::lock_guard lock (statsMutex);
            auto& slotStats = stats[i];
            // The first sample is taken whole, since averaging from 0 would start far too low.
            // Later ones move the value by an eighth of the difference: at 120 ms, a sample of 200
            // gives 130.
            slotStats.smoothedRttMs = slotStats.hasRtt ? slotStats.smoothedRttMs + ((double) rtt - slotStats.smoothedRttMs) / 8.0
                                                       : (double) rtt;
            slotStats.hasRtt = true;
            return;
        }

        case typeByte (RecordType::TransportStatus):
        {
            WireProtocol::TransportStatus status;
            if (! WireProtocol::decodeTransportStatus (bytes, size, status))
                return refuse (slot, type, size, now, "malformed");
            if (auto* entry = host.transportSnapshot().slotEntry (slot))
            {
                entry->position.store (status.positionQuarterNotes);
                entry->peerPlaying.store (status.playing);
                entry->peerBpm.store (status.bpm);
            }
            return;
        }

        case typeByte (RecordType::StreamLabels):
        case typeByte (RecordType::TempoMap):
        case typeByte (RecordType::TempoAuthority):
        case typeByte (RecordType::SessionConfig):
        case typeByte (RecordType::Chat):
        case typeByte (RecordType::FileOffer):
        case typeByte (RecordType::Annotation):
            return handleSessionRecord (slot, message, now);

        default:
            // Going through refuse raises the count, so a peer that sends only unknown types never
            // gets recordUnderstood set by them.
            return refuse (slot, type, size, now, "unknown record type");
    }
}

void ConnectivityService::refuse (int32_t slot, uint8_t type, size_t length, int64_t now, const juce::String& reason)
{
    // Counted before the log limiter has its say, so the total stays right even when no line is
    // written.
    refusals[indexOf (slot)].fetch_add (1);
    logDrop (slot, "REFUSED", recordText (type, length), now, reason);
}

void ConnectivityService::logDrop (int32_t slot, const juce::String& verdict, const juce::String& what, int64_t now,
                                   const juce::String& reason)
{
    logPeerRefusal (slot, now, "slot " + juce::String (slot) + ": " + verdict + " " + what + " - " + reason + "; the link stays up");
}

void ConnectivityService::logPeerRefusal (int32_t slot, int64_t now, const juce::String& line)
{
    const auto i = indexOf (slot);

    // A peer that sends nothing but bad records must not fill the log: every refusal of one peer
    // goes through one limiter.
    if (! rateWindows[i].refusalLog.admit (now))
    {
        ++refusalsNotLogged[i];
        return;
    }

    auto written = line;
    // If 40 lines were held back, the next one admitted ends in "(40 earlier refusals not logged)"
    // and the tally starts again from 0.
    if (const auto skipped = std::exchange (refusalsNotLogged[i], 0); skipped > 0)
        written << " (" << juce::String ((juce::int64) skipped) << " earlier refusals not logged)";
    log (written);
}

//==============================================================================
void ConnectivityService::handlePeerDisconnected (int32_t slot)
{
    if (! isSlotNumber (slot))
        return;

    const auto i = indexOf (slot);
    log ("handlePeerDisconnected " + juce::String (slot) + " (libdatachannel thread)");
    setSlotConnected (slot, false);
    detachLink (slot);
    deadLink[i].store (true);
    {
        const std::lock_guard lock (slotMutex);
        lastSeenMs[i] = nowMs();
    }

    if (host.hasMessageLoop())
    {
        // The epoch is read now and checked when the cleanup runs. If the slot has moved on to a
        // newer attempt by then, the late cleanup leaves it alone.
        const auto epoch = epochs[i].load();
        post ([this, slot, epoch] { reapFailedPairing (slot, epoch); });
    }
}

void ConnectivityService::reapFailedPairing (int32_t slot, uint64_t epoch)
{
    if (! isSlotNumber (slot) || shuttingDown.load() || transport (slot) == nullptr)
        return;

    const auto i = indexOf (slot);
    // Rechecked here because the slot may have changed while the work was queued: a different
    // epoch or a busy slot means there is nothing of the old attempt to reap.
    if (epoch != epochs[i].load() || isSlotBusy (slot))
        return;

    if (slotHasLane (slot))
    {
        deadLink[i].store (true);
        // A failure is reported only if the attempt never connected, no message arrived and the
        // user did not cancel this very epoch. A lane whose peer simply went away stays quiet.
        const bool reported = ! connectedThisAttempt[i].load() && messageCount[i].load() == 0
                           && cancelledEpoch[i].load() != epochs[i].load();

        auto line = juce::String ("reapFailedPairing slot ") + juce::String (slot)
                  + ": lane is named/cached - kept offline (D61), nothing released, its dead link cleared so Reconnect can re-arm it";
        if (reported)
            line << " - the attempt seated here never connected, so the failure IS reported";
        log (line);

        if (reported)
        {
            auto state = negotiation[i].load();
            if (state == started || state == negotiating)
                negotiation[i].compare_exchange_strong (state, abandoned);
            notifyPairingAttemptFailed (slot);
        }
        return;
    }

    log ("reapFailedPairing slot " + juce::String (slot) + ": half-open pairing failed and was never a peer - releasing the slot");
    // The slot is released before the host hears of the failure, so it is already free when the
    // notification arrives.
    abandonSlotAttempt (slot);
    notifyPairingAttemptFailed (slot);
}

void ConnectivityService::notifyPairingAttemptFailed (int32_t slot)
{
    // Posted even when already on the message thread, so with a message loop the host's handler
    // runs after the caller has finished with the slot and not in the middle of it.
    post ([this, slot] { host.notifyPairingAttemptFailed (slot); });
}
} // namespace gantrook::rewrite
