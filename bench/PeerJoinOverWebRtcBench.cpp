// A peer joins a session of 10 minutes of captured audio (300 chunks of 2 s, about 48 KB of
// Opus each) the way users pair: two connectivity services exchange paste-link blobs, open a
// WebRTC link on loopback, and the host's chunk sender offers its index while the joiner's link
// asks for what it lacks. Reported per upload limit (0 = none): the seconds from the pasted
// answer until the joiner's slot store holds every chunk, chunks per second and how many times
// faster than real time the session arrived (goal: over 20, i.e. under 30 s).
#include "RtcTransportPair.h"
#include "TestConnectivityHost.h"

#include "SessionChunks.h"
#include <engine/connectivity/ConnectivityService.h>
#include <engine/connectivity/RtcLinkTransport.h>
#include <engine/connectivity/SignalBlob.h>

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
using namespace gantrook::rewrite;

constexpr int sessionChunks = session_chunks::count;
constexpr double sessionSeconds = session_chunks::seconds;


juce::String loopbackOnly (const juce::String& blob)
{
    const auto decoded = decodeSignalBlob (blob);
    return encodeSignalBlob (decoded.type, juce::String (connectivity_test::loopbackCandidatesOnly (decoded.sdp.toStdString())));
}

void BM_PeerJoinsTenMinuteSessionOverWebRtc (benchmark::State& state)
{
    const auto factory = [] (int32_t role, engine::IceConfig) -> std::unique_ptr<engine::LinkTransport> {
        return std::make_unique<engine::RtcLinkTransport> (std::make_unique<engine::RtcTransport> (
            static_cast<engine::RtcTransport::Role> (role), connectivity_test::loopbackRtcConfiguration()));
    };
    double seconds = 0.0;

    for (auto _ : state)
    {
        connectivity_test::TestConnectivityHost host, joiner;
        for (int i = 0; i < sessionChunks; ++i)
            host.own.put (session_chunks::make (i));
        host.useChunkSender();
        host.sender->setUploadLimitKBps ((int32_t) state.range (0));
        joiner.useChunkSender();
        ConnectivityService hosting (host, factory), joining (joiner, factory);

        juce::String offer, answer;
        hosting.hostPasteLink ([&] (juce::String blob) { offer = blob; }, 0);
        connectivity_test::pumpUntil ([&] { return offer.isNotEmpty(); }, host);
        joining.applyPastedBlob (loopbackOnly (offer), [&] (juce::String blob) { answer = blob; }, 0);
        connectivity_test::pumpUntil ([&] { return answer.isNotEmpty(); }, joiner);

        const auto start = std::chrono::steady_clock::now();
        hosting.applyPastedBlob (loopbackOnly (answer), {}, 0);
        connectivity_test::pumpUntil (
            [&] {
                for (int slot = 1; slot <= 5; ++slot)
                    if (auto record = joiner.slots.get (slot); record != nullptr && record->store.chunkCount() == sessionChunks)
                        return true;
                return false;
            },
            host, joiner);
        seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (seconds);

        joining.teardownEngine();
        hosting.teardownEngine();
    }

    state.counters["seconds"] = seconds;
    state.counters["chunks_per_s"] = sessionChunks / seconds;
    state.counters["x_realtime"] = sessionSeconds / seconds;
}
} // namespace

BENCHMARK (BM_PeerJoinsTenMinuteSessionOverWebRtc)->Arg (0)->Arg (4096)->UseManualTime()->Iterations (1)->Unit (benchmark::kSecond);
