// Changing an instance's role, the identity it gives up when it becomes a second Hub of its
// project, and the text that explains a registry the instance could not share.
#include "ProcessorHarness.h"

#include <CacheTestChunks.h>
#include <engine/cache/ProjectCacheFolders.h>
#include <engine/connectivity/ConnectivityService.h>
#include <processor/HostState.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;
using namespace processor_testing;
using cache_test::audioChunk;
using cache_test::audioKey;
using Registry = engine::SharedSessionRegistry;

namespace
{
/** A Hub of this process that is not a processor of this test: another copy of the project. */
struct OtherHub final : Registry::HubEndpoint
{
    std::string instanceLabel() const override { return "other copy"; }
};

// Puts a second Hub under a given project id for as long as it lives. The registry is handed the
// endpoint's address, so the object must not be moved; the registration is declared last and
// therefore destroyed before the endpoint.
struct RegisteredOtherHub
{
    OtherHub endpoint;
    Registry::Registration registration;

    explicit RegisteredOtherHub (const juce::String& projectId)
    {
        auto& registry = Registry::instance();
        int32_t joinedRole = 0;
        std::string hubProject;
        registration = registry.join (projectId.toStdString(), &endpoint, joinedRole, hubProject, true);
        // Joining yields the registration; publishing with it is what announces the endpoint as
        // Hub under the project id, where a processor that wants the same role will find it.
        registry.publish (registration, projectId.toStdString(), role::hub, &endpoint);
    }
};

// Reads the state the processor would hand to the host, which is how these tests see values such
// as the next stream id. The variant is fixed, so it suits audio processors only.
SavedInstanceState savedState (PluginProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    const auto decoded = readStateBlob (blob.getData(), blob.getSize());
    return *readHostState (*decoded.document, DeliverableVariant::audio);
}

struct RoleChange : testing::Test
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;

    // The cache finishes loading while messages are pumped, so an instance is handed out only
    // after that wait. On a timeout the EXPECT records the failure and the instance is still
    // returned.
    static std::unique_ptr<PluginProcessor> make (DeliverableVariant variant = DeliverableVariant::audio)
    {
        auto processor = std::make_unique<PluginProcessor> (variant);
        EXPECT_TRUE (pumpMessagesUntil ([&] { return processor->isCacheLoaded(); }));
        return processor;
    }

    // Picks a lane that is not the primary one: with primary slot 1 it gives 2, with primary slot
    // 2 it gives 3. The difference matters because a reset releases other lanes, while the primary
    // slot may stay, emptied.
    static int keptLaneSlot (const PluginProcessor& processor)
    {
        return processor.getPrimaryPeerSlot() == 2 ? 3 : 2;
    }

    /** A contributor with captures on disk, named streams, a paused stream and ids handed out. */
    static std::unique_ptr<PluginProcessor> busyContributor()
    {
        auto processor = make();
        EXPECT_TRUE (processor->setRole (role::contribute));

        SavedInstanceState state;
        state.instanceRole = role::contribute;
        // Carrying the current project id keeps the instance in the project it already has when
        // the state is applied.
        state.projectCacheId = processor->getProjectCacheId();
        state.sendStreamId = 4;
        state.hubNextSendStreamId = 9;
        state.pausedSpokeStreams = { 6 };
        const auto blob = encodeStateBlob (*writeHostState (state, DeliverableVariant::audio));
        processor->setStateInformation (blob.getData(), (int) blob.getSize());

        auto& transport = processor->getTransportSnapshot();
        // Takes are written to disk asynchronously. The counter is read before the puts and must
        // rise by 3, because later tests count the files in the folder.
        const auto writtenBefore = transport.diskWritesDone.load();
        for (int i = 0; i < 3; ++i)
            processor->getOwnStore().put (audioChunk (audioKey (i), (uint32_t) i + 1));
        EXPECT_TRUE (pumpMessagesUntil ([&] { return transport.diskWritesDone.load() >= writtenBefore + 3; }));

        processor->getStreamLabels().nameOwnStream (4, 0, "Bass DI");

        // A kept lane of a collaborator, with a take on disk.
        const int lane = keptLaneSlot (*processor);
        processor->getConnectivity().setPeerIdentity (lane, "Ada", 1700000000000);
        auto record = processor->getPeerSlots().get (lane);
        EXPECT_NE (record, nullptr);
        if (record != nullptr)
        {
            // Read afresh so that the lane's own write has to happen; the three earlier writes
            // cannot satisfy the wait.
            const auto writtenBeforeLane = transport.diskWritesDone.load();
            record->store.put (audioChunk (audioKey (0, (uint32_t) lane), 42));
            EXPECT_TRUE (pumpMessagesUntil ([&] { return transport.diskWritesDone.load() > writtenBeforeLane; }));
        }
        return processor;
    }
};
} // namespace

