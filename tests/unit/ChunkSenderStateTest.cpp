/*
 * Drives a ChunkSenderState pass by pass on clocks the tests move, and reads what it sent from
 * recording transports. Each pass compares the store with what every peer was already offered,
 * sends the fresh keys in index offers, and adds a transport status and, on every tenth pass, a
 * ping. Offers and served chunks draw on one upload limit, which refills as the monotonic clock
 * advances. Taking the sent records empties the recording, so each check sees just what went out
 * since the one before. The later tests add a PeerLink, which serves requested chunks under that
 * same limit.
 */
#include "CacheTestChunks.h"
#include "RecordingTransport.h"

#include <engine/connectivity/ChunkSenderState.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace gantrook::rewrite::engine;
using cache_test::audioChunk;
using cache_test::audioKey;
using connectivity_test::recordType;
using connectivity_test::RecordingTransport;

namespace
{
constexpr uint8_t chunkType = 1, statusType = 3, offerType = 4, pingType = 6;

/** A sender state on its own store and snapshot, with two recording peers, a log and two
    clocks the test moves: every pass is followed by one pass interval of the monotonic clock. */
struct SenderRig
{
    // The sender is built from references to the store, the snapshot, the log and the clocks, so
    // these must stay declared before it. Its clock callbacks capture this, which ties them to the
    // rig's address: a copied or moved rig would still read the old one's clocks.
    ChunkStore store;
    TransportSnapshot snapshot;
    cache_test::CapturedLog log;
    int64_t wallNow = 1'700'000'000'000;
    int64_t steadyNow = 1000;
    ChunkSenderState sender { store, snapshot, { log.sink(), [this] { return wallNow; }, [this] { return steadyNow; } } };
    RecordingTransport first, second;

    void pass()
    {
        // The clock moves after the pass, not before it, so the first pass runs at the starting
        // time and each later one finds exactly one interval gone by.
        sender.runPass();
        steadyNow += ChunkSenderState::passIntervalMs;
    }

    void putSilences (int count, int from = 0)
    {
        // Key indices run from from to from + count - 1, so a second call with a higher start adds
        // new keys and leaves the earlier ones as they were.
        for (int i = from; i < from + count; ++i)
            store.put (Chunk::makeSilent (audioKey (i)));
    }
};

std::vector<juce::MemoryBlock> ofType (const std::vector<juce::MemoryBlock>& records, uint8_t type)
{
    std::vector<juce::MemoryBlock> found;
    for (const auto& record : records)
        if (recordType (record) == type)
            found.push_back (record);
    return found;
}

std::vector<WireProtocol::IndexEntry> entriesOf (const juce::MemoryBlock& record)
{
    std::vector<WireProtocol::IndexEntry> entries;
    // ASSERT_TRUE needs a function returning void, so a failed decode is only recorded here and
    // the caller still gets a list. Callers that index into it check its size first.
    EXPECT_TRUE (WireProtocol::decodeIndexOffer (record.getData(), record.getSize(), entries));
    return entries;
}

/** The number of keys in each offer the transport was sent since the last call. */
std::vector<size_t> offerSizes (RecordingTransport& transport)
{
    // takeSent hands over records of every type, so the status and ping records drained here are
    // gone for any later check.
    std::vector<size_t> sizes;
    for (const auto& record : ofType (transport.takeSent(), offerType))
        sizes.push_back (entriesOf (record).size());
    return sizes;
}

std::vector<Chunk::Key> offeredKeys (RecordingTransport& transport)
{
    // Keys keep the order of the offers and of the entries within them, so comparing the result
    // with a list also checks the order in which they were offered.
    std::vector<Chunk::Key> keys;
    for (const auto& record : ofType (transport.takeSent(), offerType))
        for (const auto& entry : entriesOf (record))
            keys.push_back (entry.first);
    return keys;
}
} // namespace

