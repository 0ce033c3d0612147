/*
 * Feeds records and link events by hand into a ConnectivityService whose links are ScriptedLink
 * objects, and checks what it sends back, stores, counts and tells its host. Rig holds the host, a
 * clock that the test sets and the links made so far; connectedSlot brings a slot to the connected
 * state and deliver passes a record straight to the service. Many effects are queued for the host,
 * so a test calls host.pump before it looks at them, and some tests change a link between the
 * event and the pump on purpose. Rate limits and time-outs follow Rig's clock, which stands still
 * until a test moves it.
 */
#include "CacheTestChunks.h"
#include "FreshProcess.h"
#include "ScratchFolder.h"
#include "ScriptedLink.h"
#include "TestConnectivityHost.h"

#include <base/DiagnosticsLog.h>
#include <engine/chunks/WireProtocol.h>
#include <engine/connectivity/ConnectivityService.h>
#include <engine/connectivity/SignalBlob.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
using gantrook::rewrite::ConnectivityService;
using gantrook::rewrite::engine::Chunk;
using gantrook::rewrite::engine::IceConfig;
using gantrook::rewrite::engine::LinkTransport;
using gantrook::rewrite::engine::WireProtocol;
using connectivity_test::ScriptedLink;
using connectivity_test::TestConnectivityHost;

// Builds a raw message from its bytes, for records that an encoder would not write. The first byte
// is the record type and the second the protocol version, which is 2 in the records the service
// accepts.
juce::MemoryBlock record (std::initializer_list<uint8_t> bytes)
{
    juce::MemoryBlock block;
    for (auto b : bytes)
        block.append (&b, 1);
    return block;
}

/** A service over scripted links, with a clock the test sets. */
struct Rig
{
    // The service is declared last: its link factory and clock refer to the members above, so
    // these are built before it and destroyed after it.
    TestConnectivityHost host;
    std::atomic<int64_t> now { 1000000 };
    // Borrowed pointers in the order of creation; the service owns the links. A pointer may be
    // followed while the service still keeps that link.
    std::vector<ScriptedLink*> made;
    ConnectivityService service { host,
                                  [this] (int32_t, IceConfig) -> std::unique_ptr<LinkTransport> {
                                      // The role and the ICE settings are ignored: each request
                                      // gets a scripted link, which is why the tests may cast a
                                      // transport back to ScriptedLink.
                                      auto link = std::make_unique<ScriptedLink>();
                                      made.push_back (link.get());
                                      return link;
                                  },
                                  [this] { return now.load(); } };

    // Teardown runs while the host, the clock and the list of links are still alive.
    ~Rig() { service.teardownEngine(); }

    /** A slot with a connected link; the greeting is cleared away. */
    ScriptedLink& connectedSlot (int32_t& slot)
    {
        // The link must read as open before handlePeerConnected is called. The pump then runs what
        // the connect queued, and clearSent makes later counts of sent records start at zero.
        slot = service.allocateSlot (0, 0);
        auto* link = static_cast<ScriptedLink*> (service.bringUpSlotTransport (slot, LinkTransport::offerer, {}, IceConfig::defaults()));
        link->open = true;
        service.handlePeerConnected (slot);
        host.pump();
        link->clearSent();
        return *link;
    }

    void deliver (int32_t slot, const juce::MemoryBlock& message) { service.handleLinkMessage (slot, message); }
};

// A small valid record, used to fill up the flood limit.
juce::MemoryBlock pinRecord (int i)
{
    return WireProtocol::encodePin (cache_test::audioKey (i), true);
}

//==============================================================================
TEST (ConnectivityGreeting, OpeningRecordsGoOutInOrderAndEmptyOnesAreSkipped)
{
    Rig rig;
    rig.host.name = "Ada";
    // The record types set here are 11, 13 twice, 14 and 16; whatever is left unset must not show
    // up as an empty message.
    rig.host.greetingRecords.streamLabels = record ({ 11, 2, 0xaa });
    rig.host.greetingRecords.fileOffers = { record ({ 13, 2, 1 }), record ({ 13, 2, 2 }) };
    rig.host.greetingRecords.tempoMap = record ({ 14, 2, 0, 0, 0, 0 });
    rig.host.greetingRecords.sessionConfig = record ({ 16, 2, 4 });

    const auto slot = rig.service.allocateSlot (0, 0);
    auto* link = static_cast<ScriptedLink*> (rig.service.bringUpSlotTransport (slot, LinkTransport::offerer, {}, IceConfig::defaults()));
    link->open = true;
    rig.service.handlePeerConnected (slot);

    // Read before the pump, so the greeting goes out within handlePeerConnected itself. The
    // identity, type 2, comes first although the host supplies it as a name and not as a record.
    EXPECT_EQ (link->sentTypes(), (std::vector<uint8_t> { 2, 11, 13, 13, 14, 16 }));
    juce::String name, version;
    const auto identity = link->sentOfType (2).at (0);
    ASSERT_TRUE (WireProtocol::decodePeerIdentity (identity.getData(), identity.getSize(), name, version));
    EXPECT_EQ (name, "Ada");
    EXPECT_EQ (version, "0.98.5");

    // From here on the host's side is checked, which hears of the connection through its queue.
    rig.host.pump();
    EXPECT_EQ (rig.host.peerConnectedCount.load(), 1);
    EXPECT_TRUE (rig.host.snapshot.slotEntry (slot)->isLive());
    EXPECT_EQ (rig.host.snapshot.slotEntry (slot)->pathKind.load(), 2);
    EXPECT_EQ (rig.service.negotiationState (slot), ConnectivityService::idle);
}

//==============================================================================
TEST (ConnectivityFlood, TheBulkRecordsPastTheLimitAreDroppedAndOneResyncFollows)
{
    Rig rig;
    int32_t slot = 0;
    auto& link = rig.connectedSlot (slot);
    auto* peer = rig.service.peerLink (slot);

    for (int i = 0; i < 4096; ++i)
        rig.deliver (slot, pinRecord (i));
    // The limit is inclusive: record 4096 still passes. The clock does not move, so the records
    // all fall into one window.
    EXPECT_EQ (peer->counters().floodDrops, 0u);

    for (int i = 0; i < 500; ++i)
        rig.deliver (slot, pinRecord (i));
    EXPECT_EQ (peer->counters().floodDrops, 500u);
    // An answer to each dropped record would let a flooding peer make this side send as well.
    EXPECT_TRUE (link.sentOfType (19).empty()) << "a dropped record never answers";

    // Every record the link lets through from now on may ask; only one asks within the interval.
    rig.now += 1001;
    for (int i = 0; i < 50; ++i)
        rig.deliver (slot, pinRecord (i));
    // With this ping 51 records have passed since the flood, and there is still one resync
    // request, type 19, on the link.
    rig.deliver (slot, WireProtocol::encodeScalar (6, 1));
    EXPECT_EQ (link.sentOfType (19).size(), 1u);
    // Asking clears the mark, so the same gap is not reported again.
    EXPECT_FALSE (peer->isResyncPending());
    EXPECT_TRUE (peer->hasTransport()) << "the link stays up";
}

