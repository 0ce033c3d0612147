/*
 * Exercises a ChunkSender whose passes run on its own thread, so results are polled for rather
 * than expected at once. Two tests watch the records that reach a RecordingTransport while peers
 * are added, switched and removed. The other two join a sender to a receiver by a pipe and compare
 * what arrives by key and content hash. There the session is stored before the peer connects, so
 * the receiver has to catch up on all of it.
 */
#include "CacheTestChunks.h"
#include "RecordingTransport.h"
#include "SenderReceiverRig.h"

#include <engine/connectivity/ChunkSender.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace gantrook::rewrite::engine;
using cache_test::audioChunk;
using cache_test::audioKey;
using connectivity_test::recordType;
using connectivity_test::RecordingTransport;
using connectivity_test::SenderReceiverRig;

namespace
{
/** Polls until the condition holds or a generous time has passed; returns the condition. */
bool eventually (const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds (60))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so even a zero limit gives it one try.
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

size_t countOfType (const RecordingTransport& transport, uint8_t type)
{
    size_t count = 0;
    for (const auto& record : transport.sent())
        if (recordType (record) == type)
            ++count;
    return count;
}

/** count own chunks of 100 packets of 480 bytes (a 48233-byte record each). */
void putSessionChunks (ChunkStore& store, int count)
{
    for (int i = 0; i < count; ++i)
        store.put (audioChunk (audioKey (i), (uint32_t) i + 1, 100, 480));
}

// Looks up each chunk in the receiver under the sender's slot, with the hash read from the
// sender's own store. Extra chunks go unnoticed here, so the callers first wait for the exact
// chunk count.
bool holdsAllOf (ChunkStore& received, ChunkStore& own, int count)
{
    for (int i = 0; i < count; ++i)
    {
        Chunk mine;
        if (! own.get (audioKey (i), mine) || ! received.containsWithHash (audioKey (i, SenderReceiverRig::slot), mine.contentHash))
            return false;
    }
    return true;
}
} // namespace

TEST (ChunkSenderThread, StartsWithTheFirstPeerSendsEveryPassAndStopsCleanly)
{
    ChunkStore store;
    TransportSnapshot snapshot;
    cache_test::CapturedLog log;
    RecordingTransport transport;
    store.put (Chunk::makeSilent (audioKey (0)));

    ChunkSender sender (store, snapshot, { log.sink(), {}, {} });
    EXPECT_FALSE (sender.isThreadRunning());
    EXPECT_EQ (sender.getThreadName(), "Gantrook Sender");

    sender.addPeer (transport);
    EXPECT_TRUE (sender.isThreadRunning());
    ASSERT_TRUE (eventually ([&] { return countOfType (transport, 6) >= 1; })) << "a ping after ten passes";
    // Ten passes lie behind the ping, yet type 4 went out only once while the store stayed
    // unchanged; type 3 has to keep pace with the passes.
    EXPECT_EQ (countOfType (transport, 4), 1u);
    EXPECT_GE (countOfType (transport, 3), 10u);

    sender.stop();
    EXPECT_FALSE (sender.isThreadRunning());
    // Taken after the thread has ended, so a higher count later can only come from the restarted
    // one.
    const auto sentWhenStopped = transport.sent().size();

    // The engine can be resumed: the next peer starts the thread again.
    sender.addPeer (transport);
    EXPECT_TRUE (sender.isThreadRunning());
    ASSERT_TRUE (eventually ([&] { return transport.sent().size() > sentWhenStopped; }));

    sender.removePeer (transport);
    EXPECT_EQ (sender.peerCount(), 0u);
}