//==============================================================================
TEST (ChunkSenderOffers, ManyFreshKeysGoOutIn1024KeyOffersOnePerPassAndAreLoggedOnce)
{
    SenderRig rig;
    rig.putSilences (2500);
    rig.sender.addPeer (rig.first);

    std::vector<size_t> sizes;
    // Three passes are enough for 1024 + 1024 + 452 = 2500 keys; the fourth shows that nothing is
    // sent twice.
    for (int i = 0; i < 4; ++i)
    {
        rig.pass();
        for (auto size : offerSizes (rig.first))
            sizes.push_back (size);
    }

    EXPECT_EQ (sizes, (std::vector<size_t> { 1024, 1024, 452 }));
    // An offer of 1024 keys takes 6 + 1024 * 23 = 23558 bytes, and 2500 - 1024 = 1476 keys remain.
    // The second and third offers add no lines of their own, and neither does the idle fourth
    // pass.
    EXPECT_EQ (rig.log.all(), (std::vector<std::string> {
        "XFER: index offer SENT - 1024 fresh key(s), 23558 bytes",
        "XFER: index offer PARTIAL - 1024 of 2500 key(s) sent, 1476 queued for the next tick" }));

    // A change to the store (here another peer's chunk) makes the index be looked at again.
    rig.store.put (Chunk::makeSilent (audioKey (0, 2)));
    rig.pass();
    EXPECT_TRUE (offerSizes (rig.first).empty());
    // The count stays at 2500 although the store now holds one chunk more, because the index takes
    // in only the sender's own chunks.
    EXPECT_EQ (rig.log.containing ("SKIPPED"), std::vector<std::string> {
        "XFER: index offer SKIPPED - every key already offered to this peer (index 2500 keys)" });
}

TEST (ChunkSenderOffers, TheLimitGivesEachPassItsShareInKilobytesPerSecondAndEveryPeerAtLeastOneKey)
{
    struct Case
    {
        int32_t kbps;
        size_t firstPeerKeys;  // what one pass's share of the limit holds
        size_t secondPeerKeys; // what is left of it, but never less than one key
    };
    // A pass of 100 ms may use limit * 1024 / 10 bytes; an offer takes 6 + 23 per key.
    const Case cases[] = {
        { 0, 1024, 1024 },
        { 1, 4, 1 },          // 102 bytes
        { 10, 44, 1 },        // 1024 bytes: 6 + 44 * 23 = 1018
        { 30, 133, 1 },       // 3072 bytes
        { 100, 444, 1 },      // 10240 bytes
        { 200, 890, 1 },      // 20480 bytes: 6 + 890 * 23 = 20476
        { 300, 1024, 311 },   // 30720 bytes: 30720 - 23558 - 6 = 7156
    };

    for (const auto& c : cases)
    {
        SenderRig rig;
        rig.putSilences (2000);
        rig.sender.setUploadLimitKBps (c.kbps);
        // The map orders peers by transport address; find which one goes first.
        auto* earlier = std::min (&rig.first, &rig.second);
        auto* later = std::max (&rig.first, &rig.second);
        rig.sender.addPeer (*earlier);
        rig.sender.addPeer (*later);

        // One pass only: another would offer the next keys and add a second entry to both lists.
        rig.pass();
        EXPECT_EQ (offerSizes (*earlier), std::vector<size_t> { c.firstPeerKeys }) << c.kbps << " KB/s";
        EXPECT_EQ (offerSizes (*later), std::vector<size_t> { c.secondPeerKeys }) << c.kbps << " KB/s";
        EXPECT_EQ (rig.sender.uploadLimitKBps(), c.kbps);
    }
}