// Every row gets a new processor, brings it to the starting role, and then makes one request.
// Requests outside the range are clamped rather than refused: 7 becomes playback, the highest
// role, and -3 becomes hub, the lowest.
TEST_F (RoleChange, EachRequestIsTakenOrRefusedAsTheInstanceAndItsPeersAllow)
{
    struct Case
    {
        const char* what;
        DeliverableVariant variant;
        int from;
        int requested;
        bool peerLive;
        bool taken;
        // The role straight after the request, while a live peer is still there. For a refused
        // request it equals the starting role.
        int roleAfter;
    };

    const Case cases[] = {
        { "unchanged", DeliverableVariant::audio, role::contribute, role::contribute, false, true, role::contribute },
        { "unchanged Hub with a live peer", DeliverableVariant::audio, role::hub, role::hub, true, true, role::hub },
        { "contributor to player", DeliverableVariant::audio, role::contribute, role::playback, false, true, role::playback },
        { "player to contributor", DeliverableVariant::audio, role::playback, role::contribute, false, true, role::contribute },
        { "contributor to Hub", DeliverableVariant::audio, role::contribute, role::hub, false, true, role::hub },
        { "Hub to player without peers", DeliverableVariant::audio, role::hub, role::playback, false, true, role::playback },
        { "Hub leaving with a live peer", DeliverableVariant::audio, role::hub, role::contribute, true, false, role::hub },
        { "a role above the range", DeliverableVariant::audio, role::contribute, 7, false, true, role::playback },
        { "a role below the range", DeliverableVariant::audio, role::playback, -3, false, true, role::hub },
        { "MIDI asked to be the Hub", DeliverableVariant::midi, role::contribute, role::hub, false, false, role::contribute },
        { "MIDI to player", DeliverableVariant::midi, role::contribute, role::playback, false, true, role::playback },
    };

    for (const auto& c : cases)
    {
        auto processor = make (c.variant);
        ASSERT_TRUE (processor->setRole (c.from)) << c.what;
        ASSERT_EQ (processor->getInstanceRole(), c.from) << c.what;
        const auto projectId = processor->getProjectCacheId();

        // Marked live only once the starting role is in place, so the peer affects nothing but the
        // request under test. Setting the flag in the snapshot is enough; no link is needed.
        if (c.peerLive)
            processor->getTransportSnapshot().setSlotLive (1, true);

        EXPECT_EQ (processor->setRole (c.requested), c.taken) << c.what;
        EXPECT_EQ (processor->getInstanceRole(), c.roleAfter) << c.what;
        EXPECT_EQ (processor->getProjectCacheId(), projectId) << c.what << ": no other Hub holds the project";

        if (c.peerLive)
        {
            // The same request is made again without the peer. The Hub that was held back now
            // becomes a contributor, so the expected role is worked out from the request by
            // clamping and not taken from roleAfter.
            processor->getTransportSnapshot().setSlotLive (1, false);
            EXPECT_TRUE (processor->setRole (c.requested)) << c.what << ": once the peer has gone";
            EXPECT_EQ (processor->getInstanceRole(), juce::jlimit (role::hub, role::playback, c.requested)) << c.what;
        }
    }
}

TEST_F (RoleChange, ANewHubRegistersItselfAsTheHubOfItsProject)
{
    auto first = make();
    auto second = make();
    ASSERT_TRUE (first->setRole (role::playback));
    // The count covers the whole process, so it also shows that no Hub is left over from another
    // test and that the second instance does not count as one before it is asked.
    ASSERT_EQ (Registry::instance().liveHubCount(), 0);

    ASSERT_TRUE (second->setRole (role::hub));
    EXPECT_EQ (Registry::instance().liveHubCount(), 1);
    EXPECT_EQ (second->hubLinkStatus(), PluginProcessor::hubLinkIsHub);
    // The visitor does nothing; the return value alone tells whether a Hub was found under that
    // name.
    EXPECT_TRUE (Registry::instance().visitByName (second->getProjectCacheId().toStdString(), [] (Registry::HubEndpoint&, uint64_t) {}));
}

