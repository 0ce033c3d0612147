#pragma once

#include "ExportFile.h"
#include "ExportMix.h"
#include <base/LifetimeAnchor.h>
#include <engine/capture/TempoMap.h>
#include <engine/chunks/ChunkStore.h>
#include <engine/playback/PeerSlots.h>
#include <engine/playback/PlaybackMixer.h>
#include <engine/state/TransportSnapshot.h>

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace gantrook::rewrite
{
/** Renders the session to a file: the session mix (the own lane and every peer's main lane
    with their live gain, mute, solo, timeline offset and clip edits) or a guide click that
    follows the session's tempo map, as 16-bit stereo audio of at most one hour.

    One export runs at a time, on a thread of its own; progress and the outcome come back to
    the message thread by posting (on the calling thread when the process has no message
    loop). The file is streamed block by block into a temporary file that replaces the target
    only when complete, so memory stays at a few blocks plus the lanes' bakes whatever the
    length, and a failed or cancelled export leaves an existing target as it was.

    Starting runs on the message thread. The destructor stops a running export at its next
    block and waits for its thread; everything in Sources must outlive the service. */
class ExportService
{
public:
    struct ExportOutcome
    {
        bool ok = false;          // finished, or nothing to export
        bool empty = false;       // nothing to export (ok is set too); no file written
        bool cancelled = false;   // stopped early because the service went away
        juce::String message;     // why it failed; empty on success
        bool normalised = false;  // the mix was scaled down to a peak of -0.3 dBFS
        bool truncated = false;   // the output was cut at one hour
    };

    struct SourceSpan
    {
        double sumBeats = 0.0;
        double latestEndBeats = 0.0;
    };

    using Progress = std::function<void (double)>;
    using Completion = std::function<void (const ExportOutcome&)>;

    struct Sources
    {
        engine::ChunkStore& ownStore;
        const engine::TransportSnapshot& transport;
        engine::PlaybackMixer& ownMixer;
        engine::PeerSlots& peerSlots;
        std::function<double()> sampleRate;    // the host's current rate; not above 0: 48000
        std::function<float()> ownLaneGain;    // the own lane's effective gain; empty: 1
        engine::PlaybackMixer::CodecFactory makeCodec = &engine::ChunkPayload::create;
        ExportFileWriter::StreamFactory makeStream; // empty: the file itself
    };

    static constexpr double maxSeconds = 3600.0;
    static constexpr float normalisedPeak = 0.96605086f; // -0.3 dBFS
    static constexpr const char* alreadyRunning = "An export is already running";

    explicit ExportService (Sources sources);
    ~ExportService();

    ExportService (const ExportService&) = delete;
    ExportService& operator= (const ExportService&) = delete;

    void startMixExport (const juce::File& file, Progress onProgress, Completion onDone);
    void startGuideClickExport (const juce::File& file, std::vector<engine::TempoMap::Entry> tempo,
                                Progress onProgress, Completion onDone);

    /** Summed length and latest end, in beats, of every chunk but file parts in the own store
        and every occupied slot's store; silence markers count. */
    SourceSpan measureSources() const;

    /** Some store holds a chunk that is not a file part nor a silence marker, decodes to audio
        and spans more than nothing. Asked on every status tick of the editor: the stores are
        looked through again only once one of them has changed or another store took a slot. */
    bool hasExportableAudio() const;

    bool isBusy() const noexcept { return busy.load(); }

    /** The own lane (with the own lane's effective gain) and every occupied slot's main lane. */
    std::unique_ptr<engine::ExportMix> buildExportMixers (double sampleRate);

private:
    struct Job;

    /** The stores hasExportableAudio last looked through, as they were then, and its answer. */
    struct ExportableVerdict
    {
        uint64_t ownGeneration = 0;
        std::array<std::weak_ptr<engine::ChunkStore>, engine::PeerSlots::slotCount> peerStores;
        std::array<uint64_t, engine::PeerSlots::slotCount> peerGenerations {};
        bool exportable = false;
        bool known = false;
    };

    bool storesUnchangedSince (const ExportableVerdict& verdict,
                               const std::array<std::shared_ptr<engine::ChunkStore>, engine::PeerSlots::slotCount>& peerStores) const;

    bool claim (const juce::File& file, Completion& onDone);
    void launch (std::shared_ptr<Job> job);
    double currentSampleRate() const;

    Sources sources;
    std::atomic<bool> busy { false };
    const std::shared_ptr<LifetimeAnchor<ExportService>> anchor;

    mutable std::mutex verdictMutex;
    mutable ExportableVerdict lastVerdict;

    std::mutex jobMutex; // guards the two below
    std::thread jobThread;
    std::shared_ptr<Job> runningJob;
};
} // namespace gantrook::rewrite
