/*
 * Turns the ring's host-rate audio into chunks aligned to the beat grid, on a thread of its own.
 * Each tick reads the transport, resamples what the ring holds into staged, works out the song
 * position of the first staged sample, looks for a transport jump and then cuts frames into chunks
 * for emitChunk. Positions rest on consumedInput, the ring clock up to which input was resampled
 * or dropped, so code that drops input must add to it. passLock keeps prepare and tick apart, as
 * they share plain fields.
 */
#include "ChunkEncoder.h"

#include "TempoMap.h"

#include <base/DiagnosticsLog.h>
#include <base/WorkerStop.h>

#include <algorithm>
#include <cmath>

namespace gantrook::rewrite::engine
{
namespace
{
// Far beyond any real position (2^53 samples are thousands of years), yet small
// enough that sums of such values never overflow; llround of a host's absurd or
// non-finite position must not be undefined.
int64_t roundSaturating (double value) noexcept
{
    constexpr double limit = 9007199254740992.0; // 2^53
    // clamp would pass a NaN on to llround, so it is handled first; infinities end at the limits.
    if (std::isnan (value))
        return 0;
    return std::llround (std::clamp (value, -limit, limit));
}

int64_t floorMod (int64_t value, int64_t modulus) noexcept
{
    // The remainder takes the sign of the dividend, so positions before zero need the correction:
    // -3 with modulus 10 gives 7.
    const auto r = value % modulus;
    return r < 0 ? r + modulus : r;
}

double sanitisedPosition (double ppq) noexcept
{
    return std::isfinite (ppq) ? ppq : 0.0;
}
} // namespace

// An empty sink is replaced by one that calls logDiagnostic, so log can call logSink without a
// check. The thread is not started here.
ChunkEncoder::ChunkEncoder (CaptureRing& captureRing, ChunkStore& ownStore, TransportSnapshot& snapshot, LogSink log)
    : juce::Thread ("Gantrook Encoder"),
      ring (captureRing),
      store (ownStore),
      transport (snapshot),
      logSink (log ? std::move (log) : LogSink ([] (const juce::String& line) { logDiagnostic (line); }))
{
}

ChunkEncoder::~ChunkEncoder()
{
    // The worker has to stop here, while the members that run uses still exist.
    stopWorkerThread (*this, stopTimeoutMs, "ChunkEncoder", { isProcessShuttingDown, logSink });
}

bool ChunkEncoder::prepare (double hostSampleRate, double chunkLengthInBeats, bool renderingOffline)
{
    const std::lock_guard<std::mutex> noPassRunning (passLock);

    if (isThreadRunning())
        preparesWhileRunning.fetch_add (1, std::memory_order_relaxed);

    // An unusable rate falls back to engineRate, which makes inputRatio 1 and keeps later
    // divisions by either value valid.
    hostRate = std::isfinite (hostSampleRate) && hostSampleRate > 0.0 ? hostSampleRate : engineRate;
    inputRatio = hostRate / engineRate;
    toEngineRate.prepare();
    toHostRate.prepare();

    inputTail.clear();
    staged.clear();
    chunkFill = 0;
    framesInChunk = 0;
    stagedStartPpq = 0.0;
    chunkStartPpq.store (0.0, std::memory_order_relaxed);
    needAnchor = true;
    afterWrap = false;
    alignSkip = -1;
    prevPpq = 0.0;
    prevRingTotal = ring.getTotalWritten();
    havePrev = false;
    chunkKey = {};
    emittedContent.clear();
    lastOverruns = ring.getOverrunSamples();
    inSilence = true;
    quietHold = 0;
    transportJumps.store (0, std::memory_order_relaxed);
    jumpLogLines = 0;
    idleTicks = 0;
    idleFlushes.store (0, std::memory_order_relaxed);
    // What has left the ring counts as consumed: 10000 written with 2000 still buffered gives
    // 8000. The lower bound covers a push whose index is already visible while its total is not.
    consumedInput = std::max<int64_t> (0, ring.getTotalWritten() - ring.getNumBuffered());
    framesPerChunkNow = 0;
    chunkLengthBeats = 0.0;
    codecRetryTicks = 0;

    // A missing codec is not final: tick keeps retrying, so the chunk length and offline flag
    // below are set in either case.
    const bool codecReady = payload.prepare();
    transport.codecReady.store (codecReady);
    if (! codecReady)
    {
        transport.prepareFailures.fetch_add (1);
        log ("ENCODER: prepare FAILED (no Opus codec) - capture will produce no chunks until a retry succeeds");
    }

    setChunkBeats (chunkLengthInBeats);
    setOffline (renderingOffline);
    return codecReady;
}

void ChunkEncoder::setChunkBeats (double beats) noexcept
{
    chunkBeats.store (std::isfinite (beats) ? std::clamp (beats, minChunkBeats, maxChunkBeats) : defaultChunkBeats,
                      std::memory_order_relaxed);
}

ChunkEncoder::TickSpan ChunkEncoder::chunkSpan (double position, double lengthInBeats) noexcept
{
    if (! (std::isfinite (lengthInBeats) && lengthInBeats > 0.0))
        return { 0, 1 };

    if (! std::isfinite (position) || position < 0.0)
        position = 0.0;

    // Beyond 2^32 chunks every tick clamps to the top of the range anyway.
    constexpr double maxIndex = 4294967296.0;
    constexpr double maxStart = 2147483646.0;
    constexpr double maxEnd = 2147483647.0;
    // Rounds to the nearest chunk, so a start a few samples before or after its grid line still
    // gets the right index.
    const double index = std::round (std::min (position / lengthInBeats, maxIndex));
    const double ticksPerChunk = lengthInBeats * ticksPerBeat;

    // Both ends are rounded from the index, not start plus a rounded length, so neighbours share a
    // border. With 100.4 ticks per chunk, chunk 1 is 100 to 201 and chunk 2 starts at 201.
    const auto start = (int32_t) std::min (std::round (index * ticksPerChunk), maxStart);
    const auto end = (int32_t) std::min (std::round ((index + 1.0) * ticksPerChunk), maxEnd);
    // Keeps the span at least one tick long, even for chunks shorter than a tick.
    return { start, std::max (end, start + 1) };
}

int ChunkEncoder::framesPerChunk (double bpm, double beats) noexcept
{
    const double frames = 60.0 / clampBpm (bpm) * beats * engineRate / frameSamples;
    // The negated test also catches NaN. The cap below keeps the rounded value within int range.
    if (! (frames >= 1.0))
        return 1;
    return (int) std::lround (std::min (frames, 1.0e9));
}

void ChunkEncoder::run()
{
    while (! threadShouldExit())
    {
        tick();
        // A notify on the thread ends this wait early, so a pass can be requested before the
        // interval is over.
        wait (passIntervalMs);
    }
}

// Runs one pass and returns the number of chunks emitted. Without a codec the ring is left
// undrained and only the retry counter moves.
int ChunkEncoder::tick()
{
    const std::lock_guard<std::mutex> onePassAtATime (passLock);

    if (! payload.isReady())
    {
        retryCodec();
        return 0;
    }

    const auto pass = readTransport();
    // Taken together with the transport: a ring total read after a long drain would count
    // samples the position read before it does not, and look like a transport jump.
    const auto ringTotal = ring.getTotalWritten();
    const int poppedCount = drainRing();

    // After an overrun samples are missing somewhere in the stream, so positions counted across
    // the gap would be wrong; the pass ends with everything buffered discarded.
    if (overrunChanged())
        return 0;

    // Draining has moved the staged end, and both the jump handling and the framing below rely on
    // the start position.
    recomputeStagedStart (pass);

    int emitted = havePrev ? detectTransportJump (pass, ringTotal) : 0;
    // Until the first audio since a prepare or a discard, the position read may be one the
    // host left long before: a start elsewhere is no jump away from it.
    if (havePrev || poppedCount > 0)
    {
        prevPpq = pass.position;
        prevRingTotal = ringTotal;
        havePrev = true;
    }

    emitted += frameStagedAudio (pass);
    emitted += flushWhenIdle (pass, poppedCount > 0);
    return emitted;
}

void ChunkEncoder::encodeWhatRemains()
{
    // A pass takes at most eight seconds of audio, and the ring never holds much more.
    constexpr int maxPasses = 4;
    // The bound also ends the loop when tick drains nothing, as it does while the codec is not
    // ready.
    for (int pass = 0; pass < maxPasses && ring.getNumBuffered() > 0; ++pass)
        tick();
}

ChunkEncoder::Pass ChunkEncoder::readTransport() const
{
    const auto now = transport.read();

    Pass pass;
    pass.bpm = clampBpm (now.bpm);
    pass.position = sanitisedPosition (now.ppq);
    pass.playing = now.playing;
    pass.samplesPerBeat = 60.0 / pass.bpm * engineRate;
    pass.hostSamplesPerBeat = 60.0 / pass.bpm * hostRate;
    pass.framesPerChunk = framesPerChunk (pass.bpm, getChunkBeats());
    pass.anchor = transport.readAnchor();
    // The anchor ties a sample index on the ring clock to a ppq. Without a valid one, positions
    // fall back to the transport's own reading.
    pass.anchorValid = pass.anchor.isSet() && pass.hostSamplesPerBeat > 0.0 && std::isfinite (pass.anchor.ppq);
    return pass;
}

void ChunkEncoder::retryCodec()
{
    if (++codecRetryTicks < codecRetryPasses)
        return;

    codecRetryTicks = 0;

    if (! payload.prepare())
    {
        transport.codecReady.store (false);
        return;
    }

    transport.codecReady.store (true);
    log ("ENCODER: codec prepare retry SUCCEEDED - capture resumed");
    // Drops half-built state and forces a new alignment. Audio still waiting in the ring is kept
    // and drained by the next pass.
    discard();
}

int ChunkEncoder::drainRing()
{
    // Bounded to eight seconds of engine audio per pass, so that even an absurdly
    // low host rate cannot make one pass resample into gigabytes.
    const auto maxInput = (int) std::min<double> (ring.getNumBuffered(), std::max (1.0, std::ceil (8.0 * hostRate)));
    if (maxInput <= 0)
        return 0;

    if (popped.getNumSamples() < maxInput)
        popped.setSize (2, maxInput, false, false, true);

    const int count = ring.pop (popped, maxInput);
    if (count <= 0)
        return 0;

    inputTail.append (popped, count);

    int used = 0;
    const int produced = toEngineRate.process (inputRatio, inputTail.packed(), inputTail.size(), resampled, used);
    // The resampler may leave some input unused; that part stays in inputTail for the next pass.
    // If 990 of 1000 samples are used, consumedInput rises by 990 and 10 remain.
    consumedInput += used;
    inputTail.dropFront (used);
    appendStaging (resampled, produced);
    return count;
}

bool ChunkEncoder::overrunChanged()
{
    const auto overruns = ring.getOverrunSamples();
    // Tested for inequality, not growth, so a counter set back to 0 by the ring also triggers the
    // re-anchoring.
    if (overruns == lastOverruns)
        return false;

    log ("ENCODER: CaptureRing overrun re-anchor - buffered state discarded (overruns " + juce::String (lastOverruns)
         + " -> " + juce::String (overruns) + ")");
    lastOverruns = overruns;
    discard();
    return true;
}

void ChunkEncoder::discard()
{
    // The dropped tail has left the ring, so it must count as consumed or later positions would
    // come out too early.
    consumedInput += inputTail.size();
    inputTail.clear();
    staged.clear();
    toEngineRate.reset();
    quietHold = 0;
    framesInChunk = 0;
    chunkFill = 0;
    // Cleared so that quiet chunks after the discard go through the gate's hold again instead of
    // becoming markers at once.
    inSilence = false;
    havePrev = false;
    needAnchor = true;
    afterWrap = false;
    alignSkip = -1;
}

void ChunkEncoder::recomputeStagedStart (const Pass& pass) noexcept
{
    const double stagedEnd = pass.anchorValid
                                 ? (double) (consumedInput - pass.anchor.sampleIndex) / pass.hostSamplesPerBeat + pass.anchor.ppq
                                 : pass.position;
    // With the anchor at sample 48000 and ppq 4, 72000 consumed and 24000 host samples per beat,
    // the staged end is at ppq 5. Half a beat of staged audio then starts at 4.5. The staged
    // length is in engine samples, hence the other divisor.
    stagedStartPpq = stagedEnd - staged.size() / pass.samplesPerBeat;
}

int ChunkEncoder::detectTransportJump (const Pass& pass, int64_t ringTotal)
{
    // The captured samples tell how far the position should have moved. If it moved by more or
    // less than that, with one chunk length of tolerance, the host jumped: a loop from beat 16 to
    // 0 gives a delta of -16 against a small advance.
    const double capturedAdvance = pass.hostSamplesPerBeat > 0.0
                                       ? (double) (ringTotal - prevRingTotal) / pass.hostSamplesPerBeat
                                       : 0.0;
    const double tolerance = pass.framesPerChunk * (double) frameSamples / pass.samplesPerBeat;
    const double delta = pass.position - prevPpq;

    if (! (std::abs (delta - capturedAdvance) > tolerance))
        return 0;

    // Any skip computed against the old timeline would now land off the grid.
    needAnchor = true;
    alignSkip = -1;

    // Counted before the chunk is completed, which empties it; staged.size() in the log call below
    // is read afterwards and so gives what was kept.
    const int buffered = staged.size() / frameSamples + framesInChunk;
    if (buffered <= 0)
        return 0;

    transportJumps.fetch_add (1, std::memory_order_relaxed);
    const int emitted = completeChunkAcrossJump (pass);
    logJump (pass, delta < -tolerance, buffered, staged.size(), capturedAdvance);
    return emitted;
}

int ChunkEncoder::completeChunkAcrossJump (const Pass& pass)
{
    // The anchor tells which samples the host played after the jump, but only when
    // it was published after the previous pass; an older one (a jump while stopped)
    // belongs to the old timeline, and then every buffered sample predates the jump.
    const bool anchorAfterJump = pass.anchorValid && pass.anchor.sampleIndex >= prevRingTotal;
    int keep = 0;

    if (! anchorAfterJump)
    {
        consumedInput += inputTail.size();
        inputTail.clear();
        toEngineRate.reset();
    }
    else if (const auto d = consumedInput - pass.anchor.sampleIndex; d < 0)
    {
        // The anchor lies ahead of the resampled input, so all staged audio and the first -d tail
        // samples are old. With 1000 consumed, an anchor at 1300 and 500 in the tail, 300 are
        // dropped and consumedInput becomes 1300.
        const auto drop = (int) std::min<int64_t> (-d, inputTail.size());
        inputTail.dropFront (drop);
        consumedInput += drop;
        toEngineRate.reset();
    }
    else
    {
        const double ratio = inputRatio > 0.0 ? inputRatio : 1.0;
        // d host samples since the anchor were already resampled, and they form the end of staged.
        // With a ratio of 2 and d 400, the last 200 staged samples are kept.
        keep = (int) std::clamp<int64_t> (roundSaturating ((double) d / ratio), 0, staged.size());
    }

    // The old audio completes the chunk it belongs to, under the start position stored before the
    // jump. Only then is it dropped and the staged start recomputed for the new timeline.
    const int emitted = flushPartialChunk (staged.size() - keep) ? 1 : 0;
    dropStagedFront (staged.size() - keep);
    framesInChunk = 0;
    quietHold = 0;
    chunkFill = 0;
    inSilence = false;
    alignSkip = -1;
    // Lets alignmentSkip pad the first chunk after the jump back to the line just passed.
    afterWrap = true;
    recomputeStagedStart (pass);
    return emitted;
}

void ChunkEncoder::logJump (const Pass& pass, bool backwards, int buffered, int kept, double capturedAdvance)
{
    // prepare sets the count back to 0, so the limit applies anew after each prepare.
    if (jumpLogLines >= maxJumpLogLines)
        return;

    ++jumpLogLines;
    const auto movement = ": ppq " + juce::String (prevPpq, 3) + " -> " + juce::String (pass.position, 3)
                          + " (captured-advance " + juce::String (capturedAdvance, 3) + " beats, bpm "
                          + juce::String (pass.bpm, 2) + ")";

    if (backwards)
        log ("ENCODER: wrap seam - discarded " + juce::String (buffered) + " straddling frame(s), kept "
             + juce::String (kept) + " post-seek sample(s)" + movement);
    else
        log ("ENCODER: MISANCHOR-RISK - seek re-anchored " + juce::String (buffered)
             + " buffered frame(s) across a transport jump" + movement);
}

int ChunkEncoder::frameStagedAudio (const Pass& pass)
{
    int emitted = 0;

    while (staged.size() >= frameSamples)
    {
        // startChunk returns false when more audio is needed to reach the grid or fill a frame;
        // what is left in staged waits for the next pass.
        if (framesInChunk == 0 && ! startChunk (pass))
            break;

        appendFrameToChunk (pass);

        if (framesInChunk >= framesPerChunkNow)
        {
            emitChunk();
            ++emitted;
        }
    }

    return emitted;
}

bool ChunkEncoder::startChunk (const Pass& pass)
{
    const int frames = pass.framesPerChunk;
    const double length = frames * (double) frameSamples / pass.samplesPerBeat;

    // A skip can last over several passes. If the tempo or chunk length changes meanwhile, the
    // rest was measured on the old grid and is worked out again.
    if (needAnchor && alignSkip > 0 && (frames != framesPerChunkNow || length != chunkLengthBeats))
    {
        alignSkip = -1;
        chunkLengthChanges.fetch_add (1, std::memory_order_relaxed);
    }

    // Fixed here for the whole chunk, so a tempo change takes effect with the next one.
    framesPerChunkNow = frames;
    chunkLengthBeats = length;

    if (needAnchor)
    {
        if (alignSkip < 0)
            alignSkip = alignmentSkip (pass);

        if (alignSkip > 0)
        {
            // The skip may be longer than what is staged: with 5000 to skip and 3000 staged, 2000
            // carry over to the next pass.
            const auto skipped = (int) std::min<int64_t> (alignSkip, staged.size());
            dropStagedFront (skipped);
            alignSkip -= skipped;
            recomputeStagedStart (pass);
        }

        if (alignSkip > 0 || staged.size() < frameSamples)
            return false;

        needAnchor = false;
        afterWrap = false;
        alignSkip = -1;
    }

    // emitChunk derives the chunk's tick span from this position, so it must be stored after the
    // skipping is done.
    chunkStartPpq.store (stagedStartPpq, std::memory_order_relaxed);
    return true;
}

// Returns how many engine samples to drop so that the next chunk starts on a grid line; 0 means
// start now. It may also prepend silence to staged.
int64_t ChunkEncoder::alignmentSkip (const Pass& pass)
{
    const auto gridSamples = (int64_t) pass.framesPerChunk * frameSamples;
    const auto start = roundSaturating (pass.samplesPerBeat * stagedStartPpq);
    // Allows for a few samples of rounding and resampling: 4 at ratio 1, 3 at ratio 2.
    const auto tolerance = (int64_t) std::ceil (2.0 / inputRatio) + 2;

    if (pass.anchorValid)
    {
        // With a grid of 10000 and a start at 23000, pastLine is 3000 and toNextLine 7000. After a
        // jump 3000 samples of silence move the start back to 20000; otherwise 7000 samples are
        // skipped to reach 30000.
        const auto pastLine = floorMod (start, gridSamples);
        const auto toNextLine = floorMod (gridSamples - pastLine, gridSamples);

        if (pastLine <= tolerance || toNextLine <= tolerance)
            return 0;

        // Right after a loop wrap the chunk most likely began on the line just
        // passed; a little leading silence keeps it there instead of losing it.
        if (afterWrap && pastLine <= std::min<int64_t> (gridSamples / 2, 4800))
        {
            staged.prependSilence ((int) pastLine);
            recomputeStagedStart (pass);
            return 0;
        }

        return toNextLine;
    }

    if (offline.load (std::memory_order_relaxed))
        return 0;

    // Without an anchor the staged end lies at the position read from the transport. When that is
    // on a grid line within the tolerance, nothing is skipped: an end of 20002 on a grid of 10000
    // is 2 past its line.
    const auto end = start + staged.size();
    const auto endPastNearestLine = end - roundSaturating ((double) end / (double) gridSamples) * gridSamples;
    if (-tolerance <= endPastNearestLine && endPastNearestLine <= tolerance)
        return 0;

    return floorMod (gridSamples - floorMod (start, gridSamples), gridSamples);
}

void ChunkEncoder::appendFrameToChunk (const Pass& pass)
{
    growChunkAudio (chunkFill + frameSamples);

    for (int ch = 0; ch < StagedAudio::channels; ++ch)
        chunkAudio.copyFrom (ch, chunkFill, staged.channel (ch), frameSamples);

    chunkFill += frameSamples;
    dropStagedFront (frameSamples);
    // Moves the start along with the dropped frame, so the next chunk in the same pass begins at
    // the right position without a recompute.
    stagedStartPpq += frameSamples / pass.samplesPerBeat;
    ++framesInChunk;
}

int ChunkEncoder::flushWhenIdle (const Pass& pass, bool poppedSamples)
{
    // Playing or any popped audio restarts the count, so the flush needs an unbroken run of idle
    // passes.
    if (pass.playing || poppedSamples)
    {
        idleTicks = 0;
        return 0;
    }

    if (framesInChunk <= 0 && staged.isEmpty() && inputTail.isEmpty())
        return 0;

    if (++idleTicks < idlePassesBeforeFlush)
        return 0;

    idleTicks = 0;
    // Completes the open chunk with staged audio. Without an open chunk nothing is emitted, and
    // the remaining staged samples are dropped below.
    const int emitted = flushPartialChunk (staged.size()) ? 1 : 0;
    consumedInput += inputTail.size();
    inputTail.clear();
    toEngineRate.reset();
    dropStagedFront (staged.size());
    inSilence = false;
    quietHold = 0;
    // Playback may resume anywhere, so the next chunk has to find its grid line again.
    needAnchor = true;
    afterWrap = false;
    alignSkip = -1;
    return emitted;
}

void ChunkEncoder::appendStaging (const juce::AudioBuffer<float>& block, int count)
{
    staged.append (block, count);
}

void ChunkEncoder::dropStagedFront (int count) noexcept
{
    staged.dropFront (count);
}

void ChunkEncoder::growChunkAudio (int samples)
{
    // Grows only and keeps the samples already collected. The buffer can therefore be longer than
    // the current chunk, and chunkFill marks the valid length.
    if (chunkAudio.getNumSamples() < samples)
        chunkAudio.setSize (2, samples, true, false, true);
}

void ChunkEncoder::log (const juce::String& line) const
{
    logSink (line);
}
} // namespace gantrook::rewrite::engine
