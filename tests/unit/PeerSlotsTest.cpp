/*
 * Exercises a table of five numbered peer slots, each holding a chunk store, a main mixer and
 * extra lanes for further streams. Control calls claim, release and configure slots, and the audio
 * side reads them through a published snapshot. Solo silence is derived state, recomputed from the
 * mixers' flags and the flag for the user's own lanes. A released slot stays alive while a
 * snapshot or a worker's pointer may still reach it, so the order of reads and publications
 * matters in the lifetime tests. Offsets, freeze and playback settings are checked on mixers that
 * exist and, for the first two, on those made later.
 */
#include <engine/playback/PeerSlots.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace gantrook::rewrite::engine;

namespace
{
struct Table
{
    TransportSnapshot transport;
    PeerSlots slots { transport };
    std::atomic<bool> anyPeerSolo { false };
    std::atomic<bool> ownSolo { false };

    // The table writes the first flag, whether a peer is soloed, and reads the second, whether one
    // of the user's own lanes is.
    Table() { slots.bindOwnSoloFlags (&anyPeerSolo, &ownSolo); }

    // Reads the table as the audio thread does at the start of a block. Each call therefore also
    // counts as a new block and lets go of the snapshot read before it, which the lifetime tests
    // depend on.
    std::vector<PlaybackMixer*> snapshot()
    {
        const auto& s = slots.readForAudio();
        // Entries from count onwards are not part of the snapshot, so just the first count
        // pointers are copied out.
        return { s.mixers.begin(), s.mixers.begin() + s.count };
    }

    // The slot must be claimed and the stream surfaced first, because the mixer pointer is used
    // without a null check.
    bool silenced (int32_t slot, uint16_t stream = 0) { return slots.mixerFor (slot, stream, 0)->soloSilenced.load(); }
};

// The hash follows from the start tick, so starts 0, 960 and 1920 give 7, 967 and 1927, the values
// the key collection test expects.
Chunk chunkOf (uint32_t peer, int32_t start, uint16_t stream = 0)
{
    Chunk c;
    c.key = Chunk::Key (peer, stream, 0, start, start + 960);
    c.data.setSize (1000);
    c.contentHash = (uint64_t) start + 7;
    c.count = 1;
    return c;
}
} // namespace

TEST (PeerSlots, ClaimsTheLowestFreeSlotAndRefusesNumbersOutside1To5)
{
    Table t;
    EXPECT_EQ (t.slots.claimFree(), 1);
    EXPECT_EQ (t.slots.claimFree(), 2);
    t.slots.release (1);
    EXPECT_EQ (t.slots.claimFree(), 1);

    const auto third = t.slots.claim (3);
    EXPECT_EQ (third, 3);
    const auto record = t.slots.get (3);
    EXPECT_EQ (t.slots.claim (3), 3);
    EXPECT_EQ (t.slots.get (3), record) << "claiming an occupied slot changes nothing";
    EXPECT_EQ (t.slots.occupiedCount(), 3);

    // These are the numbers just outside the range, plus a negative one. Zero doubles as the
    // refusal value of claim, and the callback fails the test if it is ever run.
    for (const auto bad : { 0, 6, -1 })
    {
        EXPECT_EQ (t.slots.claim (bad), 0);
        EXPECT_EQ (t.slots.get (bad), nullptr);
        EXPECT_EQ (t.slots.mixerFor (bad, 0, 0), nullptr);
        EXPECT_FALSE (t.slots.withStore (bad, [] (ChunkStore&) { ADD_FAILURE(); }));
        t.slots.release (bad);
    }
    EXPECT_EQ (t.slots.occupiedCount(), 3);

    EXPECT_EQ (t.slots.claimFree(), 4);
    EXPECT_EQ (t.slots.claimFree(), 5);
    // With all five slots taken there is none to give out, and the answer is 0, the same as for a
    // bad number.
    EXPECT_EQ (t.slots.claimFree(), 0);
    EXPECT_EQ (t.slots.occupiedCount(), 5);

    // The second release finds the slot already free and must not count it again: the total goes
    // from 5 to 4, not to 3.
    t.slots.release (2);
    t.slots.release (2);
    EXPECT_EQ (t.slots.occupiedCount(), 4);
    EXPECT_EQ (t.slots.get (2), nullptr);
    EXPECT_FALSE (t.slots.withStore (2, [] (ChunkStore&) { ADD_FAILURE(); }));
}