TEST (ChunkSenderOffers, AReplacedTakeIsOfferedAgainAndARemovedKeyAfterItComesBack)
{
    SenderRig rig;
    for (int i = 0; i < 3; ++i)
        rig.store.put (audioChunk (audioKey (i), (uint32_t) i + 1));
    rig.sender.addPeer (rig.first);
    rig.pass();
    EXPECT_EQ (offeredKeys (rig.first), (std::vector<Chunk::Key> { audioKey (0), audioKey (1), audioKey (2) }));

    rig.store.put (audioChunk (audioKey (1), 1000)); // new content
    rig.store.put (audioChunk (audioKey (2), 3));    // the same content again
    rig.pass();
    const auto sent = ofType (rig.first.takeSent(), offerType);
    ASSERT_EQ (sent.size(), 1u);
    const auto entries = entriesOf (sent[0]);
    // Freshness goes by content hash, not by the act of storing. Key 2 was put again with seed 3,
    // the seed it had in the loop above, so only key 1 is offered.
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_EQ (entries[0].first, audioKey (1));
    EXPECT_EQ (entries[0].second, audioChunk (audioKey (1), 1000).contentHash);

    rig.store.clear();
    // This pass runs while the store is empty, which lets the sender see that key 0 is gone. The
    // key then returns with its old content, seed 1, and is offered again all the same.
    rig.pass();
    rig.store.put (audioChunk (audioKey (0), 1));
    rig.pass();
    EXPECT_EQ (offeredKeys (rig.first), std::vector<Chunk::Key> { audioKey (0) });
}

TEST (ChunkSenderOffers, OtherPeersChunksAreNeverOffered)
{
    SenderRig rig;
    rig.store.put (Chunk::makeSilent (audioKey (0, 2)));
    rig.store.put (Chunk::makeSilent (audioKey (1)));
    rig.sender.addPeer (rig.first);
    rig.pass();
    EXPECT_EQ (offeredKeys (rig.first), std::vector<Chunk::Key> { audioKey (1) });
}

TEST (ChunkSenderOffers, PausingAndResumingTheGateOffersEverythingAgainToEveryPeer)
{
    SenderRig rig;
    SyncGate gate;
    rig.sender.setSendGate (gate);
    rig.putSilences (5);
    rig.sender.addPeer (rig.first);
    rig.sender.addPeer (rig.second);
    rig.pass();
    EXPECT_EQ (offeredKeys (rig.first).size(), 5u);
    EXPECT_EQ (offeredKeys (rig.second).size(), 5u);

    gate.syncPaused = true;
    // Twelve passes reach past the tenth, where a ping would be due, so the empty lists cover
    // pings and status records as well as offers.
    for (int i = 0; i < 12; ++i)
        rig.pass();
    EXPECT_TRUE (rig.first.takeSent().empty()) << "nothing at all goes out while paused";
    EXPECT_TRUE (rig.second.takeSent().empty());

    gate.syncPaused = false;
    rig.pass();
    // The store did not change during the pause. All five keys go out again because the pause
    // itself made the sender forget what it had offered.
    EXPECT_EQ (offeredKeys (rig.first).size(), 5u);
    EXPECT_EQ (offeredKeys (rig.second).size(), 5u);
}

TEST (ChunkSenderOffers, AnInactivePeerGetsNothingAndIsOfferedEverythingWhenActiveAgain)
{
    SenderRig rig;
    rig.putSilences (3);
    rig.sender.addPeer (rig.first);
    rig.sender.addPeer (rig.second);
    rig.pass();
    rig.first.takeSent();
    rig.second.takeSent();

    rig.sender.setPeerActive (rig.second, false);
    // Adds keys 3 and 4 while the second peer is inactive. The first peer is offered just these
    // two, whereas the second later gets all five, including the three it had already been
    // offered.
    rig.putSilences (2, 3);
    for (int i = 0; i < 10; ++i)
        rig.pass();
    EXPECT_TRUE (rig.second.takeSent().empty());
    EXPECT_EQ (offeredKeys (rig.first).size(), 2u);

    rig.sender.setPeerActive (rig.second, true);
    rig.pass();
    EXPECT_EQ (offeredKeys (rig.second).size(), 5u);

    rig.sender.setPeerActive (rig.second, true); // already active: no second full offer
    // Resets one peer only: the first is offered all five keys again and the second, whose state
    // is untouched, none.
    rig.sender.resetOfferState (rig.first);
    rig.pass();
    EXPECT_TRUE (offeredKeys (rig.second).empty());
    EXPECT_EQ (offeredKeys (rig.first).size(), 5u);
}

