// Instances of one process working through their Hub: stream ids, contributed captures, the
// capture gate the contributors follow, and a Hub that goes away and comes back.
#include "ProcessorHarness.h"

#include <CacheTestChunks.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace gantrook::rewrite;
using cache_test::audioChunk;
using cache_test::audioKey;
using cache_test::filePartChunk;
using cache_test::filePartKey;

namespace
{
// Each test makes its instances with make(), and the order counts: the first one made takes the
// Hub role and those made after it contribute. Most tests call syncWithHub() by hand, so every
// pass happens at a known point between a change and its check.
struct HubSync : testing::Test
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    // Time stands still until a test stores a new value, so waits measured on this clock don't
    // depend on how fast the machine runs.
    std::atomic<int64_t> nowMs { 1700000000000 };
    // The lambda holds the fixture's address, so no instance may outlive the fixture. Instances
    // are locals of the test bodies and are gone before it.
    PluginProcessor::WallClock clock = [this] { return nowMs.load(); };

    std::unique_ptr<PluginProcessor> make()
    {
        return std::make_unique<PluginProcessor> (DeliverableVariant::audio, clock);
    }

    static void waitForCache (PluginProcessor& processor)
    {
        // Polls up to 500 times with 10 ms between, so a cache that never loads fails after about
        // five seconds instead of hanging the run.
        for (int i = 0; i < 500 && ! processor.isCacheLoaded(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        // ASSERT needs a void function, and a failure here leaves only this helper, not the
        // calling test.
        ASSERT_TRUE (processor.isCacheLoaded());
    }

    // An empty result keeps a missing chunk apart from one that arrived with the wrong content.
    static std::optional<engine::Chunk> held (PluginProcessor& processor, const engine::Chunk::Key& key)
    {
        engine::Chunk chunk;
        if (! processor.getOwnStore().get (key, chunk))
            return std::nullopt;
        return chunk;
    }

    // The key comes in by value, so the caller's own key stays as it was. Only the stream differs
    // between a contributor's key and the Hub's key for the same chunk.
    static engine::Chunk::Key onStream (engine::Chunk::Key key, uint16_t stream)
    {
        key.stream = stream;
        return key;
    }
};
} // namespace

TEST_F (HubSync, AContributorsOwnCapturesReachTheHubUnderItsGrantedStreamAndOnlyChangesAreCopiedAgain)
{
    auto hub = make();
    auto contributor = make();
    ASSERT_EQ (contributor->getInstanceRole(), role::contribute);
    waitForCache (*hub);

    contributor->setContributeEnabled (true);
    // The blanks around the name are deliberate: the Hub's label is expected without them.
    contributor->setSendStreamName ("  Bass DI  ");
    auto& own = contributor->getOwnStore();
    // The second argument sets the content, so chunk 0 is built from 1 and chunk 1 from 2. The
    // loop below rebuilds the expected hash as index + 1.
    own.put (audioChunk (audioKey (0), 1));
    own.put (audioChunk (audioKey (1), 2));
    own.put (audioChunk (audioKey (0, 0, 7), 3));               // another own stream: never contributed
    own.put (filePartChunk (filePartKey (0, 0), "file bytes"));  // a file part: never contributed

    // The contributor's pass does the copying. Later steps in this test run it alone and still
    // expect the Hub's store to be up to date.
    contributor->syncWithHub();
    hub->syncWithHub();

    EXPECT_EQ (hub->hubLinkStatus(), PluginProcessor::hubLinkIsHub);
    EXPECT_EQ (contributor->hubLinkStatus(), PluginProcessor::hubLinkActive);
    const auto stream = static_cast<uint16_t> (contributor->sendStreamId());
    ASSERT_GE (stream, 1);

    for (int index : { 0, 1 })
    {
        const auto copy = held (*hub, onStream (audioKey (index), stream));
        ASSERT_TRUE (copy.has_value()) << "chunk " << index;
        EXPECT_EQ (copy->contentHash, audioChunk (audioKey (index), (uint32_t) index + 1).contentHash);
    }
    // Four chunks were put and two may arrive, so this count also catches a stray copy under a key
    // that the loop doesn't look up.
    EXPECT_EQ (hub->getOwnStore().chunkCount(), 2);
    EXPECT_EQ (hub->getStreamLabels().label (0, stream, 0), "Bass DI");

    // The chunk count would stay at 2 even if both chunks were written again, so the store's
    // generation is compared instead.
    const auto generationBefore = hub->getOwnStore().generation();
    contributor->syncWithHub();
    EXPECT_EQ (hub->getOwnStore().generation(), generationBefore) << "unchanged chunks are not copied again";

    // Same key, new content: this must count as a change although no chunk was added.
    own.put (audioChunk (audioKey (1), 99));
    contributor->syncWithHub();
    EXPECT_EQ (held (*hub, onStream (audioKey (1), stream))->contentHash, audioChunk (audioKey (1), 99).contentHash);
}

TEST_F (HubSync, TheStatusOfAContributorFollowsWhatTheHubAllows)
{
    auto hub = make();
    auto contributor = make();
    waitForCache (*hub);

    // One combination of the contributor's switch and the Hub's two controls, with the status that
    // must follow. Every row sets all three, so no row leans on the one before.
    struct Case
    {
        const char* what;
        bool contribute;
        bool hubAccepts;
        bool streamPaused;
        int status;
    };
    const Case cases[] = {
        { "contributing", true, true, false, PluginProcessor::hubLinkActive },
        { "switch off", false, true, false, PluginProcessor::hubLinkContributeOff },
        { "hub takes nothing", true, false, false, PluginProcessor::hubLinkStreamNotTaken },
        { "stream paused", true, true, true, PluginProcessor::hubLinkStreamNotTaken },
    };

    // This first pass gets the stream id that the rows need for pausing. The chunk is put only
    // afterwards, so the first row is the first to copy it.
    contributor->setContributeEnabled (true);
    contributor->syncWithHub();
    const auto stream = static_cast<uint16_t> (contributor->sendStreamId());
    contributor->getOwnStore().put (audioChunk (audioKey (0), 5));

    for (const auto& c : cases)
    {
        // Without this, the copy made by the first row would still be counted in the rows that
        // expect none.
        hub->getOwnStore().clear();
        contributor->setContributeEnabled (c.contribute);
        hub->setAcceptSpokeCaptures (c.hubAccepts);
        hub->setSpokeStreamPaused (stream, c.streamPaused);

        contributor->syncWithHub();
        EXPECT_EQ (contributor->hubLinkStatus(), c.status) << c.what;
        EXPECT_EQ (contributor->sendStreamId(), stream) << c.what << ": the id stays reserved";
        EXPECT_EQ (hub->getOwnStore().chunkCount(), c.status == PluginProcessor::hubLinkActive ? 1 : 0) << c.what;
    }
}

TEST_F (HubSync, ContributorsFollowTheHubsCaptureGateAndKeepItWhenTheHubIsGone)
{
    auto hub = make();
    auto contributor = make();
    waitForCache (*hub);

    hub->openCaptureGate ("test session");
    contributor->syncWithHub();
    EXPECT_TRUE (contributor->isCaptureGateOpen());

    hub->closeCaptureGate ("test session ended");
    contributor->syncWithHub();
    EXPECT_FALSE (contributor->isCaptureGateOpen());

    // The gate is opened again before the Hub goes, because a closed gate could not show whether
    // the state was kept or merely reset.
    hub->openCaptureGate ("test session");
    contributor->syncWithHub();
    hub.reset();
    contributor->syncWithHub();
    EXPECT_EQ (contributor->hubLinkStatus(), PluginProcessor::hubLinkNoHub);
    EXPECT_TRUE (contributor->isCaptureGateOpen()) << "the gate keeps its last state while no Hub is reachable";

    // A new Hub in the process (another project id) is found again without any choice.
    auto secondHub = make();
    // The contributor is still alive but does not take over the role, so the next instance made
    // becomes the Hub.
    ASSERT_EQ (secondHub->getInstanceRole(), role::hub);
    waitForCache (*secondHub);
    contributor->setContributeEnabled (true);
    contributor->getOwnStore().put (audioChunk (audioKey (0), 8));
    contributor->syncWithHub();
    EXPECT_EQ (contributor->hubLinkStatus(), PluginProcessor::hubLinkActive);
    EXPECT_EQ (contributor->hubProjectId(), secondHub->getProjectCacheId());
    EXPECT_EQ (secondHub->getOwnStore().chunkCount(), 1);
    // The new Hub never opened its gate, so the contributor drops the open state it had kept as
    // soon as it has a Hub to follow again.
    EXPECT_FALSE (contributor->isCaptureGateOpen());
}

TEST_F (HubSync, ACopyOfATrackWaitsForItsSavedIdThenTakesAFreshOneWhileTheOriginalKeepsIt)
{
    auto hub = make();
    auto original = make();
    auto copy = make();
    waitForCache (*hub);

    // Both carry the same saved id, as after duplicating a track. The original syncs first and so
    // holds the reservation.
    original->setSendStreamId (3);
    copy->setSendStreamId (3);
    original->syncWithHub();
    ASSERT_EQ (original->sendStreamId(), 3);

    struct Step { int64_t afterMs; int status; int id; };
    // The wait runs from the copy's first request. At 7999 ms it still asks for 3, and at 8000 ms
    // it settles for 4. Contributing was never switched on here, so the status then reads as off.
    const Step steps[] = {
        { 0, PluginProcessor::hubLinkWaitingForStreamId, 3 },
        { 4000, PluginProcessor::hubLinkWaitingForStreamId, 3 },
        { 7999, PluginProcessor::hubLinkWaitingForStreamId, 3 },
        { 8000, PluginProcessor::hubLinkContributeOff, 4 },
    };

    const auto start = nowMs.load();
    for (const auto& step : steps)
    {
        // Offsets count from the fixed start and not from the previous step, so the last two steps
        // are 1 ms apart.
        nowMs = start + step.afterMs;
        original->syncWithHub();  // keeps its reservation alive
        copy->syncWithHub();
        EXPECT_EQ (copy->hubLinkStatus(), step.status) << "after " << step.afterMs << " ms";
        EXPECT_EQ (copy->sendStreamId(), step.id) << "after " << step.afterMs << " ms";
    }
    EXPECT_EQ (original->sendStreamId(), 3);
}

TEST_F (HubSync, PassesOnTheTrackLinkThreadAndTheMessageThreadRunTogetherWithoutHarm)
{
    auto hub = make();
    auto contributor = make();
    waitForCache (*hub);
    contributor->setContributeEnabled (true);
    contributor->startTrackLink();
    hub->startTrackLink();

    for (int i = 0; i < 40; ++i)
    {
        contributor->getOwnStore().put (audioChunk (audioKey (i), (uint32_t) i + 1));
        // Runs against the link threads' own passes. The last pass here follows the last put, so
        // every chunk has been offered before the threads stop.
        contributor->syncWithHub();
    }

    contributor->stopTrackLink();
    hub->stopTrackLink();
    // The 40 keys are distinct, so a chunk handled by both threads still counts once, and a lost
    // one shows as fewer.
    EXPECT_EQ (hub->getOwnStore().chunkCount(), 40);
}

TEST_F (HubSync, ChatLinesPostedAtTheHubReachEveryOtherInstanceOnceAndNeverTheirPoster)
{
    auto hub = make();
    auto first = make();
    auto second = make();

    const auto post = [] (PluginProcessor& poster, const std::string& text) {
        poster.visitHub ([&] (engine::SharedSessionRegistry::HubEndpoint& endpoint, uint64_t) {
            endpoint.postMessage (poster.registrationId(), 0, "me", text, -1, true);
        });
    };
    // The mark goes in as the reader's last position and comes back moved on, so reading again
    // with the same mark yields only newer lines.
    const auto read = [] (PluginProcessor& reader, uint64_t& mark) {
        std::vector<engine::HubMessage> lines;
        EXPECT_TRUE (reader.visitHub ([&] (engine::SharedSessionRegistry::HubEndpoint& endpoint, uint64_t) {
            endpoint.readMessagesSince (mark, reader.registrationId(), lines);
        }));
        return lines;
    };

    post (*first, "one");
    post (*second, "two");

    uint64_t firstMark = 0, secondMark = 0;
    const auto atFirst = read (*first, firstMark);
    ASSERT_EQ (atFirst.size(), 1u);
    EXPECT_EQ (atFirst[0].text, "two");
    EXPECT_EQ (read (*second, secondMark).size(), 1u);
    EXPECT_TRUE (read (*first, firstMark).empty());
    // Each reader was given a different line, yet the marks agree: a mark also moves past the
    // reader's own lines that were left out.
    EXPECT_EQ (firstMark, secondMark);

    uint64_t firstId = 0, hubId = 0;
    first->visitHub ([&] (engine::SharedSessionRegistry::HubEndpoint& endpoint, uint64_t) { firstId = endpoint.instanceId(); });
    hub->visitHub ([&] (engine::SharedSessionRegistry::HubEndpoint& endpoint, uint64_t entry) {
        hubId = endpoint.instanceId();
        EXPECT_EQ (entry, hub->registrationId()) << "a Hub visits itself";
    });
    EXPECT_EQ (firstId, hubId);
    // Both ids start at 0, so the equality above would also hold if neither visit had run.
    EXPECT_NE (hubId, 0u);
}

TEST_F (HubSync, AContributorsSavedStreamAndTheHubsCounterAndPausesComeBackWithTheProject)
{
    auto hub = make();
    auto contributor = make();
    waitForCache (*hub);

    contributor->setSendStreamId (6);
    contributor->setSendStreamName ("Keys");
    // The pause is tied to the id, so it can be set before the contributor has synced for the
    // first time.
    hub->setSpokeStreamPaused (6, true);
    hub->setAcceptSpokeCaptures (false);
    contributor->syncWithHub();

    juce::MemoryBlock hubState, contributorState;
    hub->getStateInformation (hubState);
    contributor->getStateInformation (contributorState);
    // Both must be gone before new ones are made, so that the restored Hub is again the first
    // instance and has only its saved state to go by.
    hub.reset();
    contributor.reset();

    auto restoredHub = make();
    auto restoredContributor = make();
    waitForCache (*restoredHub);
    restoredHub->setStateInformation (hubState.getData(), (int) hubState.getSize());
    restoredContributor->setStateInformation (contributorState.getData(), (int) contributorState.getSize());

    EXPECT_EQ (restoredContributor->sendStreamId(), 6);
    EXPECT_EQ (restoredContributor->sendStreamName(), "Keys");

    // Switched on so that the status shows the Hub's answer and not merely that contributing is
    // off.
    restoredContributor->setContributeEnabled (true);
    restoredContributor->syncWithHub();
    EXPECT_EQ (restoredContributor->sendStreamId(), 6) << "the Hub gives back the id it used before";
    EXPECT_EQ (restoredContributor->hubLinkStatus(), PluginProcessor::hubLinkStreamNotTaken);

    // Both the general refusal and the pause were saved. Lifting the first leaves the pause as the
    // only reason for the same status.
    restoredHub->setAcceptSpokeCaptures (true);
    restoredContributor->syncWithHub();
    EXPECT_EQ (restoredContributor->hubLinkStatus(), PluginProcessor::hubLinkStreamNotTaken) << "stream 6 stays paused";
}
