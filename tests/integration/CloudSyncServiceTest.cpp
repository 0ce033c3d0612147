/*
 * Runs CloudSyncWorker instances against the service that CloudServiceRig starts, stops and makes
 * fail, and checks what reaches the cloud, what comes back from it and which state a refusal or an
 * outage leaves behind. In most tests one Member backs up its store with backUp, then another asks
 * for the listing with fetchOnce and compares what its callback recorded with the first one's
 * hashes. The workers read the rig's clock, so a test moves nowMs to make settling and retries
 * come due; where no thread is started, work happens inside runPass on the calling thread. The
 * last tests add the router that sorts fetched chunks into peer slots and the flags through which
 * other threads switch uploads on and off.
 */
#include <CloudServiceRig.h>

#include <engine/chunks/ChunkStore.h>
#include <engine/cloud/CloudChunkRouter.h>
#include <engine/cloud/CloudSyncWorker.h>
#include <engine/cloud/CloudSyncWorkerSignals.h>
#include <engine/state/CaptureGate.h>
#include <engine/state/CloudSyncFlags.h>
#include <engine/state/TransportSnapshot.h>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

using namespace gantrook::rewrite::engine;
using State = CloudSyncWorker::State;

namespace
{
/** A collaborator: its own store, the worker backing it up, and what the worker fetched for it. */
struct Member
{
    // The worker is built from the store, the gate's address and the clock, so own and gate are
    // declared before it: members are built in declaration order and destroyed in reverse.
    explicit Member (CloudServiceRig& rig) : worker (own, &gate, rig.clock()) {}

    // Chunk i sits at audioKey (i) and is made from seed + i, so fillOwn (3, 40) uses 40, 41 and
    // 42. Two members filled with the same arguments hold the same material, and a second fill
    // with another seed puts new content at the same keys.
    void fillOwn (int count, uint32_t seed)
    {
        for (int i = 0; i < count; ++i)
            own.put (cache_test::audioChunk (cache_test::audioKey (i), seed + uint32_t (i)));
    }

    // What arrives is recorded and not put into own, so a fetch leaves the member's store as it
    // was. The callback captures this; the Member has to outlive any pass that may call it. The
    // second callback stays empty here, while the router test supplies one that says what is
    // already held.
    void collectFetched()
    {
        worker.setCallbacks (
            [this] (Chunk&& chunk, const juce::String& uploader) {
                // With startThread the callback runs on the worker's thread while the test may
                // read the same containers.
                std::lock_guard lock (mutex);
                fetched[chunk.key] = chunk.contentHash;
                // One entry a delivery, whereas fetched keeps one entry a key: the same position
                // listed by two uploaders gives two entries here and one there.
                uploaders.push_back (uploader);
            },
            {});
    }

    std::map<Chunk::Key, uint64_t> ownHashes() const
    {
        // Own chunks carry peer 0 in their keys, which is the number listed here.
        std::vector<ChunkStore::KeyAndHash> keys;
        own.listKeys (0, keys);
        return { keys.begin(), keys.end() };
    }

    ChunkStore own;
    SyncGate gate;
    // Declared ahead of the mutex and the containers, which are therefore destroyed before it: a
    // test that starts the worker's thread must stop it before the Member goes out of scope.
    CloudSyncWorker worker;
    std::mutex mutex;
    std::map<Chunk::Key, uint64_t> fetched;
    std::vector<juce::String> uploaders;
};

/** Lets the member's chunks settle and runs passes until its queue has gone up (bounded). */
void backUp (CloudServiceRig& rig, Member& member)
{
    // Uploads need both switches; the joiners in these tests set neither and still fetch.
    member.worker.setEnabled (true);
    member.worker.setCaptureGateOpen (true);
    // The first pass lets the worker see the chunks at the present time; only then does moving the
    // clock by settleMs make them old enough to go up.
    member.worker.runPass();
    rig.nowMs += CloudSyncWorker::settleMs;
    for (int pass = 0; pass < 40; ++pass)
    {
        const auto status = member.worker.statusSnapshot();
        // The state is not trusted before one more pass has run: on a second backUp of the same
        // member it may still read UpToDate from the first one, and the loop would end with
        // nothing sent.
        if (pass > 0 && status.state == State::UpToDate && status.queuedCount == 0)
            break;
        member.worker.runPass();
        // A jump of lonelyItemMs after each pass lets a remainder too small for a batch come due,
        // such as the last 3 of 19 chunks after two batches of 8. Running out of the 40 passes
        // raises no failure here, so callers check the state and the counts themselves.
        rig.nowMs += CloudSyncWorker::lonelyItemMs;
    }
}

/** Wires the member to the session and runs one fetch pass, collecting what arrives. */
void fetchOnce (CloudServiceRig& rig, Member& member)
{
    // The transports and the callback have to be in place before the pass, since the delivery
    // happens inside runPass. A single pass is run, so a listing longer than maxDownloadsPerPass
    // is left unfinished.
    rig.wire (member.worker);
    member.collectFetched();
    member.worker.requestFetch();
    member.worker.runPass();
}
} // namespace

