/*
 * Drives one PeerLink against a recording transport and a clock moved by hand, covering both
 * directions of chunk exchange. On the sending side, requested keys and index offers wait in
 * queues that drain as the transport buffer, the gate, the send switch and the upload budget
 * allow. On the receiving side, offers are compared with the slot's store, missing chunks are
 * requested, and each request stays outstanding until it is cleared, given up or dropped. Resync
 * requests join the two sides, since one peer's request is answered with the other's index offer.
 * Tests that need queued work first set the buffer to its limit, because acceptRequests otherwise
 * serves at once.
 */
#include "CacheTestChunks.h"
#include "RecordingTransport.h"

#include <engine/connectivity/PeerLink.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite::engine;
using cache_test::audioChunk;
using cache_test::audioKey;
using connectivity_test::recordType;
using connectivity_test::RecordingTransport;

namespace
{
constexpr int32_t slot = 2;
// These must match the type numbers on the wire; resyncType 19 is the 0x13 that the resync test
// compares byte for byte.
constexpr uint8_t chunkType = 1, indexOfferType = 4, chunkRequestType = 5, silenceType = 10, resyncType = 19;

/** A link on slot 2 with its stores, an open send gate, a recording transport and a clock
    the test moves by hand. */
struct LinkRig
{
    ChunkStore ownStore;
    ChunkStore slotStore;
    SyncGate gate;
    RecordingTransport transport;
    cache_test::CapturedLog log;
    int64_t now = 1000;
    // Declared last because it takes references to the stores and the gate, and its clock reads
    // now. Members are built in declaration order and destroyed in reverse, so everything the link
    // uses outlives it.
    PeerLink link { ownStore, slotStore, slot, gate, log.sink(), [this] { return now; } };

    LinkRig() { link.setTransport (&transport); }

    /** Own chunks 0..count-1 of about `bytes` bytes each. */
    std::vector<Chunk::Key> putOwnChunks (int count, int bytes = 400)
    {
        std::vector<Chunk::Key> keys;
        for (int i = 0; i < count; ++i)
        {
            keys.push_back (audioKey (i));
            // The size is split into packets of at most 998 bytes: 400 gives one packet of 398,
            // and 100000 gives 100 packets of 998, or 99800 bytes.
            ownStore.put (audioChunk (keys.back(), (uint32_t) i + 1, std::max (1, bytes / 1000), std::min (bytes, 1000) - 2));
        }
        return keys;
    }

    std::vector<uint8_t> sentTypes() const
    {
        std::vector<uint8_t> types;
        for (const auto& record : transport.sent())
            types.push_back (recordType (record));
        return types;
    }
};

std::vector<Chunk::Key> requestedKeys (const juce::MemoryBlock& record)
{
    std::vector<Chunk::Key> keys;
    // EXPECT is used here because the fatal ASSERT macros return without a value and do not
    // compile in a function that returns one.
    EXPECT_TRUE (WireProtocol::decodeChunkRequest (record.getData(), record.getSize(), keys));
    return keys;
}

std::vector<WireProtocol::IndexEntry> offeredEntries (const juce::MemoryBlock& record)
{
    std::vector<WireProtocol::IndexEntry> entries;
    EXPECT_TRUE (WireProtocol::decodeIndexOffer (record.getData(), record.getSize(), entries));
    return entries;
}

// Peers number their own chunks as peer 0, while this side files the same chunks under the slot's
// number. Keys in wire records therefore go without this step, and keys in slotStore and
// outstandingRequests need it.
Chunk::Key onSlot (Chunk::Key key)
{
    key.peer = slot;
    return key;
}

// The default hash matters little where the slot's store is empty, since a chunk that is not held
// is missing whatever its hash.
std::vector<WireProtocol::IndexEntry> offerOf (const std::vector<Chunk::Key>& keys, uint64_t hash = 77)
{
    std::vector<WireProtocol::IndexEntry> entries;
    for (const auto& key : keys)
        entries.emplace_back (key, hash);
    return entries;
}

std::vector<Chunk::Key> audioKeys (int count, int first = 0)
{
    std::vector<Chunk::Key> keys;
    for (int i = first; i < first + count; ++i)
        keys.push_back (audioKey (i));
    return keys;
}
} // namespace