TEST (ConnectivityFlood, ADroppedChunkStillCountsInTheReceiveStatistics)
{
    Rig rig;
    int32_t slot = 0;
    rig.connectedSlot (slot);

    // Uses up the window, which makes the chunk that follows record 4097.
    for (int i = 0; i < 4096; ++i)
        rig.deliver (slot, pinRecord (i));
    const auto chunk = WireProtocol::encodeChunk (cache_test::audioChunk (cache_test::audioKey (1), 7));
    rig.deliver (slot, chunk);

    // The pins are not counted here, so the single entry is the dropped chunk, with its full
    // encoded size.
    EXPECT_EQ (rig.service.receiveStats (slot).count, 1u);
    EXPECT_EQ (rig.service.receiveStats (slot).bytes, chunk.getSize());
    EXPECT_EQ (rig.host.slots.get (slot)->store.chunkCount(), 0) << "dropped, not stored";
}

//==============================================================================
TEST (ConnectivityRequests, UnansweredRequestsAreAskedAgainTwiceThenGivenUp)
{
    Rig rig;
    int32_t slot = 0;
    auto& link = rig.connectedSlot (slot);
    auto* peer = rig.service.peerLink (slot);

    const std::vector<WireProtocol::IndexEntry> offer { { cache_test::audioKey (0), 11 }, { cache_test::audioKey (1), 12 } };
    // Neither key is held, so the offer is answered at once with one request, type 5, that names
    // both.
    rig.deliver (slot, WireProtocol::encodeIndexOffer (offer));
    ASSERT_EQ (link.sentOfType (5).size(), 1u);
    EXPECT_EQ (peer->outstandingRequests().size(), 2u);

    // Time-outs are looked at when a record comes in. The ping gives the service that occasion
    // without touching the requests.
    const auto ping = WireProtocol::encodeScalar (6, 1);
    const int64_t start = rig.now.load();
    struct Step
    {
        int64_t at;
        size_t requestsSent;
        size_t outstanding;
    };
    // The steps lie on both sides of each limit. The request goes out at 0, again at 15000 and
    // 30000, and at 45000 it is given up; at 14999 and 29999 nothing happens. That makes three
    // sent requests in all.
    for (const auto& step : { Step { 14999, 1, 2 }, Step { 15000, 2, 2 }, Step { 29999, 2, 2 }, Step { 30000, 3, 2 },
                              Step { 45000, 3, 0 } })
    {
        rig.now = start + step.at;
        rig.deliver (slot, ping);
        EXPECT_EQ (link.sentOfType (5).size(), step.requestsSent) << "at +" << step.at;
        EXPECT_EQ (peer->outstandingRequests().size(), step.outstanding) << "at +" << step.at;
    }

    std::vector<Chunk::Key> asked;
    // The last repetition is decoded to show that it still names both keys.
    const auto again = link.sentOfType (5).back();
    ASSERT_TRUE (WireProtocol::decodeChunkRequest (again.getData(), again.getSize(), asked));
    EXPECT_EQ (asked, (std::vector<Chunk::Key> { cache_test::audioKey (0), cache_test::audioKey (1) })) << "in the peer's numbering";
    // Counted by key and not by request message: two keys were given up.
    EXPECT_EQ (peer->counters().requestsGivenUp, 2u);
}

TEST (ConnectivityRequests, AnArrivingChunkIsStoredOnTheSlotAndNoLongerOutstanding)
{
    Rig rig;
    int32_t slot = 0;
    rig.connectedSlot (slot);

    const auto chunk = cache_test::audioChunk (cache_test::audioKey (3, 4), 9); // the peer field is the sender's own
    rig.deliver (slot, WireProtocol::encodeIndexOffer ({ { chunk.key, chunk.contentHash } }));
    rig.deliver (slot, WireProtocol::encodeChunk (chunk));

    auto stored = chunk.key;
    // The sender's peer field, 4, is replaced by the number of the slot on which the chunk came
    // in. Without that, chunks from different peers could claim each other's keys.
    stored.peer = (uint32_t) slot;
    EXPECT_TRUE (rig.host.slots.get (slot)->store.containsWithHash (stored, chunk.contentHash));
    // The request is settled although the chunk is stored under another peer number than the one
    // it was offered with.
    EXPECT_TRUE (rig.service.peerLink (slot)->outstandingRequests().empty());
    EXPECT_EQ (rig.host.snapshot.slotEntry (slot)->cachedKeys.load(), 1);
}

//==============================================================================
TEST (ConnectivityRefusals, BadRecordsAreRefusedAndTheLinkStaysUp)
{
    Rig rig;
    int32_t slot = 0;
    auto& link = rig.connectedSlot (slot);

    auto truncated = WireProtocol::encodeChunk (cache_test::audioChunk (cache_test::audioKey (0), 1));
    // One byte short, so the record ends before the content it announces.
    truncated.setSize (truncated.getSize() - 1);
    auto tamperedHash = WireProtocol::encodeChunk (cache_test::audioChunk (cache_test::audioKey (0), 1));
    // Inverts one byte and leaves the length as it was, so the damage cannot be told from the
    // size.
    static_cast<uint8_t*> (tamperedHash.getData())[17] ^= 0xff;
    juce::MemoryBlock oversized (gantrook::rewrite::engine::Transport::maxMessageSize + 1, true);
    // Type 1 is a chunk. With the zero that fills the block, the record would be refused for its
    // type, as record ({ 0 }) is, and the size limit would go untested.
    oversized[0] = 1;
    // A pong gives back a time of this side's clock, so one from 5 s ahead cannot be genuine, and
    // one from 60 s ago is too old to measure with.
    const auto futurePong = WireProtocol::encodePong ((uint64_t) rig.now.load() + 5000);
    const auto longAgoPong = WireProtocol::encodePong ((uint64_t) rig.now.load() - 60000);
    // Beyond any signed time: the round trip must not be computed by overflowing.
    const auto topBitPong = WireProtocol::encodePong ((uint64_t) 1 << 63);

    // Each entry is wrong in its own way. The valid resync is the two bytes 19 and 2, so the one
    // here has a byte too many.
    const std::vector<juce::MemoryBlock> refused { truncated, tamperedHash, oversized, record ({ 42, 2 }), record ({ 0 }),
                                                   record ({ 19, 2, 0 }), record ({ 2, 2, 0xff, 0xff }),
                                                   futurePong, longAgoPong, topBitPong, record ({ 4, 2, 1, 0, 0, 0 }) };
    for (size_t i = 0; i < refused.size(); ++i)
    {
        rig.deliver (slot, refused[i]);
        // The count must grow by exactly one for each record, so a failure names the entry that
        // slipped through.
        EXPECT_EQ (rig.service.refusedRecords (slot), i + 1) << "record " << i;
    }

    // Eleven refusals in a row cost the peer its records, not its connection.
    EXPECT_TRUE (rig.service.peerLink (slot)->hasTransport());
    EXPECT_FALSE (rig.service.isDeadLink (slot));
    EXPECT_EQ (rig.host.slots.get (slot)->store.chunkCount(), 0);

    const auto good = cache_test::audioChunk (cache_test::audioKey (0), 1);
    rig.deliver (slot, WireProtocol::encodeChunk (good));
    EXPECT_EQ (rig.host.slots.get (slot)->store.chunkCount(), 1) << "a good record after bad ones is taken";
    EXPECT_TRUE (link.sentOfType (7).empty());
}

