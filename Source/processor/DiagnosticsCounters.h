#pragma once

#include <array>
#include <cstdint>

namespace gantrook::rewrite
{
/** What the diagnostics drawer shows of one instance at one moment: copies of the engine's
    counters, each read once, so neighbouring values may be a moment apart. */
struct DiagnosticsCounters
{
    struct PeerLink
    {
        bool connected = false;
        int32_t routeKind = 0; // 1 LAN, 2 or 3 direct, 4 relay, 0 not known
    };

    int64_t capturedSamples = 0; // pushed into the capture ring, at the host's rate
    int64_t droppedSamples = 0;  // the capture ring had no room for them
    int64_t nanScrubbed = 0;     // non-finite input samples replaced by 0
    double bpm = 120.0;
    double positionPpq = 0.0;
    bool playing = false;
    int32_t encodedChunks = 0;
    int32_t skippedChunks = 0;   // identical to the take before
    int32_t silentGated = 0;
    int64_t cacheBytes = 0;
    int32_t cacheChunks = 0;
    int32_t decoded = 0;         // chunks the playback mixers decoded
    int32_t decodeErrors = 0;    // of those, the ones with packets that could not be decoded
    bool codecAvailable = true;
    int32_t prepareFailures = 0;
    int64_t notPersistedA = 0;   // writes that failed
    int64_t notPersistedB = 0;   // writes a slow disk shed
    std::array<PeerLink, 5> peerLinks {}; // slots 1..5
};
} // namespace gantrook::rewrite