TEST (ChunkSenderThread, PeersComeAndGoWhileThePassesRun)
{
    ChunkStore store;
    TransportSnapshot snapshot;
    cache_test::CapturedLog log;
    SyncGate gate;
    ChunkSender sender (store, snapshot, { log.sink(), {}, {} });
    sender.setSendGate (gate);
    sender.setUploadLimitKBps (64);

    std::vector<std::unique_ptr<RecordingTransport>> transports;
    for (int i = 0; i < 4; ++i)
        transports.push_back (std::make_unique<RecordingTransport>());

    std::atomic<bool> writing { true };
    std::thread captures ([&] {
        for (int i = 0; writing.load(); ++i)
        {
            store.put (Chunk::makeSilent (audioKey (i % 500)));
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    // The moduli differ so that the settings meet in changing combinations. Odd rounds remove
    // their peer, which always hits transports 1 and 3; transports 0 and 2 stay, so from round 4
    // on addPeer also meets peers that are already there.
    for (int round = 0; round < 40; ++round)
    {
        auto& transport = *transports[(size_t) round % transports.size()];
        sender.addPeer (transport);
        sender.setPeerActive (transport, round % 3 != 0);
        sender.resetOfferState (transport);
        sender.setUploadLimitKBps (round % 5 == 0 ? 0 : 64 * round);
        gate.syncPaused = round % 7 == 0;
        std::this_thread::sleep_for (std::chrono::milliseconds (15));
        if (round % 2 == 1)
            sender.removePeer (transport);
    }
    gate.syncPaused = false;
    writing = false;
    captures.join();

    const auto& last = *transports[3];
    sender.addPeer (*transports[3]);
    sender.setPeerActive (*transports[3], true);
    sender.resetOfferState (*transports[3]);
    ASSERT_TRUE (eventually ([&] { return countOfType (last, 4) > 0; }));
    // The transports are declared after the sender and are destroyed before it, so the peers must
    // be dropped and the thread stopped before the scope ends.
    sender.setTransport (nullptr);
    EXPECT_EQ (sender.peerCount(), 0u);
    sender.stop();
}

TEST (ChunkSenderThread, AJoiningPeerReceivesTheWholeSessionOverATransportPipe)
{
    cache_test::CapturedLog log;
    SenderReceiverRig rig (log.sink());
    constexpr int chunks = 60;
    putSessionChunks (rig.senderOwn, chunks);

    rig.connect();
    ASSERT_TRUE (eventually ([&] { return rig.receiverSlot.chunkCount() == chunks; }))
        << rig.receiverSlot.chunkCount() << " of " << chunks;
    EXPECT_TRUE (holdsAllOf (rig.receiverSlot, rig.senderOwn, chunks));
    EXPECT_EQ (rig.receiverLink.counters().duplicatesReceived, 0u);
    EXPECT_GT (rig.receiverDispatch.otherRecords.load(), 0u) << "status records arrive too";

    // Content that changes later follows.
    rig.senderOwn.put (audioChunk (audioKey (7), 7777, 100, 480));
    Chunk changed;
    ASSERT_TRUE (rig.senderOwn.get (audioKey (7), changed));
    // Key 7 is replaced, not added, so the chunk count stays at 60 and only the new hash shows
    // that the change arrived.
    ASSERT_TRUE (eventually ([&] { return rig.receiverSlot.containsWithHash (audioKey (7, SenderReceiverRig::slot), changed.contentHash); }));
}

TEST (ChunkSenderThread, TheUploadLimitHoldsTheServedChunksBackOverATransportPipe)
{
    cache_test::CapturedLog log;
    SenderReceiverRig rig (log.sink());
    constexpr int chunks = 40;
    constexpr int32_t kbps = 1024;
    putSessionChunks (rig.senderOwn, chunks);
    // Set before connecting, so that no chunk is served without the limit.
    rig.sender.setUploadLimitKBps (kbps);

    const auto started = std::chrono::steady_clock::now();
    rig.connect();
    ASSERT_TRUE (eventually ([&] { return rig.receiverSlot.chunkCount() == chunks; }))
        << rig.receiverSlot.chunkCount() << " of " << chunks;
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE (holdsAllOf (rig.receiverSlot, rig.senderOwn, chunks));

    // A slow machine only takes longer; no machine may take less than the limit allows.
    const int64_t recordBytes = 48233;
    // The bound gives away the burst and one whole record: of 40 * 48233 = 1929320 bytes, 1881087
    // less the burst must have been paid for at the set rate.
    const auto fastestMs = (chunks * recordBytes - UploadBudget::bytesAllowed (kbps, UploadBudget::burstMs) - recordBytes)
                         * 1000 / UploadBudget::bytesAllowed (kbps, 1000);
    EXPECT_GE (elapsedMs, fastestMs);
    // The 64 KiB on top leave room for the records that are not chunks, which makes the ceiling
    // 1994856 bytes.
    EXPECT_LE ((int64_t) rig.pair.a.bytesSent(), chunks * recordBytes + 64 * 1024) << "no chunk went twice";
}