TEST (ChunkSenderOffers, ARemovedPeerIsSentNothingAndAddingItAgainStartsAfresh)
{
    SenderRig rig;
    rig.putSilences (3);
    EXPECT_TRUE (rig.sender.addPeer (rig.first));
    // Adding a peer that is already there returns false.
    EXPECT_FALSE (rig.sender.addPeer (rig.first));
    rig.pass();
    rig.first.takeSent();

    rig.sender.removePeer (rig.first);
    EXPECT_EQ (rig.sender.peerCount(), 0u);
    rig.pass();
    EXPECT_TRUE (rig.first.takeSent().empty());

    rig.sender.addPeer (rig.first);
    rig.sender.addPeer (rig.second);
    rig.sender.removeAllPeers();
    EXPECT_EQ (rig.sender.peerCount(), 0u);
    // The first peer was offered these three keys before it was removed. Getting all of them again
    // shows that removal drops the record of past offers.
    rig.sender.addPeer (rig.first);
    rig.pass();
    EXPECT_EQ (offeredKeys (rig.first).size(), 3u);
}

//==============================================================================
TEST (ChunkSenderStatus, EveryPassSendsTheTransportAndEveryTenthAPingWithTheWallClock)
{
    SenderRig rig;
    rig.snapshot.publishTransport ({ 128.0, 37.25, true });
    // Without this flag the tempo would go out as 0, whatever the snapshot holds.
    rig.snapshot.tempoKnown = true;
    rig.sender.addPeer (rig.first);

    std::vector<int> pingPasses;
    std::vector<uint64_t> pingValues;
    for (int pass = 1; pass <= 25; ++pass)
    {
        // The wall clock moves before the pass, so pass 10 sees the start plus 10 * 100 ms, the
        // first expected ping value. The pings carry this clock and not the monotonic one that the
        // rig advances.
        rig.wallNow += 100;
        rig.pass();
        const auto sent = rig.first.takeSent();
        const auto statuses = ofType (sent, statusType);
        ASSERT_EQ (statuses.size(), 1u);
        ASSERT_EQ (statuses[0].getSize(), 11u);
        WireProtocol::TransportStatus status;
        ASSERT_TRUE (WireProtocol::decodeTransportStatus (statuses[0].getData(), statuses[0].getSize(), status));
        // 37.25 and 128 have exact float values, so narrowing from double loses nothing and plain
        // equality holds.
        EXPECT_EQ (status.positionQuarterNotes, 37.25f);
        EXPECT_TRUE (status.playing);
        EXPECT_EQ (status.bpm, 128.0f);

        for (const auto& ping : ofType (sent, pingType))
        {
            uint64_t value = 0;
            ASSERT_TRUE (WireProtocol::decodePing (ping.getData(), ping.getSize(), value));
            pingPasses.push_back (pass);
            pingValues.push_back (value);
        }
    }
    EXPECT_EQ (pingPasses, (std::vector<int> { 10, 20 }));
    EXPECT_EQ (pingValues, (std::vector<uint64_t> { 1'700'000'001'000, 1'700'000'002'000 }));
}

