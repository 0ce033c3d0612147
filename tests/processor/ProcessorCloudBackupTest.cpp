// Cloud backup between processors: one captures a tone and backs its chunks up to the local cloud
// service over HTTPS; others with empty caches join its session id and fetch them into a lane of
// their own. The processors' clocks are moved by the test, so the settle time passes at once.
#include "ProcessorHarness.h"
#include "ScopedEnvironment.h"

#include <CloudServiceRig.h>

#include <base/SettingsStore.h>
#include <engine/chunks/Chunk.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>

using gantrook::rewrite::PluginProcessor;
using gantrook::rewrite::engine::Chunk;
using gantrook::rewrite::engine::ChunkStore;
using namespace processor_testing;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int chunkSamples = 96000; // four beats at 120 BPM
constexpr int capturedChunks = 3;

using HeldChunks = std::map<Chunk::Key, std::pair<uint64_t, juce::MemoryBlock>>; // keys with peer 0: hash, payload

/** What a store holds for the given peer that cloud backup carries (no silence, no file parts). */
HeldChunks backedUpChunks (ChunkStore& store, uint32_t peer)
{
    std::vector<ChunkStore::KeyAndHash> keys;
    store.listKeys (peer, keys);
    HeldChunks held;
    for (const auto& [key, hash] : keys)
    {
        Chunk chunk;
        if (hash == gantrook::rewrite::engine::ContentHash::silenceMarker || key.kind == 2 || ! store.get (key, chunk))
            continue;
        auto ownKey = key;
        ownKey.peer = 0;
        held[ownKey] = { hash, chunk.data };
    }
    return held;
}

/** Every peer slot of the processor that holds backed-up chunks, with what it holds. */
std::map<int, HeldChunks> slotsHoldingChunks (PluginProcessor& processor)
{
    std::map<int, HeldChunks> slots;
    for (int slot = 1; slot <= gantrook::rewrite::engine::PeerSlots::slotCount; ++slot)
        if (const auto store = processor.getPeerSlots().storeFor (slot))
            if (auto held = backedUpChunks (*store, uint32_t (slot)); ! held.empty())
                slots[slot] = std::move (held);
    return slots;
}

class CloudBackupFixture : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (rig.ready()); }

    /** A processor on the service's session with the account credential and the test's clock. */
    std::unique_ptr<PluginProcessor> member()
    {
        auto processor = std::make_unique<PluginProcessor> (gantrook::rewrite::DeliverableVariant::audio, [this] { return now.load(); });
        processor->setCloudClientOptions (rig.trusted());
        processor->setAccountCredential (CloudServiceRig::token);
        processor->setCloudSyncEnabled (true);
        processor->setSessionId (CloudServiceRig::processorSession);
        return processor;
    }

    /** Pumps messages, moving the clock a second for every look, until done holds. */
    bool runUntil (const std::function<bool()>& done)
    {
        return pumpMessagesUntil ([&] {
            now += 1000;
            return done();
        });
    }

    const juce::ScopedJuceInitialiser_GUI messageLoop;
    CloudServiceRig rig;
    const ScopedEnvironment environment { { { "VANTROPE_CLOUD_API_BASE", rig.base().toStdString() } } };
    std::atomic<int64_t> now { 1700000000000 };
};
} // namespace

TEST_F (CloudBackupFixture, AJoinerWithAnEmptyCacheFetchesEveryCapturedChunkIntoALaneOfItsOwn)
{
    const auto logStart = logSize();
    auto capturer = member();
    Host host (*capturer, rate, blockSize);
    host.prepare();
    capturer->openCaptureGate ("chose to work solo");
    host.play (capturedChunks * chunkSamples + chunkSamples / 2, [] (int, int64_t position) {
        return (float) (0.25 * std::sin (juce::MathConstants<double>::twoPi * 440.0 * (double) position / rate));
    });
    ASSERT_TRUE (pumpMessagesUntil ([&] { return capturer->getOwnStore().chunkCount() >= capturedChunks; }));
    const auto captured = backedUpChunks (capturer->getOwnStore(), 0);
    ASSERT_GE (captured.size(), (size_t) capturedChunks);

    ASSERT_TRUE (runUntil ([&] { return capturer->cloudSyncStatus().committedCount >= (int64_t) captured.size(); }))
        << "committed " << capturer->cloudSyncStatus().committedCount << ", last error "
        << capturer->cloudSyncStatus().lastError;

    auto joiner = member();
    ASSERT_TRUE (runUntil ([&] { return joiner->cloudSyncStatus().downloadedCount >= (int64_t) captured.size(); }));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! slotsHoldingChunks (*joiner).empty(); }));
    const auto joinerSlots = slotsHoldingChunks (*joiner);
    ASSERT_EQ (joinerSlots.size(), 1u) << "one uploader, one lane";
    EXPECT_NE (joinerSlots.begin()->first, joiner->getPrimaryPeerSlot()) << "a collaborator's chunks are not the joiner's own";
    EXPECT_EQ (joinerSlots.begin()->second, captured);
    EXPECT_EQ (joiner->cloudSyncStatus().rejectedCount, 0);

    // Neither the credential, a presigned URL's signature nor the session id ever reaches the log.
    for (const auto& line : logLinesSince (logStart))
    {
        EXPECT_FALSE (line.contains (CloudServiceRig::token)) << line;
        EXPECT_FALSE (line.contains ("signature=")) << line;
        EXPECT_FALSE (line.contains (CloudServiceRig::processorSession)) << line;
    }
}

