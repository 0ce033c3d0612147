/*
 * Turns a request to export into one background job and brings its outcome back to the caller. A
 * start call claims the busy flag, gathers what the job needs from the live session and launches a
 * thread that renders blocks into an ExportFileWriter. The job is shared between the service and
 * its thread, and it reaches the service through the lifetime anchor, which the destructor clears
 * before it waits. Apart from that, a cached verdict answers whether the stores hold anything to
 * export.
 */
#include "ExportService.h"
#include "GuideClick.h"

#include <base/DiagnosticsLog.h>
#include <base/MessageThreadPost.h>
#include <engine/chunks/ChunkPayload.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace gantrook::rewrite
{
namespace
{
    using Outcome = ExportService::ExportOutcome;

    constexpr double fallbackSampleRate = 48000.0;
    constexpr int blockSize = engine::ExportMix::blockSize;

    Outcome emptyOutcome()
    {
        Outcome outcome;
        outcome.ok = true;
        outcome.empty = true;
        return outcome;
    }

    Outcome cancelledOutcome()
    {
        Outcome outcome;
        outcome.cancelled = true;
        return outcome;
    }

    Outcome failure (const juce::String& message)
    {
        Outcome outcome;
        outcome.message = message;
        return outcome;
    }

    /** The outcome must reach its caller even when the service is gone, so it is posted
        without the service's anchor. */
    void postAlways (std::function<void()> work)
    {
        if (hasMessageLoop())
            juce::MessageManager::callAsync (std::move (work));
        else
            work();
    }
} // namespace

// One export with all it needs, filled in before its thread starts and then read there without a
// lock. The exception is mix, which another thread may reach through stop.
struct ExportService::Job
{
    enum class Kind
    {
        mix,
        guideClick
    };

    Kind kind = Kind::mix;
    AnchorHandle<ExportService> service;
    juce::File file;
    ExportFormat format = ExportFormat::unsupported;
    double sampleRate = fallbackSampleRate;
    double bpm = engine::defaultBpm;
    std::unique_ptr<engine::ExportMix> mix;
    double spanBeats = 0.0;
    std::vector<engine::TempoMap::Entry> tempo;
    ExportFileWriter::StreamFactory makeStream;
    std::shared_ptr<Progress> onProgress;
    std::shared_ptr<Completion> onDone;
    std::atomic<bool> stopRequested { false };
    std::mutex mixMutex; // held to release the mix, and by whoever stops its bakes

    // A job stopped before it began skips the rendering but still releases its mix and reports, so
    // the completion is called on this path too.
    void run()
    {
        const auto outcome = shouldStop() ? cancelledOutcome() : (kind == Kind::mix ? renderMix() : renderClick());
        releaseMix();
        report (outcome);
    }

    /** The bakes and the held slots go as soon as the file is done, not with the last holder of the job. */
    void releaseMix()
    {
        // Declared outside the lock's scope, so the mixers are destroyed after mixMutex is free
        // and stop need not wait for that.
        std::unique_ptr<engine::ExportMix> finished;
        {
            const std::lock_guard<std::mutex> lock (mixMutex);
            finished = std::move (mix);
        }
    }

    void stop()
    {
        // Set before the bakes are abandoned, so a render that comes back from a bake cut short
        // finds the flag at its next check. The lock keeps releaseMix from freeing the mix during
        // abandonBakes.
        stopRequested = true;
        const std::lock_guard<std::mutex> lock (mixMutex);
        if (mix != nullptr)
            mix->abandonBakes();
    }

    bool shouldStop() const { return stopRequested.load() || service->get() == nullptr; }

    void progress (double fraction) const
    {
        if (*onProgress == nullptr)
            return;

        postWhileAlive<ExportService> (service, [callback = onProgress, p = std::clamp (fraction, 0.0, 1.0)] {
            (*callback) (p);
        });
    }

    void report (const Outcome& outcome) const
    {
        // busy is cleared first because the completion may start another export, which claim would
        // otherwise refuse. The lambda holds nothing of the job but shared pointers and a copy of
        // the outcome, so it can run after the job is gone.
        postAlways ([anchor = service, done = onDone, outcome] {
            if (auto* owner = anchor->get())
                owner->busy = false;

            if (*done != nullptr)
                (*done) (outcome);
        });
    }

    juce::String writeFailure() const { return "Could not write the " + exportFormatName (format) + " file"; }

    /** Streams numSamples blocks from render into the file; the outcome of a write that failed
        or was cancelled, none when the file replaced the target. */
    template <typename Render>
    std::optional<Outcome> stream (int64_t numSamples, double progressFrom, Render&& render)
    {
        // Each early return below destroys the writer, whose destructor removes the temporary file
        // and leaves the target alone.
        ExportFileWriter writer (makeStream);
        if (! writer.open (file, format, sampleRate, 2))
            return failure (writeFailure());

        juce::AudioBuffer<float> block (2, blockSize);
        for (int64_t offset = 0; offset < numSamples; offset += blockSize)
        {
            if (shouldStop())
                return cancelledOutcome();

            const auto length = (int) std::min<int64_t> (numSamples - offset, blockSize);
            // Only the last block can be shorter: 10000 samples give lengths 4096, 4096 and 1808.
            // The buffer keeps its allocation when it shrinks, but its old contents are not
            // preserved, so render has to fill the whole block.
            block.setSize (2, length, false, false, true);
            render (block, offset, length);

            if (! writer.write (block, length))
                return failure (writeFailure());

            // Maps this pass to the range from progressFrom to 1: with 0.5 and 10000 samples, the
            // first block reports 0.5 + 0.5 * 4096 / 10000, about 0.705.
            progress (progressFrom + (1.0 - progressFrom) * (double) (offset + length) / (double) numSamples);
        }

        if (! writer.commit())
            return failure (writeFailure());

        return std::nullopt;
    }

    Outcome renderMix()
    {
        if (mix == nullptr || mix->isEmpty())
            return emptyOutcome();

        mix->bake (bpm);
        // A stopped bake gives up early and its buffers may be short or absent; checking here
        // keeps that from being taken for an empty session.
        if (shouldStop())
            return cancelledOutcome();

        const auto span = mix->span();
        if (span.total < 1)
            return emptyOutcome();

        // At 48000 Hz the cap is 172800000 samples, counted from the span's origin, so it is the
        // end of the mix that is cut.
        const auto cap = (int64_t) (sampleRate * maxSeconds);
        const auto n = std::min (cap, span.total);

        Outcome outcome;
        outcome.ok = true;
        outcome.truncated = n < span.total;

        // The first pass only measures the peak, so that the file can be written in one go
        // without holding the whole mix.
        float peak = 0.0f;
        juce::AudioBuffer<float> block (2, blockSize);
        for (int64_t offset = 0; offset < n; offset += blockSize)
        {
            if (shouldStop())
                return cancelledOutcome();

            const auto length = (int) std::min<int64_t> (n - offset, blockSize);
            block.setSize (2, length, false, false, true);
            mix->renderBlock (block, span.origin + offset);
            peak = std::max ({ peak, block.getMagnitude (0, 0, length), block.getMagnitude (1, 0, length) });
            progress (0.5 * (double) (offset + length) / (double) n);
        }

        // Only a peak above full scale is scaled, so quieter mixes keep their level: a peak of 2.0
        // gives a gain of about 0.483, a peak of 0.5 gives 1.
        const auto gain = peak > 1.0f ? normalisedPeak / peak : 1.0f;
        outcome.normalised = peak > 1.0f;

        // The second pass renders the same positions again and applies the gain found by the
        // first. It relies on both passes giving the same samples, so nothing may change a lane's
        // settings in between.
        if (auto failed = stream (n, 0.5, [&] (juce::AudioBuffer<float>& b, int64_t offset, int length) {
                mix->renderBlock (b, span.origin + offset);
                if (gain != 1.0f)
                    b.applyGain (0, length, gain);
            }))
            return *failed;

        if (outcome.truncated)
            logDiagnostic ("ExportService: mix TRUNCATED at the 1 h cap - wrote " + juce::String (n) + " of "
                           + juce::String (span.total) + " samples (check the peer timeline offsets)");
        return outcome;
    }

    Outcome renderClick()
    {
        // The plan settles length and truncation before the file is opened. There is no level pass
        // here, so the progress of the one pass starts at 0.
        const auto click = engine::GuideClick::plan (spanBeats, tempo, sampleRate);
        if (click.isEmpty())
            return emptyOutcome();

        Outcome outcome;
        outcome.ok = true;
        outcome.truncated = click.truncated;

        if (auto failed = stream (click.length, 0.0, [&] (juce::AudioBuffer<float>& b, int64_t offset, int length) {
                click.renderBlock (b, offset, length);
            }))
            return *failed;

        if (outcome.truncated)
            logDiagnostic ("ExportService: guide click TRUNCATED at the 1 h cap - wrote " + juce::String (click.length)
                           + " of a longer span");
        return outcome;
    }
};

//==============================================================================
ExportService::ExportService (Sources sourcesIn)
    : sources (std::move (sourcesIn)), anchor (std::make_shared<LifetimeAnchor<ExportService>> (*this))
{
}

ExportService::~ExportService()
{
    // Cleared first, so that shouldStop turns true for the job, progress posts come to nothing and
    // a report still to run leaves busy alone.
    anchor->clear();

    std::thread finishing;
    {
        const std::lock_guard<std::mutex> lock (jobMutex);
        if (runningJob != nullptr)
            runningJob->stop();
        finishing = std::move (jobThread);
    }

    if (finishing.joinable())
    {
        // Without a message loop the completion runs on the job's thread, and a thread cannot join
        // itself.
        if (finishing.get_id() == std::this_thread::get_id())
            finishing.detach(); // destroyed from its own completion: it touches nothing of ours any more
        else
            finishing.join();
    }
}

double ExportService::currentSampleRate() const
{
    const auto rate = sources.sampleRate ? sources.sampleRate() : 0.0;
    return std::isfinite (rate) && rate > 0.0 ? rate : fallbackSampleRate;
}

// On refusal the completion is called at once, before the start call returns; on success onDone is
// left untouched for the caller to move into the job. The busy flag claimed here stays set until
// the job's report runs.
bool ExportService::claim (const juce::File& file, Completion& onDone)
{
    const auto refuse = [&onDone] (const juce::String& message) {
        if (onDone)
            onDone (failure (message));
        return false;
    };

    if (exportFormatFor (file) == ExportFormat::unsupported)
        return refuse ((file.getFileExtension().isEmpty() ? juce::String ("Cannot export to a file without an extension")
                                                           : "Cannot export to \"" + file.getFileExtension() + "\" files")
                       + " - choose .wav, .flac or .aiff");

    bool expected = false;
    if (! busy.compare_exchange_strong (expected, true))
        return refuse (alreadyRunning);

    return true;
}

void ExportService::startMixExport (const juce::File& file, Progress onProgress, Completion onDone)
{
    if (! claim (file, onDone))
        return;

    auto job = std::make_shared<Job>();
    job->kind = Job::Kind::mix;
    job->sampleRate = currentSampleRate();
    job->bpm = engine::clampBpm (sources.transport.read().bpm);
    // Built on the calling thread, so the gains, flags and offsets are those of the moment the
    // export starts; the baking is left to the job's thread.
    job->mix = buildExportMixers (job->sampleRate);
    job->file = file;
    job->onProgress = std::make_shared<Progress> (std::move (onProgress));
    job->onDone = std::make_shared<Completion> (std::move (onDone));
    launch (std::move (job));
}

void ExportService::startGuideClickExport (const juce::File& file, std::vector<engine::TempoMap::Entry> tempo,
                                           Progress onProgress, Completion onDone)
{
    if (! claim (file, onDone))
        return;

    auto job = std::make_shared<Job>();
    job->kind = Job::Kind::guideClick;
    job->sampleRate = currentSampleRate();
    job->spanBeats = measureSources().latestEndBeats;
    job->tempo = std::move (tempo);
    job->file = file;
    job->onProgress = std::make_shared<Progress> (std::move (onProgress));
    job->onDone = std::make_shared<Completion> (std::move (onDone));
    launch (std::move (job));
}

void ExportService::launch (std::shared_ptr<Job> job)
{
    // These fields must be set before the thread starts below. The format is a supported one,
    // because claim has checked the same file.
    job->service = anchor;
    job->format = exportFormatFor (job->file);
    job->makeStream = sources.makeStream;

    std::thread previous;
    {
        const std::lock_guard<std::mutex> lock (jobMutex);
        // The old handle has to be moved out first: assigning to a std::thread that is still
        // joinable terminates the process.
        previous = std::move (jobThread);
        runningJob = job;
        jobThread = std::thread ([job] { job->run(); });
    }

    // The previous export has reported (busy was clear), so its thread is at its end.
    if (previous.joinable())
    {
        // A completion that runs on the previous job's thread can start this export; that thread
        // is then detached and left to finish.
        if (previous.get_id() == std::this_thread::get_id())
            previous.detach();
        else
            previous.join();
    }
}

//==============================================================================
std::unique_ptr<engine::ExportMix> ExportService::buildExportMixers (double sampleRate)
{
    auto mix = std::make_unique<engine::ExportMix>();

    if (auto* own = mix->addLane (sources.ownStore, 0, sources.ownMixer, sampleRate, sources.transport, sources.makeCodec))
    {
        // The effective gain stands in for the flags copied from the live mixer: mute and solo are
        // cleared, and a gain of 0, below 0 or NaN silences the lane through soloSilenced. A gain
        // of 1.5 is held at 1.
        const auto ownGain = sources.ownLaneGain ? sources.ownLaneGain() : 1.0f;
        own->gain = std::isfinite (ownGain) ? std::clamp (ownGain, 0.0f, 1.0f) : 0.0f;
        own->muted = false;
        own->soloed = false;
        own->soloSilenced = ! (ownGain > 0.0f);
    }

    for (int32_t n = 1; n <= engine::PeerSlots::slotCount; ++n)
    {
        auto slot = sources.peerSlots.get (n);
        if (slot == nullptr)
            continue;

        // addLane reads through the slot pointer, so it has to come before holdSlot, which takes
        // the pointer away.
        mix->addLane (slot->store, slot->slot, slot->mainMixer, sampleRate, sources.transport, sources.makeCodec);
        mix->holdSlot (std::move (slot));
    }

    return mix;
}

ExportService::SourceSpan ExportService::measureSources() const
{
    SourceSpan span;
    std::vector<engine::ChunkStore::KeyAndHash> keys;

    // Overlapping chunks each add to the sum, so it can exceed the latest end: 0 to 4 and 2 to 6
    // give 8 and 6. A reversed chunk adds 0, and the latest end starts from 0, so it is not
    // negative.
    const auto measure = [&] {
        for (const auto& [key, hash] : keys)
        {
            if (key.kind == (uint8_t) engine::ChunkKind::filePart)
                continue;

            const auto start = engine::tickToBeat (key.tickStart);
            const auto end = engine::tickToBeat (key.tickEnd);
            span.sumBeats += std::max (end - start, 0.0);
            span.latestEndBeats = std::max (span.latestEndBeats, end);
        }
    };

    sources.ownStore.listKeys (0, keys);
    measure();

    for (int32_t n = 1; n <= engine::PeerSlots::slotCount; ++n)
    {
        if (const auto store = sources.peerSlots.storeFor (n))
        {
            store->listKeys ((uint32_t) n, keys);
            measure();
        }
    }

    return span;
}

bool ExportService::storesUnchangedSince (const ExportableVerdict& verdict,
                                          const std::array<std::shared_ptr<engine::ChunkStore>, engine::PeerSlots::slotCount>& peerStores) const
{
    if (! verdict.known || verdict.ownGeneration != sources.ownStore.generation())
        return false;
    // Two empty slots count as the same store. A store that took another's place fails the owner
    // test even when its generation happens to match.
    for (size_t i = 0; i < peerStores.size(); ++i)
    {
        // The same store, compared by owner: a store freed since can never pass for a new one.
        const auto& seen = verdict.peerStores[i];
        const bool sameStore = ! seen.owner_before (peerStores[i]) && ! peerStores[i].owner_before (seen);
        if (! sameStore || (peerStores[i] != nullptr && verdict.peerGenerations[i] != peerStores[i]->generation()))
            return false;
    }
    return true;
}

bool ExportService::hasExportableAudio() const
{
    // Slot n sits at index n - 1. The shared pointers keep the peer stores alive through the
    // checks below, whatever happens to their slots.
    std::array<std::shared_ptr<engine::ChunkStore>, engine::PeerSlots::slotCount> peerStores;
    for (int32_t n = 1; n <= engine::PeerSlots::slotCount; ++n)
        peerStores[(size_t) n - 1] = sources.peerSlots.storeFor (n);

    const std::lock_guard lock (verdictMutex);
    if (storesUnchangedSince (lastVerdict, peerStores))
        return lastVerdict.exportable;

    // The generations are read before the stores are looked through: a change meanwhile makes
    // the next question look again.
    ExportableVerdict verdict;
    verdict.known = true;
    verdict.ownGeneration = sources.ownStore.generation();
    for (size_t i = 0; i < peerStores.size(); ++i)
    {
        // Kept as a weak pointer, so remembering a store does not keep it alive.
        verdict.peerStores[i] = peerStores[i];
        verdict.peerGenerations[i] = peerStores[i] != nullptr ? peerStores[i]->generation() : 0;
    }

    const auto audible = [] (const engine::Chunk::Key& key, uint64_t contentHash) {
        return key.kind != (uint8_t) engine::ChunkKind::filePart
            && contentHash != engine::ContentHash::silenceMarker
            && engine::ChunkPayload::kindHasAudio (key.kind)
            && engine::tickToBeat (key.tickStart) < engine::tickToBeat (key.tickEnd);
    };
    verdict.exportable = sources.ownStore.anySoundingTake (0, audible);
    // The first store with a sounding chunk settles the answer, and the remaining ones are not
    // looked through.
    for (int32_t n = 1; n <= engine::PeerSlots::slotCount && ! verdict.exportable; ++n)
        if (const auto& store = peerStores[(size_t) n - 1])
            verdict.exportable = store->anySoundingTake ((uint32_t) n, audible);

    lastVerdict = verdict;
    return verdict.exportable;
}
} // namespace gantrook::rewrite
