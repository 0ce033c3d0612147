/*
 * Runs the calls that reach a PeerLink from different threads against one another, then checks
 * what was sent and what state is left. ThreadedLink bundles the stores, gate, recording transport
 * and hand-set clock that one link needs, and runTogether releases the test bodies at the same
 * moment. One test mixes requests, draining, switches and transport changes, then detaches,
 * decodes each captured record and makes the link serve one more chunk. The other lets eight
 * callers meet at a resync limit and counts who got through.
 */
#include "CacheTestChunks.h"
#include "RecordingTransport.h"

#include <engine/connectivity/PeerLink.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using namespace gantrook::rewrite::engine;
using cache_test::audioChunk;
using cache_test::audioKey;
using connectivity_test::recordType;
using connectivity_test::RecordingTransport;

namespace
{
struct ThreadedLink
{
    ChunkStore ownStore;
    ChunkStore slotStore;
    SyncGate gate;
    RecordingTransport transport;
    cache_test::CapturedLog log;
    std::atomic<int64_t> now { 1000 };
    // Declared last because it is built from the members above and is destroyed before them. The
    // clock lambda captures this, so a rig has to stay where it was constructed.
    PeerLink link { ownStore, slotStore, 3, gate, log.sink(), [this] { return now.load(); } };
};

/** Starts every body on its own thread at once and joins them all. */
void runTogether (const std::vector<std::function<void()>>& bodies)
{
    // Start barrier: each thread adds itself and yields until the count reaches bodies.size(), so
    // no body runs while another thread is still being created. The threads hold references to
    // this local and to bodies, which stay valid because the joins come before the return.
    std::atomic<int> ready { 0 };
    std::vector<std::thread> threads;
    for (const auto& body : bodies)
        threads.emplace_back ([&ready, &bodies, body] {
            ready.fetch_add (1);
            while (ready.load() < (int) bodies.size())
                std::this_thread::yield();
            body();
        });
    for (auto& thread : threads)
        thread.join();
}

bool isWellFormedOutgoing (const juce::MemoryBlock& record)
{
    if (record.getSize() > Transport::maxMessageSize)
        return false;

    Chunk chunk;
    std::vector<Chunk::Key> keys;
    std::vector<WireProtocol::IndexEntry> entries;
    const auto* bytes = record.getData();
    const auto size = record.getSize();
    // A record passes only if the decoder for its own type accepts it; a type outside these five
    // counts as malformed, so an unexpected kind of message fails the test too.
    switch (recordType (record))
    {
        case 1: return WireProtocol::decodeChunk (bytes, size, chunk);
        case 4: return WireProtocol::decodeIndexOffer (bytes, size, entries);
        case 5: return WireProtocol::decodeChunkRequest (bytes, size, keys);
        case 10: return WireProtocol::decodeSilence (bytes, size, chunk);
        case 19: return WireProtocol::isResyncRequest (bytes, size);
        default: return false;
    }
}
} // namespace