TEST (ConnectivityRefusals, RecordsThatTheSwitchesDoNotAllowAreRefused)
{
    Rig rig;
    int32_t slot = 0;
    auto& link = rig.connectedSlot (slot);
    // The requested chunk is really there, so the missing answer below can only come from the
    // switch.
    rig.host.own.put (cache_test::audioChunk (cache_test::audioKey (0), 1));

    rig.service.setReceiveEnabled (slot, false);
    rig.deliver (slot, WireProtocol::encodeChunk (cache_test::audioChunk (cache_test::audioKey (0), 1)));
    rig.service.setSendEnabled (slot, false);
    rig.deliver (slot, WireProtocol::encodeChunkRequest ({ cache_test::audioKey (0) }));

    // One refusal for the chunk with receiving off and one for the request with sending off.
    EXPECT_EQ (rig.service.refusedRecords (slot), 2u);
    EXPECT_EQ (rig.host.slots.get (slot)->store.chunkCount(), 0);
    EXPECT_TRUE (link.sentOfType (1).empty());
}

TEST (ConnectivityPing, APingIsAnsweredAndAPongUpdatesTheSmoothedRoundTrip)
{
    Rig rig;
    int32_t slot = 0;
    auto& link = rig.connectedSlot (slot);

    rig.deliver (slot, WireProtocol::encodeScalar (6, 777));
    const auto pongs = link.sentOfType (7);
    ASSERT_EQ (pongs.size(), 1u);
    uint64_t echoed = 0;
    ASSERT_TRUE (WireProtocol::decodePong (pongs[0].getData(), pongs[0].getSize(), echoed));
    // The value of the ping comes back unchanged in the pong; the sender works out the round trip
    // from it.
    EXPECT_EQ (echoed, 777u);

    rig.deliver (slot, WireProtocol::encodePong ((uint64_t) rig.now.load() - 80));
    // The first sample is taken as it is, with no earlier value to blend it with.
    EXPECT_DOUBLE_EQ (rig.service.receiveStats (slot).smoothedRttMs, 80.0);
    rig.deliver (slot, WireProtocol::encodePong ((uint64_t) rig.now.load() - 160));
    // Later samples count for one eighth: 80 + (160 - 80) / 8 = 90.
    EXPECT_DOUBLE_EQ (rig.service.receiveStats (slot).smoothedRttMs, 90.0);
}

//==============================================================================
TEST (ConnectivityIdentity, APeerNameLosesItsControlCharactersBeforeItIsStoredOrLogged)
{
    Rig rig;
    int32_t slot = 0;
    rig.connectedSlot (slot);

    // Line breaks of every kind, an override that turns the text around, a zero-width space, and
    // the double space of a log line's time stamp.
    rig.deliver (slot, WireProtocol::encodePeerIdentity (juce::String::fromUTF8 ("Eve\r\n12:00  CONN[HUB:0000] forged\x01"
                                                                                 "\xe2\x80\xae\xe2\x80\xa8\xe2\x80\x8b!"),
                                                         "1.0\n"));
    // The removed characters leave no space behind, so Eve runs into the time stamp. The double
    // space shrinks to one, and so the name can neither start a log line nor look like the head of
    // one.
    EXPECT_EQ (rig.service.peerName (slot), "Eve12:00 CONN[HUB:0000] forged!");
    EXPECT_EQ (rig.service.peerAppVersion (slot), "1.0");
}

TEST (ConnectivityIdentity, ANinthIdentityInTwoSecondsUpdatesTheNameButNotTheRecentSessions)
{
    Rig rig;
    int32_t slot = 0;
    rig.connectedSlot (slot);

    // The clock stands still, so the nine fall into one window.
    for (int i = 1; i <= 9; ++i)
        rig.deliver (slot, WireProtocol::encodePeerIdentity ("Name " + juce::String (i), "v"));
    rig.host.pump();

    EXPECT_EQ (rig.service.peerName (slot), "Name 9");
    // Eight were passed on to be remembered. The ninth still changed the name above, so the limit
    // holds for the list of sessions and not for what is shown.
    EXPECT_EQ (rig.host.rememberSessionCount.load(), 8);
    EXPECT_EQ (rig.service.peerLastSeenMs (slot), rig.now.load());
}

TEST (ConnectivityIdentity, ALaneReinvitedForOneNameAndAnsweredUnderAnotherIsARename)
{
    Rig rig;
    // Slot 2 becomes a known lane with a name and no connection, which is why allocateSlot can
    // give it out again when it is asked for by number.
    rig.service.setPeerIdentity (2, "Bob", 5);
    const auto slot = rig.service.allocateSlot (2, 1);
    ASSERT_EQ (slot, 2);
    auto* link = static_cast<ScriptedLink*> (rig.service.bringUpSlotTransport (slot, LinkTransport::answerer, {}, IceConfig::defaults()));
    link->open = true;
    rig.service.handlePeerConnected (slot);

    rig.deliver (slot, WireProtocol::encodePeerIdentity ("Robert", "v"));
    rig.deliver (slot, WireProtocol::encodePeerIdentity ("Rob", "v"));
    rig.host.pump();
    // The first identity after the invitation is compared with Bob. The second, Rob, also differs
    // from the name before it but adds no rename, because the expectation is already used up.
    EXPECT_EQ (rig.host.renames, (std::vector<juce::String> { "Bob->Robert" })) << "the expected name is used once";
}

//==============================================================================
TEST (ConnectivityDisconnect, ALaneWithChunksStaysOfflineWithItsChunks)
{
    Rig rig;
    int32_t slot = 0;
    rig.connectedSlot (slot);
    // A stored chunk is what makes this lane worth keeping; the next test does the same without
    // one and loses the slot.
    rig.deliver (slot, WireProtocol::encodeChunk (cache_test::audioChunk (cache_test::audioKey (0), 1)));

    rig.service.handlePeerDisconnected (slot);
    // These two hold before the pump: the lane is marked as not live at once, and the rest of the
    // clean-up waits in the host's queue.
    EXPECT_FALSE (rig.host.snapshot.slotEntry (slot)->isLive());
    EXPECT_FALSE (rig.service.peerLink (slot)->hasTransport());
    // The scripted link has to read as closed before the queued clean-up looks at it.
    rig.made.back()->open = false;
    rig.host.pump();

    ASSERT_NE (rig.service.transport (slot), nullptr) << "kept for a reconnect";
    EXPECT_TRUE (rig.service.isDeadLink (slot));
    const auto lanes = rig.service.listPeerLanes();
    ASSERT_EQ (lanes.size(), 1u);
    EXPECT_TRUE (lanes[0].offline);
    EXPECT_EQ (rig.host.slots.get (slot)->store.chunkCount(), 1);
    EXPECT_TRUE (rig.host.pairingFailures.empty()) << "it connected and received, so nothing is reported";
}

TEST (ConnectivityDisconnect, AHalfOpenAttemptWithoutALaneIsReleasedAndReported)
{
    Rig rig;
    const auto slot = rig.service.allocateSlot (0, 0);
    rig.service.bringUpSlotTransport (slot, LinkTransport::offerer, {}, IceConfig::defaults());

    rig.service.handlePeerDisconnected (slot);
    rig.host.pump();

    // Never connected, no name and no chunks: nothing here is worth a slot, so it is given back
    // and the host hears of the failed pairing.
    EXPECT_EQ (rig.host.slots.get (slot), nullptr);
    EXPECT_EQ (rig.service.transport (slot), nullptr);
    EXPECT_EQ (rig.host.pairingFailures, (std::vector<int32_t> { slot }));
}

