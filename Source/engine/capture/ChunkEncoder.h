#pragma once

#include "CaptureRing.h"
#include "StagedAudio.h"
#include "StereoResampler.h"

#include <engine/chunks/AudioChunkPayload.h>
#include <engine/chunks/ChunkStore.h>
#include <engine/state/TransportSnapshot.h>

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace gantrook::rewrite::engine
{
/** The worker thread "Gantrook Encoder": every 20 ms it drains the capture ring,
    brings the host's audio to 48 kHz stereo, cuts it into 960-sample frames and
    groups whole frames into chunks whose first sample lies on the tempo grid
    (multiples of the chunk length counted from beat 0). It follows the transport
    through the snapshot: a loop wrap, a seek, a ring overrun, a returning codec or
    two idle seconds make it flush or discard what it holds and find the grid again.
    Each complete chunk passes the silence gate, is encoded as Opus, stored in the
    instance's own chunk store, read back and verified.

    Threads: the encoder thread runs the passes. prepare (message thread) takes the
    same pass lock as a pass, so it never overlaps one; the audio thread never
    touches that lock, it only pushes into the ring and publishes the snapshot.
    The settings (chunk length, offline flag, silence gate) are atomics that any
    thread may set between passes. */
class ChunkEncoder : public juce::Thread
{
public:
    using LogSink = std::function<void (const juce::String&)>;

    static constexpr int frameSamples = 960;
    static constexpr double engineRate = 48000.0;
    static constexpr int passIntervalMs = 20;
    static constexpr int codecRetryPasses = 50;
    static constexpr int idlePassesBeforeFlush = 100;
    static constexpr int maxJumpLogLines = 64;
    static constexpr int stopTimeoutMs = 1000;

    static constexpr double defaultChunkBeats = 4.0;
    static constexpr double minChunkBeats = 0.25;
    static constexpr double maxChunkBeats = 8.0;

    struct TickSpan
    {
        int32_t tickStart = 0;
        int32_t tickEnd = 1;

        bool operator== (const TickSpan& other) const noexcept
        {
            return tickStart == other.tickStart && tickEnd == other.tickEnd;
        }
    };

    /** log receives the encoder's diagnostic lines; empty means the diagnostics log. */
    ChunkEncoder (CaptureRing& captureRing, ChunkStore& ownStore, TransportSnapshot& snapshot, LogSink log = {});

    /** Stops the thread (1000 ms, then keeps waiting; never kills it). */
    ~ChunkEncoder() override;

    /** The host prepared at hostSampleRate (48000 when not above 0): forgets every
        buffered sample and all alignment, emitted-content and jump state, prepares
        both resamplers and the Opus codec, and takes over the chunk length and the
        offline flag. Returns whether the codec is usable (also published as the
        snapshot's codecReady). Safe while the thread runs: it waits for the pass in
        progress. The caller starts the thread afterwards when it is not running. */
    bool prepare (double hostSampleRate, double chunkLengthInBeats, bool renderingOffline);

    /** A non-finite value gives 4; anything else is clamped to 0.25..8 beats. */
    void setChunkBeats (double beats) noexcept;
    double getChunkBeats() const noexcept { return chunkBeats.load (std::memory_order_relaxed); }

    /** The host renders offline: chunks are not verified after storing, and without
        a capture anchor the first chunk starts at the first captured sample. */
    void setOffline (bool renderingOffline) noexcept { offline.store (renderingOffline, std::memory_order_relaxed); }

    /** The silence gate (setting "silenceGateEnabled"). */
    void setGateEnabled (bool enabled) noexcept { gateEnabled.store (enabled, std::memory_order_relaxed); }
    bool isGateEnabled() const noexcept { return gateEnabled.load (std::memory_order_relaxed); }

    /** The thread's loop: one pass, then up to 20 ms of waiting for a wake-up. */
    void run() override;

    /** One pass; returns the number of chunks emitted. Run by the encoder thread, or
        by a caller that drives the passes itself while the thread is not started. */
    int tick();

    /** Once the thread has stopped and the audio thread no longer feeds the ring: runs the
        passes the thread did not get to, so that every whole chunk already captured is stored
        (a host that renders faster than real time can be seconds ahead of the encoder). */
    void encodeWhatRemains();

    /** (tickStart, tickEnd) of the chunk of the given length whose grid line lies
        nearest to position (both in beats). */
    static TickSpan chunkSpan (double position, double lengthInBeats) noexcept;

    /** Whole 20 ms frames in a chunk of the given beats at the given tempo, at least 1. */
    static int framesPerChunk (double bpm, double beats) noexcept;

    /** Beat position of the first sample of the chunk under construction. */
    double getChunkStartPpq() const noexcept { return chunkStartPpq.load (std::memory_order_relaxed); }

    int32_t getTransportJumps() const noexcept     { return transportJumps.load (std::memory_order_relaxed); }
    int32_t getIdleFlushes() const noexcept        { return idleFlushes.load (std::memory_order_relaxed); }
    int32_t getChunkLengthChanges() const noexcept { return chunkLengthChanges.load (std::memory_order_relaxed); }
    int32_t getPreparesWhileRunning() const noexcept { return preparesWhileRunning.load (std::memory_order_relaxed); }

private:
    /** What one pass reads of the transport, and the tempo values derived from it. */
    struct Pass
    {
        double bpm = 120.0;
        double position = 0.0;
        bool playing = false;
        double samplesPerBeat = 24000.0;     // engine samples
        double hostSamplesPerBeat = 24000.0; // ring samples
        int framesPerChunk = 100;
        TransportSnapshot::Anchor anchor;
        bool anchorValid = false;
    };

    struct EmittedEntry
    {
        uint64_t fingerprint = 0;
        uint64_t contentHash = 0;
    };

    Pass readTransport() const;
    void retryCodec();
    int drainRing();
    bool overrunChanged();
    void discard();
    void recomputeStagedStart (const Pass& pass) noexcept;
    int detectTransportJump (const Pass& pass, int64_t ringTotal);
    int completeChunkAcrossJump (const Pass& pass);
    void logJump (const Pass& pass, bool backwards, int buffered, int kept, double capturedAdvance);
    int frameStagedAudio (const Pass& pass);
    bool startChunk (const Pass& pass);
    int64_t alignmentSkip (const Pass& pass);
    void appendFrameToChunk (const Pass& pass);
    int flushWhenIdle (const Pass& pass, bool poppedSamples);

    void appendStaging (const juce::AudioBuffer<float>& block, int count);
    void dropStagedFront (int count) noexcept;

    // Emission: the chunk under construction becomes a stored chunk.
    bool flushPartialChunk (int limit);
    void emitChunk();
    double emittedChunkLength() const;
    bool silenceGateCloses();
    void storeSilenceMarker();
    void probeIsolatedZeros();
    void probeExactSilence();
    bool isAlreadyStored (uint64_t fingerprint) const;
    void encodeAndStore (uint64_t fingerprint);
    void verifyReadBack();
    void refreshStoreStatistics();
    void emptyChunk() noexcept;
    void growChunkAudio (int samples);

    void log (const juce::String& line) const;

    CaptureRing& ring;
    ChunkStore& store;
    TransportSnapshot& transport;
    const LogSink logSink;

    AudioChunkPayload payload;
    double hostRate = engineRate;
    double inputRatio = 1.0;
    StereoResampler toEngineRate;
    StereoResampler toHostRate;

    StagedAudio inputTail; // ring samples popped but not yet consumed by toEngineRate
    StagedAudio staged;    // 48 kHz samples waiting to be cut into frames
    juce::AudioBuffer<float> chunkAudio { 2, 0 };
    int chunkFill = 0;

    std::atomic<bool> gateEnabled { true };
    std::atomic<double> chunkBeats { defaultChunkBeats };
    bool inSilence = true;
    int quietHold = 0;
    int framesInChunk = 0;
    double stagedStartPpq = 0.0;
    std::atomic<double> chunkStartPpq { 0.0 };
    bool needAnchor = true;
    bool afterWrap = false;
    int64_t alignSkip = -1;
    double prevPpq = 0.0;
    int64_t prevRingTotal = 0;
    bool havePrev = false;
    Chunk::Key chunkKey;
    Chunk readBack;
    int64_t lastOverruns = 0;
    std::atomic<bool> offline { false };
    int64_t consumedInput = 0;
    int framesPerChunkNow = 0;
    double chunkLengthBeats = 0.0;

    std::atomic<int32_t> chunkLengthChanges { 0 };
    int codecRetryTicks = 0;
    std::atomic<int32_t> preparesWhileRunning { 0 };
    std::atomic<int32_t> transportJumps { 0 };
    int jumpLogLines = 0;
    int idleTicks = 0;
    std::atomic<int32_t> idleFlushes { 0 };
    int isolatedZeroLogs = 0;
    int exactSilenceLogs = 0;
    bool inFlush = false;

    std::map<Chunk::Key, EmittedEntry> emittedContent;

    // Scratch buffers of the passes, grown as needed and never shrunk.
    juce::AudioBuffer<float> popped { 2, 0 };
    juce::AudioBuffer<float> resampled { 2, 0 };
    juce::AudioBuffer<float> verifyScratch { 2, 0 };

    std::mutex passLock;
};
} // namespace gantrook::rewrite::engine