TEST (PeerLinkThreads, NetworkWritableMessageAndTeardownThreadsShareOneLink)
{
    ThreadedLink rig;
    std::vector<Chunk::Key> own;
    for (int i = 0; i < 64; ++i)
    {
        own.push_back (audioKey (i));
        rig.ownStore.put (audioChunk (own.back(), (uint32_t) i, 2, 200));
    }
    rig.link.setTransport (&rig.transport);
    rig.transport.sendsFillBuffer = true;

    constexpr int passes = 400;
    runTogether ({
        [&] { // the link's network thread: what the dispatcher hands the link
            for (int i = 0; i < passes; ++i)
            {
                // Only this body moves the clock: 400 passes of 50 take it from 1000 to 21000.
                const auto now = rig.now.fetch_add (50);
                rig.link.admitBulkRecord (now);
                // The two indexes coincide when i is a multiple of 32 (i = 32 gives 32 and 224 %
                // 64 = 32), so some calls name the same key twice.
                rig.link.acceptRequests ({ own[(size_t) i % own.size()], own[(size_t) (i * 7) % own.size()] });
                rig.link.requestMissing ({ { audioKey (1000 + i % 50), 5 } }, now);
                rig.link.retryExpiredRequests (now);
                rig.link.serveResyncRequest (now);
                if (rig.link.isResyncPending())
                    rig.link.sendResyncRequest (now);
                // Steps through the same 50 keys in another order: pass 1 requests 1001 but clears
                // 1003, so a clear can meet a key requested earlier, later or not at all.
                rig.link.clearRequest (audioKey (1000 + (i * 3) % 50, 3));
            }
        },
        [&] { // the transport's writable callback as the network drains
            for (int i = 0; i < passes; ++i)
            {
                rig.transport.buffered = 0;
                rig.link.serveRequests();
                rig.link.sendNextPending();
            }
        },
        [&] { // the message thread: switches, resync, the editor's reads
            for (int i = 0; i < passes; ++i)
            {
                // The last pass, 399, leaves sending on (399 % 5 = 4) but receiving off (399 = 57
                // * 7).
                rig.link.setSendEnabled (i % 5 != 0);
                rig.link.setReceiveEnabled (i % 7 != 0);
                rig.gate.syncPaused = i % 11 == 0;
                rig.link.requestResync();
                rig.link.outstandingRequests();
                rig.link.counters();
            }
        },
        [&] { // the link dropping and coming back
            for (int i = 0; i < passes; ++i)
                rig.link.setTransport (i % 3 == 1 ? nullptr : &rig.transport); // ends attached
        },
    });

    // Detaching has to leave no queued request, offer remainder or outstanding request, whatever
    // the threads left behind.
    rig.link.setTransport (nullptr);
    EXPECT_EQ (rig.link.queuedRequestCount(), 0u);
    EXPECT_EQ (rig.link.pendingOfferRemaining(), 0u);
    EXPECT_TRUE (rig.link.outstandingRequests().empty());

    for (const auto& record : rig.transport.takeSent())
        EXPECT_TRUE (isWellFormedOutgoing (record)) << (int) recordType (record);

    // Whatever the interleaving, the link is whole afterwards and serves again.
    rig.gate.syncPaused = false;
    rig.link.setSendEnabled (true);
    rig.link.setTransport (&rig.transport);
    rig.transport.buffered = 0;
    // Exactly one record is expected, so the earlier ones must have been taken out above and
    // attaching again must send nothing by itself.
    rig.link.acceptRequests ({ own[5] });
    const auto sent = rig.transport.sent();
    ASSERT_EQ (sent.size(), 1u);
    Chunk served;
    ASSERT_TRUE (WireProtocol::decodeChunk (sent[0].getData(), sent[0].getSize(), served));
    EXPECT_EQ (served.key, own[5]);
}

TEST (PeerLinkThreads, CallersAtTheSameMomentPassEachResyncLimitOnce)
{
    ThreadedLink rig;
    rig.ownStore.put (Chunk::makeSilent (audioKey (0)));
    rig.link.setTransport (&rig.transport);

    std::vector<std::function<void()>> callers;
    for (int i = 0; i < 8; ++i)
        callers.push_back ([&] {
            rig.link.requestResync();
            // The clock stands at 1000 throughout, so no caller can pass because time went by: of
            // eight serve calls one is served and seven are refused.
            rig.link.serveResyncRequest (rig.now.load());
        });
    runTogether (callers);

    int resyncs = 0, offers = 0;
    for (const auto& record : rig.transport.sent())
    {
        resyncs += recordType (record) == 19 ? 1 : 0;
        offers += recordType (record) == 4 ? 1 : 0;
    }
    EXPECT_EQ (resyncs, 1);
    EXPECT_EQ (offers, 1);
    EXPECT_EQ (rig.link.counters().resyncsSent, 1u);
    EXPECT_EQ (rig.link.counters().resyncsServed, 1u);
    EXPECT_EQ (rig.link.counters().resyncsRefused, 7u);
}