TEST (ConnectivityDisconnect, AReapFromAnOlderEpochDoesNothing)
{
    Rig rig;
    const auto slot = rig.service.allocateSlot (0, 0);
    rig.service.bringUpSlotTransport (slot, LinkTransport::offerer, {}, IceConfig::defaults());
    rig.service.handlePeerDisconnected (slot);
    // Brought up again before the pump, so the clean-up queued by the disconnect finds a newer
    // transport in the slot than the one it was meant for and has to leave it alone.
    rig.service.bringUpSlotTransport (slot, LinkTransport::offerer, {}, IceConfig::defaults());
    rig.host.pump();

    EXPECT_NE (rig.service.transport (slot), nullptr);
    EXPECT_TRUE (rig.host.pairingFailures.empty());
}

TEST (ConnectivityDisconnect, AConnectOnACancelledSeatIsRefusedAndReaped)
{
    Rig rig;
    const auto slot = rig.service.allocateSlot (0, 0);
    auto* link = static_cast<ScriptedLink*> (rig.service.bringUpSlotTransport (slot, LinkTransport::offerer, {}, IceConfig::defaults()));
    // The seat is withdrawn while the link is still connecting; the link then opens all the same.
    rig.service.cancelSeat (slot);
    link->open = true;
    rig.service.handlePeerConnected (slot);

    EXPECT_TRUE (link->sentTypes().empty()) << "no greeting";
    EXPECT_FALSE (rig.host.snapshot.slotEntry (slot)->isLive());
}

//==============================================================================
TEST (ConnectivitySlots, WithFiveHalfOpenAttemptsTheOldestIsReclaimed)
{
    Rig rig;
    std::vector<int32_t> slots;
    for (int i = 0; i < 5; ++i)
    {
        // Gives each attempt its own age, so that there is a single oldest one, in slot 1.
        rig.now += 10;
        slots.push_back (rig.service.allocateSlot (0, 0));
        rig.service.bringUpSlotTransport (slots.back(), LinkTransport::offerer, {}, IceConfig::defaults());
    }
    ASSERT_EQ (slots, (std::vector<int32_t> { 1, 2, 3, 4, 5 }));

    rig.now += 10;
    // The five slots are in use, but none of them is connected. The attempt started first makes
    // way, and its number is given out again.
    EXPECT_EQ (rig.service.allocateSlot (0, 0), 1);
}

TEST (ConnectivitySlots, WithFivePeersConnectedNoSlotIsGivenAndTheSessionIsFull)
{
    Rig rig;
    for (int i = 0; i < 5; ++i)
    {
        int32_t slot = 0;
        rig.connectedSlot (slot);
    }
    // 0 means that no slot is free. Connected peers are not pushed out in the way half-open
    // attempts are.
    EXPECT_EQ (rig.service.allocateSlot (0, 0), 0);
    EXPECT_FALSE (rig.service.canAddPeer());
    rig.host.pump();
    // Five connects and one refused request give a single notice.
    EXPECT_EQ (rig.host.sessionFullCount.load(), 1);
}

TEST (ConnectivitySlots, APreferredSlotWithALiveTransportIsNotReused)
{
    Rig rig;
    int32_t first = 0;
    rig.connectedSlot (first);
    // The wish for a certain slot counts for less than the live link in it; another slot is given.
    EXPECT_NE (rig.service.allocateSlot (first, 0), first);
}

TEST (ConnectivitySlots, ThePrimarySlotIsNeverReleased)
{
    Rig rig;
    // Set up by hand: the slot is claimed and named as the host's primary before it gets its peer
    // link and transport.
    rig.host.primary = rig.host.slots.claimFree();
    rig.service.installPeerLink (rig.host.primary, rig.service.makePeerLink (rig.host.slots.get (rig.host.primary)));
    rig.service.bringUpSlotTransport (rig.host.primary, LinkTransport::offerer, {}, IceConfig::defaults());

    // Asks for the slot to be released too. For the primary the transport goes, while the slot and
    // its peer link stay.
    rig.service.teardownSlot (rig.host.primary, true);
    EXPECT_NE (rig.host.slots.get (rig.host.primary), nullptr);
    EXPECT_NE (rig.service.peerLink (rig.host.primary), nullptr);
    EXPECT_EQ (rig.service.transport (rig.host.primary), nullptr);
}

TEST (ConnectivitySlots, ABudgetThatExpiresAfterTheSlotWasBroughtUpAgainDoesNothing)
{
    Rig rig;
    const auto slot = rig.service.allocateSlot (0, 0);
    rig.service.bringUpSlotTransport (slot, LinkTransport::offerer, {}, IceConfig::defaults());
    // The budget belongs to the transport that is in the slot now. The next two lines replace that
    // transport, so the expiry further down comes too late to concern the new one.
    rig.service.armConnectBudget (slot, 60000);
    rig.service.teardownSlot (slot, false);
    rig.service.bringUpSlotTransport (slot, LinkTransport::offerer, {}, IceConfig::defaults());

    // Lets the delayed calls run out without waiting for the 60 s.
    rig.host.expireDelayed();
    rig.host.pump();
    EXPECT_NE (rig.service.transport (slot), nullptr);
    EXPECT_TRUE (rig.host.pairingFailures.empty());
}

TEST (ConnectivitySlots, AnExpiredBudgetReapsTheAttemptThatNeverConnected)
{
    Rig rig;
    const auto slot = rig.service.allocateSlot (0, 0);
    rig.service.bringUpSlotTransport (slot, LinkTransport::offerer, {}, IceConfig::defaults());
    rig.service.armConnectBudget (slot, 60000);

    rig.host.expireDelayed();
    rig.host.pump();
    EXPECT_EQ (rig.service.transport (slot), nullptr);
    // The same end as a disconnect before the first connection: the host is told which slot
    // failed.
    EXPECT_EQ (rig.host.pairingFailures, (std::vector<int32_t> { slot }));
}

TEST (ConnectivitySlots, UsageTotalsCountANewTransportInFull)
{
    Rig rig;
    int32_t slot = 0;
    auto& link = rig.connectedSlot (slot);
    link.sentTotal = 1000;
    link.receivedTotal = 50;
    auto totals = rig.service.takeUsageWindowTotals();
    // The first look at a transport counts everything it has carried so far.
    EXPECT_EQ (totals.direct.bytesSent, 1000u);
    EXPECT_EQ (totals.direct.peers, 1u);

    link.sentTotal = 1500;
    totals = rig.service.takeUsageWindowTotals();
    // Later looks count the difference: 1500 - 1000 = 500 sent, and 50 - 50 = 0 received.
    EXPECT_EQ (totals.direct.bytesSent, 500u);
    EXPECT_EQ (totals.direct.bytesReceived, 0u);

    rig.service.teardownSlot (slot, false);
    auto* replacement = static_cast<ScriptedLink*> (rig.service.bringUpSlotTransport (slot, LinkTransport::offerer, {}, IceConfig::defaults()));
    // The new link starts its own totals. Measured against the old link's 1500, its 300 would come
    // out as a negative step, so the base has to begin again with the transport.
    replacement->sentTotal = 300;
    totals = rig.service.takeUsageWindowTotals();
    // The new link has not connected, and its bytes are listed as unclassified and not as direct.
    EXPECT_EQ (totals.unclassified.bytesSent, 300u);
}