TEST_F (CloudBackupFixture, AChunkTheServiceCorruptedIsRefusedAndTheRestArrive)
{
    auto capturer = member();
    Host host (*capturer, rate, blockSize);
    host.prepare();
    capturer->openCaptureGate ("chose to work solo");
    host.play (capturedChunks * chunkSamples + chunkSamples / 2, [] (int, int64_t position) {
        return (float) (0.25 * std::sin (juce::MathConstants<double>::twoPi * 330.0 * (double) position / rate));
    });
    ASSERT_TRUE (pumpMessagesUntil ([&] { return capturer->getOwnStore().chunkCount() >= capturedChunks; }));
    auto captured = backedUpChunks (capturer->getOwnStore(), 0);
    ASSERT_TRUE (runUntil ([&] { return capturer->cloudSyncStatus().committedCount >= (int64_t) captured.size(); }));

    const auto corruptedKey = captured.begin()->first;
    Chunk corruptedChunk;
    ASSERT_TRUE (capturer->getOwnStore().get (corruptedKey, corruptedChunk));
    ASSERT_TRUE (rig.corrupt (corruptedChunk.contentHash, CloudServiceRig::processorSession));

    auto joiner = member();
    ASSERT_TRUE (runUntil ([&] {
        const auto status = joiner->cloudSyncStatus();
        return status.downloadedCount + status.rejectedCount >= (int64_t) captured.size();
    }));
    const auto status = joiner->cloudSyncStatus();
    EXPECT_EQ (status.rejectedCount, 1);
    EXPECT_EQ (status.downloadedCount, (int64_t) captured.size() - 1);

    captured.erase (corruptedKey);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! slotsHoldingChunks (*joiner).empty(); }));
    const auto joinerSlots = slotsHoldingChunks (*joiner);
    ASSERT_EQ (joinerSlots.size(), 1u);
    EXPECT_EQ (joinerSlots.begin()->second, captured);
    Chunk stillOwn;
    EXPECT_TRUE (capturer->getOwnStore().get (corruptedKey, stillOwn)) << "the uploader's own copy is untouched";
}

TEST_F (CloudBackupFixture, TheBackupSettingHoldsUploadsBackUntilSwitchedOn)
{
    auto capturer = member();
    capturer->setCloudSyncEnabled (false);
    Host host (*capturer, rate, blockSize);
    host.prepare();
    capturer->openCaptureGate ("chose to work solo");
    host.play (capturedChunks * chunkSamples + chunkSamples / 2, [] (int, int64_t position) {
        return (float) (0.25 * std::sin (juce::MathConstants<double>::twoPi * 550.0 * (double) position / rate));
    });
    ASSERT_TRUE (pumpMessagesUntil ([&] { return capturer->getOwnStore().chunkCount() >= capturedChunks; }));
    const auto captured = backedUpChunks (capturer->getOwnStore(), 0);

    // Long past the settle time and the lonely-batch wait (and some passes of the worker later),
    // nothing has gone up.
    const auto from = now.load();
    ASSERT_TRUE (runUntil ([&] { return now.load() > from + 2000 * 1000; }));
    ASSERT_TRUE (runUntil ([&] { return capturer->cloudSyncStatus().state == gantrook::rewrite::engine::CloudSyncWorker::State::Off; }));
    EXPECT_EQ (capturer->cloudSyncStatus().committedCount, 0);
    EXPECT_EQ (gantrook::rewrite::appSettings().getValue ("cloudSyncEnabled"), "0");

    capturer->setCloudSyncEnabled (true);
    ASSERT_TRUE (runUntil ([&] { return capturer->cloudSyncStatus().committedCount >= (int64_t) captured.size(); }));
    EXPECT_EQ (capturer->cloudSyncStatus().committedCount, (int64_t) captured.size());
}