TEST (CloudSyncService, BacksUpAndALaterJoinerFetchesIdenticalChunks)
{
    CloudServiceRig rig;
    ASSERT_TRUE (rig.ready());
    Member first (rig), joiner (rig);
    first.fillOwn (19, 100);
    first.worker.setUploaderId ("studio-a");
    rig.wire (first.worker);
    backUp (rig, first);

    auto status = first.worker.statusSnapshot();
    EXPECT_EQ (status.state, State::UpToDate);
    EXPECT_EQ (status.committedCount, 19);
    EXPECT_EQ (status.queuedCount, 0);

    fetchOnce (rig, joiner);
    EXPECT_EQ (joiner.worker.statusSnapshot().downloadedCount, 19);
    EXPECT_EQ (joiner.fetched, first.ownHashes());
    // The loop would pass on an empty list; the count of 19 checked above is what gives it weight.
    for (const auto& uploader : joiner.uploaders)
        EXPECT_EQ (uploader, "studio-a");

    // A second fetch finds nothing new to ask for once the joiner holds what the cloud lists.
    Member again (rig);
    // The same count and seed as the first member, so each listed position and hash is already in
    // this store before the fetch.
    again.fillOwn (19, 100);
    fetchOnce (rig, again);
    EXPECT_TRUE (again.fetched.empty());
    EXPECT_EQ (again.worker.statusSnapshot().downloadedCount, 0);
}

TEST (CloudSyncService, TheSameMaterialAtSeveralPositionsIsBackedUpAndRestoredAtEachOfThem)
{
    // A loop played four times gives four identical chunks: one object in the cloud, four positions.
    CloudServiceRig rig;
    ASSERT_TRUE (rig.ready());
    // Three stores on one session: the source, one that starts empty, and one that holds a part of
    // the material.
    Member first (rig), joiner (rig), rejoined (rig);
    for (int i = 0; i < 4; ++i)
        first.own.put (cache_test::audioChunk (cache_test::audioKey (i), 77));
    first.own.put (cache_test::audioChunk (cache_test::audioKey (4), 78));
    first.worker.setUploaderId ("studio-a");
    rig.wire (first.worker);
    backUp (rig, first);
    // Positions are counted, not contents: keys 0 to 3 share one content and key 4 has another,
    // which makes 5 commits for 2 different contents.
    EXPECT_EQ (first.worker.statusSnapshot().committedCount, 5);
    EXPECT_EQ (first.worker.statusSnapshot().queuedCount, 0);

    fetchOnce (rig, joiner);
    EXPECT_EQ (joiner.fetched, first.ownHashes());
    EXPECT_EQ (joiner.worker.statusSnapshot().downloadedCount, 5);

    // The uploader, having kept only one of the loop's positions, gets the others back from that
    // copy: a download would meet the refusal set up here.
    rejoined.own.put (cache_test::audioChunk (cache_test::audioKey (2), 77));
    // With 77 at key 2 and 78 at key 4 both contents are at hand, and positions 0, 1 and 3 are
    // what is missing.
    rejoined.own.put (cache_test::audioChunk (cache_test::audioKey (4), 78));
    rejoined.worker.setUploaderId ("studio-a");
    ASSERT_TRUE (rig.failNext ("download-urls", 500));
    fetchOnce (rig, rejoined);
    // Kept in a local variable because the iterators dereferenced below must point into a map that
    // is still alive; ownHashes returns a new one at each call.
    const auto restored = first.ownHashes();
    EXPECT_EQ (rejoined.fetched, (std::map<Chunk::Key, uint64_t> { *restored.find (cache_test::audioKey (0)),
                                                                    *restored.find (cache_test::audioKey (1)),
                                                                    *restored.find (cache_test::audioKey (3)) }));
    // Had the worker asked for download URLs, the injected 500 would have met that request and
    // left an error here.
    EXPECT_TRUE (rejoined.worker.statusSnapshot().lastError.isEmpty());
}