TEST_F (RoleChange, WithoutAnotherHubOfItsProjectTheResetChangesNothing)
{
    auto processor = busyContributor();
    const auto projectId = processor->getProjectCacheId();
    const auto sessionId = processor->getSessionId();

    // The reset acts only when another Hub holds the same project. None does here, so every item
    // that busyContributor() prepared must still be there.
    processor->resetSessionState();

    EXPECT_EQ (processor->getProjectCacheId(), projectId);
    EXPECT_EQ (processor->getSessionId(), sessionId);
    EXPECT_EQ (processor->getOwnStore().chunkCount(), 3);
    EXPECT_EQ (processor->getStreamLabels().allLabels().size(), 1u);
    EXPECT_EQ (processor->pausedSpokeStreamCount(), 1);
    EXPECT_EQ (processor->sendStreamId(), 4);
    // The fallback of 0 makes a missing value fail the comparison.
    EXPECT_EQ (savedState (*processor).hubNextSendStreamId.value_or (0), 9u);
    EXPECT_NE (processor->getPeerSlots().get (keptLaneSlot (*processor)), nullptr);

    // A Hub finds only itself under its project id.
    ASSERT_TRUE (processor->setRole (role::hub));
    processor->resetSessionState();
    EXPECT_EQ (processor->getProjectCacheId(), projectId);
    EXPECT_EQ (processor->getOwnStore().chunkCount(), 3);
}

TEST_F (RoleChange, BecomingASecondHubOfItsProjectStartsAProjectOfItsOwnAndLeavesTheOldFolderToTheOtherHub)
{
    auto processor = busyContributor();
    // Ids and folders are noted before the role change, since afterwards the processor answers
    // with those of its new project.
    const auto oldProjectId = processor->getProjectCacheId();
    const auto oldSessionId = processor->getSessionId();
    const auto oldFolder = ownFolder (*processor);
    const auto lane = keptLaneSlot (*processor);
    const auto oldLaneFolder = engine::peerCacheFolder (processor->projectCacheDir(), lane);
    // These counts are the baseline for the later checks that the old folders were left alone.
    ASSERT_EQ (takeFiles (oldFolder), 3);
    ASSERT_EQ (takeFiles (oldLaneFolder), 1);

    // The other Hub has to be registered before the role is requested, because the conflict is
    // discovered during setRole. The call still succeeds: the instance becomes a Hub, but of a new
    // project.
    RegisteredOtherHub other (oldProjectId);
    ASSERT_TRUE (processor->setRole (role::hub));
    // The new project has a cache of its own, which must be loaded before the stores are
    // inspected.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return processor->isCacheLoaded(); }));

    EXPECT_EQ (processor->getInstanceRole(), role::hub);
    EXPECT_NE (processor->getProjectCacheId(), oldProjectId);
    EXPECT_NE (processor->getSessionId(), oldSessionId);
    EXPECT_EQ (processor->getOwnStore().chunkCount(), 0);
    EXPECT_TRUE (processor->getStreamLabels().allLabels().empty());
    EXPECT_EQ (processor->pausedSpokeStreamCount(), 0);
    EXPECT_EQ (processor->sendStreamId(), 0);
    // Here the fallback is 1, so an absent value and a counter back at its first id both pass.
    EXPECT_EQ (savedState (*processor).hubNextSendStreamId.value_or (1), 1u) << "the ids handed out are forgotten";
    EXPECT_EQ (processor->hubProjectId(), "");
    EXPECT_EQ (processor->getPeerSlots().get (lane), nullptr) << "the collaborator's lane is released";
    // The primary slot may or may not have a record after the reset; if it has one, it must hold
    // no chunks.
    if (const auto primary = processor->getPeerSlots().get (processor->getPrimaryPeerSlot()))
        EXPECT_EQ (primary->store.chunkCount(), 0);

    // The other Hub keeps its registration and the project's folder with every take.
    EXPECT_TRUE (Registry::instance().isNameHeldByOther (oldProjectId.toStdString(), processor->registrationId()));
    EXPECT_EQ (takeFiles (oldFolder), 3);
    EXPECT_EQ (takeFiles (oldLaneFolder), 1);
    EXPECT_TRUE (Registry::instance().visitByName (processor->getProjectCacheId().toStdString(),
                                                   [] (Registry::HubEndpoint&, uint64_t) {}));

    // What is captured from now on belongs to the new project.
    auto& transport = processor->getTransportSnapshot();
    const auto writtenBefore = transport.diskWritesDone.load();
    processor->getOwnStore().put (audioChunk (audioKey (20), 77));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return transport.diskWritesDone.load() > writtenBefore; }));
    EXPECT_NE (ownFolder (*processor), oldFolder);
    // One file in the new folder and still three in the old one show that the writer switched
    // folders along with the project id.
    EXPECT_EQ (takeFiles (ownFolder (*processor)), 1);
    EXPECT_EQ (takeFiles (oldFolder), 3);
}