//==============================================================================
TEST (PeerLinkServing, ServesRequestsOnlyWhileTheTransportBuffersLessThanTheLimit)
{
    LinkRig rig;
    const auto keys = rig.putOwnChunks (15, 100000);

    rig.transport.buffered = PeerLink::bufferedLimit; // at the limit: nothing goes out
    rig.link.acceptRequests (keys);
    EXPECT_TRUE (rig.transport.sent().empty());
    EXPECT_EQ (rig.link.queuedRequestCount(), 15u);

    rig.transport.buffered = PeerLink::bufferedLimit - 1;
    rig.transport.sendsFillBuffer = true;
    // The buffer is checked before each record and not against the record's size, so it may end up
    // above the limit by part of one record.
    rig.link.serveRequests(); // one record crosses the limit, then serving waits
    EXPECT_EQ (rig.transport.sent().size(), 1u);

    rig.transport.buffered = 0;
    rig.link.serveRequests(); // a network draining to 0 takes 11 records of about 100 kB before 1 MiB is buffered
    // Ten records of about 100 kB stay just below 1048576 bytes, so an eleventh still goes and
    // crosses the limit. With the one sent before, that makes 12 of 15.
    EXPECT_EQ (rig.transport.sent().size(), 12u);
    EXPECT_EQ (rig.link.queuedRequestCount(), 3u);
    EXPECT_GE (rig.transport.bufferedAmount(), PeerLink::bufferedLimit);

    rig.transport.buffered = 0;
    rig.link.serveRequests();
    const auto sent = rig.transport.sent();
    ASSERT_EQ (sent.size(), 15u);
    for (size_t i = 0; i < sent.size(); ++i)
    {
        Chunk chunk;
        ASSERT_TRUE (WireProtocol::decodeChunk (sent[i].getData(), sent[i].getSize(), chunk));
        EXPECT_EQ (chunk.key, keys[i]); // in the order asked
    }
    EXPECT_EQ (rig.link.queuedRequestCount(), 0u);
}

TEST (PeerLinkServing, SilenceGoesOutAsItsOwnRecordAndUnknownKeysGetNoAnswer)
{
    LinkRig rig;
    const auto keys = rig.putOwnChunks (1);
    rig.ownStore.put (Chunk::makeSilent (audioKey (5)));

    // The unknown key comes first to show that it is skipped without holding up the keys behind
    // it.
    rig.link.acceptRequests ({ audioKey (9), audioKey (5), keys[0] });

    EXPECT_EQ (rig.sentTypes(), (std::vector<uint8_t> { silenceType, chunkType }));
    Chunk silence;
    const auto sent = rig.transport.sent();
    ASSERT_TRUE (WireProtocol::decodeSilence (sent[0].getData(), sent[0].getSize(), silence));
    EXPECT_EQ (silence.key, audioKey (5));
}

TEST (PeerLinkServing, AClosedGateEmptiesTheQueueAndIsCountedOnce)
{
    LinkRig rig;
    const auto keys = rig.putOwnChunks (3);
    rig.transport.buffered = PeerLink::bufferedLimit;
    rig.link.acceptRequests (keys);
    ASSERT_EQ (rig.link.queuedRequestCount(), 3u);

    rig.gate.syncPaused = true;
    rig.transport.buffered = 0;
    // Three keys are waiting, but the block is counted once for the attempt and not once per key.
    rig.link.serveRequests();

    EXPECT_EQ (rig.link.counters().sendsBlocked, 1u);
    EXPECT_EQ (rig.link.queuedRequestCount(), 0u);
    EXPECT_TRUE (rig.transport.sent().empty());

    rig.link.acceptRequests (keys); // refused while the gate is closed: counted, nothing queued
    EXPECT_EQ (rig.link.counters().sendsBlocked, 2u);
    EXPECT_EQ (rig.link.queuedRequestCount(), 0u);
}

TEST (PeerLinkServing, TheSendSwitchRefusesAndDropsWorkWithoutCountingTheGate)
{
    LinkRig rig;
    const auto keys = rig.putOwnChunks (3);
    // With the buffer full, both the requests and the offer from the resync stay queued, so the
    // switch has something to drop.
    rig.transport.buffered = PeerLink::bufferedLimit;
    rig.link.acceptRequests (keys);
    rig.link.serveResyncRequest (rig.now);
    ASSERT_GT (rig.link.pendingOfferRemaining(), 0u);

    rig.link.setSendEnabled (false);
    EXPECT_EQ (rig.link.queuedRequestCount(), 0u);
    EXPECT_EQ (rig.link.pendingOfferRemaining(), 0u);

    rig.transport.buffered = 0;
    rig.link.acceptRequests (keys);
    // 5000 ms is well past the 2000 ms interval between served resyncs, so only the switch can be
    // the cause of this refusal.
    EXPECT_FALSE (rig.link.serveResyncRequest (rig.now + 5000));
    EXPECT_TRUE (rig.transport.sent().empty());
    EXPECT_EQ (rig.link.counters().sendsBlocked, 0u);
    EXPECT_EQ (rig.link.counters().resyncsRefused, 1u);
}