TEST (PeerSlots, SnapshotListsMainMixersThenLanesInSlotOrderUpToFortyMixers)
{
    Table t;
    // Slot 2 is claimed before slot 1 so that slot order and claim order differ.
    t.slots.claim (2);
    t.slots.claim (1);
    const auto lane = t.slots.surfaceLane (2, 7);
    ASSERT_NE (lane, nullptr);

    EXPECT_EQ (t.snapshot(), (std::vector<PlaybackMixer*> { &t.slots.get (1)->mainMixer, &t.slots.get (2)->mainMixer,
                                                            lane.get() }));
    EXPECT_EQ (t.slots.mixerFor (2, 7, 0), lane);
    EXPECT_EQ (t.slots.mixerFor (2, 7, 1), nullptr);
    EXPECT_EQ (t.slots.surfaceLane (2, 7), nullptr) << "the stream already plays";
    EXPECT_EQ (t.slots.surfaceLane (2, 0), nullptr) << "stream 0 is the main mixer's";
    EXPECT_EQ (t.slots.surfaceLane (4, 7), nullptr) << "a free slot";

    // Claiming 1 and 2 again changes nothing. Slot 2 already plays stream 7, so it has room for
    // streams 1 to 6 only, while the other slots take 1 to 7. Streams 8 and 9 are refused
    // everywhere, and 5 slots of 8 mixers make 40.
    for (int32_t slot = 1; slot <= 5; ++slot)
    {
        t.slots.claim (slot);
        for (uint16_t stream = 1; stream <= 9; ++stream)
            t.slots.surfaceLane (slot, stream);
        EXPECT_EQ (t.slots.mixersOf (slot).size(), 8u) << "main mixer and 7 lanes";
    }
    EXPECT_EQ (t.snapshot().size(), 40u);
    EXPECT_EQ (t.slots.surfaceLane (3, 100), nullptr);

    t.slots.release (4);
    EXPECT_EQ (t.snapshot().size(), 32u);
}

TEST (PeerSlots, WithStoreAndStoreForReachTheSlotsOwnStore)
{
    Table t;
    t.slots.claim (2);
    t.slots.storeFor (2)->put (chunkOf (2, 0));

    // Starts at -1 so that a callback that never ran cannot be mistaken for an empty store.
    int32_t count = -1;
    EXPECT_TRUE (t.slots.withStore (2, [&] (ChunkStore& store) { count = store.chunkCount(); }));
    EXPECT_EQ (count, 1);
    // Compared by address: the mixer must draw on the one budget shared by the process, not on one
    // of its own.
    EXPECT_EQ (&t.slots.mixerFor (2, 0, 0)->decodeBudget(), &DecodeBudget::processWide());
}