TEST (CloudSyncService, ANewUploaderIdListsTheInstancesChunksAgainWithoutUploadingThem)
{
    // The project's identity changed: what the listing holds under the former id is not this
    // uploader's, so every chunk is announced again; the content is there already.
    CloudServiceRig rig;
    ASSERT_TRUE (rig.ready());
    Member member (rig), joiner (rig);
    member.fillOwn (3, 40);
    member.worker.setUploaderId ("before");
    rig.wire (member.worker);
    backUp (rig, member);
    ASSERT_EQ (member.worker.statusSnapshot().committedCount, 3);

    // The store is not touched between the two backups; the id is the one thing that changes.
    member.worker.setUploaderId ("after");
    backUp (rig, member);
    const auto status = member.worker.statusSnapshot();
    EXPECT_EQ (status.state, State::UpToDate);
    // Reads 3 and not 6, although the same three chunks are now listed under two ids.
    EXPECT_EQ (status.committedCount, 3) << "already present: nothing went up twice";

    fetchOnce (rig, joiner);
    // Counted from the list of deliveries, because the fetched map cannot show this: both ids list
    // the same three keys, so it ends with 3 entries after 6 deliveries.
    std::map<juce::String, int> perUploader;
    for (const auto& uploader : joiner.uploaders)
        ++perUploader[uploader];
    EXPECT_EQ (perUploader, (std::map<juce::String, int> { { "after", 3 }, { "before", 3 } }));
}

TEST (CloudSyncService, ACorruptedObjectIsRefusedOnFetch)
{
    CloudServiceRig rig;
    ASSERT_TRUE (rig.ready());
    Member first (rig), joiner (rig);
    first.fillOwn (3, 7);
    rig.wire (first.worker);
    backUp (rig, first);
    ASSERT_EQ (first.worker.statusSnapshot().committedCount, 3);

    // The hash of the first key in the map's order. The seeds 7, 8 and 9 give three different
    // contents, so damaging one object touches one position.
    const auto corrupted = first.ownHashes().begin()->second;
    ASSERT_TRUE (rig.corrupt (corrupted));
    fetchOnce (rig, joiner);

    const auto status = joiner.worker.statusSnapshot();
    // The three listed chunks are accounted for: 2 delivered and 1 rejected. One bad object does
    // not hold back the others in the same pass.
    EXPECT_EQ (status.downloadedCount, 2);
    EXPECT_EQ (status.rejectedCount, 1);
    EXPECT_EQ (joiner.fetched.size(), 2u);
    for (const auto& [key, hash] : joiner.fetched)
        EXPECT_NE (hash, corrupted);
}