TEST (PeerLinkServing, TheRequestQueueHoldsAtMost16384Keys)
{
    LinkRig rig;
    rig.transport.buffered = PeerLink::bufferedLimit;
    // None of these keys is in the own store. The queue takes them anyway, because a key is looked
    // up only when it is served.
    rig.link.acceptRequests (audioKeys (16380));
    // Starting at 20000 avoids keys already queued, which would not be added twice. Four of the
    // ten fill the queue to 16384 and the other six are dropped.
    rig.link.acceptRequests (audioKeys (10, 20000));

    EXPECT_EQ (rig.link.queuedRequestCount(), PeerLink::maxQueuedRequests);
    EXPECT_EQ (rig.link.counters().requestsDroppedQueueFull, 6u);
}

TEST (PeerLinkServing, ARecordOverTheMessageSizeIsNeverSentAndIsLoggedOncePerChunk)
{
    LinkRig rig;
    const auto small = rig.putOwnChunks (1);
    const auto bigKey = audioKey (7);
    // 100 packets of 3000 bytes make 300000, over the limit of 262144 even before any framing.
    rig.ownStore.put (audioChunk (bigKey, 99, 100, 3000)); // about 300 kB of packets
    Chunk big;
    ASSERT_TRUE (rig.ownStore.get (bigKey, big));
    ASSERT_GT (WireProtocol::encodeChunk (big).getSize(), Transport::maxMessageSize);

    // The oversized chunk is asked for first, so the small one arriving shows that serving goes on
    // past it.
    rig.link.acceptRequests ({ bigKey, small[0] });
    rig.link.acceptRequests ({ bigKey });

    const auto sent = rig.transport.sent();
    ASSERT_EQ (sent.size(), 1u);
    Chunk chunk;
    ASSERT_TRUE (WireProtocol::decodeChunk (sent[0].getData(), sent[0].getSize(), chunk));
    EXPECT_EQ (chunk.key, small[0]);
    for (const auto& record : sent)
        EXPECT_LE (record.getSize(), Transport::maxMessageSize);

    // Both attempts are counted although only the first is logged, so a peer that keeps asking
    // cannot fill the log.
    EXPECT_EQ (rig.link.counters().recordsTooLarge, 2u);
    // The key's last two numbers are the chunk's range: each index covers 3840, so index 7 runs
    // from 7 * 3840 = 26880 to 30720.
    EXPECT_EQ (rig.log.all(), std::vector<std::string> {
        "XFER: slot 2 chunk 0_0_0_26880_30720 NOT SENT: its record of " + std::to_string (WireProtocol::encodeChunk (big).getSize())
        + " bytes is over the 262144-byte message limit" });
}

TEST (PeerLinkServing, WithoutATransportQueuedWorkIsDropped)
{
    LinkRig rig;
    const auto keys = rig.putOwnChunks (2);
    rig.transport.buffered = PeerLink::bufferedLimit;
    rig.link.acceptRequests (keys);
    rig.link.serveResyncRequest (rig.now);
    // A request for missing chunks does not wait for the buffer, so it is outstanding even though
    // the buffer is at its limit.
    rig.link.requestMissing (offerOf ({ audioKey (40) }), rig.now);
    ASSERT_EQ (rig.link.outstandingRequests().size(), 1u);

    // Losing the transport clears all three kinds of work: queued requests, the pending offer and
    // the outstanding requests.
    rig.link.setTransport (nullptr);

    EXPECT_FALSE (rig.link.hasTransport());
    EXPECT_EQ (rig.link.queuedRequestCount(), 0u);
    EXPECT_EQ (rig.link.pendingOfferRemaining(), 0u);
    EXPECT_TRUE (rig.link.outstandingRequests().empty());

    rig.link.acceptRequests (keys); // queued, then dropped for want of a transport
    EXPECT_EQ (rig.link.queuedRequestCount(), 0u);
}