TEST_F (RoleChange, TheMismatchTextExplainsEachRendezvousOutcome)
{
    // The share outcome is shared by the whole process. It is saved here and put back at the end,
    // and the loop uses EXPECT, which does not return early, so the restore is reached even when a
    // row fails.
    const auto kept = Registry::lastShareOutcome();
    // Built from the registry's own constants, so the expected text follows a change of layout.
    const auto mine = juce::String (Registry::layoutVersion) + "/" + juce::String (Registry::layoutSize());

    struct Case
    {
        int32_t status;
        uint32_t version;
        uint32_t layoutSize;
        int errorCode;
        juce::String text;
    };

    // Both cohort outcomes give a text only when a foreign version is known: 5/0 is reported, 0/0
    // is not. The error code is shown for a failed system call but not for a failed allocation,
    // and sharing the canonical registry needs no explanation even with foreign numbers present.
    const Case cases[] = {
        { Registry::foreignWithoutCohort, 3, 104, 0, "Other copy reports layout 3/104; this one reports " + mine + "." },
        { Registry::sharedCohort, 5, 0, 0, "Other copy reports layout 5/0; this one reports " + mine + "." },
        { Registry::foreignWithoutCohort, 0, 0, 0, "" },
        { Registry::sharedCohort, 0, 0, 0, "" },
        { Registry::systemCallFailed, 0, 0, 13, "System error 13." },
        { Registry::sharedCanonical, 3, 104, 0, "" },
        { Registry::allocationFailed, 0, 0, 12, "" },
    };

    for (const auto& c : cases)
    {
        Registry::ShareOutcome outcome = kept;
        outcome.status = c.status;
        outcome.foreignVersion = c.version;
        outcome.foreignLayoutSize = c.layoutSize;
        outcome.errorCode = c.errorCode;
        // registryMismatchText() is called without an instance and takes its answer from this
        // stored outcome.
        Registry::storeShareStatus (outcome);
        EXPECT_EQ (PluginProcessor::registryMismatchText(), c.text) << "outcome " << c.status;
    }

    Registry::storeShareStatus (kept);
}

// Counterpart to the test where the takes were already on disk. There the store ends up empty
// because the old folder keeps them; here the take exists only in memory, so it has to move with
// the instance or be lost.
TEST_F (RoleChange, OwnTakesTheOldFolderNeverGotComeAlongIntoTheNewProject)
{
    auto processor = make();
    ASSERT_TRUE (processor->setRole (role::contribute));

    // Something that is not a folder where the takes go: every write fails.
    const auto blockedFolder = ownFolder (*processor);
    // The parent must exist for the blocking file to be created, and any folder already at that
    // path has to go first. With a plain file under that name, the takes folder cannot be made.
    ASSERT_TRUE (blockedFolder.getParentDirectory().createDirectory());
    blockedFolder.deleteRecursively();
    ASSERT_TRUE (blockedFolder.replaceWithText ("in the way"));

    auto& transport = processor->getTransportSnapshot();
    // A write that cannot be completed may be counted as failed or as dropped, so the two counters
    // are added together.
    const auto failedBefore = transport.diskWritesFailed.load() + transport.diskWritesDropped.load();
    const auto take = audioChunk (audioKey (5), 55);
    processor->getOwnStore().put (take);
    ASSERT_TRUE (pumpMessagesUntil ([&] {
        return transport.diskWritesFailed.load() + transport.diskWritesDropped.load() > failedBefore;
    }));

    RegisteredOtherHub other (processor->getProjectCacheId());
    // Read before setRole, since the role change is what sets off the new write; a later reading
    // could already include it.
    const auto writtenBefore = transport.diskWritesDone.load();
    ASSERT_TRUE (processor->setRole (role::hub));

    EXPECT_EQ (processor->getOwnStore().chunkCount(), 1);
    EXPECT_TRUE (processor->getOwnStore().containsWithHash (take.key, take.contentHash));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return transport.diskWritesDone.load() > writtenBefore; }));
    // ownFolder() now gives the new project's folder, which is not blocked, so the take that could
    // not be written before is there as one file.
    EXPECT_EQ (takeFiles (ownFolder (*processor)), 1);
    // Removes the blocking file, which would otherwise stay behind in the cache directory.
    blockedFolder.deleteFile();
}