TEST (CloudSyncService, ALongListingIsFetchedAFewAtATimeAndUnsafeDownloadUrlsAreReported)
{
    CloudServiceRig rig;
    ASSERT_TRUE (rig.ready());
    Member first (rig), joiner (rig), misled (rig);
    // Eight more than a pass may take, so the first pass has to leave a remainder. Each chunk has
    // its own seed, which matters because the limit counts contents and not positions.
    const int count = (int) CloudSyncWorker::maxDownloadsPerPass + 8;
    first.fillOwn (count, 300);
    rig.wire (first.worker);
    backUp (rig, first);
    // The whole count has to go up within backUp's bounded passes; if it did not, the figures
    // below would mean nothing, so the test stops here.
    ASSERT_EQ (first.worker.statusSnapshot().committedCount, count);

    // One pass asks for a bounded number of contents; the next pass takes the rest.
    fetchOnce (rig, joiner);
    auto status = joiner.worker.statusSnapshot();
    EXPECT_EQ (status.downloadedCount, (int64_t) CloudSyncWorker::maxDownloadsPerPass);
    // Syncing tells that the listing is not finished: 8 contents are still to come.
    EXPECT_EQ (status.state, State::Syncing);
    // No second requestFetch: the worker remembers that it has a remainder and goes on by itself.
    joiner.worker.runPass();
    status = joiner.worker.statusSnapshot();
    EXPECT_EQ (status.downloadedCount, count);
    EXPECT_EQ (joiner.fetched, first.ownHashes());

    // A download URL the gate refuses is reported, not passed over in silence.
    ASSERT_EQ (rig.control ("POST", "/test/cloud/download-base", "{\"base\":\"https://169.254.169.254\"}"), 200);
    // The service now hands out download URLs with another base; the listing itself still arrives,
    // and the refusal happens when the worker looks at those URLs.
    fetchOnce (rig, misled);
    status = misled.worker.statusSnapshot();
    EXPECT_EQ (status.downloadedCount, 0);
    EXPECT_EQ (status.lastError, "unsafe_download_url");
    EXPECT_EQ (status.state, State::Failed);
}

TEST (CloudSyncService, AnEmptySessionIsNotAFailure)
{
    CloudServiceRig rig;
    ASSERT_TRUE (rig.ready());
    Member joiner (rig);
    fetchOnce (rig, joiner);
    const auto status = joiner.worker.statusSnapshot();
    // This worker was never enabled, so once the empty listing has been read it goes back to Off
    // and neither Failed nor UpToDate is shown.
    EXPECT_EQ (status.state, State::Off);
    EXPECT_TRUE (status.lastError.isEmpty());
}