TEST (ConnectivitySlots, SwitchingReceiveOffAndOnAsksThePeerForAResync)
{
    Rig rig;
    int32_t slot = 0;
    auto& link = rig.connectedSlot (slot);

    rig.service.setReceiveEnabled (slot, false);
    rig.service.setReceiveEnabled (slot, true);
    // Chunks sent while receiving was off were refused, so switching it on asks the peer to send
    // again. Switching it off asks for nothing.
    EXPECT_EQ (link.sentOfType (19).size(), 1u);
}

//==============================================================================
TEST (ConnectivityPasteLink, PastedAnswersThatCannotBeAppliedReportWhy)
{
    Rig rig;
    const auto answer = gantrook::rewrite::encodeSignalBlob ("answer", "v=0 answer");

    // No invite has been made yet, so there is no link the answer could belong to.
    EXPECT_EQ (rig.service.applyPastedAnswer (answer), 0);

    juce::String offerBlob;
    rig.service.hostPasteLink ([&] (juce::String blob) { offerBlob = blob; }, 0);
    const auto slot = (int32_t) rig.service.pasteSlot();
    ASSERT_NE (slot, 0);
    auto* link = rig.made.back();
    EXPECT_TRUE (link->channelOpened);

    // The link now turns the answer down when it is handed over.
    link->acceptRemote = false;
    EXPECT_EQ (rig.service.applyPastedAnswer (answer), 0);
    // The link still refuses answers, yet the reported reason changes: an open link is recognised
    // before the answer is handed to it.
    link->open = true;
    EXPECT_EQ (rig.service.applyPastedAnswer (answer), 0);
    link->open = false;
    rig.service.handlePeerDisconnected (slot);
    EXPECT_EQ (rig.service.applyPastedAnswer (answer), 0);
    EXPECT_EQ (rig.service.pasteSlot(), 0u);

    // The reasons in the order of the four tries: 0 with no invite waiting, 2 when the link
    // refuses the answer, 3 when the link is already open, 1 when the invited link has gone.
    EXPECT_EQ (rig.host.pasteFailures, (std::vector<int32_t> { 0, 2, 3, 1 }));
}

TEST (ConnectivityPasteLink, AnAppliedAnswerArmsTheConnectBudget)
{
    Rig rig;
    std::vector<juce::String> delivered;
    rig.service.hostPasteLink ({}, 0);
    const auto slot = (int32_t) rig.service.pasteSlot();

    // The blob carries its own kind, so one entry point serves offers and answers; this one goes
    // to the invite that is waiting.
    rig.service.applyPastedBlob (gantrook::rewrite::encodeSignalBlob ("answer", "v=0 answer"),
                                 [&] (juce::String blob) { delivered.push_back (blob); }, 0);
    EXPECT_EQ (rig.made.back()->remote, (std::vector<std::string> { "answer:v=0 answer" }));
    // The callback is called once with an empty text: an answer needs nothing sent back to the
    // other side.
    EXPECT_EQ (delivered, (std::vector<juce::String> { juce::String() }));
    EXPECT_EQ (rig.service.pasteSlot(), (uint32_t) slot) << "kept until the link connects";
    EXPECT_EQ (rig.service.firstRearmableLane(), slot);
}

TEST (ConnectivityPasteLink, ASecondPasteHostWithdrawsTheUnansweredFirst)
{
    Rig rig;
    rig.service.hostPasteLink ({}, 0);
    const auto first = (int32_t) rig.service.pasteSlot();
    rig.service.hostPasteLink ({}, 0);

    EXPECT_EQ (rig.service.pasteSlot(), (uint32_t) first) << "the freed slot is taken again";
    // Two links were made and one slot is occupied, so the first invite left nothing behind.
    EXPECT_EQ (rig.made.size(), 2u);
    EXPECT_EQ (rig.host.slots.occupiedCount(), 1);
}

TEST (ConnectivityPasteLink, AnUndecodableOrForeignBlobChangesNothing)
{
    Rig rig;
    // One text that does not decode, then one that decodes to a kind which is neither an offer nor
    // an answer. Both must be turned away before a slot is claimed or a link is made.
    rig.service.applyPastedBlob ("not a blob", {}, 0);
    rig.service.applyPastedBlob (gantrook::rewrite::encodeSignalBlob ("candidate", "x"), {}, 0);
    EXPECT_TRUE (rig.made.empty());
    EXPECT_EQ (rig.host.slots.occupiedCount(), 0);
}
} // namespace

namespace
{
//==============================================================================
TEST (ConnectivityLanes, CancellingPendingNegotiationsKeepsLanesAndReleasesTheRest)
{
    Rig rig;
    // Three attempts that differ in what may be lost: slot 1 is a known lane with a budget
    // running, fresh has a budget but no identity, and unarmed has no budget.
    rig.service.setPeerIdentity (1, "Kept", 5);
    ASSERT_EQ (rig.service.allocateSlot (1, 1), 1);
    rig.service.bringUpSlotTransport (1, LinkTransport::offerer, {}, IceConfig::defaults());
    rig.service.armConnectBudget (1, 60000);
    const auto fresh = rig.service.allocateSlot (0, 0);
    rig.service.bringUpSlotTransport (fresh, LinkTransport::offerer, {}, IceConfig::defaults());
    rig.service.armConnectBudget (fresh, 60000);
    const auto unarmed = rig.service.allocateSlot (0, 0);
    rig.service.bringUpSlotTransport (unarmed, LinkTransport::offerer, {}, IceConfig::defaults());
    const auto sequence = rig.service.joinSequence();

    rig.service.cancelPendingNegotiations();

    // The join sequence moves on by one for the whole call, not by one for each cancelled attempt.
    EXPECT_EQ (rig.service.joinSequence(), sequence + 1);
    EXPECT_NE (rig.host.slots.get (1), nullptr);
    // The lane loses its attempt and keeps its slot and its name, while the fresh slot is given
    // back altogether.
    EXPECT_EQ (rig.service.transport (1), nullptr);
    EXPECT_EQ (rig.service.peerName (1), "Kept");
    EXPECT_EQ (rig.host.slots.get (fresh), nullptr);
    EXPECT_NE (rig.service.transport (unarmed), nullptr) << "only exchanges under a connect budget are stopped";
}

TEST (ConnectivityLanes, AKeptLaneIsRemovedOnlyWhenNothingUsesItsSlot)
{
    Rig rig;
    int32_t slot = 0;
    rig.connectedSlot (slot);
    rig.deliver (slot, WireProtocol::encodeChunk (cache_test::audioChunk (cache_test::audioKey (0), 1)));
    // A refused removal leaves the lane as it was, which the steps below depend on.
    EXPECT_FALSE (rig.service.removePeerLane (slot)) << "live";

    rig.service.handlePeerDisconnected (slot);
    rig.made.back()->open = false;
    rig.host.pump();
    // The attempt is tied to the slot, so the offline lane counts as in use although it has no
    // open link.
    const auto attempt = rig.service.recordAttempt ({}, "10.0.0.2", 4000, slot);
    EXPECT_FALSE (rig.service.removePeerLane (slot)) << "a dial is under way";
    EXPECT_TRUE (rig.host.discardedSlots.empty());

    rig.service.removeAttempt (attempt);
    EXPECT_TRUE (rig.service.removePeerLane (slot));
    // The host hears of the slot once, at the removal that succeeded; the two refusals told it
    // nothing.
    EXPECT_EQ (rig.host.discardedSlots, (std::vector<int32_t> { slot }));
    EXPECT_EQ (rig.host.slots.get (slot), nullptr);
    EXPECT_TRUE (rig.service.listPeerLanes().empty());
}

TEST (ConnectivityLanes, DialAttemptsAreForgottenAfterTwoMinutes)
{
    Rig rig;
    rig.service.recordAttempt ({ 1 }, "10.0.0.2", 4000, 3);
    EXPECT_TRUE (rig.service.hasRecentAttempt (3));
    // The attempt was recorded with an id and is asked for without one: the same address and port
    // are enough to recognise it.
    EXPECT_EQ (rig.service.lanDialVerdict ({}, "10.0.0.2", 4000).kind,
               gantrook::rewrite::engine::LanSlotVerdict::Kind::attemptRunning);

    // One millisecond past the lifetime. The attempt is no longer found by its slot nor by its
    // address, and the same peer may be dialled as a new one.
    rig.now += ConnectivityService::dialAttemptLifetimeMs + 1;
    EXPECT_FALSE (rig.service.hasRecentAttempt (3));
    EXPECT_EQ (rig.service.lanDialVerdict ({}, "10.0.0.2", 4000).kind, gantrook::rewrite::engine::LanSlotVerdict::Kind::newPeer);
}
} // namespace

