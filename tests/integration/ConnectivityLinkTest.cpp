/*
 * Paste-link pairing between two connectivity services is driven here inside one process, mostly
 * over in-memory links from a shared switchboard and once over WebRTC on loopback. The usual path
 * is that one side hosts and yields an offer blob, the other applies it and yields an answer, and
 * the first applies that answer. Nothing advances unless the hosts are pumped, so each step waits
 * in a pump loop for its result before the next one starts. The tests then look at the records
 * each link sent, at the chunk stores filled per slot, and at what a lane looks like after its
 * peer has gone.
 */
#include "CacheTestChunks.h"
#include "LinkedTransports.h"
#include "RtcTransportPair.h"
#include "TestConnectivityHost.h"

#include <engine/chunks/WireProtocol.h>
#include <engine/connectivity/ConnectivityService.h>
#include <engine/connectivity/RtcLinkTransport.h>
#include <engine/connectivity/SignalBlob.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace
{
using gantrook::rewrite::ConnectivityService;
using gantrook::rewrite::engine::WireProtocol;
using connectivity_test::LinkedTransport;
using connectivity_test::LinkSwitchboard;
using connectivity_test::pumpUntil;
using connectivity_test::TestConnectivityHost;

/** One side of a pairing: an owner, a clock the test may hold still, and the service. */
struct Side
{
    // The clock lambda captures this, so a Side has to stay at the address where it was built. It
    // is constructed in place and not copied or moved.
    explicit Side (LinkSwitchboard& board, const juce::String& name)
    {
        host.name = name;
        service = std::make_unique<ConnectivityService> (host, board.factory(), [this] { return clockMs.load(); });
    }

    ~Side() { end(); }

    // May be called more than once: the first call tears the engine down and releases the service,
    // and a later one returns at the null check. That lets a test end one side early and still
    // leave the destructor to run.
    void end()
    {
        if (service == nullptr)
            return;
        service->teardownEngine();
        service.reset();
    }

    // The cast is unchecked. It holds because the service gets its transports from the
    // switchboard's factory, and it needs a slot that already has a transport, so call it after
    // pairing.
    LinkedTransport& link (int32_t slot) { return *static_cast<LinkedTransport*> (service->transport (slot)); }

    // Starts at the real time and then moves only when a test adds to it, so windows and timeouts
    // measured on this clock do not depend on how fast the machine is.
    std::atomic<int64_t> clockMs { juce::Time::currentTimeMillis() };
    TestConnectivityHost host;
    // Declared last so that it is destroyed first: the service was given the host and a lambda
    // reading the clock, and both must outlive it.
    std::unique_ptr<ConnectivityService> service;
};

// The first byte of a record is its type. Records must not be empty, since that byte is read
// without a size check.
size_t countOfType (const std::vector<juce::MemoryBlock>& records, uint8_t type)
{
    size_t count = 0;
    for (const auto& record : records)
        count += static_cast<uint8_t> (record[0]) == type ? 1 : 0;
    return count;
}

/** Pairs the two sides by paste link: a hosts, b joins, a applies b's answer. Returns
    (slot on a, slot on b) once both links are open. */
std::pair<int32_t, int32_t> pairByPasteLink (Side& a, Side& b)
{
    // Both blobs arrive through callbacks that write to these locals, so each wait below has to
    // finish before the text is used. The checks are EXPECT rather than ASSERT because ASSERT
    // cannot be used in a function that returns a value; a failed pairing therefore still returns,
    // and callers check the slot for zero.
    juce::String offer, answer;
    a.service->hostPasteLink ([&] (juce::String blob) { offer = blob; }, 0);
    EXPECT_TRUE (pumpUntil ([&] { return offer.isNotEmpty(); }, a.host));

    b.service->applyPastedBlob (offer, [&] (juce::String blob) { answer = blob; }, 0);
    EXPECT_TRUE (pumpUntil ([&] { return answer.isNotEmpty(); }, b.host));

    // Read before the answer is applied: the paste slot falls back to 0 once the link is up, and
    // a's slot number would then be lost.
    const auto slotA = (int32_t) a.service->pasteSlot();
    a.service->applyPastedBlob (answer, {}, 0);

    int32_t slotB = 0;
    EXPECT_TRUE (pumpUntil (
        [&] {
            // No call hands out b's slot, so slots 1 to 5 are searched for a live one. Zero means
            // not found yet, and a slot found in an earlier poll is kept because the loop then no
            // longer runs.
            for (int32_t s = 1; s <= 5 && slotB == 0; ++s)
                if (b.host.snapshot.slotEntry (s)->isLive())
                    slotB = s;
            return slotB != 0 && a.host.snapshot.slotEntry (slotA)->isLive() && a.host.peerConnectedCount.load() == 1
                && b.host.peerConnectedCount.load() == 1;
        },
        a.host, b.host));
    return { slotA, slotB };
}

//==============================================================================
TEST (ConnectivityLink, TwoServicesPairByPasteLinkAndGreetInOrder)
{
    LinkSwitchboard board;
    Side a (board, "Ada"), b (board, "Bea");
    gantrook::rewrite::engine::TempoAuthority authority;
    authority.holderName = "Ada";
    a.host.greetingRecords.streamLabels = WireProtocol::encodeStreamLabels ({ { 3, 0, "Drums" } });
    gantrook::rewrite::engine::FileOffer shared;
    shared.size = 10;
    shared.parts = 1;
    shared.name = "notes.txt";
    for (const uint16_t id : { 1, 2 })
    {
        // One offer object is encoded twice with only the id changed, so the receiving side can
        // tell the two apart and their order can be checked.
        shared.id = id;
        a.host.greetingRecords.fileOffers.push_back (gantrook::rewrite::engine::encodeFileOffer (shared));
    }
    a.host.greetingRecords.tempoMap = WireProtocol::encodeTempoMap ({});
    a.host.greetingRecords.tempoAuthority = WireProtocol::encodeTempoAuthority (authority);
    a.host.greetingRecords.sessionConfig = WireProtocol::encodeSessionConfig (4.0, 1);

    const auto paired = pairByPasteLink (a, b);
    const auto slotA = paired.first, slotB = paired.second;
    ASSERT_NE (slotA, 0);
    ASSERT_NE (slotB, 0);
    EXPECT_EQ (a.service->pasteSlot(), 0u) << "cleared once the link came up";

    // A live slot does not yet show that the greetings went through. Each side knowing the other's
    // name does, so the sent records are read only after this.
    ASSERT_TRUE (pumpUntil ([&] { return a.service->peerName (slotA) == "Bea" && b.service->peerName (slotB) == "Ada"; },
                            a.host, b.host));

    std::vector<uint8_t> opening;
    for (const auto& record : a.link (slotA).sentRecords())
        opening.push_back (static_cast<uint8_t> (record[0]));
    // The whole list is compared, so a missing, repeated or additional record fails here just as a
    // wrong order does.
    EXPECT_EQ (opening, (std::vector<uint8_t> { 2, 11, 13, 13, 14, 15, 16 }));
    EXPECT_EQ (b.service->refusedRecords (slotB), 0u) << "records without a consumer here are not refusals";
    EXPECT_TRUE (pumpUntil ([&] {
        return b.host.receivedLabels().size() == 1 && b.host.receivedTempoMaps().size() == 1 && b.host.receivedAuthorities().size() == 1
            && b.host.receivedOffers().size() == 2;
    }, a.host, b.host)) << "the session records reach their owner, the empty tempo map too";
    EXPECT_EQ (b.host.receivedOffers().at (1).offer.id, 2);
    EXPECT_EQ (b.host.receivedOffers().at (1).sender, "Ada");
    EXPECT_EQ (a.host.captureGateReasons.front(), "hosting a paste link");
    EXPECT_EQ (b.host.captureGateReasons.front(), "joining from a paste link");
}

TEST (ConnectivityLink, AFloodIsDroppedAndExactlyOneResyncFollows)
{
    LinkSwitchboard board;
    Side a (board, "Ada"), b (board, "Bea");
    const auto paired = pairByPasteLink (a, b);
    const auto slotA = paired.first, slotB = paired.second;
    ASSERT_NE (slotB, 0);

    // a's clock stands still: the whole flood falls into one window.
    auto& fromB = b.link (slotB);
    // 5000 pins go out first and the 20 records of type 6 last. The pins alone exceed what one
    // window admits, so the later records show what still gets through once the limit is reached.
    for (int i = 0; i < 5000; ++i)
        fromB.send (WireProtocol::encodePin (cache_test::audioKey (i), true));
    for (int i = 0; i < 20; ++i)
        fromB.send (WireProtocol::encodeScalar (6, (uint64_t) i));

    // Each of the 20 late records gets its answer of type 7 despite the flood. As they were sent
    // after the pins, waiting for their answers also means that the drop count read next is final.
    ASSERT_TRUE (pumpUntil ([&] { return countOfType (a.link (slotA).sentRecords(), 7) == 20; }, a.host, b.host));
    // 5000 pins against a limit of 4096 leave 904 drops. The 20 later records add nothing to that
    // number.
    EXPECT_EQ (a.service->peerLink (slotA)->counters().floodDrops, 5000u - 4096u);
    EXPECT_EQ (countOfType (a.link (slotA).sentRecords(), 19), 1u);
    EXPECT_TRUE (a.host.snapshot.slotEntry (slotA)->isLive()) << "the link stays up";
}

TEST (ConnectivityLink, UnansweredRequestsExpireAndAreAskedAgainUntilTheChunksArrive)
{
    LinkSwitchboard board;
    Side a (board, "Ada"), b (board, "Bea");
    for (int i = 0; i < 3; ++i)
        b.host.own.put (cache_test::audioChunk (cache_test::audioKey (i), (uint32_t) i + 1));

    const auto paired = pairByPasteLink (a, b);
    const auto slotA = paired.first, slotB = paired.second;
    ASSERT_NE (slotB, 0);
    std::atomic<int> lost { 0 };
    // Loses records of type 1 on their way out of b and counts them, while everything else passes.
    // The wait below can thus tell that b really tried to send all three chunks.
    b.link (slotB).setDropOutgoing ([&lost] (const juce::MemoryBlock& record) {
        const bool isChunk = record[0] == 1;
        lost += isChunk ? 1 : 0;
        return isChunk;
    });

    // a asks for b's index, b offers it, a asks for the chunks, and b's chunks are lost.
    a.service->peerLink (slotA)->requestResync();
    ASSERT_TRUE (pumpUntil ([&] { return lost.load() == 3; }, a.host, b.host));
    // Three chunks are outstanding although only one record of type 5 went out, so a single
    // request covers several keys.
    EXPECT_EQ (a.service->peerLink (slotA)->outstandingRequests().size(), 3u);
    EXPECT_EQ (countOfType (a.link (slotA).sentRecords(), 5), 1u);

    b.link (slotB).setDropOutgoing ({});
    // Until this jump no time has passed for a, so its requests could not expire however long the
    // pumping took. The record sent next gives a something to receive after the jump.
    a.clockMs += 15000;
    b.link (slotB).send (WireProtocol::encodeScalar (6, 1));

    ASSERT_TRUE (pumpUntil ([&] { return a.host.slots.get (slotA)->store.chunkCount() == 3; }, a.host, b.host));
    EXPECT_EQ (countOfType (a.link (slotA).sentRecords(), 5), 2u) << "asked once more";
    EXPECT_TRUE (a.service->peerLink (slotA)->outstandingRequests().empty());
}

TEST (ConnectivityLink, ADroppedPeerLeavesAnOfflineLaneThatKeepsItsChunks)
{
    LinkSwitchboard board;
    Side a (board, "Ada"), b (board, "Bea");
    for (int i = 0; i < 3; ++i)
        b.host.own.put (cache_test::audioChunk (cache_test::audioKey (i), (uint32_t) i + 1));

    const auto paired = pairByPasteLink (a, b);
    const auto slotA = paired.first, slotB = paired.second;
    ASSERT_NE (slotB, 0);
    // Chunk senders are not switched on in this test, so a has to ask for b's index itself before
    // any chunk moves.
    a.service->peerLink (slotA)->requestResync();
    ASSERT_TRUE (pumpUntil ([&] { return a.host.slots.get (slotA)->store.chunkCount() == 3; }, a.host, b.host));

    b.end();

    // Only a is pumped, because b's service no longer exists. Both conditions are awaited, since a
    // dead link and a slot that is no longer live are reported in different places.
    ASSERT_TRUE (pumpUntil ([&] { return a.service->isDeadLink (slotA) && ! a.host.snapshot.slotEntry (slotA)->isLive(); },
                            a.host));
    a.host.pump();
    const auto lanes = a.service->listPeerLanes();
    ASSERT_EQ (lanes.size(), 1u);
    EXPECT_EQ (lanes[0].slot, (uint32_t) slotA);
    EXPECT_EQ (lanes[0].name, "Bea");
    EXPECT_TRUE (lanes[0].offline);
    EXPECT_EQ (a.host.slots.get (slotA)->store.chunkCount(), 3);
    // Losing a peer after a successful pairing must not be reported as a failed pairing.
    EXPECT_TRUE (a.host.pairingFailures.empty());
    EXPECT_EQ (a.service->laneStatus (slotA), 2);
}
} // namespace