TEST (PeerLinkServing, AKeyAskedForAgainWhileStillQueuedIsSentOnce)
{
    LinkRig rig;
    const auto keys = rig.putOwnChunks (3);
    rig.transport.buffered = PeerLink::bufferedLimit; // the peer's retry comes while nothing can go
    rig.link.acceptRequests (keys);
    // Both keys are still waiting, so neither is added again. The check covers only queued keys,
    // which is why a key asked for after it was sent goes out once more.
    rig.link.acceptRequests ({ keys[1], keys[0] });
    EXPECT_EQ (rig.link.queuedRequestCount(), 3u);

    rig.transport.buffered = 0;
    rig.link.serveRequests();
    EXPECT_EQ (rig.sentTypes(), (std::vector<uint8_t> { chunkType, chunkType, chunkType }));

    rig.link.acceptRequests ({ keys[1] }); // asked again after it went: sent again
    EXPECT_EQ (rig.transport.sent().size(), 4u);
}

TEST (PeerLinkServing, ServedChunksAndOffersAreChargedToTheUploadBudgetAndWaitWhileItIsSpent)
{
    LinkRig rig;
    // The budget has its own clock, apart from rig.now, so its refill can be stepped without
    // touching the link's timers.
    int64_t budgetNow = 0;
    UploadBudget budget ([&budgetNow] { return budgetNow; });
    budget.setLimitKBps (100); // 102400 bytes a second
    rig.link.setUploadBudget (&budget);
    const auto keys = rig.putOwnChunks (6, 48000);

    rig.link.acceptRequests (keys);
    EXPECT_TRUE (rig.transport.sent().empty()) << "a new limit starts with nothing to spend";

    budgetNow = 100; // 10240 bytes: one chunk goes and overdraws
    rig.link.serveRequests();
    ASSERT_EQ (rig.transport.sent().size(), 1u);
    const auto recordBytes = (int64_t) rig.transport.sent()[0].getSize();
    EXPECT_FALSE (budget.allowsMore());

    // Each further chunk waits until the overdraft is paid back.
    for (int64_t i = 2; i <= 4; ++i)
    {
        // After i - 1 records the budget has spent (i - 1) * recordBytes and earns 102400 bytes a
        // second, so this is the millisecond at which it breaks even. For records of 48000 bytes
        // that would be 468, 937 and 1406. Checking one millisecond either side absorbs the
        // rounding of the division. The first record's size serves for all, because the chunks are
        // built alike.
        const auto paidBackAt = (i - 1) * recordBytes * 1000 / 102400;
        budgetNow = paidBackAt - 1;
        rig.link.serveRequests();
        EXPECT_EQ ((int64_t) rig.transport.sent().size(), i - 1);
        budgetNow = paidBackAt + 1;
        rig.link.serveRequests();
        EXPECT_EQ ((int64_t) rig.transport.sent().size(), i);
    }
    EXPECT_EQ (rig.link.queuedRequestCount(), 2u);

    rig.link.setUploadBudget (nullptr);
    rig.link.serveRequests();
    EXPECT_EQ (rig.transport.sent().size(), 6u) << "detached, the link serves without a limit";

    // A resync offer is charged as well, though it does not wait for the budget.
    rig.link.setUploadBudget (&budget);
    // Setting the limit again starts from nothing, so the next millisecond gives only 102 bytes.
    // The 144-byte offer overdraws that, which is how the last check can see that it was charged.
    budget.setLimitKBps (100);
    budgetNow += 1; // 102 bytes to spend
    ASSERT_TRUE (rig.link.serveResyncRequest (rig.now)); // six keys: 6 + 6 * 23 = 144 bytes
    EXPECT_EQ (recordType (rig.transport.sent().back()), indexOfferType);
    EXPECT_FALSE (budget.allowsMore());
}