TEST (ChunkSenderStatus, TheTempoIsSentRoundedToHundredthsAndZeroWhenUnusableOrUnknown)
{
    struct Case
    {
        double bpm;
        bool hostTempo;
        float sent;
    };
    // The upper bound applies before rounding: 999.996 is within 1000 and rounds up to it, while
    // 1000.004 is over and goes out as 0, though it would have rounded to 1000 too. The test for
    // NaN and infinity matters because neither can be rounded to a usable tempo.
    const Case cases[] = {
        { 120.0, true, 120.0f },
        { 133.337, true, 133.34f },
        { 999.996, true, 1000.0f },
        { 1000.004, true, 0.0f },
        { 0.5, true, 0.0f },
        { std::numeric_limits<double>::quiet_NaN(), true, 0.0f },
        { std::numeric_limits<double>::infinity(), true, 0.0f },
        { 120.0, false, 0.0f },
    };
    for (const auto& c : cases)
    {
        SenderRig rig;
        rig.snapshot.publishTransport ({ c.bpm, 4.0, false });
        rig.snapshot.tempoKnown = c.hostTempo;
        rig.sender.addPeer (rig.first);
        rig.pass();

        const auto statuses = ofType (rig.first.takeSent(), statusType);
        ASSERT_EQ (statuses.size(), 1u);
        // Reads the record byte by byte instead of through the decoder, which pins the layout
        // itself: byte 6 is the playing flag and bytes 7 to 10 hold the tempo as a float, low byte
        // first. The memcpy turns the bits into a float without breaking the aliasing rules.
        const auto* bytes = static_cast<const uint8_t*> (statuses[0].getData());
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i)
            bits |= uint32_t { bytes[7 + i] } << (8 * i);
        float tempo = 0;
        std::memcpy (&tempo, &bits, sizeof (tempo));
        EXPECT_FLOAT_EQ (tempo, c.sent) << c.bpm << (c.hostTempo ? "" : " (no host tempo)");
        EXPECT_EQ (bytes[6], 0);
    }
}

TEST (ChunkSenderStatus, NoPeersNoRecordsAndAnEmptyStoreIsSkippedOnce)
{
    SenderRig rig;
    rig.pass();
    rig.sender.addPeer (rig.first);
    rig.pass();
    rig.pass();
    // sent() leaves the recording in place, unlike takeSent(), so both lines look at the same two
    // passes. The pass made before the peer was added left no record with it.
    EXPECT_TRUE (ofType (rig.first.sent(), offerType).empty());
    EXPECT_EQ (ofType (rig.first.sent(), statusType).size(), 2u);
    EXPECT_EQ (rig.log.containing ("SKIPPED").size(), 1u);
}

//==============================================================================
namespace
{
/** A sender that serves one peer link on slot 1, charged to the sender's upload budget. */
struct ServingRig : SenderRig
{
    // The link refers to the slot store, the gate and its clock, so they come before it; the store
    // and the log belong to the base and exist already. No test here moves linkNow, so time stands
    // still for the link while the sender's clock runs.
    ChunkStore slotStore;
    SyncGate gate;
    int64_t linkNow = 0;
    PeerLink link { store, slotStore, 1, gate, log.sink(), [this] { return linkNow; } };

    ServingRig()
    {
        link.setTransport (&first);
        sender.addPeer (first, &link);
    }

    /** count own chunks of about 48 kB, each requested by the peer. */
    void requestChunks (int count)
    {
        std::vector<Chunk::Key> keys;
        for (int i = 0; i < count; ++i)
        {
            // Each chunk is stored before its key is requested, because acceptRequests can start
            // serving at once, without waiting for a pass.
            keys.push_back (audioKey (i));
            store.put (audioChunk (keys.back(), (uint32_t) i + 1, 100, 480));
        }
        link.acceptRequests (keys);
    }

    /** The bytes of chunk records and of all records sent since the last call. */
    std::pair<int64_t, int64_t> takeSentBytes()
    {
        int64_t chunkBytes = 0, allBytes = 0;
        for (const auto& record : first.takeSent())
        {
            allBytes += (int64_t) record.getSize();
            if (recordType (record) == chunkType)
                chunkBytes += (int64_t) record.getSize();
        }
        return { chunkBytes, allBytes };
    }
};
} // namespace