namespace
{
TEST (ConnectivityLink, WithTheirSendersRunningEachSideReceivesTheOthersChunks)
{
    LinkSwitchboard board;
    Side a (board, "Ada"), b (board, "Bea");
    for (int i = 0; i < 10; ++i)
        a.host.own.put (cache_test::audioChunk (cache_test::audioKey (i), (uint32_t) i + 1));
    // The two directions differ in count, 10 against 30, and in the keys used, so chunks that
    // ended up in the wrong store would show.
    for (int i = 0; i < 30; ++i)
        b.host.own.put (cache_test::audioChunk (cache_test::audioKey (i, 0, 1), (uint32_t) i + 100));
    a.host.useChunkSender();
    b.host.useChunkSender();

    const auto paired = pairByPasteLink (a, b);
    const auto slotA = paired.first, slotB = paired.second;
    ASSERT_NE (slotB, 0);

    ASSERT_TRUE (pumpUntil ([&] {
        return a.host.slots.get (slotA)->store.chunkCount() == 30 && b.host.slots.get (slotB)->store.chunkCount() == 10;
    }, a.host, b.host));

    std::vector<gantrook::rewrite::engine::ChunkStore::KeyAndHash> received;
    a.host.slots.get (slotA)->store.listKeys ((uint32_t) slotA, received);
    ASSERT_EQ (received.size(), 30u);
    EXPECT_EQ (received.front().first.stream, 1) << "stored under the slot, with the sender's stream";
    EXPECT_EQ (a.host.snapshot.slotEntry (slotA)->cachedKeys.load(), 30);
}
} // namespace

