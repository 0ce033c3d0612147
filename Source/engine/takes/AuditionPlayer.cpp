/*
 * Turns a list of chunk keys into one rendered clip and mixes it into the host's output. A request
 * waits in a single pending place until the worker takes it; start then collects the chunks,
 * render decodes them, and publish swaps the clip in for mixInto. Three mutexes split the work:
 * one for the pending request, one held for a whole render, and one for the lane, the retired
 * clips and the generation. The audio thread takes none of them and shares just atomics with the
 * rest. A stop raises the generation, which makes publish refuse a render begun before it.
 */
#include "AuditionPlayer.h"

#include <base/MessageThreadPost.h>
#include <base/WorkerStop.h>
#include <engine/capture/StereoResampler.h>

#include <algorithm>
#include <cmath>

namespace gantrook::rewrite::engine
{
juce::String auditionResultTitle (int32_t code)
{
    // A started preview, or a code outside the enum, gets an empty string.
    switch ((AuditionResult) code)
    {
        case AuditionResult::nothingCached: return "Nothing to preview";
        case AuditionResult::deleted: return "This range was deleted";
        case AuditionResult::noAudio: return "No audio in this stream";
        case AuditionResult::failed: return "Preview failed";
        case AuditionResult::started: break;
    }
    return {};
}

juce::String auditionResultHint (int32_t code)
{
    switch ((AuditionResult) code)
    {
        case AuditionResult::nothingCached: return "It is no longer cached. Try Re-request.";
        case AuditionResult::deleted: return "Restore previous take brings the audio back.";
        case AuditionResult::noAudio: return "MIDI plays through a Track Receive, not the preview.";
        case AuditionResult::failed: return "Try Restore previous take, or Re-request it.";
        case AuditionResult::started: break;
    }
    return {};
}

AuditionPlayer::AuditionPlayer()
    : juce::Thread ("Gantrook Audition"), anchor (std::make_shared<LifetimeAnchor<AuditionPlayer>> (*this))
{
}

AuditionPlayer::~AuditionPlayer()
{
    // Cleared before the worker stops, because a result the worker posts while finishing its last
    // request goes through this anchor.
    anchor->clear();
    stopWorkerThread (*this, stopTimeoutMs, "AuditionPlayer");

    // The owner has stopped calling mixInto before destroying the player.
    delete currentClip.exchange (nullptr);
}

void AuditionPlayer::prepare (double hostRate)
{
    // Raises the generation, so a render already under way at the old rate is not published.
    stopAudition();
    // NaN, infinity, zero and negative rates become 48000, which keeps the division by the rate in
    // decodeClip valid.
    rate = std::isfinite (hostRate) && hostRate > 0.0 ? hostRate : decodeRate;
}

//==============================================================================
void AuditionPlayer::request (int32_t slot, std::shared_ptr<ChunkStore> store, std::vector<Chunk::Key> keys,
                              ResultCallback onResult)
{
    auto next = std::make_unique<Request>();
    next->slot = slot;
    next->store = std::move (store);
    next->keys = std::move (keys);
    next->onResult = std::move (onResult);

    {
        const std::lock_guard<std::mutex> lock (requestMutex);
        pending = std::move (next);
    }

    // The thread starts with the first request. A notify that arrives before the worker waits
    // stays signalled, so the request is not missed.
    if (! isThreadRunning())
        startThread();
    notify();
}

void AuditionPlayer::run()
{
    while (! threadShouldExit())
    {
        std::unique_ptr<Request> next;
        {
            const std::lock_guard<std::mutex> lock (requestMutex);
            // Moved out under the lock but rendered after it is released, so request never waits
            // for a render.
            next = std::move (pending);
        }

        if (next == nullptr)
        {
            // Sleeps without a timeout until notify or the thread's stop wakes it; the loop then
            // looks at pending again, so a wake with nothing queued does no harm.
            wait (-1);
            continue;
        }

        const auto code = start (next->slot, next->store.get(), next->keys);
        if (next->onResult)
            postWhileAlive<AuditionPlayer> (anchor, [callback = std::move (next->onResult), code] { callback (code); });
    }
}

uint64_t AuditionPlayer::nextGeneration()
{
    const std::lock_guard<std::mutex> lock (auditionMutex);
    return ++requestGeneration;
}

int32_t AuditionPlayer::start (int32_t slot, ChunkStore* store, const std::vector<Chunk::Key>& keys)
{
    if (store == nullptr || keys.empty())
        return (int32_t) AuditionResult::nothingCached;

    // Held until the return, because the decoders in payloads carry state from chunk to chunk and
    // two renders would mix their streams.
    const std::lock_guard<std::mutex> renderLock (renderMutex);
    const auto generation = nextGeneration();

    // The two flags and the list narrow down the reason for a refusal. If the one key given finds
    // a silent chunk, found is true and withData stays false, so the answer is deleted; a chunk
    // with MIDI data sets both but leaves collected empty, which gives noAudio.
    bool found = false;
    bool withData = false;
    std::vector<Chunk> collected;

    for (const auto& key : keys)
    {
        Chunk chunk;
        if (! store->get (key, chunk))
            continue;

        found = true;
        if (chunk.silent || chunk.data.getSize() == 0)
            continue;

        withData = true;
        if (ChunkPayload::kindHasAudio (chunk.key.kind))
            collected.push_back (std::move (chunk));
    }

    if (! found)
        return (int32_t) AuditionResult::nothingCached;
    if (! withData)
        return (int32_t) AuditionResult::deleted;
    if (collected.empty())
        return (int32_t) AuditionResult::noAudio;

    // One lane plays in time order; the gaps between chunks are not kept.
    std::sort (collected.begin(), collected.end(), [] (const Chunk& a, const Chunk& b) { return a.key < b.key; });

    const bool ok = render (collected, generation, slot);
    if (! ok)
    {
        const std::lock_guard<std::mutex> lock (auditionMutex);
        // If a stop came in during the render, the lane is no longer this request's to clear.
        if (generation == requestGeneration)
        {
            auditionKeys.clear();
            auditionSlot = 0;
        }
    }
    return (int32_t) (ok ? AuditionResult::started : AuditionResult::failed);
}

bool AuditionPlayer::renderAudition (const std::vector<Chunk>& chunks)
{
    const std::lock_guard<std::mutex> renderLock (renderMutex);
    return render (chunks, nextGeneration(), std::nullopt);
}

bool AuditionPlayer::render (const std::vector<Chunk>& chunks, uint64_t generation, std::optional<int32_t> lane)
{
    if (payloads.get ((uint8_t) ChunkKind::audio) == nullptr)
        return false;

    auto clip = decodeClip (chunks);
    if (clip == nullptr)
    {
        // Nothing could be decoded, so the preview that was playing is silenced as well.
        clearPlayback();
        return false;
    }

    return publish (std::move (clip), generation, lane, chunks);
}

std::unique_ptr<AuditionClip> AuditionPlayer::decodeClip (const std::vector<Chunk>& chunks)
{
    const auto hostRate = rate.load();
    // The clip is allocated at its longest and cut down at the end: 2,880,000 samples per channel
    // at 48000 Hz, 2,646,000 at 44100 Hz.
    const auto maxSamples = (int) (hostRate * maxSeconds);
    // Decoded samples per host sample: 0.5 at 96000 Hz, about 1.088 at 44100 Hz.
    const auto ratio = decodeRate / hostRate;

    auto clip = std::make_unique<AuditionClip>();
    clip->samples.setSize (2, maxSamples);
    clip->samples.clear();
    int written = 0;

    StereoResampler resampler;
    resampler.prepare (2);
    resampler.reset();
    juce::AudioBuffer<float> input (2, 0);
    juce::AudioBuffer<float> output;
    // Input samples the resampler has not used yet; they go in front of the next block, also
    // across chunks, so that no samples are lost at the joins.
    int carried = 0;
    bool firstDecoded = true;

    for (const auto& chunk : chunks)
    {
        if (chunk.silent || chunk.data.getSize() < 2)
            continue;
        if (written >= maxSamples)
            break;

        auto* payload = payloads.get (chunk.key.kind);
        if (payload == nullptr || ! payload->hasCodec())
            continue;

        // Later chunks continue the decoder's state, so their joins play as recorded.
        if (firstDecoded)
            payload->resetDecoder();
        firstDecoded = false;

        payload->decodeEach (chunk, [&] (const juce::AudioBuffer<float>& block, int32_t samples) {
            const auto total = carried + samples;
            // Keeps the carried samples at the front while the buffer grows. With 3 carried and
            // 960 new, total is 963; if the resampler uses 958, 5 are carried on.
            input.setSize (2, total, true, false, true);
            for (int c = 0; c < 2; ++c)
                input.copyFrom (c, carried, block, std::min (c, block.getNumChannels() - 1), 0, samples);

            int used = 0;
            const auto produced = resampler.process (ratio, input, total, output, used);

            // Cuts the last block at the 60 s limit, so the copy stays inside the clip.
            const auto take = std::min (maxSamples - written, produced);
            for (int c = 0; c < 2; ++c)
                clip->samples.copyFrom (c, written, output, c, 0, take);
            written += take;

            carried = total - used;
            for (int c = 0; c < 2; ++c)
                input.copyFrom (c, 0, input, c, used, carried);

            // Tells decodeEach whether the clip still has room.
            return written < maxSamples;
        });
    }

    if (written == 0)
        return nullptr;

    clip->samples.setSize (2, written, true, false, false);
    clip->length = written;

    // 5 ms is 240 samples at 48000 Hz. Half the clip is the upper bound, so the two ramps never
    // overlap: a clip of 100 samples fades 50 in and 50 out.
    const auto fade = std::min ((int) std::lround (hostRate * edgeFadeSeconds), written / 2);
    if (fade > 0)
    {
        clip->samples.applyGainRamp (0, fade, 0.0f, 1.0f);
        clip->samples.applyGainRamp (written - fade, fade, 1.0f, 0.0f);
    }
    return clip;
}

bool AuditionPlayer::publish (std::unique_ptr<AuditionClip> clip, uint64_t generation, std::optional<int32_t> lane,
                              const std::vector<Chunk>& chunks)
{
    const std::lock_guard<std::mutex> lock (auditionMutex);

    // Stopped, or a newer request came in while this one rendered: this clip is not wanted.
    if (generation != requestGeneration)
        return false;

    // What is auditioned is known before it sounds: a press that sees it playing must find it
    // too, or the press meant to stop it would start it again.
    if (lane.has_value())
    {
        auditionKeys.clear();
        auditionSlot = *lane;
        for (const auto& chunk : chunks)
            auditionKeys.insert (chunk.key);
    }

    // Off during the swap, so a mixInto that begins meanwhile returns at once; it goes back on
    // after the position, fade and clip are set.
    auditioning = false;
    position = 0;
    fadeRemaining = -1;
    auto* previous = currentClip.exchange (clip.release());
    if (previous != nullptr)
        retired.push_back ({ std::unique_ptr<AuditionClip> (previous), mixCount.load() });
    auditioning = true;

    reclaimRetired();
    return true;
}

void AuditionPlayer::reclaimRetired()
{
    // A clip replaced while the audio thread was outside mixInto (an even count) cannot be in
    // its hands; one replaced during a mix is free once that mix has ended (the count moved on).
    const auto now = mixCount.load();
    // A clip retired at count 6 can go at once. One retired at count 7 stays while the count is 7
    // and goes at the first reclaim that reads 8 or more.
    retired.erase (std::remove_if (retired.begin(), retired.end(),
                                   [now] (const Retired& r) {
                                       return r.mixCountAtRetirement % 2 == 0 || r.mixCountAtRetirement != now;
                                   }),
                   retired.end());
}

void AuditionPlayer::clearPlayback()
{
    // The clip itself stays in currentClip until the next publish retires it or the destructor
    // deletes it.
    auditioning = false;
    fadeRemaining = -1;
}

//==============================================================================
void AuditionPlayer::stopAudition()
{
    clearPlayback();

    const std::lock_guard<std::mutex> lock (auditionMutex);
    // A render that took its number earlier now fails the comparison in publish.
    ++requestGeneration;
    auditionKeys.clear();
    auditionSlot = 0;
    reclaimRetired();
}

void AuditionPlayer::fadeOutAudition()
{
    if (! auditioning.load())
        return;

    int32_t idle = -1;
    // Sets the fade only while it is idle at -1, so a second call does not restart a running fade
    // at full level.
    fadeRemaining.compare_exchange_strong (idle, fadeOutSamples);
}

bool AuditionPlayer::isAuditioning (int32_t slot, const Chunk::Key& key) const
{
    return isAuditioningAny (slot, { key });
}

bool AuditionPlayer::isAuditioningAny (int32_t slot, const std::vector<Chunk::Key>& keys) const
{
    if (! auditioning.load())
        return false;

    // Keys and slot change together under this mutex. An empty key list gives false.
    const std::lock_guard<std::mutex> lock (auditionMutex);
    return slot == auditionSlot
        && std::any_of (keys.begin(), keys.end(), [this] (const Chunk::Key& k) { return auditionKeys.count (k) != 0; });
}

int32_t AuditionPlayer::clipLength() const noexcept
{
    const auto* clip = currentClip.load();
    return clip != nullptr ? clip->length : 0;
}

size_t AuditionPlayer::retiredClipCount() const
{
    const std::lock_guard<std::mutex> lock (auditionMutex);
    return retired.size();
}

//==============================================================================
void AuditionPlayer::mixInto (juce::AudioBuffer<float>& output) noexcept
{
    if (! auditioning.load())
        return;

    // Must come before the clip is loaded: in the other order, a publish in between could read an
    // even count and free the clip about to be mixed.
    mixCount.fetch_add (1); // inside: a clip replaced from now on waits for the matching exit

    const auto* clip = currentClip.load();
    const auto n = output.getNumSamples();

    // Every exit from here on must call this once; a missed call would flip the parity and make a
    // clip in use look free.
    const auto finish = [this] { mixCount.fetch_add (1); };

    if (clip == nullptr || clip->length <= 0)
    {
        auditioning = false;
        return finish();
    }

    const auto from = position.load();
    // With 1000 samples in the clip, position 896 and a block of 256, 104 are added and the rest
    // of the block is left as it is.
    const auto m = (int) std::min<int64_t> (clip->length - from, n);
    if (m <= 0)
    {
        auditioning = false;
        return finish();
    }

    const auto clipChannels = clip->samples.getNumChannels();
    const auto fade = fadeRemaining.load();

    if (fade < 0)
    {
        // A mono output gets the clip's first channel; outputs beyond the second repeat its last.
        for (int c = 0; c < output.getNumChannels(); ++c)
            output.addFrom (c, 0, clip->samples, std::min (c, clipChannels - 1), (int) from, m);
    }
    else
    {
        // The ramp spans blocks. With blocks of 100 the gain runs from 1 to 156/256, then to
        // 56/256, and the third block ends it after 56 samples.
        const auto k = std::min (fade, m);
        for (int c = 0; c < output.getNumChannels(); ++c)
            output.addFromWithRamp (c, 0, clip->samples.getReadPointer (std::min (c, clipChannels - 1), (int) from), k,
                                    (float) fade / (float) fadeOutSamples, (float) (fade - k) / (float) fadeOutSamples);

        fadeRemaining = fade - k;
        if (fade - k <= 0)
        {
            auditioning = false;
            return finish();
        }
    }

    position = from + m;
    if (from + m >= clip->length)
        auditioning = false;

    finish();
}
} // namespace gantrook::rewrite::engine
