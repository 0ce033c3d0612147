// The emission half of ChunkEncoder: a finished chunk is placed on the tick grid,
// gated, probed, encoded, stored, read back and verified.
#include "ChunkAudioChecks.h"
#include "ChunkEncoder.h"
#include "LevelMeter.h"
#include "TempoMap.h"

#include <algorithm>

namespace gantrook::rewrite::engine
{
namespace
{
constexpr float isolatedZeroThreshold = 1.0e-4f;

// The first few lines of a kind, then one per 256 occurrences.
bool shouldLogOccurrence (int occurrencesSoFar) noexcept
{
    // Callers pass the count before raising it, so occurrences 0 to 7 are logged, then 256, 512
    // and so on.
    return occurrencesSoFar < 8 || occurrencesSoFar % 256 == 0;
}

juce::String ticksOf (const Chunk::Key& key)
{
    return juce::String (key.tickStart) + ".." + juce::String (key.tickEnd);
}
} // namespace

// Completes the open chunk with at most limit staged samples, pads the rest with silence and emits
// it; false when no chunk is open. The samples used stay in staged, so the caller has to drop them
// afterwards.
bool ChunkEncoder::flushPartialChunk (int limit)
{
    if (framesInChunk <= 0 || framesPerChunkNow <= 0)
        return false;

    const int full = framesPerChunkNow * frameSamples;
    const int available = std::min (staged.size(), limit);
    // With full 9600, chunkFill 4800 and 3000 samples available, 3000 are taken and the last 1800
    // cleared. A negative limit takes nothing.
    const int take = available < 0 ? 0 : std::min (std::max (full - chunkFill, 0), available);

    growChunkAudio (full);
    for (int ch = 0; ch < StagedAudio::channels; ++ch)
    {
        if (take > 0)
            chunkAudio.copyFrom (ch, chunkFill, staged.channel (ch), take);
        chunkAudio.clear (ch, chunkFill + take, full - chunkFill - take);
    }

    idleFlushes.fetch_add (1, std::memory_order_relaxed);
    chunkFill = full;
    inFlush = true;
    emitChunk();
    inFlush = false;
    return true;
}

void ChunkEncoder::emitChunk()
{
    const auto span = chunkSpan (getChunkStartPpq(), emittedChunkLength());
    // Set before anything else, since the marker, the log lines, the duplicate check and the store
    // all use this key.
    chunkKey = Chunk::Key (0, 0, (uint8_t) ChunkKind::audio, span.tickStart, span.tickEnd);

    // The order of the conditions matters: with the gate disabled, silenceGateCloses is not called
    // and its hold count does not advance.
    if (isGateEnabled() && silenceGateCloses())
    {
        // A flushed chunk was only partly played: a marker would declare its whole
        // span silent, over whatever an earlier pass stored there.
        if (! inFlush)
            storeSilenceMarker();
        emptyChunk();
        return;
    }

    probeIsolatedZeros();
    probeExactSilence();

    // Hashes the raw samples, so a loop pass that repeats the same audio is recognised before any
    // encoding work is spent on it.
    const auto fingerprint = chunkFingerprint (chunkAudio, chunkFill);
    if (isAlreadyStored (fingerprint))
    {
        transport.skippedIdenticalChunks.fetch_add (1);
        emptyChunk();
        return;
    }

    encodeAndStore (fingerprint);
    emptyChunk();
}

double ChunkEncoder::emittedChunkLength() const
{
    // The length fixed when the chunk started wins, so a tempo change in mid-chunk does not move
    // the chunk to another grid position.
    if (chunkLengthBeats > 0.0)
        return chunkLengthBeats;

    const double bpm = clampBpm (transport.read().bpm);
    // A chunk is a whole number of frames, so its true length in beats can differ a little from
    // getChunkBeats; this converts the rounded frame count back to beats.
    return framesPerChunk (bpm, getChunkBeats()) * (double) frameSamples / (60.0 / bpm * engineRate);
}

bool ChunkEncoder::silenceGateCloses()
{
    const auto level = ChunkLevel::measure (chunkAudio, chunkFill);
    // The gate's state lives in the encoder's members, where prepare, discard and the jump and
    // idle paths reset it, so it is copied in and back out around the call.
    SilenceGate gate { inSilence, quietHold };
    const bool closes = gate.closesFor (level.rmsDb, level.peakDb);
    inSilence = gate.inSilence;
    quietHold = gate.quietHold;
    return closes;
}

void ChunkEncoder::storeSilenceMarker()
{
    const auto result = store.put (Chunk::makeSilent (chunkKey), false);
    // The remembered fingerprint described audio under this key. With the entry gone, the same
    // audio coming back later is encoded again instead of being skipped.
    emittedContent.erase (chunkKey);

    // A pinned take stays; nothing was stored then.
    if (result != ChunkStore::PutResult::refusedPinned)
        transport.storedSilenceChunks.fetch_add (1);

    refreshStoreStatistics();
}

void ChunkEncoder::probeIsolatedZeros()
{
    const int n = countIsolatedZeroSamples (chunkAudio, chunkFill, isolatedZeroThreshold);
    if (n <= 0)
        return;

    transport.chunkIsolatedZeros.fetch_add (n);

    if (shouldLogOccurrence (isolatedZeroLogs))
    {
        const auto probed = transport.probedBlocks.load();
        const auto upstream = transport.captureIsolatedZeros.load();
        juce::String attribution;

        // Without a probed block, an upstream count of 0 would say nothing about the host's audio,
        // so that case is kept apart from a measured 0.
        if (probed == 0)
            attribution = " | capture-side probe DID NOT RUN in this context (no host processBlock), so this line attributes nothing";
        else
            attribution = " | capture-side count " + juce::String (upstream) + " over " + juce::String (probed)
                          + " probed block(s)"
                          + (upstream > 0 ? " - the host's audio already carried the signature, so this points UPSTREAM"
                                          : " - the host's audio was measured CLEAN, so the damage is OURS");

        log ("CAPTURE-INTEGRITY: " + juce::String (n) + " isolated-zero sample(s) in chunk ticks " + ticksOf (chunkKey)
             + attribution + " | ring overruns " + juce::String (ring.getOverrunSamples()) + " | captured "
             + juce::String (ring.getTotalWritten()));
    }

    // Counts the occurrences that were not logged too, since shouldLogOccurrence spaces its lines
    // by this number.
    ++isolatedZeroLogs;
}

// Only reports: a suspicious chunk is still encoded and stored. One with a peak of 0.2 and 60
// percent exact zeros is reported, one with 40 percent is not.
void ChunkEncoder::probeExactSilence()
{
    const auto probe = ExactSilenceProbe::measure (chunkAudio, chunkFill);
    if (! probe.isSuspicious())
        return;

    if (shouldLogOccurrence (exactSilenceLogs))
        log ("CAPTURE-INTEGRITY: chunk ticks " + ticksOf (chunkKey) + " is " + juce::String (probe.zeroFraction * 100.0, 1)
             + "% exact digital silence yet peaks at " + juce::String (probe.peak, 4) + " (rms "
             + juce::String (probe.rms, 5) + ")"
             + "; the silence gate did NOT gate it. A transport start/stop or an edit inside this chunk explains it once; repeats do not"
             + " | fill " + juce::String (chunkFill) + " | ring overruns " + juce::String (ring.getOverrunSamples()));

    ++exactSilenceLogs;
}

bool ChunkEncoder::isAlreadyStored (uint64_t fingerprint) const
{
    const auto entry = emittedContent.find (chunkKey);
    // A matching fingerprint is not enough, because the store's content under this key may have
    // changed since. The store must still hold the hash recorded at that time.
    return entry != emittedContent.end() && entry->second.fingerprint == fingerprint
           && store.containsWithHash (chunkKey, entry->second.contentHash);
}

void ChunkEncoder::encodeAndStore (uint64_t fingerprint)
{
    ChunkPayload::EncodeResult encoded;
    payload.encode (chunkAudio, chunkFill, encoded);

    // Failed frames are counted but do not stop the chunk from being stored.
    if (encoded.failedFrames > 0)
        transport.encodeFailures.fetch_add (encoded.failedFrames);

    Chunk chunk;
    chunk.key = chunkKey;
    chunk.data = std::move (encoded.data);
    chunk.count = encoded.count;
    chunk.contentHash = encoded.contentHash;
    // Recorded before the chunk is moved into the store. If the put is refused the entry stays,
    // and the hash check in isAlreadyStored still decides whether the next identical pass may be
    // skipped.
    emittedContent[chunkKey] = { fingerprint, chunk.contentHash };

    if (store.put (std::move (chunk), false) != ChunkStore::PutResult::refusedPinned)
        transport.storedAudioChunks.fetch_add (1);

    refreshStoreStatistics();
    verifyReadBack();
}

void ChunkEncoder::verifyReadBack()
{
    // A read-back that finds nothing must not verify whatever the previous chunk left here.
    const bool found = store.get (chunkKey, readBack);
    if (! found)
        readBack = Chunk();

    // An offline render skips the decoding, but readBack has been refreshed by then.
    if (offline.load (std::memory_order_relaxed))
        return;

    // The inverse of inputRatio: a host running at twice the engine rate gives 0.5.
    const double speed = engineRate / hostRate;
    const bool decoded = found
                         && payload.decodeEach (readBack, [this, speed] (const juce::AudioBuffer<float>& block, int32_t samples) {
                                int used = 0;
                                toHostRate.process (speed, block, samples, verifyScratch, used);
                                return true;
                            });

    if (decoded)
    {
        transport.verifyPassed.fetch_add (1);
        return;
    }

    transport.verifyFailed.fetch_add (1);
    // After a failed read readBack is an empty chunk, so its key would name the wrong ticks.
    const auto& key = found ? readBack.key : chunkKey;
    log ("ENCODER: verifyDecode FAILED for chunk key {peer=" + juce::String (key.peer) + " stream="
         + juce::String (key.stream) + " ticks=" + ticksOf (key) + "}");
}

void ChunkEncoder::refreshStoreStatistics()
{
    transport.storeChunkCount.store (store.chunkCount());
    transport.storeBytes.store (store.totalBytes());
}

void ChunkEncoder::emptyChunk() noexcept
{
    // The old samples stay in chunkAudio; they are harmless because readers go by chunkFill and
    // new frames overwrite from 0. A framesInChunk of 0 makes frameStagedAudio start a new chunk.
    framesInChunk = 0;
    chunkFill = 0;
}
} // namespace gantrook::rewrite::engine