//==============================================================================
TEST (PeerLinkOffers, APendingOfferGoesOutInRecordsOf1024AndWaitsForTheBuffer)
{
    LinkRig rig;
    for (int i = 0; i < 2500; ++i)
        rig.ownStore.put (Chunk::makeSilent (audioKey (i)));
    // The hook fills the buffer after each record, so the first call stops after one and leaves
    // 2500 - 1024 = 1476 entries pending.
    rig.transport.afterSend = [&rig] { rig.transport.buffered = PeerLink::bufferedLimit; };

    ASSERT_TRUE (rig.link.serveResyncRequest (rig.now));
    ASSERT_EQ (rig.transport.sent().size(), 1u);
    EXPECT_EQ (offeredEntries (rig.transport.sent()[0]).size(), 1024u);
    EXPECT_EQ (rig.link.pendingOfferRemaining(), 1476u);

    // Without the hook the buffer stays empty, and a single call sends all that is left, in
    // records of 1024 and 452.
    rig.transport.afterSend = nullptr;
    rig.transport.buffered = 0;
    rig.link.sendNextPending();

    const auto sent = rig.transport.sent();
    ASSERT_EQ (sent.size(), 3u);
    EXPECT_EQ (offeredEntries (sent[1]).size(), 1024u);
    const auto last = offeredEntries (sent[2]);
    ASSERT_EQ (last.size(), 452u);
    EXPECT_EQ (last.back().first, audioKey (2499));
    // Silent chunks are offered with a fixed marker in place of a content hash.
    EXPECT_EQ (last.back().second, ContentHash::silenceMarker);
    EXPECT_EQ (rig.link.pendingOfferRemaining(), 0u);
}

//==============================================================================
TEST (PeerLinkRequests, AsksOnlyForOfferedChunksThatTheSlotLacksOrHoldsChanged)
{
    LinkRig rig;
    const auto held = audioChunk (onSlot (audioKey (0)), 5);
    const auto changed = audioChunk (onSlot (audioKey (1)), 6);
    rig.slotStore.put (held);
    rig.slotStore.put (changed);

    // One entry for each case: the same hash is skipped, a different hash is asked for again, and
    // a chunk not held is asked for. The offer names peer 0, so the link has to change the peer to
    // its slot before it looks in slotStore.
    rig.link.requestMissing ({ { audioKey (0), held.contentHash },
                               { audioKey (1), changed.contentHash + 1 },
                               { audioKey (2), 1234 } },
                             rig.now);

    ASSERT_EQ (rig.sentTypes(), std::vector<uint8_t> { chunkRequestType });
    EXPECT_EQ (requestedKeys (rig.transport.sent()[0]), (std::vector<Chunk::Key> { audioKey (1), audioKey (2) }));
    // The request above went out with the peer's own numbering, but what is kept as outstanding
    // carries the slot.
    EXPECT_EQ (rig.link.outstandingRequests(), (std::vector<Chunk::Key> { onSlot (audioKey (1)), onSlot (audioKey (2)) }));
}

TEST (PeerLinkRequests, LargeOffersAreAskedForInRecordsThatFitOneMessage)
{
    LinkRig rig;
    rig.link.requestMissing (offerOf (audioKeys (2500)), rig.now);

    const auto sent = rig.transport.sent();
    ASSERT_EQ (sent.size(), 3u);
    EXPECT_EQ (requestedKeys (sent[0]).size(), 1024u);
    EXPECT_EQ (requestedKeys (sent[1]).size(), 1024u);
    EXPECT_EQ (requestedKeys (sent[2]).size(), 452u);
    for (const auto& record : sent)
        EXPECT_LE (record.getSize(), Transport::maxMessageSize);
    EXPECT_EQ (rig.link.outstandingRequests().size(), 2500u);
}

TEST (PeerLinkRequests, NothingIsAskedWhileNotReceivingOrWithoutATransport)
{
    LinkRig rig;
    rig.link.setReceiveEnabled (false);
    // Empties the recording, so that the next check sees only what requestMissing does.
    rig.transport.takeSent();
    rig.link.requestMissing (offerOf (audioKeys (3)), rig.now);
    EXPECT_TRUE (rig.transport.sent().empty());

    rig.link.setReceiveEnabled (true);
    rig.link.setTransport (nullptr);
    rig.link.requestMissing (offerOf (audioKeys (3)), rig.now);
    EXPECT_TRUE (rig.link.outstandingRequests().empty()); // deadlines are armed only for requests sent
}

TEST (PeerLinkRequests, AChunkThatArrivesBeforeTheRequestSendReturnsLeavesNothingOutstanding)
{
    LinkRig rig;
    // A fast peer answers while the request is still being handed to the transport.
    rig.transport.afterSend = [&rig] { rig.link.clearRequest (onSlot (audioKey (0))); };
    // The deadline has to be armed before the record is handed over. Armed after the send
    // returned, it would bring back a key that had already been cleared, and a chunk already here
    // would be asked for again.
    rig.link.requestMissing (offerOf ({ audioKey (0) }), rig.now);
    EXPECT_TRUE (rig.link.outstandingRequests().empty()) << "no request is left to be asked again";
}