namespace
{
/** A blob whose description keeps only its loopback candidates, so the test never leaves the machine. */
juce::String loopbackOnly (const juce::String& blob)
{
    // Only the description is rewritten. The blob's type is carried over, so an offer stays an
    // offer and an answer stays an answer.
    const auto decoded = gantrook::rewrite::decodeSignalBlob (blob);
    return gantrook::rewrite::encodeSignalBlob (
        decoded.type, juce::String (connectivity_test::loopbackCandidatesOnly (decoded.sdp.toStdString())));
}

TEST (ConnectivityLink, TwoServicesPairByPasteLinkOverWebRtcOnLoopbackAndExchangeChunks)
{
    // The ICE configuration passed in is ignored in favour of the loopback one, whatever the
    // service asks for.
    const auto factory = [] (int32_t role, gantrook::rewrite::engine::IceConfig) -> std::unique_ptr<gantrook::rewrite::engine::LinkTransport> {
        return std::make_unique<gantrook::rewrite::engine::RtcLinkTransport> (std::make_unique<connectivity_test::RtcTransport> (
            static_cast<connectivity_test::RtcTransport::Role> (role), connectivity_test::loopbackRtcConfiguration()));
    };
    // The hosts are declared before the services and so outlive them. No clock is passed here,
    // unlike in Side, so this test does not control the services' time.
    TestConnectivityHost hostA, hostB;
    hostA.name = "Ada";
    hostB.name = "Bea";
    for (int i = 0; i < 8; ++i)
        hostB.own.put (cache_test::audioChunk (cache_test::audioKey (i), (uint32_t) i + 1, 40, 1000));
    hostA.useChunkSender();
    hostB.useChunkSender();
    ConnectivityService a (hostA, factory), b (hostB, factory);

    juce::String offer, answer;
    a.hostPasteLink ([&] (juce::String blob) { offer = blob; }, 0);
    ASSERT_TRUE (pumpUntil ([&] { return offer.isNotEmpty(); }, hostA));
    // Offer and answer are both filtered, because either one could otherwise bring in candidates
    // that lie outside loopback.
    b.applyPastedBlob (loopbackOnly (offer), [&] (juce::String blob) { answer = blob; }, 0);
    ASSERT_TRUE (pumpUntil ([&] { return answer.isNotEmpty(); }, hostB));
    const auto slotA = (int32_t) a.pasteSlot();
    a.applyPastedBlob (loopbackOnly (answer), {}, 0);

    ASSERT_TRUE (pumpUntil ([&] { return hostA.slots.get (slotA)->store.chunkCount() == 8 && a.peerName (slotA) == "Bea"; },
                            hostA, hostB));
    EXPECT_EQ (hostA.snapshot.slotEntry (slotA)->pathKind.load(), 1) << "host candidates on loopback";

    // Only b's engine is stopped; its service object stays until the end of the test. Side a has
    // to notice the loss through the real transport.
    b.teardownEngine();
    ASSERT_TRUE (pumpUntil ([&] { return a.isDeadLink (slotA); }, hostA, hostB));
    hostA.pump();
    EXPECT_EQ (hostA.slots.get (slotA)->store.chunkCount(), 8) << "the offline lane keeps what it received";
    a.teardownEngine();
}
} // namespace