TEST (CloudSyncService, RefusalsAndOutagesEndInTheirStatesAndUploadsResume)
{
    // One way for the upload-URLs request to go wrong and what the worker must show for it. A
    // status of 0 drops the connection in place of an answer.
    struct Case
    {
        const char* name;
        int status;          // injected answer to the upload-URLs request; -1: a wrong credential
        State expected;
        const char* error;
    };
    // The expected states split in two: a wrong credential, 403 and 409 are Failed, since the same
    // request would be refused again, while 429, 503 and a lost connection are Retrying. Both 403
    // and 409 are reported as malformed_request.
    const Case cases[] = {
        { "wrong credential", -1, State::Failed, "unauthorized" },
        { "forbidden", 403, State::Failed, "malformed_request" },
        { "conflict", 409, State::Failed, "malformed_request" },
        { "rate limited", 429, State::Retrying, "http_429" },
        { "server error", 503, State::Retrying, "http_503" },
        { "connection dropped", 0, State::Retrying, "network_error" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new service and a new member for each case, so that no count, hold time or injected
        // failure carries over to the next.
        CloudServiceRig rig;
        ASSERT_TRUE (rig.ready());
        Member member (rig);
        // Eight chunks make a full batch, so an upload is due as soon as settleMs has gone by and
        // the clock need not move by lonelyItemMs.
        member.fillOwn (8, 40);
        rig.wire (member.worker, c.status == -1 ? juce::String ("not-the-token") : CloudServiceRig::token);
        if (c.status >= 0)
            ASSERT_TRUE (rig.failNext ("upload-urls", c.status));

        // The two passes are run by hand because backUp would go on past the failure, and the
        // state right after it is what is checked.
        member.worker.setEnabled (true);
        member.worker.setCaptureGateOpen (true);
        member.worker.runPass();
        rig.nowMs += CloudSyncWorker::settleMs;
        member.worker.runPass();

        auto status = member.worker.statusSnapshot();
        EXPECT_EQ (status.state, c.expected);
        EXPECT_EQ (status.lastError, c.error);
        EXPECT_EQ (status.committedCount, 0);
        // A refused upload takes nothing out of the member's own store.
        EXPECT_EQ (member.ownHashes().size(), 8u);
        if (c.expected == State::Failed)
        {
            // A hard failure empties the queue, whereas a retry further down keeps its 8 items
            // waiting.
            EXPECT_EQ (status.queuedCount, 0);
            // The bound is counted from the first pass: with that pass at time T the clock now
            // reads T + settleMs, and the next try must not come before T + hardFailureHoldMs.
            EXPECT_GE (status.nextRetryMs, rig.nowMs.load() - CloudSyncWorker::settleMs + CloudSyncWorker::hardFailureHoldMs);
        }
        else
        {
            EXPECT_EQ (status.queuedCount, 8);
        }

        // Gets the worker going again after the failure. In the Failed cases the queue is empty,
        // so the chunks have to be found anew: the wrong credential is replaced, and the other
        // cases ask for a scan.
        if (c.status == -1)
            member.worker.setCredential (CloudServiceRig::token);
        else
            member.worker.requestScan();
        backUp (rig, member);
        status = member.worker.statusSnapshot();
        EXPECT_EQ (status.state, State::UpToDate);
        EXPECT_EQ (status.committedCount, 8);
        EXPECT_TRUE (status.lastError.isEmpty());
    }
}

TEST (CloudSyncService, AStalledOrDroppedPutKeepsTheBatchAndRetries)
{
    for (const auto* mode : { "stall", "drop" })
    {
        SCOPED_TRACE (mode);
        CloudServiceRig rig;
        ASSERT_TRUE (rig.ready());
        Member member (rig);
        // A full batch of eight again, so that one pass puts the whole of it on the way.
        member.fillOwn (8, 60);
        rig.wire (member.worker, CloudServiceRig::token, 1500);
        ASSERT_TRUE (rig.putFault (mode));

        member.worker.setEnabled (true);
        member.worker.setCaptureGateOpen (true);
        member.worker.runPass();
        rig.nowMs += CloudSyncWorker::settleMs;
        member.worker.runPass();

        auto status = member.worker.statusSnapshot();
        EXPECT_EQ (status.state, State::Retrying);
        // Wrapped in std::string because comparing two char pointers with == would compare
        // addresses, not text.
        EXPECT_EQ (status.lastError, std::string (mode) == "stall" ? "read_timeout" : "network_error");
        // The batch stays together: with nothing committed, all 8 items are queued for the next
        // try.
        EXPECT_EQ (status.queuedCount, 8);
        EXPECT_EQ (status.committedCount, 0);

        // Exactly the announced time and not a millisecond later, so the retry must be due at
        // nextRetryMs itself. One pass then sends the kept batch, with no new settling time.
        rig.nowMs = status.nextRetryMs;
        member.worker.runPass();
        status = member.worker.statusSnapshot();
        EXPECT_EQ (status.state, State::UpToDate);
        EXPECT_EQ (status.committedCount, 8);
    }
}

TEST (CloudSyncService, AServiceThatDisappearsMidUploadLosesNothing)
{
    CloudServiceRig rig;
    ASSERT_TRUE (rig.ready());
    Member member (rig);
    member.fillOwn (8, 80);
    const auto options = rig.trusted();
    auto realPut = makeCloudPutTransport ({}, options);
    std::once_flag gone; // the worker sends a batch's uploads side by side
    // The transports are set one by one, in place of rig.wire, so that the upload can be wrapped.
    // The lambda refers to locals of this test, and the passes run while those are in scope.
    member.worker.setTransports (makeCloudJsonTransport ({}, options),
                                 [&] (const juce::String& url, const void* data, size_t size) {
                                     // The first upload of the batch stops the service. The others
                                     // wait in call_once until the stop has finished, so no upload
                                     // of this batch can reach a running service.
                                     std::call_once (gone, [&] { rig.stopService(); });
                                     return realPut (url, data, size);
                                 },
                                 makeCloudGetTransport ({}, options));
    member.worker.configure (rig.base(), CloudServiceRig::session, CloudServiceRig::token);
    member.worker.setEnabled (true);
    member.worker.setCaptureGateOpen (true);
    member.worker.runPass();
    rig.nowMs += CloudSyncWorker::settleMs;
    member.worker.runPass();

    auto status = member.worker.statusSnapshot();
    EXPECT_EQ (status.state, State::Retrying);
    EXPECT_EQ (status.lastError, "network_error");
    EXPECT_EQ (member.ownHashes().size(), 8u);

    // The service comes back at another address: a new epoch starts and everything goes up again.
    rig.startService();
    ASSERT_TRUE (rig.ready());
    // The worker is pointed at the new base and keeps the wrapped transport. Its once_flag is
    // spent, so the uploads that follow do not stop the service a second time.
    member.worker.configure (rig.base(), CloudServiceRig::session, CloudServiceRig::token);
    backUp (rig, member);
    status = member.worker.statusSnapshot();
    EXPECT_EQ (status.state, State::UpToDate);
    EXPECT_EQ (status.committedCount, 8);
}

TEST (CloudSyncService, TheWorkerThreadFetchesWhenAsked)
{
    CloudServiceRig rig;
    ASSERT_TRUE (rig.ready());
    Member first (rig), joiner (rig);
    first.fillOwn (4, 9);
    rig.wire (first.worker);
    backUp (rig, first);

    // Wired and given its callback before the thread starts, so the thread's first pass already
    // finds both.
    rig.wire (joiner.worker);
    joiner.collectFetched();
    joiner.worker.startThread();
    joiner.worker.requestFetch();
    // Waits in real time, at most 200 x 50 ms = 10 s, as the passes now run on the worker's own
    // thread. The rig's clock is not moved; a requested fetch does not depend on it.
    for (int i = 0; i < 200 && joiner.worker.statusSnapshot().downloadedCount < 4; ++i)
        juce::Thread::sleep (50);
    EXPECT_EQ (joiner.worker.statusSnapshot().downloadedCount, 4);
    // The thread is stopped before the result is compared and before joiner is destroyed, as its
    // callback writes into the Member.
    joiner.worker.stopThread (2000);
    std::lock_guard lock (joiner.mutex);
    EXPECT_EQ (joiner.fetched, first.ownHashes());
}

TEST (CloudSyncService, EachUploadersChunksLandInTheirOwnSlot)
{
    CloudServiceRig rig;
    ASSERT_TRUE (rig.ready());
    Member alice (rig), bob (rig);
    alice.fillOwn (3, 300);
    bob.fillOwn (3, 500); // the same key positions, other material
    alice.worker.setUploaderId ("alice");
    bob.worker.setUploaderId ("bob");
    rig.wire (alice.worker);
    rig.wire (bob.worker);
    backUp (rig, alice);
    backUp (rig, bob);

    TransportSnapshot transport;
    PeerSlots slots (transport);
    // Claimed ahead of the router's work, so this slot is occupied and cannot be handed to alice
    // or bob.
    const auto ownSlot = slots.claimFree();
    CloudChunkRouter router (slots, ownSlot, "carol");
    ChunkStore carolOwn;
    SyncGate gate;
    CloudSyncWorker carol (carolOwn, &gate, rig.clock());
    rig.wire (carol);
    // The first callback files a chunk in its uploader's slot; the second tells the worker whether
    // that slot already holds this key with this hash.
    carol.setCallbacks ([&] (Chunk&& chunk, const juce::String& uploader) { router.store (std::move (chunk), uploader); },
                        [&] (const Chunk::Key& key, uint64_t hash, const juce::String& uploader) {
                            return router.has (key, hash, uploader);
                        });
    carol.requestFetch();
    carol.runPass();
    // Three positions from each uploader. The keys are equal in pairs, and both of each pair are
    // delivered because the uploader is part of what tells them apart.
    EXPECT_EQ (carol.statusSnapshot().downloadedCount, 6);

    const auto aliceSlot = router.slotOf ("alice"), bobSlot = router.slotOf ("bob");
    // 0 means that the router knows no slot for the uploader.
    ASSERT_NE (aliceSlot, 0);
    ASSERT_NE (bobSlot, 0);
    EXPECT_NE (aliceSlot, bobSlot);
    EXPECT_NE (aliceSlot, ownSlot);
    for (const auto& [member, slot] : { std::pair { &alice, aliceSlot }, std::pair { &bob, bobSlot } })
    {
        std::vector<ChunkStore::KeyAndHash> held;
        // Chunks filed by the router carry the slot's number as the peer in their key, so the
        // listing asks for that number.
        slots.storeFor (slot)->listKeys (uint32_t (slot), held);
        ASSERT_EQ (held.size(), 3u);
        for (const auto& [key, hash] : held)
        {
            auto ownKey = key;
            // Back to peer 0, the number under which the uploader holds the same chunk in its own
            // store.
            ownKey.peer = 0;
            EXPECT_EQ (member->ownHashes().at (ownKey), hash);
        }
    }

    // Asking again fetches nothing: each slot already holds its uploader's chunks.
    carol.requestFetch();
    carol.runPass();
    // The count runs on over both fetches and stays at 6. The store given to the worker is empty
    // throughout, so it is the second callback that stops the download.
    EXPECT_EQ (carol.statusSnapshot().downloadedCount, 6);
}

TEST (CloudSyncService, AFullSlotRefusesFetchedChunksAndKeepsWhatItHolds)
{
    TransportSnapshot transport;
    PeerSlots slots (transport);
    const auto ownSlot = slots.claimFree();
    CloudChunkRouter router (slots, ownSlot, "carol");
    ASSERT_EQ (router.store (cache_test::audioChunk (cache_test::audioKey (0), 1), "dave"), CloudChunkRouter::Outcome::stored);
    const auto daveSlot = router.slotOf ("dave");
    // Room for one key and no bound on bytes, so the next chunk can be refused for the number of
    // keys alone.
    slots.storeFor (daveSlot)->setHoldingLimit ({ 1, std::numeric_limits<int64_t>::max() });

    EXPECT_EQ (router.store (cache_test::audioChunk (cache_test::audioKey (1), 2), "dave"), CloudChunkRouter::Outcome::storeFull);
    std::vector<ChunkStore::KeyAndHash> held;
    slots.storeFor (daveSlot)->listKeys (uint32_t (daveSlot), held);
    ASSERT_EQ (held.size(), 1u);
    // The held chunk is the first one: a refused chunk does not push out an older one.
    EXPECT_EQ (held[0].second, cache_test::audioChunk (cache_test::audioKey (0), 1).contentHash);

    // Five slots in all: once they are taken, a further uploader's chunks are dropped, not mixed in.
    for (const char* uploader : { "erin", "fay", "gus" })
        EXPECT_EQ (router.store (cache_test::audioChunk (cache_test::audioKey (0), 3), uploader), CloudChunkRouter::Outcome::stored);
    // The own slot, dave, erin, fay and gus make five, so hal gets none.
    EXPECT_EQ (router.store (cache_test::audioChunk (cache_test::audioKey (0), 4), "hal"), CloudChunkRouter::Outcome::noSlot);
    // A chunk without an uploader id is still taken with the five slots in use, and the next check
    // finds it under the router's own id, carol.
    EXPECT_EQ (router.store (cache_test::audioChunk (cache_test::audioKey (5), 5), {}), CloudChunkRouter::Outcome::stored);
    EXPECT_TRUE (router.has (cache_test::audioKey (5), cache_test::audioChunk (cache_test::audioKey (5), 5).contentHash, "carol"));
}

TEST (CloudSyncService, ARestartedRouterFindsTheSlotThatAlreadyHoldsAnUploadersChunks)
{
    TransportSnapshot transport;
    PeerSlots slots (transport);
    const auto ownSlot = slots.claimFree();
    const auto earlierSlot = slots.claimFree(); // filled by the cache before this instance restarted
    auto held = cache_test::audioChunk (cache_test::audioKey (0), 11);
    const auto heldHash = held.contentHash;
    // The key has to carry the number of the slot it lies in, or the router's look-up in that slot
    // would miss it.
    held.key.peer = uint32_t (earlierSlot);
    slots.storeFor (earlierSlot)->put (std::move (held));

    std::vector<int32_t> claimed;
    CloudChunkRouter router (slots, ownSlot, "carol", [&] (int32_t slot) { claimed.push_back (slot); });
    EXPECT_FALSE (router.has (cache_test::audioKey (0), heldHash + 1, "dave")) << "another take is not the held one";
    // A question answered with no ties the uploader to nothing.
    EXPECT_EQ (router.slotOf ("dave"), 0);
    // Asking is more than reading: a key and hash found in an unassigned slot tie dave to that
    // slot, as the next line shows.
    EXPECT_TRUE (router.has (cache_test::audioKey (0), heldHash, "dave"));
    EXPECT_EQ (router.slotOf ("dave"), earlierSlot);

    EXPECT_EQ (router.store (cache_test::audioChunk (cache_test::audioKey (1), 12), "dave"), CloudChunkRouter::Outcome::stored);
    // The chunk held from before and the one just stored lie side by side.
    EXPECT_EQ (slots.storeFor (earlierSlot)->chunkCount(), 2);
    EXPECT_TRUE (claimed.empty()) << "no second lane for the same uploader";

    EXPECT_EQ (router.store (cache_test::audioChunk (cache_test::audioKey (0), 13), "erin"), CloudChunkRouter::Outcome::stored);
    ASSERT_EQ (claimed.size(), 1u);
    // The callback reports newly claimed slots. Taking over dave's earlier slot stayed silent;
    // erin has nothing held anywhere and causes the single call.
    EXPECT_EQ (claimed[0], router.slotOf ("erin"));
    EXPECT_NE (claimed[0], earlierSlot);
}

TEST (CloudSyncService, TheSessionGatesSwitchAWorkersUploadsFromOtherThreads)
{
    CloudServiceRig rig;
    ASSERT_TRUE (rig.ready());
    Member member (rig);
    member.fillOwn (8, 90);
    rig.wire (member.worker);
    CloudSyncFlags flags;
    CloudSyncWorkerSignals signals (member.worker);
    // The path of a switch: the capture gate or the pause sets a flag, the flags tell signals, and
    // signals tells the worker. The test does not open the worker's gate itself.
    flags.forwardTo (&signals);
    CaptureGate captureGate (flags, [] (const juce::String&) {});
    member.worker.setEnabled (true);

    // The pass before the jump lets the worker see new chunks, the pass after it finds them
    // settled and may send them.
    const auto passAfterSettling = [&] {
        member.worker.runPass();
        rig.nowMs += CloudSyncWorker::settleMs;
        member.worker.runPass();
        return member.worker.statusSnapshot();
    };
    EXPECT_EQ (passAfterSettling().state, State::Off) << "no session, no uploads";
    EXPECT_EQ (member.worker.statusSnapshot().committedCount, 0);

    // Joined at once, so the change comes from another thread but is complete before the next pass
    // runs.
    std::thread ([&] { captureGate.open ("a peer connected"); }).join();
    EXPECT_TRUE (flags.isInSession());
    auto status = passAfterSettling();
    EXPECT_EQ (status.state, State::UpToDate);
    EXPECT_EQ (status.committedCount, 8);

    std::thread ([&] { setSyncPaused (member.gate, true, flags); }).join();
    // Sixteen items are new to the cloud: keys 0 to 7 get other content and keys 8 to 15 are
    // added. Together with the 8 already committed this gives the 24 expected below.
    member.fillOwn (16, 900);
    EXPECT_EQ (passAfterSettling().state, State::Off) << "paused: nothing leaves";
    std::thread ([&] { setSyncPaused (member.gate, false, flags); }).join();
    status = passAfterSettling();
    for (int pass = 0; pass < 4 && status.queuedCount > 0; ++pass) // a batch of 8 a pass
        status = passAfterSettling();
    EXPECT_EQ (status.state, State::UpToDate);
    EXPECT_EQ (status.committedCount, 24);

    std::thread ([&] { captureGate.close ("End session"); }).join();
    EXPECT_EQ (passAfterSettling().state, State::Off);
    // Detached before signals goes out of scope, so that the flags, which live longer, keep no
    // pointer to it.
    flags.forwardTo (nullptr);
}