TEST (PeerLinkRequests, UnansweredRequestsAreAskedAgainAfterTheirTimeOutThenGivenUp)
{
    LinkRig rig;
    const auto start = rig.now;
    rig.link.requestMissing (offerOf (audioKeys (2)), start);
    rig.transport.takeSent();

    rig.link.retryExpiredRequests (start + PeerLink::requestTimeoutMs - 1);
    EXPECT_TRUE (rig.transport.sent().empty());
    // Calls that find nothing due do not count as scans, so this counter shows how often the
    // outstanding requests were really gone through.
    EXPECT_EQ (rig.link.counters().retryScans, 0u);

    rig.link.retryExpiredRequests (start + 15000); // second attempt for both
    auto sent = rig.transport.takeSent();
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (requestedKeys (sent[0]), audioKeys (2)); // as the peer numbers them: peer 0

    rig.link.clearRequest (onSlot (audioKey (0))); // it arrived
    rig.link.retryExpiredRequests (start + 30000); // third and last attempt for the other
    sent = rig.transport.takeSent();
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (requestedKeys (sent[0]), std::vector<Chunk::Key> { audioKey (1) });

    // The first request and two repeats make three attempts, so the key is dropped now instead of
    // being asked for again. The scans at 15000, 30000 and 45000 give the count of 3.
    rig.link.retryExpiredRequests (start + 45000);
    EXPECT_TRUE (rig.transport.sent().empty());
    EXPECT_TRUE (rig.link.outstandingRequests().empty());
    EXPECT_EQ (rig.link.counters().requestsGivenUp, 1u);
    EXPECT_EQ (rig.link.counters().retryScans, 3u);

    rig.link.retryExpiredRequests (start + 90000); // nothing left to chase
    EXPECT_EQ (rig.link.counters().retryScans, 3u);
}

TEST (PeerLinkRequests, RearmingRenewsTheDeadlineAndKeepsTheAttemptCount)
{
    LinkRig rig;
    const auto key = onSlot (audioKey (3));
    rig.link.armRequestDeadlines ({ key }, 0);
    // The first arming counts as attempt 1. This scan makes attempt 2 and moves the deadline to
    // 30000.
    rig.link.retryExpiredRequests (15000); // attempt 2
    // Moves the deadline on to 20000 + 15000 = 35000, so the scans at 30000 and 34999 find nothing
    // due.
    rig.link.armRequestDeadlines ({ key }, 20000);

    rig.link.retryExpiredRequests (30000);
    rig.link.retryExpiredRequests (34999);
    EXPECT_EQ (rig.transport.takeSent().size(), 1u); // only the scan at 15000 asked

    rig.link.retryExpiredRequests (35000); // attempt 3
    EXPECT_EQ (rig.transport.takeSent().size(), 1u);
    // If renewing had reset the count, a further request would go out here instead of the key
    // being given up.
    rig.link.retryExpiredRequests (50000); // three attempts made: given up
    EXPECT_TRUE (rig.transport.sent().empty());
    EXPECT_EQ (rig.link.counters().requestsGivenUp, 1u);
}

TEST (PeerLinkRequests, AScanAsksAgainForAtMost256Keys)
{
    LinkRig rig;
    std::vector<Chunk::Key> keys;
    for (const auto& key : audioKeys (300))
        keys.push_back (onSlot (key));
    rig.link.armRequestDeadlines (keys, 0);

    // The first scan takes 256 keys and gives them new deadlines. The second therefore finds only
    // the other 44, and the third finds none.
    rig.link.retryExpiredRequests (15000);
    rig.link.retryExpiredRequests (15000); // the rest are still overdue
    rig.link.retryExpiredRequests (15000);

    const auto sent = rig.transport.sent();
    ASSERT_EQ (sent.size(), 2u);
    EXPECT_EQ (requestedKeys (sent[0]).size(), PeerLink::maxRetryKeysPerScan);
    EXPECT_EQ (requestedKeys (sent[1]).size(), 44u);
}

