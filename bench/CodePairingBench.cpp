// Pairing by code the way users do it, twenty times: a host processor with captured audio parks
// an invite at the local pairing service, a joining processor redeems the code, the WebRTC link
// opens on loopback and the joiner's peer lane plays the host's first chunk. Reported: the
// median and worst seconds from "join" to the first block of the host's audio heard on the
// joiner's output (goal: a median under 2 s).
#include "MessagePump.h"
#include "RtcTransportPair.h"
#include "ScopedEnvironment.h"
#include "StubService.h"

#include <base/SettingsStore.h>
#include <engine/chunks/AudioChunkPayload.h>
#include <engine/connectivity/ConnectivityService.h>
#include <engine/connectivity/RtcLinkTransport.h>
#include <processor/plugin/PluginProcessor.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace
{
using namespace gantrook::rewrite;
using Clock = std::chrono::steady_clock;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int pairings = 20;
constexpr int hostChunks = 4;
constexpr int chunkSamples = 96000; // four beats at 120 BPM
constexpr int chunkTicks = 3840;

/** One of the host's captures: a 440 Hz tone, encoded as the engine encodes a take. */
engine::Chunk toneChunk (int index)
{
    juce::AudioBuffer<float> tone (2, chunkSamples);
    for (int i = 0; i < chunkSamples; ++i)
        for (int channel = 0; channel < 2; ++channel)
            tone.setSample (channel, i, 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / rate));

    engine::AudioChunkPayload payload;
    engine::ChunkPayload::EncodeResult encoded;
    payload.prepare();
    payload.encode (tone, chunkSamples, encoded);

    engine::Chunk chunk;
    chunk.key = engine::Chunk::Key (0, 0, 0, index * chunkTicks, (index + 1) * chunkTicks);
    chunk.data = encoded.data;
    chunk.count = encoded.count;
    chunk.contentHash = encoded.contentHash;
    return chunk;
}

/** A host's play-head that loops over the first chunk, so whatever arrives first is played. */
class LoopingPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setBpm (120.0);
        info.setTimeInSamples (position);
        info.setPpqPosition ((double) position / rate * 2.0);
        return info;
    }

    int64_t position = 0;
};

std::unique_ptr<PluginProcessor> makeProcessor()
{
    auto processor = std::make_unique<PluginProcessor>();
    processor->setLinkTransportFactory ([] (int32_t role, engine::IceConfig) {
        return std::make_unique<engine::RtcLinkTransport> (std::make_unique<connectivity_test::RtcTransport> (
            static_cast<connectivity_test::RtcTransport::Role> (role), connectivity_test::loopbackRtcConfiguration()));
    });
    return processor;
}

/** Seconds from the join to a block of the joiner's output that carries sound; negative when
    nothing was heard within the limit. */
double timeOnePairing()
{
    auto host = makeProcessor();
    auto joiner = makeProcessor();
    for (int i = 0; i < hostChunks; ++i)
        host->getOwnStore().put (toneChunk (i));

    LoopingPlayHead playHead;
    joiner->setPlayHead (&playHead);
    joiner->setRateAndBufferSizeDetails (rate, blockSize);
    joiner->prepareToPlay (rate, blockSize);

    juce::String code;
    host->onInviteCode = [&] (const juce::String& minted, int64_t) { code = minted; };
    host->brokerHostPublish (0);
    if (! pumpMessagesUntil ([&] { return code.isNotEmpty(); }, std::chrono::seconds (30)))
        return -1.0;

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    const auto start = Clock::now();
    joiner->brokerJoinWithCode (code, 1);
    const auto limit = start + std::chrono::seconds (30);
    while (Clock::now() < limit)
    {
        pumpMessagesFor (std::chrono::milliseconds (2));
        block.clear();
        joiner->processBlock (block, midi);
        playHead.position = (playHead.position + blockSize) % (int64_t) chunkSamples;
        if (block.getMagnitude (0, 0, blockSize) > 0.001f)
            return std::chrono::duration<double> (Clock::now() - start).count();
    }
    return -1.0;
}

void BM_JoinByCodeUntilTheFirstPeerChunkPlays (benchmark::State& state)
{
    // Settings, log and caches in a folder of their own, never the user's.
    const auto scratch = juce::File::createTempFile ("code-pairing-bench");
    scratch.createDirectory();
    const auto folder = scratch.getFullPathName().toStdString();
    StubService service;
    const ScopedEnvironment environment ({ { "VANTROPE_BROKER_BASE", service.base().toStdString() },
                                           { "VANTROPE_SETTINGS_DIR", folder },
                                           { "XDG_CONFIG_HOME", folder + "/config" },
                                           { "XDG_DATA_HOME", folder + "/data" } });
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    appSettings().setValue ("requireJoinApproval", false);

    std::vector<double> seconds;
    for (auto _ : state)
    {
        seconds.clear();
        int failures = 0;
        for (int i = 0; i < pairings; ++i)
        {
            const auto taken = timeOnePairing();
            if (taken < 0.0)
                ++failures;
            else
                seconds.push_back (taken);
        }
        std::sort (seconds.begin(), seconds.end());
        const auto median = seconds.empty() ? 0.0 : seconds[seconds.size() / 2];
        state.SetIterationTime (median);
        state.counters["median_s"] = median;
        state.counters["worst_s"] = seconds.empty() ? 0.0 : seconds.back();
        state.counters["best_s"] = seconds.empty() ? 0.0 : seconds.front();
        state.counters["failed"] = failures;
    }
    scratch.deleteRecursively();
}
} // namespace

BENCHMARK (BM_JoinByCodeUntilTheFirstPeerChunkPlays)->UseManualTime()->Iterations (1)->Unit (benchmark::kSecond);
