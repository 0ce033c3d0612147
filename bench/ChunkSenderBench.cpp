// A peer joins a session of 10 minutes of captured audio: 300 chunks of 4 beats at 120 BPM
// (2 s each), 100 Opus packets of 480 bytes per chunk (a 48233-byte chunk record, 192 kbit/s).
// The sending instance runs its real chunk sender thread and peer link; the peer's link asks
// for what it is offered over an in-memory transport pipe (no network in between), and the
// sending link is served again whenever its transport drains.
//
// Reported per upload limit (0 = none): the seconds until the peer's slot store holds every
// chunk, chunks per second, how many times faster than real time the session arrived (goal:
// over 20, i.e. under 30 s) and the limit's own floor for the transfer, so that a figure near
// the floor shows the limit, not the code, setting the pace; and the bytes sent per byte of
// the session's chunk records.
#include "SenderReceiverRig.h"

#include "SessionChunks.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace
{
using namespace gantrook::rewrite::engine;
using connectivity_test::SenderReceiverRig;

constexpr int sessionChunks = session_chunks::count;
constexpr double sessionSeconds = session_chunks::seconds;


void BM_PeerJoinsTenMinuteSession (benchmark::State& state)
{
    const auto kbps = (int32_t) state.range (0);
    double seconds = 0.0;
    int64_t recordBytes = 0;
    double bytesSent = 0.0;

    for (auto _ : state)
    {
        SenderReceiverRig rig ([] (const juce::String&) {});
        for (int i = 0; i < sessionChunks; ++i)
            rig.senderOwn.put (session_chunks::make (i));
        Chunk first;
        rig.senderOwn.get (Chunk::Key (0, 0, 0, 0, 3840), first);
        recordBytes = (int64_t) WireProtocol::encodeChunk (first).getSize();
        rig.sender.setUploadLimitKBps (kbps);

        const auto start = std::chrono::steady_clock::now();
        rig.connect();
        while (rig.receiverSlot.chunkCount() < sessionChunks)
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        bytesSent = (double) rig.pair.a.bytesSent();
        state.SetIterationTime (seconds);
    }

    state.counters["seconds"] = seconds;
    state.counters["chunks_per_s"] = sessionChunks / seconds;
    state.counters["x_realtime"] = sessionSeconds / seconds;
    state.counters["record_bytes"] = (double) recordBytes;
    // Above 1 only by offers, status records and pings; a chunk sent twice would show here.
    state.counters["sent_per_session_byte"] = bytesSent / (double) (sessionChunks * recordBytes);
    state.counters["limit_floor_s"] = kbps > 0 ? (double) (sessionChunks * recordBytes) / (double) UploadBudget::bytesAllowed (kbps, 1000) : 0.0;
}
} // namespace

BENCHMARK (BM_PeerJoinsTenMinuteSession)->Arg (0)->Arg (512)->Arg (1024)->Arg (4096)->UseManualTime()->Iterations (1)->Unit (benchmark::kSecond);