TEST (PeerSlots, SoloSilencesEveryOtherSlotAndItsLanes)
{
    struct Case
    {
        const char* name;
        bool soloSlot2, muteSlot2, soloSlot2Lane, ownSolo;
        bool slot1Silenced, slot1LaneSilenced, slot2Silenced, slot2LaneSilenced, anyPeerSolo;
    };

    // The first four values of a row are inputs, the last five the expected result. A soloed main
    // mixer that is also muted is silenced while its lane plays on. The user's own solo silences
    // every peer that is not soloed, yet leaves anyPeerSolo false, since that flag reports peers
    // alone.
    const Case cases[] = {
        { "no solo", false, false, false, false, false, false, false, false, false },
        { "slot 2 soloed", true, false, false, false, true, true, false, false, true },
        { "slot 2 soloed and muted", true, true, false, false, true, true, true, false, true },
        { "only a lane of slot 2 soloed: lanes follow their main mixer", false, false, true, false,
          false, false, false, false, false },
        { "own lane soloed", false, false, false, true, true, true, true, true, false },
        { "own lane and slot 2 soloed", true, false, false, true, true, true, false, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Table t;
        for (int32_t slot = 1; slot <= 3; ++slot)
        {
            t.slots.claim (slot);
            t.slots.surfaceLane (slot, 5);
        }

        auto main2 = t.slots.mixerFor (2, 0, 0);
        main2->soloed = c.soloSlot2;
        main2->muted = c.muteSlot2;
        t.slots.mixerFor (2, 5, 0)->soloed = c.soloSlot2Lane;
        t.ownSolo = c.ownSolo;
        // Setting the flags above only stores them. This call works out soloSilenced for each
        // mixer and writes anyPeerSolo.
        t.slots.refreshSolo();

        EXPECT_EQ (t.silenced (1), c.slot1Silenced);
        // Slot 3 is never soloed either, so it shares slot 1's expectation and shows that the
        // silence reaches slots on both sides of slot 2.
        EXPECT_EQ (t.silenced (3), c.slot1Silenced);
        EXPECT_EQ (t.silenced (1, 5), c.slot1LaneSilenced);
        EXPECT_EQ (t.silenced (2), c.slot2Silenced);
        EXPECT_EQ (t.silenced (2, 5), c.slot2LaneSilenced);
        EXPECT_EQ (t.anyPeerSolo.load(), c.anyPeerSolo);
    }
}

TEST (PeerSlots, ReleasingTheSoloedSlotLiftsTheSilence)
{
    Table t;
    t.slots.claim (1);
    t.slots.claim (2);
    t.slots.mixerFor (2, 0, 0)->soloed = true;
    t.slots.refreshSolo();
    ASSERT_TRUE (t.silenced (1));

    // No refreshSolo follows: release has to recompute the silence itself, or slot 1 would stay
    // mute because of a slot that is gone.
    t.slots.release (2);
    EXPECT_FALSE (t.silenced (1));
    EXPECT_FALSE (t.anyPeerSolo.load());
}

TEST (PeerSlots, AReleasedSlotLivesUntilTheAudioThreadHasPassedItAndNoWorkerHoldsIt)
{
    Table t;
    t.slots.claim (1);
    t.slots.claim (2);
    // A weak pointer observes the slot's lifetime without prolonging it.
    std::weak_ptr<PeerSlots::Slot> watched = t.slots.get (1);

    // A block begins with the slot in its snapshot, then the slot is released.
    const auto& during = t.slots.readForAudio();
    // The reference points into the table's snapshot, so it may be read only until the next
    // readForAudio, which t.snapshot() calls below.
    ASSERT_EQ (during.count, 2);
    t.slots.release (1);
    t.slots.claim (3); // a publication before the audio thread begins another block
    EXPECT_FALSE (watched.expired());
    EXPECT_EQ (during.mixers[0], &watched.lock()->mainMixer) << "the old snapshot is still readable";

    t.snapshot();     // the audio thread begins a later block
    t.slots.claim (4); // the next publication frees it
    EXPECT_TRUE (watched.expired());
}

TEST (PeerSlots, AWorkerKeepsAReleasedSlotsStoreAndMixersAlive)
{
    Table t;
    t.slots.claim (1);
    std::weak_ptr<PeerSlots::Slot> watched = t.slots.get (1);
    // Both pointers own the whole slot, not just the part they point to, so either one keeps the
    // store and the mixers alive.
    auto store = t.slots.storeFor (1);
    auto mixer = t.slots.mixerFor (1, 0, 0);

    // Release, a later audio block and another publication are the steps that free a slot nobody
    // holds. After them only the worker's two pointers keep it alive.
    t.slots.release (1);
    t.snapshot();
    t.slots.claim (2);
    EXPECT_FALSE (watched.expired());

    store->put (chunkOf (1, 0));
    EXPECT_EQ (store->chunkCount(), 1);
    mixer->setCrossfadeMs (3.0f);

    store.reset();
    EXPECT_FALSE (watched.expired());
    mixer.reset();
    EXPECT_TRUE (watched.expired());
    EXPECT_EQ (t.slots.claim (1), 1);
    EXPECT_EQ (t.slots.storeFor (1)->chunkCount(), 0) << "a new claim starts afresh";
}

TEST (PeerSlots, LaneOffsetsGoToEveryMixerOfTheSlotAndToMixersMadeLater)
{
    Table t;
    t.slots.claim (2);
    t.slots.surfaceLane (2, 4);

    // Offsets are indexed from 0 and slots from 1, so index 1 belongs to slot 2. Indexes 5 and -1
    // fall outside 0 to 4: they are ignored when set and read back as 0.
    t.slots.setLaneOffset (1, 1.5);
    t.slots.setLaneOffset (5, 9.0);
    t.slots.setLaneOffset (-1, 9.0);
    EXPECT_EQ (t.slots.laneOffset (1), 1.5);
    EXPECT_EQ (t.slots.laneOffset (5), 0.0);
    EXPECT_EQ (t.slots.laneOffset (-1), 0.0);

    for (const auto& mixer : t.slots.mixersOf (2))
        EXPECT_EQ (mixer->timelineOffsetBeats.load(), 1.5);
    EXPECT_EQ (t.slots.surfaceLane (2, 6)->timelineOffsetBeats.load(), 1.5);

    // The table keeps the offset itself, so it can be set while slot 1 is free and is handed to
    // the mixer when the slot is claimed.
    t.slots.setLaneOffset (0, -0.25);
    EXPECT_EQ (t.slots.get (1), nullptr) << "an offset does not claim a slot";
    t.slots.claim (1);
    EXPECT_EQ (t.slots.mixerFor (1, 0, 0)->timelineOffsetBeats.load(), -0.25);
}

TEST (PeerSlots, ClearMuteSoloResetsTheSlotAndRecomputesSolo)
{
    Table t;
    t.slots.claim (1);
    t.slots.claim (2);
    t.slots.surfaceLane (2, 3);
    for (const auto& mixer : t.slots.mixersOf (2))
        mixer->muted = true, mixer->soloed = true;
    t.slots.refreshSolo();
    ASSERT_TRUE (t.silenced (1));

    t.slots.clearMuteSolo (2);
    for (const auto& mixer : t.slots.mixersOf (2))
        EXPECT_FALSE (mixer->muted.load() || mixer->soloed.load() || mixer->soloSilenced.load());
    EXPECT_FALSE (t.silenced (1));
    EXPECT_FALSE (t.anyPeerSolo.load());

    // Slot 1's solo is set without a refresh, so slot 2 falls silent only if the call on free slot
    // 4 still recomputes.
    t.slots.mixerFor (1, 0, 0)->soloed = true;
    t.slots.clearMuteSolo (4); // a free slot only recomputes
    EXPECT_TRUE (t.silenced (2));
}

TEST (PeerSlots, FreezeReachesEveryMixerNowAndLater)
{
    Table t;
    t.slots.claim (1);
    t.slots.surfaceLane (1, 2);

    t.slots.setLanesFrozen (true);
    EXPECT_TRUE (t.slots.lanesFrozen());
    for (const auto& mixer : t.slots.mixersOf (1))
        EXPECT_TRUE (mixer->frozen.load());
    t.slots.claim (3);
    EXPECT_TRUE (t.slots.mixerFor (3, 0, 0)->frozen.load());
    EXPECT_TRUE (t.slots.surfaceLane (1, 9)->frozen.load());

    // Lifting the freeze must also reach slot 3 and stream 9 of slot 1, which were made while it
    // was on.
    t.slots.setLanesFrozen (false);
    for (const auto slot : { 1, 3 })
        for (const auto& mixer : t.slots.mixersOf (slot))
            EXPECT_FALSE (mixer->frozen.load());
}

TEST (PeerSlots, PrepareForPlaybackSetsStoreBudgetAndMixerSettings)
{
    struct Case
    {
        int64_t cacheBudget;
        int64_t storeBudget;
    };

    // A store gets a fifth of the cache budget, but at least 1048576 bytes: 262144000 gives
    // 52428800, while 4000000 would give 800000 and is raised to the minimum.
    for (const auto c : { Case { 262144000, 52428800 }, Case { 52428800, 10485760 }, Case { 4000000, 1048576 } })
    {
        SCOPED_TRACE (c.cacheBudget);
        Table t;
        t.slots.claim (3);
        t.slots.surfaceLane (3, 2);
        const auto edits = ClipEdits::make ({}, {});
        t.slots.prepareForPlayback (3, { c.cacheBudget, 25.0f, edits });

        for (const auto& mixer : t.slots.mixersOf (3))
        {
            // The decode cache cap is the same for all three cache budgets, and the crossfade of
            // 25 ms is limited to 20.
            EXPECT_EQ (mixer->decodeCacheCap.load(), 107374182);
            EXPECT_EQ (mixer->getCrossfadeMs(), 20.0f);
            EXPECT_EQ (mixer->clipEdits(), edits);
        }

        // Eviction is on and keeps the store within its fifth of the budget.
        auto store = t.slots.storeFor (3);
        const auto chunkBytes = 100000;
        // Stores 20 chunks more than fit, each at its own start tick so that none replaces
        // another. For the smallest budget that is 30 chunks, or 3000000 bytes against 1048576.
        for (int i = 0; i < 20 + (int) (c.storeBudget / chunkBytes); ++i)
        {
            auto chunk = chunkOf (3, i * 960);
            chunk.data.setSize (chunkBytes);
            store->put (chunk);
        }
        EXPECT_LE (store->totalBytes(), c.storeBudget);
        // The lower bound catches eviction that goes too far: no more than about two chunks' worth
        // of room may be left unused.
        EXPECT_GT (store->totalBytes(), c.storeBudget - 2 * chunkBytes);
    }

    Table t;
    t.slots.claim (1);
    const auto edits = ClipEdits::make ({}, {});
    t.slots.mixerFor (1, 0, 0)->setClipEdits (edits);
    t.slots.prepareForPlayback (1, { 262144000, -3.0f, nullptr });
    EXPECT_EQ (t.slots.mixerFor (1, 0, 0)->clipEdits(), edits) << "no snapshot: the mixer keeps its edits";
    EXPECT_EQ (t.slots.mixerFor (1, 0, 0)->getCrossfadeMs(), 0.0f);
    t.slots.prepareForPlayback (4, {}); // a free slot: nothing to do
}

TEST (PeerSlots, VisitsSeeEveryOccupiedSlotInOrder)
{
    Table t;
    t.slots.claim (4);
    t.slots.claim (2);
    const std::map<uint32_t, juce::String> peerNames { { 2, "Ana" }, { 4, "Bo" } }; // kept by the connectivity service
    t.slots.storeFor (2)->put (chunkOf (2, 0));
    t.slots.storeFor (2)->put (chunkOf (2, 960));
    t.slots.storeFor (4)->put (chunkOf (4, 1920));

    std::vector<juce::String> names;
    // The at() call throws for a slot without a name, so a visit to a free slot would fail the
    // test.
    t.slots.writePeerNameAttributes ([&] (const PeerSlots::Slot& s) { names.push_back (juce::String (s.slot) + peerNames.at (s.slot)); });
    EXPECT_EQ (names, (std::vector<juce::String> { "2Ana", "4Bo" }));

    const juce::File project ("/tmp/project");
    std::vector<juce::File> folders;
    t.slots.appendSlotFolders (folders, project);
    EXPECT_EQ (folders, (std::vector<juce::File> { project.getChildFile ("peer-2"), project.getChildFile ("peer-4") }));

    // The array is indexed by slot number minus one, so slot 2 fills keys[1] and slot 4 fills
    // keys[3].
    std::array<std::map<Chunk::Key, uint64_t>, 5> keys;
    keys[0][Chunk::Key (1, 0, 0, 0, 960)] = 1; // slot 1 is free: left as it was
    t.slots.collectChunkKeys (keys);
    EXPECT_EQ (keys[0].size(), 1u);
    EXPECT_EQ (keys[1], (std::map<Chunk::Key, uint64_t> { { chunkOf (2, 0).key, 7 }, { chunkOf (2, 960).key, 967 } }));
    EXPECT_EQ (keys[3], (std::map<Chunk::Key, uint64_t> { { chunkOf (4, 1920).key, 1927 } }));
}

TEST (PeerSlots, PruneVisitsEachOccupiedStoreWithItsOwnTables)
{
    Table t;
    t.slots.claim (2);
    Chunk part;
    part.key = Chunk::Key (2, 40, 2, 0, 0);
    part.data.setSize (10);
    part.contentHash = 5;
    t.slots.storeFor (2)->put (part);

    std::array<std::set<uint16_t>, 5> live;
    std::array<std::map<uint16_t, int64_t>, 5> firstSeen;
    // The stream is missing from the empty live set, so this pass only notes when it was first
    // found orphaned. The note stays in the caller's table, which must be passed in again for the
    // grace period to run.
    t.slots.pruneOrphanFileStreams (live, firstSeen, 1000);
    EXPECT_EQ (firstSeen[1].count (40), 1u);
    // One millisecond past the grace period, counted from the first pass at 1000, the part is
    // removed.
    t.slots.pruneOrphanFileStreams (live, firstSeen, 1000 + ChunkStore::orphanFileStreamGraceMs + 1);
    EXPECT_EQ (t.slots.storeFor (2)->chunkCount(), 0);
}