TEST (PeerLinkRequests, AtMost16384RequestsAreOutstanding)
{
    LinkRig rig;
    std::vector<Chunk::Key> keys;
    for (const auto& key : audioKeys (16390))
        keys.push_back (onSlot (key));
    // 16390 keys are six too many; the first 16384 are kept and the last six are not recorded.
    rig.link.armRequestDeadlines (keys, 0);

    const auto outstanding = rig.link.outstandingRequests();
    ASSERT_EQ (outstanding.size(), PeerLink::maxOutstandingRequests);
    EXPECT_EQ (outstanding.back(), keys[PeerLink::maxOutstandingRequests - 1]);

    // Full: a new key is not recorded, but one already outstanding is still renewed.
    rig.link.armRequestDeadlines ({ keys.back(), keys[0] }, 10000);
    EXPECT_EQ (rig.link.outstandingRequests().size(), PeerLink::maxOutstandingRequests);
    // The first key's deadline is now 10000 + 15000 = 25000 while the others are still due at
    // 15000, so the scan starts with key 1.
    rig.link.retryExpiredRequests (15000);
    const auto sent = rig.transport.sent();
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (requestedKeys (sent[0]).front(), audioKey (1)); // the renewed first key is not yet due
}

TEST (PeerLinkRequests, TurningReceiveOffDropsOutstandingRequestsAndOnAgainAsksForAResync)
{
    LinkRig rig;
    rig.link.requestMissing (offerOf (audioKeys (2)), rig.now);
    rig.transport.takeSent();

    rig.link.setReceiveEnabled (false);
    EXPECT_TRUE (rig.link.outstandingRequests().empty());
    rig.link.setReceiveEnabled (false);
    EXPECT_TRUE (rig.transport.sent().empty());

    // Offers that arrive while receiving is off lead to no requests, so switching it on asks the
    // peer to offer its chunks afresh.
    rig.link.setReceiveEnabled (true);
    EXPECT_EQ (rig.sentTypes(), std::vector<uint8_t> { resyncType });
    rig.link.setReceiveEnabled (true); // already on: nothing more
    EXPECT_EQ (rig.transport.sent().size(), 1u);
}

TEST (PeerLinkRequests, ReceivedChunksAreCountedWithTheirDuplicates)
{
    LinkRig rig;
    // All three results count as received, but only unchanged counts as a duplicate; a replaced
    // chunk brought new content.
    rig.link.noteReceivedKind (ChunkStore::PutResult::inserted);
    rig.link.noteReceivedKind (ChunkStore::PutResult::unchanged);
    rig.link.noteReceivedKind (ChunkStore::PutResult::replaced);

    EXPECT_EQ (rig.link.counters().chunksReceived, 3u);
    EXPECT_EQ (rig.link.counters().duplicatesReceived, 1u);
}

//==============================================================================
TEST (PeerLinkResync, RequestsToThePeerAreAtLeast3000MsApart)
{
    LinkRig rig;
    const auto first = rig.now;
    EXPECT_TRUE (rig.link.requestResync());
    const auto sent = rig.transport.sent();
    ASSERT_EQ (sent.size(), 1u);
    // The length is passed so that the comparison covers exactly two bytes: 0x13, which is 19, and
    // then 2.
    EXPECT_EQ (cache_test::bytesOf (sent[0]), std::string ("\x13\x02", 2));

    // A request made too early is refused but remembered as pending, and the flag stays set until
    // a request really goes out.
    rig.now = first + 1000;
    EXPECT_FALSE (rig.link.requestResync());
    EXPECT_TRUE (rig.link.isResyncPending());
    rig.now = first + 2999;
    EXPECT_FALSE (rig.link.requestResync());
    EXPECT_EQ (rig.transport.sent().size(), 1u);

    // Exactly 3000 ms is enough. Refused calls are not counted, so resyncsSent is 2 after four
    // calls.
    rig.now = first + 3000;
    EXPECT_TRUE (rig.link.requestResync());
    EXPECT_FALSE (rig.link.isResyncPending());
    EXPECT_EQ (rig.transport.sent().size(), 2u);
    EXPECT_EQ (rig.link.counters().resyncsSent, 2u);
}