TEST (ChunkSenderServing, ServedChunkBytesFollowTheLimitInKilobytesPerSecond)
{
    for (const int32_t kbps : { 100, 512, 1024 })
    {
        constexpr int passes = 100; // 10 s
        // At 100 KB/s ten seconds allow 1024000 bytes. A record is 100 packets of 480 bytes with 2
        // more each, plus 33, or 48233 bytes, so 21 whole ones fit and 26 are requested. The five
        // spare ones keep the queue from running dry before the time is up.
        const auto allowed = UploadBudget::bytesAllowed (kbps, passes * ChunkSenderState::passIntervalMs);
        const auto oneRecord = int64_t { 100 * 482 + 33 };

        ServingRig rig;
        rig.sender.setUploadLimitKBps (kbps);
        rig.requestChunks ((int) (allowed / oneRecord) + 5);
        // Drops whatever went out while the requests were accepted, so that only the timed passes
        // are counted.
        rig.takeSentBytes();

        int64_t chunkBytes = 0, allBytes = 0;
        for (int i = 0; i < passes; ++i)
        {
            rig.pass();
            const auto [chunks, all] = rig.takeSentBytes();
            chunkBytes += chunks;
            allBytes += all;
        }

        // Records go out whole, so the last one may overrun the allowance by up to its own size.
        // The lower bound gives up two records, which leaves room for the offers, status records
        // and pings that share the limit.
        EXPECT_LE (allBytes, allowed + oneRecord) << kbps << " KB/s: offers, status and chunks together";
        EXPECT_GE (chunkBytes, allowed - 2 * oneRecord) << kbps << " KB/s: the chunks use what the limit allows";
        EXPECT_GT (rig.link.queuedRequestCount(), 0u) << kbps << " KB/s: the limit, not the queue, ended the run";
    }
}

TEST (ChunkSenderServing, WithoutALimitTheBufferedAmountAloneHoldsServingBack)
{
    ServingRig rig;
    rig.first.sendsFillBuffer = true;
    rig.requestChunks (50); // about 2.4 MB: more than one buffer's worth
    // No pass has run yet, so the link filled the buffer from within acceptRequests and stopped
    // there with requests still queued.
    EXPECT_GE (rig.first.bufferedAmount(), PeerLink::bufferedLimit);
    const auto queued = rig.link.queuedRequestCount();
    ASSERT_GT (queued, 0u);

    rig.pass();
    EXPECT_EQ (rig.link.queuedRequestCount(), queued) << "a full buffer waits, whatever the pass";

    rig.first.buffered = 0; // the network took it all
    rig.pass();
    EXPECT_LT (rig.link.queuedRequestCount(), queued);
}

TEST (ChunkSenderServing, TheOffersThemselvesAreChargedToTheLimit)
{
    ServingRig rig;
    rig.sender.setUploadLimitKBps (1);
    // Indices from 1000 keep these keys apart from the requested chunk, which has index 0. At four
    // keys a pass, the 41 keys in the store keep the offers going through all ten passes.
    rig.putSilences (40, 1000);
    rig.requestChunks (1);
    rig.takeSentBytes();

    // One pass's share is 102 bytes: four keys (98 bytes) and the status record (11 bytes)
    // take more than a pass refills, so the chunk waits while the offers go on.
    for (int i = 0; i < 10; ++i)
        rig.pass();
    const auto [chunkBytes, allBytes] = rig.takeSentBytes();
    EXPECT_EQ (chunkBytes, 0);
    EXPECT_GT (allBytes, 0);
}

TEST (ChunkSenderServing, ARemovedPeersLinkIsNoLongerHeldToTheLimit)
{
    ServingRig rig;
    rig.sender.setUploadLimitKBps (1);
    rig.requestChunks (3);
    rig.pass();
    EXPECT_GT (rig.link.queuedRequestCount(), 0u);

    rig.sender.removePeer (rig.first);
    // Called directly, with no pass and no clock moving. Three records are about 145 kB, over two
    // minutes' worth at 1 KB/s, so an empty queue shows that the link no longer draws on the
    // sender's limit.
    rig.link.serveRequests();
    EXPECT_EQ (rig.link.queuedRequestCount(), 0u);
}
