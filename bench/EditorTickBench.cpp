// What the editor's 50 ms status timer reads of the processor on the message thread, with five
// peers and six lanes of a 20-minute session (600 chunks of 4 beats at 120 BPM in each lane;
// goal: under 1 ms per tick). The tick measured is the worst one, on which every gated step
// fires at once; a second figure is the Hub's stream listing when something did change and it
// must be counted again.
#include "ScratchSettings.h"
#include <processor/plugin/PluginProcessor.h>

#include <engine/connectivity/ConnectivityService.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <thread>

namespace
{
using namespace gantrook::rewrite;

constexpr int peers = 5;
constexpr int chunksPerLane = 600; // 20 minutes of 4-beat chunks at 120 BPM
constexpr size_t payloadBytes = 512;

engine::Chunk chunkAt (uint32_t peer, uint16_t stream, int index)
{
    engine::Chunk chunk;
    chunk.key = { peer, stream, 0, index * 3840, (index + 1) * 3840 };
    chunk.data.setSize (payloadBytes, true);
    static_cast<int32_t*> (chunk.data.getData())[0] = index;
    static_cast<int32_t*> (chunk.data.getData())[1] = (int32_t) peer;
    chunk.count = 20;
    chunk.contentHash = (uint64_t (peer) << 48) ^ (uint64_t (stream) << 32) ^ (uint64_t) index ^ 0x9e3779b97f4a7c15ull;
    return chunk;
}

/** A Hub with its own lane and five named, live peers, each holding a 20-minute lane. */
struct Session
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    std::unique_ptr<PluginProcessor> processor;

    Session()
    {
        useScratchSettings ("vantrope-tick-bench");
        processor = std::make_unique<PluginProcessor>();
        for (int i = 0; i < 500 && ! processor->isCacheLoaded(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        for (int i = 0; i < chunksPerLane; ++i)
            processor->getOwnStore().put (chunkAt (0, 0, i));
        auto& slots = processor->getPeerSlots();
        for (int32_t slot = 1; slot <= peers; ++slot)
        {
            slots.claim (slot);
            processor->getConnectivity().setPeerIdentity (slot, "Peer " + juce::String (slot), juce::Time::currentTimeMillis());
            processor->getTransportSnapshot().setSlotLive (slot, true);
            for (int i = 0; i < chunksPerLane; ++i)
                slots.storeFor (slot)->put (chunkAt ((uint32_t) slot, 0, i));
        }
        processor->markAllSeen();
        processor->syncWithHub();
    }

    ~Session()
    {
        for (int32_t slot = 1; slot <= peers; ++slot)
            processor->getTransportSnapshot().setSlotLive (slot, false);
    }
};

/** Everything one tick reads when every gated step fires. */
void readOneTick (PluginProcessor& p)
{
    // Every tick: the settle wait, lane facts, lanes and roster, pairing panel, the drawer.
    benchmark::DoNotOptimize (p.isProjectStateSettled() || p.hasSessionContent());
    benchmark::DoNotOptimize (p.getTransportSnapshot().read());
    benchmark::DoNotOptimize (p.isCaptureGateOpen());
    benchmark::DoNotOptimize (p.canAddPeer());
    benchmark::DoNotOptimize (p.hasDeferredAnswer());
    benchmark::DoNotOptimize (p.openTransportPeers());
    benchmark::DoNotOptimize (p.getConnectivity().listPeerLanes());
    for (int slot = 1; slot <= peers; ++slot)
    {
        benchmark::DoNotOptimize (p.peerSlotDisplayName (slot));
        benchmark::DoNotOptimize (p.laneStatus (slot));
        benchmark::DoNotOptimize (p.peerLastSeenMs (slot));
        benchmark::DoNotOptimize (p.peerJoinedMs (slot));
        benchmark::DoNotOptimize (p.peerLaneGain (slot - 1) + (float) p.peerOffset (slot - 1));
        benchmark::DoNotOptimize (p.isPeerLaneMuted (slot - 1) || p.isPeerLaneSoloed (slot - 1));
    }
    benchmark::DoNotOptimize (p.streamLabelEntries());
    benchmark::DoNotOptimize (p.namedExtraStreams());
    benchmark::DoNotOptimize (p.diagnosticsCounters());
    benchmark::DoNotOptimize (p.getPeakCache().publicationCount());
    benchmark::DoNotOptimize (p.cacheHealth());

    // Gated steps: track role and the Hub's listing, build notice, digest, chat and shared
    // files, settings and cloud figures, recent sessions, the playlist feed.
    if (p.hubStreamsGeneration() != 0)
        benchmark::DoNotOptimize (p.hubStreamsWithCoverage());
    benchmark::DoNotOptimize (p.sessionOwnerPeerLinks());
    benchmark::DoNotOptimize (p.whatsNewDigest());
    benchmark::DoNotOptimize (p.chatRecordsAfter (p.latestChatSequence()));
    benchmark::DoNotOptimize (p.unreadChatCount());
    benchmark::DoNotOptimize (p.fileAttachmentSnapshot());
    benchmark::DoNotOptimize (p.laneTakes());
    benchmark::DoNotOptimize (p.storageUsage());
    benchmark::DoNotOptimize (p.cloudSyncStatus());
    benchmark::DoNotOptimize (p.updateStatus());
    benchmark::DoNotOptimize (p.recentSessions());
    std::vector<std::pair<float, float>> coverage;
    for (int slot = 0; slot <= peers; ++slot)
    {
        p.peerLaneCoverage (slot, coverage);
        benchmark::DoNotOptimize (coverage);
    }
    benchmark::DoNotOptimize (p.sessionCoverage());
    benchmark::DoNotOptimize (p.exportReadiness());
}

void BM_StatusTimerTickWithEveryGate (benchmark::State& state)
{
    Session session;
    for (auto _ : state)
        readOneTick (*session.processor);

    int64_t chunks = session.processor->getOwnStore().chunkCount();
    for (int32_t slot = 1; slot <= peers; ++slot)
        chunks += session.processor->getPeerSlots().storeFor (slot)->chunkCount();
    state.counters["chunks"] = (double) chunks;
}
BENCHMARK (BM_StatusTimerTickWithEveryGate)->Unit (benchmark::kMicrosecond);

void BM_HubListingAfterAChange (benchmark::State& state)
{
    Session session;
    auto& p = *session.processor;
    int index = chunksPerLane;
    for (auto _ : state)
    {
        p.getOwnStore().put (chunkAt (0, 0, index++));
        benchmark::DoNotOptimize (p.hubStreamsWithCoverage());
    }
}
BENCHMARK (BM_HubListingAfterAChange)->Unit (benchmark::kMicrosecond);
} // namespace