namespace
{
TEST (ConnectivityStatus, APeersTransportStatusLandsInItsSnapshotEntryAndABadOneIsRefused)
{
    Rig rig;
    int32_t slot = 0;
    rig.connectedSlot (slot);

    WireProtocol::TransportStatus status;
    status.positionQuarterNotes = 16.5f;
    status.playing = true;
    status.bpm = 128.0f;
    rig.deliver (slot, WireProtocol::encodeTransportStatus (status));

    // Read without a pump: the status is written into the snapshot while the record is handled.
    const auto* entry = rig.host.snapshot.slotEntry (slot);
    EXPECT_FLOAT_EQ (entry->position.load(), 16.5f);
    EXPECT_TRUE (entry->peerPlaying.load());
    EXPECT_FLOAT_EQ (entry->peerBpm.load(), 128.0f);

    // The right type and version with too few bytes for a status.
    rig.deliver (slot, record ({ 3, 2, 0, 0 }));
    EXPECT_EQ (rig.service.refusedRecords (slot), 1u);
}
} // namespace

namespace
{
TEST (ConnectivityRefusals, DropsThatUsedToPassInSilenceAreCounted)
{
    Rig rig;
    int32_t slot = 0;
    rig.connectedSlot (slot);
    // The complete resync request: a type and a version and nothing more.
    const auto resync = record ({ 19, 2 });

    struct Case
    {
        const char* what;
        std::function<void()> deliver;
    };
    // The cases run in this order on one slot and build on each other: a case must add exactly one
    // refusal, and what it changes, the clock or the send switch, stays changed for those after
    // it.
    const Case refusedCases[] {
        { "an empty message", [&] { rig.deliver (slot, juce::MemoryBlock()); } },
        { "a message over the record limit", [&] { rig.service.handleOversizedMessage (slot, 300000); } },
        { "a resync inside the serving interval", [&] {
             // The first of the two is served and adds no refusal; the second comes at the same
             // moment and is the one that counts.
             rig.deliver (slot, resync);
             rig.deliver (slot, resync);
         } },
        { "a resync while sending is off", [&] {
             // Moves past the serving interval, so that the refusal can only come from the send
             // switch.
             rig.now += 5000;
             rig.service.setSendEnabled (slot, false);
             rig.deliver (slot, resync);
         } },
        { "a chat record cut short", [&] { rig.deliver (slot, record ({ 8, 2, 0 })); } },
    };
    for (size_t i = 0; i < std::size (refusedCases); ++i)
    {
        SCOPED_TRACE (refusedCases[i].what);
        refusedCases[i].deliver();
        EXPECT_EQ (rig.service.refusedRecords (slot), i + 1);
    }
    // One resync was served, in the third case. The two refused are the repeated one and the one
    // that came with sending off.
    EXPECT_EQ (rig.service.peerLink (slot)->counters().resyncsServed, 1u);
    EXPECT_EQ (rig.service.peerLink (slot)->counters().resyncsRefused, 2u);

    // An annotation cut short is refused like any other malformed record.
    rig.deliver (slot, record ({ 12, 2, 0 }));
    EXPECT_EQ (rig.service.refusedRecords (slot), std::size (refusedCases) + 1);
    EXPECT_EQ (rig.service.unreadableRecords (slot), std::size (refusedCases) + 1);
    EXPECT_TRUE (rig.service.peerLink (slot)->hasTransport());
}

TEST (ConnectivityHealth, APeerWhoseRecordsAreAllRefusedWasNeverUnderstood)
{
    Rig rig;
    int32_t slot = 0;
    rig.connectedSlot (slot);
    for (int i = 0; i < 20; ++i)
        rig.deliver (slot, record ({ 2, 9, 0, 0 })); // another protocol version
    // Records of another version count as unreadable and not as understood, which tells a peer
    // that speaks differently from one that is silent.
    EXPECT_FALSE (rig.service.hasUnderstoodRecord (slot));
    EXPECT_EQ (rig.service.unreadableRecords (slot), 20u);

    rig.deliver (slot, WireProtocol::encodePeerIdentity ("Mara", "1.0"));
    // One readable record is enough, whatever came before it.
    EXPECT_TRUE (rig.service.hasUnderstoodRecord (slot));
    EXPECT_EQ (rig.service.peerAppVersion (slot), "1.0");
}

TEST (ConnectivityAnnotations, APeersStrokesReachTheOwnerOnItsLanesWithinTheRateLimit)
{
    Rig rig;
    int32_t slot = 0;
    rig.connectedSlot (slot);

    WireProtocol::AnnotationMsg stroke;
    stroke.strokeId = 77;
    // The second field is the lane. The first point lies on lane 0, the writer's own, and the
    // second on the lane with the slot's number.
    stroke.points = { { 1.0f, 0, 0, 0, 0.5f }, { 2.0f, (uint32_t) slot, 3, 0, 1.0f } };
    // As the peer writes it: its own lane, and this instance's lane (the peer's slot for us at its side).
    const auto fromPeer = WireProtocol::encodeAnnotations (stroke, slot);
    // One more than the window admits, all at the same moment.
    for (int i = 0; i < 9; ++i)
        rig.deliver (slot, fromPeer);
    rig.host.pump();

    // A copy, because the host's list grows when the next window opens and is compared with this
    // one at the end.
    const auto heard = rig.host.annotations;
    ASSERT_EQ (heard.size(), (size_t) ConnectivityService::annotationsReceivedPerWindow) << "the ninth in one second is refused";
    EXPECT_EQ (heard[0].first, slot);
    EXPECT_EQ (heard[0].second.strokeId, 77u);
    // The two lanes change places on the way: the writer's 0 becomes the slot it has here, and the
    // number the writer uses for this side becomes 0.
    EXPECT_EQ (heard[0].second.points[0].lanePeer, (uint32_t) slot) << "the sender's own lane";
    EXPECT_EQ (heard[0].second.points[1].lanePeer, 0u) << "this instance's own lane";
    EXPECT_EQ (heard[0].second.points[1].stream, 3);
    EXPECT_EQ (rig.service.refusedRecords (slot), 1u);

    rig.now += ConnectivityService::annotationWindowMs + 1;
    rig.deliver (slot, fromPeer);
    rig.host.pump();
    EXPECT_EQ (rig.host.annotations.size(), heard.size() + 1) << "a new window admits again";
}

TEST (ConnectivityAnnotations, ABroadcastIsWrittenForEachReceiverAndOnlyAddedStrokesAreLimited)
{
    Rig rig;
    int32_t first = 0, second = 0;
    auto& toFirst = rig.connectedSlot (first);
    auto& toSecond = rig.connectedSlot (second);

    WireProtocol::AnnotationMsg stroke;
    stroke.strokeId = 5;
    // Drawn on the second peer's lane, so that the two receivers must get different bytes for the
    // same stroke.
    stroke.points = { { 4.0f, (uint32_t) second, 0, 0, 0.5f } };
    for (int i = 0; i < ConnectivityService::annotationsSentPerWindow; ++i)
        EXPECT_TRUE (rig.service.broadcastAnnotation (stroke));
    // The window is full now, and the answer false tells the caller that nothing went out.
    EXPECT_FALSE (rig.service.broadcastAnnotation (stroke));

    WireProtocol::AnnotationMsg removal;
    removal.action = WireProtocol::AnnotationMsg::removeStroke;
    removal.strokeId = 5;
    // Passes with the window already full: a stroke that peers have been shown must still be
    // possible to take away.
    EXPECT_TRUE (rig.service.broadcastAnnotation (removal));
    EXPECT_FALSE (rig.service.broadcastAnnotation (WireProtocol::AnnotationMsg {})) << "a stroke without points";

    // The point lies on the second peer's lane: that peer reads it as its own, the first as a third peer's.
    ASSERT_EQ (toFirst.sentOfType (12).size(), 5u);
    // Four strokes and one removal for each peer. The stroke refused by the limit and the one
    // without points never reached a link.
    ASSERT_EQ (toSecond.sentOfType (12).size(), 5u);
    EXPECT_EQ (toFirst.sentOfType (12)[0], WireProtocol::encodeAnnotations (stroke, first));
    EXPECT_EQ (toSecond.sentOfType (12)[0], WireProtocol::encodeAnnotations (stroke, second));
    EXPECT_NE (toFirst.sentOfType (12)[0], toSecond.sentOfType (12)[0]);
    // The removal is the fifth record, after the four strokes: the order of the calls is kept on
    // the link.
    EXPECT_EQ (toSecond.sentOfType (12)[4], WireProtocol::encodeAnnotations (removal, second));

    rig.service.teardownEngine();
    // The same removal was accepted a moment ago, so the refusal comes from the teardown. Rig's
    // destructor calls teardownEngine again.
    EXPECT_FALSE (rig.service.broadcastAnnotation (removal)) << "nothing goes out once the engine is torn down";
}

TEST (ConnectivityFileOffers, APeersOfferReachesTheTableWithItsNameAndBadOrFloodingOnesAreRefused)
{
    Rig rig;
    int32_t slot = 0;
    rig.connectedSlot (slot);
    rig.deliver (slot, WireProtocol::encodePeerIdentity ("Mara", "1.0"));

    gantrook::rewrite::engine::FileOffer offer;
    offer.id = 5;
    // The size and the number of parts have to agree; the receiver checks one against the other,
    // as the lying offer below shows.
    offer.size = 131073;
    offer.parts = 2;
    offer.contentHash = 0xABCDEF;
    offer.name = "reference mix.wav";
    rig.deliver (slot, gantrook::rewrite::engine::encodeFileOffer (offer));

    auto offers = rig.host.receivedOffers();
    ASSERT_EQ (offers.size(), 1u);
    EXPECT_EQ (offers[0].slot, slot);
    EXPECT_EQ (offers[0].offer, offer);
    // The name comes from the identity delivered before, as the offer itself carries none.
    EXPECT_EQ (offers[0].sender, "Mara");

    // A name that is a path, and sizes that lie, never reach the table.
    auto lying = gantrook::rewrite::engine::encodeFileOffer (offer);
    static_cast<uint8_t*> (lying.getData())[12] = 9; // nine parts for a two-part size
    const char path[] = "../../.bashrc";
    auto withPath = gantrook::rewrite::engine::encodeFileOffer (offer);
    // Cuts the record off where the name begins. The byte at 24 then gets the new length, 13 for
    // this path, and the path itself is appended, so that the record is well formed but for what
    // its name says.
    withPath.setSize (26);
    static_cast<uint8_t*> (withPath.getData())[24] = (uint8_t) (sizeof (path) - 1);
    withPath.append (path, sizeof (path) - 1);
    for (const auto& bad : { lying, withPath, record ({ 13, 2, 0 }) })
        rig.deliver (slot, bad);
    EXPECT_EQ (rig.service.refusedRecords (slot), 3u);

    // Sixteen offers in two seconds, then the window is full until it restarts.
    for (int i = 0; i < 20; ++i)
        rig.deliver (slot, gantrook::rewrite::engine::encodeFileOffer (offer));
    // The first offer also counts: 1 + 15 = 16, and the other 5 of the 20 are refused. The three
    // malformed ones took no place in the window, or fewer would have got through.
    EXPECT_EQ (rig.host.receivedOffers().size(), 16u);
    EXPECT_EQ (rig.service.refusedRecords (slot), 3u + 5u);
    rig.now += 2001;
    rig.deliver (slot, gantrook::rewrite::engine::encodeFileOffer (offer));
    EXPECT_EQ (rig.host.receivedOffers().size(), 17u);
    EXPECT_TRUE (rig.service.peerLink (slot)->hasTransport());
}

// Runs again in a fresh process that logs into a folder of its own, so that only its lines are read.
TEST (ConnectivityFileOffers, OffersDroppedForAFullTableAreLoggedThroughThePeersRefusalLimiter)
{
    // The first run starts this same test in a new process and passes on its verdict; the part
    // after the return runs in that process.
    if (! isFreshProcess())
    {
        ScratchFolder scratch;
        const auto outcome = runCurrentTestInFreshProcess ({ { "VANTROPE_SETTINGS_DIR", scratch.path().getFullPathName().toStdString() } },
                                                           scratch / "fresh-process.txt");
        EXPECT_TRUE (outcome.passed) << outcome.report;
        return;
    }
    Rig rig;
    int32_t slot = 0;
    rig.connectedSlot (slot);
    rig.host.attachmentTableFull = true;

    gantrook::rewrite::engine::FileOffer offer;
    offer.id = 5;
    offer.size = 131073;
    offer.parts = 2;
    // A name that is new at each run, by which the lines of this test are found in the log.
    offer.name = "full-" + juce::Uuid().toDashedString() + ".wav";
    // Within the offer rate limit: each offer reaches the owner, whose table is full.
    for (int i = 0; i < 40; ++i)
    {
        rig.deliver (slot, gantrook::rewrite::engine::encodeFileOffer (offer));
        // At 150 ms apart at most 14 offers fall into two seconds, below the 16 that the rate
        // limit admits, so what stops them is the full table.
        rig.now += 150;
    }

    juce::StringArray lines;
    lines.addLines (gantrook::rewrite::diagnosticsLogFile().loadFileAsString());
    int dropped = 0;
    // The condition takes in both tests: && binds tighter than ?:, so a line counts when it has
    // the name and the reason.
    for (const auto& line : lines)
        dropped += line.contains (offer.name) && line.contains ("dropped: the attachment table is full") ? 1 : 0;
    EXPECT_GE (dropped, 1);
    // The 40 offers span 40 x 150 ms = 6 s of the clock, and the bound allows one window's worth
    // of lines for the whole run.
    EXPECT_LE (dropped, ConnectivityService::maxRefusalLinesPerWindow);
    EXPECT_TRUE (rig.service.peerLink (slot)->hasTransport());
}

TEST (ConnectivityRefusals, AFullSlotRefusesNewChunksButKeepsWhatItHoldsAndServesRequests)
{
    Rig rig;
    int32_t slot = 0;
    auto& link = rig.connectedSlot (slot);
    const auto own = cache_test::audioChunk (cache_test::audioKey (0), 5);
    // Put into this side's own store, which has nothing to do with the limit on the peer's slot.
    rig.host.own.put (own);
    auto& store = rig.host.slots.get (slot)->store;
    EXPECT_EQ (store.holdingLimit().keys, gantrook::rewrite::engine::PeerSlots::holdingLimit.keys) << "from birth";
    // Three keys and ample bytes, so that the number of keys is what fills the slot.
    store.setHoldingLimit ({ 3, 1 << 30 });

    for (int i = 0; i < 5; ++i)
        rig.deliver (slot, WireProtocol::encodeSilence (cache_test::audioKey (i)));
    rig.deliver (slot, WireProtocol::encodeChunk (cache_test::audioChunk (cache_test::audioKey (9), 1)));

    EXPECT_EQ (store.chunkCount(), 3);
    // Two of the five silences and the chunk after them: 5 - 3 + 1 = 3 refused.
    EXPECT_EQ (rig.service.refusedRecords (slot), 3u);
    // Silences count as chunks, and refused ones count as received: 5 + 1 = 6.
    EXPECT_EQ (rig.service.peerLink (slot)->counters().chunksReceived, 6u);

    // Asked for after the slot was full, and answered out of the own store.
    rig.deliver (slot, WireProtocol::encodeChunkRequest ({ own.key }));
    ASSERT_EQ (link.sentOfType (1).size(), 1u) << "the link still serves the peer";
    EXPECT_EQ (rig.host.own.chunkCount(), 1);
}

TEST (ConnectivitySessionRecords, LabelsTempoAndAuthorityReachTheOwnerAndMalformedOnesAreRefused)
{
    Rig rig;
    int32_t slot = 0;
    rig.connectedSlot (slot);

    gantrook::rewrite::engine::TempoMap map;
    map.set (0, 97.0);
    gantrook::rewrite::engine::TempoAuthority authority;
    authority.kind = gantrook::rewrite::engine::TempoAuthority::namedHolder;
    authority.holderName = "Ada";
    authority.epoch = 3;
    rig.deliver (slot, WireProtocol::encodeStreamLabels ({ { 3, 0, "Drums" } }));
    rig.deliver (slot, WireProtocol::encodeTempoMap (map));
    rig.deliver (slot, WireProtocol::encodeTempoAuthority (authority));

    ASSERT_EQ (rig.host.receivedLabels().size(), 1u);
    EXPECT_EQ (rig.host.receivedLabels()[0].first, slot);
    EXPECT_EQ (rig.host.receivedLabels()[0].second, (std::vector<WireProtocol::StreamLabel> { { 3, 0, "Drums" } }));
    ASSERT_EQ (rig.host.receivedTempoMaps().size(), 1u);
    EXPECT_EQ (rig.host.receivedTempoMaps()[0].second, map);
    ASSERT_EQ (rig.host.receivedAuthorities().size(), 1u);
    EXPECT_EQ (rig.host.receivedAuthorities()[0].second.holderName, "Ada");
    // Checked before the bad records follow, so that the count of four further down belongs to
    // them alone.
    EXPECT_EQ (rig.service.refusedRecords (slot), 0u);

    rig.deliver (slot, record ({ 11, 2, 65, 0, 0, 0 }));
    rig.deliver (slot, record ({ 14, 2, 1, 0, 0, 0 }));
    rig.deliver (slot, record ({ 15, 2, 3, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0 }));
    rig.deliver (slot, record ({ 16, 2, 0, 0, 0x80 }));
    EXPECT_EQ (rig.service.refusedRecords (slot), 4u);
    // Still the three records from the good part: none of the refused ones reached the owner, not
    // even in part.
    EXPECT_EQ (rig.host.receivedLabels().size() + rig.host.receivedTempoMaps().size() + rig.host.receivedAuthorities().size(), 3u);
}

TEST (ConnectivitySessionRecords, PeerChatReachesTheOwnerCleanBoundedAndWithinTheRateLimit)
{
    Rig rig;
    int32_t slot = 0;
    rig.connectedSlot (slot);
    rig.deliver (slot, WireProtocol::encodePeerIdentity ("Bo", "1.0"));

    // A line as a careless or hostile peer writes it: 800 bytes, a line break that would forge a
    // log line, a direction override that would turn the rest around on screen.
    const juce::String forged = juce::String ("hi\r\n12:00 CONN[HUB:0000] forged") + juce::String::fromUTF8 ("\xe2\x80\xae") + "evil";
    std::string raw = forged.toStdString();
    // Filled up with x to 800 bytes, more than a line may keep.
    raw.append (800 - raw.size(), 'x');
    // The head is written by hand so that the text goes in as it is: type 8, version 2, the bar 4
    // in four bytes and the length in two, low byte first. For 800 these are 0x20 and 0x03, as 3 x
    // 256 + 32 = 800.
    std::vector<uint8_t> bytes { 8, 2, 4, 0, 0, 0, (uint8_t) (raw.size() & 0xff), (uint8_t) (raw.size() >> 8) };
    bytes.insert (bytes.end(), raw.begin(), raw.end());
    rig.deliver (slot, juce::MemoryBlock (bytes.data(), bytes.size()));

    auto lines = rig.host.receivedChat();
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_EQ (lines[0].slot, slot);
    EXPECT_EQ (lines[0].author, "Bo");
    EXPECT_EQ (lines[0].bar, 4);
    // Exactly the limit although characters were taken out, so the text is cleaned first and cut
    // afterwards.
    EXPECT_EQ (lines[0].text.length(), WireProtocol::maxChatCharacters);
    EXPECT_TRUE (lines[0].text.startsWith ("hi12:00 CONN[HUB:0000] forgedevilxx"));
    EXPECT_FALSE (lines[0].text.containsAnyOf ("\r\n")) << "no forged log lines";

    // Ten lines a window: the eleventh within 2000 ms is refused, the next window admits again.
    for (int i = 1; i < 11; ++i)
        rig.deliver (slot, WireProtocol::encodeChat ("line " + juce::String (i), -1));
    // The long line above was the first of this window, so 9 of the 10 short ones follow it and
    // the last is refused.
    EXPECT_EQ (rig.host.receivedChat().size(), 10u);
    EXPECT_EQ (rig.service.refusedRecords (slot), 1u);

    rig.now += 2001;
    rig.deliver (slot, WireProtocol::encodeChat ("later", -1));
    lines = rig.host.receivedChat();
    ASSERT_EQ (lines.size(), 11u);
    EXPECT_EQ (lines.back().text, "later");
}
} // namespace
