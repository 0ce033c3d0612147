// The track-link pass of contributing instances with one Hub and five contributors in one
// process: the cost of one pass of a contributor whose store holds 64 captures the Hub already
// has (goal: under 0.5 ms), how many passes a new capture needs to reach the Hub's store
// (goal: one), the Hub's own pass, the editor's listing of the Hub's streams, and one pass of a
// Playback instance on a contributed stream the Hub already gave it.
#include "ScratchSettings.h"
#include <processor/HostState.h>
#include <processor/plugin/PluginProcessor.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace
{
using namespace gantrook::rewrite;

constexpr int contributorCount = 5;
constexpr int capturesEach = 64;

engine::Chunk capture (int index, int seed)
{
    engine::Chunk chunk;
    chunk.key = { 0, 0, 0, index * 3840, (index + 1) * 3840 };
    std::vector<uint8_t> bytes (2048, static_cast<uint8_t> (seed));
    std::memcpy (bytes.data(), &index, sizeof (index));
    chunk.data.append (bytes.data(), bytes.size());
    chunk.count = 20;
    chunk.contentHash = (static_cast<uint64_t> (seed) << 32) ^ static_cast<uint64_t> (index) ^ 0x9e3779b97f4a7c15ull;
    return chunk;
}

struct Session
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    std::unique_ptr<PluginProcessor> hub;
    std::vector<std::unique_ptr<PluginProcessor>> contributors;

    Session()
    {
        useScratchSettings ("vantrope-hub-bench");
        hub = std::make_unique<PluginProcessor>();
        for (int i = 0; i < 500 && ! hub->isCacheLoaded(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        for (int n = 0; n < contributorCount; ++n)
        {
            auto& contributor = contributors.emplace_back (std::make_unique<PluginProcessor>());
            contributor->setContributeEnabled (true);
            for (int i = 0; i < capturesEach; ++i)
                contributor->getOwnStore().put (capture (i, n + 1));
            contributor->syncWithHub();
        }
    }
};

void BM_ContributorPassWithNothingNew (benchmark::State& state)
{
    Session session;
    auto& contributor = *session.contributors.front();

    for (auto _ : state)
        contributor.syncWithHub();

    state.counters["hubChunks"] = session.hub->getOwnStore().chunkCount();
}
BENCHMARK (BM_ContributorPassWithNothingNew)->Unit (benchmark::kMicrosecond);

void BM_PassesFromCaptureToHubStore (benchmark::State& state)
{
    Session session;
    auto& contributor = *session.contributors.back();
    const auto stream = static_cast<uint16_t> (contributor.sendStreamId());
    int index = capturesEach;
    int passesNeeded = 0;

    for (auto _ : state)
    {
        contributor.getOwnStore().put (capture (index, 77));
        const engine::Chunk::Key atHub { 0, stream, 0, index * 3840, (index + 1) * 3840 };
        int passes = 0;
        do
        {
            for (auto& each : session.contributors)
                each->syncWithHub();
            ++passes;
        } while (! session.hub->getOwnStore().containsWithHash (atHub, capture (index, 77).contentHash) && passes < 10);
        passesNeeded = std::max (passesNeeded, passes);
        ++index;
    }

    state.counters["maxPassesToHub"] = passesNeeded;
}
BENCHMARK (BM_PassesFromCaptureToHubStore)->Unit (benchmark::kMicrosecond)->Iterations (200);

// The Hub's own pass once everything is in: its queue read, the session records, the stream
// registry, the waveform feeders and the label check, with five contributed streams held.
void BM_HubPassWithNothingNew (benchmark::State& state)
{
    Session session;
    session.hub->syncWithHub();

    for (auto _ : state)
        session.hub->syncWithHub();

    state.counters["hubChunks"] = session.hub->getOwnStore().chunkCount();
}
BENCHMARK (BM_HubPassWithNothingNew)->Unit (benchmark::kMicrosecond);

// The editor's listing of the Hub's streams with their coverage, read by a contributor through
// the Hub, with 5 x 64 contributed chunks.
void BM_HubStreamListing (benchmark::State& state)
{
    Session session;
    auto& contributor = *session.contributors.front();
    size_t rows = 0;

    for (auto _ : state)
        rows = contributor.hubStreamsWithCoverage().size();

    state.counters["rows"] = (double) rows;
}
BENCHMARK (BM_HubStreamListing)->Unit (benchmark::kMicrosecond);

void BM_PlaybackPassWithNothingNew (benchmark::State& state)
{
    Session session;
    PluginProcessor player;
    SavedInstanceState playing;
    playing.instanceRole = role::playback;
    const auto blob = encodeStateBlob (*writeHostState (playing, DeliverableVariant::audio));
    player.setStateInformation (blob.getData(), (int) blob.getSize());
    player.setReceiveSelection (0, session.contributors.front()->sendStreamId(), 0);

    for (auto _ : state)
        player.syncWithHub();

    state.counters["received"] = player.getReceiveStore().chunkCount();
    state.counters["status"] = player.hubLinkStatus();
}
BENCHMARK (BM_PlaybackPassWithNothingNew)->Unit (benchmark::kMicrosecond);
} // namespace