TEST (PeerLinkResync, NoRequestWhileNotReceivingOrWithoutATransport)
{
    LinkRig rig;
    rig.link.setReceiveEnabled (false);
    // Here, unlike a request that only comes too early, the refusal leaves nothing pending.
    EXPECT_FALSE (rig.link.requestResync());
    EXPECT_FALSE (rig.link.isResyncPending());

    rig.link.setReceiveEnabled (true); // asks for one
    rig.transport.takeSent();
    rig.link.setTransport (nullptr);
    // Moves past the 3000 ms spacing, so that only the lack of a transport can refuse the next
    // request.
    rig.now += 10000;
    EXPECT_FALSE (rig.link.requestResync());
    EXPECT_FALSE (rig.link.isResyncPending());

    rig.link.setTransport (&rig.transport);
    EXPECT_TRUE (rig.link.requestResync());
    EXPECT_EQ (rig.link.counters().resyncsSent, 2u);
}

TEST (PeerLinkResync, ASentRequestStopsChasingEarlierRequests)
{
    LinkRig rig;
    rig.link.requestMissing (offerOf (audioKeys (4)), rig.now);
    ASSERT_EQ (rig.link.outstandingRequests().size(), 4u);

    // The peer answers a resync with a fresh offer of what it holds, so whatever is still missing
    // will be asked for again from that offer.
    EXPECT_TRUE (rig.link.sendResyncRequest (rig.now));
    EXPECT_TRUE (rig.link.outstandingRequests().empty());
}

TEST (PeerLinkResync, RequestsFromThePeerAreServedAtMostOncePer2000Ms)
{
    LinkRig rig;
    const auto keys = rig.putOwnChunks (3);
    const auto first = rig.now;

    EXPECT_TRUE (rig.link.serveResyncRequest (first));
    ASSERT_EQ (rig.sentTypes(), std::vector<uint8_t> { indexOfferType });
    const auto offered = offeredEntries (rig.transport.sent()[0]);
    ASSERT_EQ (offered.size(), 3u);
    // Looks up each offered key together with its hash, so an offer with an outdated hash would
    // fail here too.
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_TRUE (rig.ownStore.containsWithHash (offered[i].first, offered[i].second));

    EXPECT_FALSE (rig.link.serveResyncRequest (first + 1999));
    EXPECT_EQ (rig.transport.sent().size(), 1u);

    // The 2000 ms run from the last request served. If the refusal at 1999 had restarted them,
    // this one would come only 1 ms later and be refused.
    EXPECT_TRUE (rig.link.serveResyncRequest (first + 2000));
    EXPECT_EQ (rig.transport.sent().size(), 2u);

    const auto counters = rig.link.counters();
    EXPECT_EQ (counters.resyncsServed, 2u);
    EXPECT_EQ (counters.resyncsRefused, 1u);
}

TEST (PeerLinkResync, RequestsFromThePeerAreRefusedWhileTheGateIsClosed)
{
    LinkRig rig;
    rig.putOwnChunks (2);
    rig.gate.syncPaused = true;

    EXPECT_FALSE (rig.link.serveResyncRequest (rig.now));
    EXPECT_TRUE (rig.transport.sent().empty());
    // A closed gate raises both counters, whereas the send switch raises only resyncsRefused.
    EXPECT_EQ (rig.link.counters().sendsBlocked, 1u);
    EXPECT_EQ (rig.link.counters().resyncsRefused, 1u);

    rig.gate.syncPaused = false; // a refusal does not start the 2000 ms interval
    EXPECT_TRUE (rig.link.serveResyncRequest (rig.now + 1));
}

//==============================================================================
TEST (PeerLinkFlood, BulkRecordsBeyond4096ASecondAreDroppedAndMakeAResyncPending)
{
    LinkRig rig;
    const auto start = rig.now;
    // Eight records share each millisecond, so 4096 of them end at start + 511, well inside one
    // window.
    for (int i = 0; i < PeerLink::maxBulkRecordsPerWindow; ++i)
        ASSERT_TRUE (rig.link.admitBulkRecord (start + i / 8));

    // The end of the window belongs to it: start + 1000 is still refused, and start + 1001 opens
    // the next one.
    EXPECT_FALSE (rig.link.admitBulkRecord (start + 1000));
    EXPECT_FALSE (rig.link.admitBulkRecord (start + 1000));
    EXPECT_EQ (rig.link.counters().floodDrops, 2u);
    // Dropped records are lost to this side, so a resync is marked as pending to make up for them.
    EXPECT_TRUE (rig.link.isResyncPending());

    EXPECT_TRUE (rig.link.admitBulkRecord (start + 1001)); // a new window
}
