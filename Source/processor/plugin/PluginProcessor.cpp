/*
 * Ties the engine's parts to the host's plugin callbacks. The constructor wires the parts and
 * startUp makes the instance live; prepareToPlay and releaseResources start and stop the audio
 * workers, and teardownEngine stops everything in a fixed order. In processBlock, input is
 * cleaned, captured into captureRing for the encoder thread, and then mixed with or replaced by
 * what the mixers play. The audio thread shares its state with other threads mostly through
 * atomics, while names and settings are copied out under their mutexes.
 */
#include "PluginProcessor.h"

#include "ProcessorCloudSync.h"
#include "ProcessorConnectivity.h"
#include "ProcessorHubPort.h"

#include <base/CrashReporter.h>
#include <base/DeferredLogLines.h>
#include <base/DiagnosticsLog.h>
#include <base/MessageThreadPost.h>
#include <base/SettingsStore.h>
#include <base/WorkerStop.h>
#include <engine/capture/LevelMeter.h>
#include <engine/capture/SimTransport.h>
#include <engine/connectivity/ConnectivityService.h>
#include <engine/web/ServiceEndpoints.h>
#include <platform/Folders.h>
#include <platform/ModuleStatic.h>
#include <processor/ProcessorIdentity.h>
#include <processor/SessionNames.h>

#include <cmath>
#include <type_traits>

namespace gantrook::rewrite
{
namespace
{
constexpr int mixerStopTimeoutMs = engine::PlaybackMixer::stopTimeoutMs;
constexpr int encoderStopTimeoutMs = engine::ChunkEncoder::stopTimeoutMs;
constexpr float isolatedZeroThreshold = 1.0e-4f;

// The finite test comes first because a limit does not reliably catch NaN. -5 becomes 0 and a
// value above maxCrossfadeMs becomes that maximum, but infinity becomes 0, not the maximum.
float clampedCrossfade (float ms)
{
    return std::isfinite (ms) ? juce::jlimit (0.0f, engine::PlaybackMixer::maxCrossfadeMs, ms) : 0.0f;
}

/** Replaces NaN and infinite samples by 0 and returns how many there were. */
uint64_t replaceNonFiniteSamples (juce::AudioBuffer<float>& buffer) noexcept
{
    uint64_t replaced = 0;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            if (! std::isfinite (samples[i]))
            {
                samples[i] = 0.0f;
                ++replaced;
            }
        }
    }

    return replaced;
}
} // namespace

/** Writes the simulated transport's status line once a second, from what the audio thread
    published, so that the audio thread itself never logs. */
class PluginProcessor::SimStatusLine final : public juce::Timer
{
public:
    explicit SimStatusLine (PluginProcessor& owner) : processor (owner) { startTimer (simStatusIntervalMs); }
    // Stopped before the base class is destroyed, so no callback can arrive on a half-destroyed
    // object.
    ~SimStatusLine() override { stopTimer(); }

    void timerCallback() override
    {
        logDiagnostic ("SIM: processBlock playing=" + juce::String (processor.simPlaying.load() ? 1 : 0)
                       + " sending=1 captureAudio=" + juce::String (processor.simCapturedAudio.load() ? 1 : 0)
                       + " role=" + juce::String (processor.instanceRole.load())
                       + " inCh=" + juce::String (processor.simInputChannels.load()));
    }

private:
    // A plain reference, so the line must go before the processor does; the destructor resets it
    // near its start.
    PluginProcessor& processor;
};

//==============================================================================
PluginProcessor::PluginProcessor (DeliverableVariant deliverable, WallClock clock)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      variant (deliverable),
      simToneHz (engine::simTransportToneHz()),
      sendStreamType (deliverable == DeliverableVariant::midi ? streamType::midi : streamType::audio),
      wallClock (clock != nullptr ? std::move (clock) : [] { return juce::Time::currentTimeMillis(); }),
      constructedAtMs (wallClock()),
      anchor (std::make_shared<Anchor> (*this))
{
    chunkSender.setSendGate (syncGate);
    strokeIdCounter = (uint32_t) juce::Random().nextInt();
    wireSharedFiles();
    // The port is made first because the connectivity service takes a reference to it in the next
    // statement.
    connectivityPort = std::make_unique<ProcessorConnectivityPort> (*this);
    connectivity = std::make_unique<ConnectivityService> (
        *connectivityPort, [this] (int32_t role, engine::IceConfig config) { return makeLinkTransport (role, std::move (config)); },
        wallClock);

    {
        // The application settings are shared through SettingsStore, so they are read under its
        // mutex, in a scope that ends before the identity lock is taken.
        const std::lock_guard<std::recursive_mutex> lock (SettingsStore::mutex());
        settings = readProcessorSettings (appSettings());
        connectivity->setBrokerBase (brokerBaseUrl (appSettings()));
    }

    {
        const std::lock_guard<std::recursive_mutex> lock (identityMutex);
        // Needs the settings read just above. The cache id and session name set next are fresh
        // random values for this instance.
        displayName = resolveDisplayName (settings.displayNameSetting, platform::userName());
        projectCacheId = juce::Uuid().toDashedString();
        sessionId = makeRandomSessionName();
    }

    hubPort = std::make_unique<HubPort> (*this);
    cloudSync = makeCloudSync();
    openRecentSessions();

    ownStore.setByteBudget (settings.cacheBudgetBytes);
    selfMonitorMixer.setCrossfadeMs (clampedCrossfade (settings.crossfadeMs));
    encoder.setGateEnabled (settings.silenceGateEnabled);

    if (simToneHz > 0.0)
        setPlayHead (&simPlayHead);

    // Copied out of settings so that the audio thread can read the value in mixOwnLane without
    // taking settingsMutex.
    peerMixLive = settings.peerMixLive;
    crashConsent = settings.crashReportUploadConsent;
    CrashReporter::setUploadConsent (settings.crashReportUploadConsent);
    chunkSender.setUploadLimitKBps (settings.uploadThrottleKBps);
    registerPeakLanes();

    // Without a message loop the constructor leaves the instance wired but not started: no timers,
    // discovery or registry entry yet.
    if (hasMessageLoop())
        startUp();
}

void PluginProcessor::startUp()
{
    startStaleSweep();
    installCrashReporter();

    peerSlots.bindOwnSoloFlags (&anySolo, &selfSolo);
    peerSlots.refreshSolo();
    claimPrimaryPeerSlot();
    startLanDiscovery();

    scanCache();
    configureCloudSync();

    // The process-wide registry decides the role: an audio instance becomes the Hub when the
    // process has none; a MIDI build never does.
    joinSessionRegistry();
    // Follows the registry call, because the role this instance has is decided there.
    syncWithHub();

    addLiveInstance (this);

    if (simToneHz > 0.0)
        simStatusLine = std::make_unique<SimStatusLine> (*this);

    startTimers();
    peakCache.startWorker();
    startUpdateCheck (false);
    startUsageReporting();

    // Writes out log lines that were put aside earlier. takeAll hands them over, so the loop works
    // on its own list.
    for (const auto& line : deferredLogLines().takeAll())
        logDiagnostic (line);

    // Set last, once the steps above have run.
    started = true;
}

// Leaves the live list first, so code walking that list no longer meets an instance that is being
// taken apart. After that there are two ways out: during process shutdown nothing is joined and no
// settings are saved here, otherwise the engine is torn down and the settings are saved
// afterwards.
PluginProcessor::~PluginProcessor()
{
    removeLiveInstance (this);
    simStatusLine.reset();

    if (isProcessShuttingDown())
    {
        logDiagnostic ("PROC[" + logTag() + "] ~PluginProcessor during process shutdown -> skipping joins/unregister (threads already terminated; OS reclaims)");
        // A std::thread that is still joinable when destroyed ends the process through
        // std::terminate, so it is detached where it cannot be joined.
        if (cacheSweeper.joinable())
            cacheSweeper.detach();
        tornDown = true;
    }
    else
    {
        logDiagnostic ("PROC[" + logTag() + "] ~PluginProcessor ENTER");
        teardownEngine();
        saveSettingsNow();
        logDiagnostic ("PROC[" + logTag() + "] ~PluginProcessor EXIT");
    }

    // Done on both paths and last: the anchor is shared with posted work and can outlive the
    // processor, so it must not go on pointing here.
    anchor->clear();
}

//==============================================================================
const juce::String PluginProcessor::getName() const
{
    return productName (variant);
}

// Input and output must match and be mono or stereo: mono to mono passes, mono to stereo does not.
// The MIDI build may also run with its input disabled, while the audio build may not, since a
// disabled input never equals an accepted output.
bool PluginProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    const auto input = layouts.getMainInputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    if (variant == DeliverableVariant::midi && input.isDisabled())
        return true;

    return input == output;
}

juce::String PluginProcessor::logTag() const
{
    return formatLogTag (instanceRole.load(), this);
}

juce::String PluginProcessor::getDisplayName() const
{
    const std::lock_guard<std::recursive_mutex> lock (identityMutex);
    return displayName;
}

juce::String PluginProcessor::getSessionLabel() const
{
    const std::lock_guard<std::recursive_mutex> lock (identityMutex);
    return sessionLabel;
}

juce::String PluginProcessor::getProjectCacheId() const
{
    const std::lock_guard<std::recursive_mutex> lock (identityMutex);
    return projectCacheId;
}

// Returns a copy made under the lock. Take it once and use that copy where several values must
// belong together, as prepareToPlay does.
ProcessorSettings PluginProcessor::getSettings() const
{
    const std::lock_guard<std::mutex> lock (settingsMutex);
    return settings;
}

// The work is tied to the anchor, not to a bare this, because the processor may be gone by the
// time the message thread gets to it.
void PluginProcessor::postToMessageThread (std::function<void()> work) const
{
    postWhileAlive<PluginProcessor> (anchor, std::move (work));
}

// On the message thread the work has finished when this returns; from any other thread it is still
// to come. Callers must cope with both, including work that runs while they hold a lock.
void PluginProcessor::runOnMessageThread (std::function<void()> work)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        work();
    else
        postToMessageThread (std::move (work));
}

// Counts and logs a failure without stopping the caller, so one lane that cannot be prepared does
// not keep the others from being set up.
void PluginProcessor::reportLanePrepareFailure (bool ok, const juce::String& laneName)
{
    if (ok)
        return;

    transport.prepareFailures.fetch_add (1);
    logDiagnostic ("PROC[" + logTag() + "] prepare FAILED for " + laneName + " - that lane stays silent until the next prepare");
}

//==============================================================================
void PluginProcessor::openCaptureGate (const juce::String& reason)
{
    captureGate.open (reason);
}

void PluginProcessor::closeCaptureGate (const juce::String& reason)
{
    captureGate.close (reason);
}

// Acts on syncGate, the same gate that was handed to chunkSender at construction.
void PluginProcessor::setSyncPaused (bool paused)
{
    engine::setSyncPaused (syncGate, paused, cloudSyncFlags);
}

//==============================================================================
std::vector<std::shared_ptr<engine::PeerSlots::Slot>> PluginProcessor::occupiedSlots() const
{
    // Slot numbers run from 1 to slotCount inclusive, and empty ones are skipped. The shared
    // pointers keep each record, and the mixers it holds, alive while the caller works on it.
    std::vector<std::shared_ptr<engine::PeerSlots::Slot>> slots;

    for (int n = 1; n <= engine::PeerSlots::slotCount; ++n)
        if (auto slot = peerSlots.get (n))
            slots.push_back (std::move (slot));

    return slots;
}

// Called by prepareToPlay, releaseResources and teardownEngine before they change or detach what
// these threads use.
void PluginProcessor::stopPlaybackThreads()
{
    stopWorkerThread (receiveMixer, mixerStopTimeoutMs, "PlaybackMixer");
    stopWorkerThread (selfMonitorMixer, mixerStopTimeoutMs, "PlaybackMixer");
    stopWorkerThread (encoder, encoderStopTimeoutMs, "ChunkEncoder");
    // Runs on the calling thread once the worker has been told to stop, so samples still waiting
    // for the encoder are not lost with it.
    encoder.encodeWhatRemains();

    // The slot records are copied first, so no mixer is stopped while the table is locked.
    for (const auto& slot : occupiedSlots())
        for (const auto& mixer : peerSlots.mixersOf ((int32_t) slot->slot))
            stopWorkerThread (*mixer, mixerStopTimeoutMs, "PlaybackMixer");
}

void PluginProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    // A host may prepare an instance again after a teardown. The flag has to be cleared before
    // updateReceiveMixer below, which starts no thread while it is set.
    tornDown = false;
    connectivity->resumeAfterTeardown();
    // The ring, the lanes and the scratch buffer are set up anew below, so their worker threads
    // must be out of the way first.
    stopPlaybackThreads();

    const auto* inputBus = getBus (true, 0);
    const int inputChannels = inputBus != nullptr && inputBus->isEnabled() ? inputBus->getNumberOfChannels() : 0;
    // At least one channel is asked for even when the input bus is missing or disabled, as the
    // MIDI build allows.
    captureRing.prepare (juce::jmax (1, inputChannels), engine::CaptureRing::capacityForSampleRate (sampleRate));
    // An anchor pairs a position in the ring with a beat. Once the ring is prepared anew, old
    // positions no longer refer to the samples in it.
    transport.resetAnchor();

    const auto current = getSettings();
    ownStore.setByteBudget (current.cacheBudgetBytes);

    offlineRender = isNonRealtime();
    // Gives offline rendering another chance to wait for the encoder after an earlier wait ran out
    // in captureAudio.
    offlineNoWait = false;

    if (! encoder.prepare (sampleRate, chunkBeats.load(), offlineRender.load()))
        logDiagnostic ("PROC[" + logTag() + "] prepareToPlay: chunk encoder prepare FAILED - no chunks will be captured until its retry succeeds");

    // Started even after a failed prepare, since the encoder retries on its own.
    if (! encoder.isThreadRunning())
        encoder.startThread();

    // Kept stopped while the MIDI capture is reset and the mixers are prepared; startTrackLink
    // brings it back near the end.
    stopTrackLink();
    midiCapture.reset();

    reportLanePrepareFailure (selfMonitorMixer.setLane (sampleRate, 0, 0, 0), "self monitor mixer");
    if (! selfMonitorMixer.isThreadRunning())
        selfMonitorMixer.startThread();

    // Must be set before updateReceiveMixer, which takes a rate of 0 to mean that the instance is
    // not prepared.
    preparedSampleRate = sampleRate;
    takeEditor.audition().prepare (sampleRate);

    receiveMixer.setCrossfadeMs (clampedCrossfade (current.crossfadeMs));
    reportLanePrepareFailure (receiveMixer.setLane (sampleRate, 0, 0, 0), "receive mirror mixer");
    // At least two channels, even for a mono output.
    receiveScratch.setSize (juce::jmax (2, getTotalNumOutputChannels()), maximumBlockSize);
    updateReceiveMixer();

    attachDiskStores();
    preparePeerMixers (sampleRate);
    startTrackLink();
    startCloudSync();
}

// Brings the main mixer and the stream lanes of each occupied slot to the new rate. It relies on
// prepareToPlay having stopped their threads, and starts them again once their lanes are set.
void PluginProcessor::preparePeerMixers (double sampleRate)
{
    struct LaneMixer
    {
        uint16_t stream;
        uint8_t kind;
        engine::PlaybackMixer* mixer; // kept alive by the slot record held below
    };

    const auto crossfade = clampedCrossfade (getSettings().crossfadeMs);

    for (const auto& slot : occupiedSlots())
    {
        const auto number = juce::String (slot->slot);
        slot->mainMixer.setCrossfadeMs (crossfade);
        reportLanePrepareFailure (slot->mainMixer.setLane (sampleRate, slot->slot, 0, 0), "peer " + number + " mixer");
        if (! slot->mainMixer.isThreadRunning())
            slot->mainMixer.startThread();

        std::vector<LaneMixer> lanes;
        // Only the list of lanes is gathered inside the callback. Configuring mixers and starting
        // threads happens after it returns, so the store is not held up meanwhile.
        peerSlots.withStore ((int32_t) slot->slot, [&] (engine::ChunkStore&) {
            for (const auto& lane : slot->lanes)
                lanes.push_back ({ lane.stream, lane.kind, lane.mixer.get() });
        });

        for (const auto& lane : lanes)
        {
            lane.mixer->setCrossfadeMs (crossfade);
            reportLanePrepareFailure (lane.mixer->setLane (sampleRate, slot->slot, lane.stream, lane.kind),
                                      "peer " + number + " stream " + juce::String (lane.stream) + " mixer");
            if (! lane.mixer->isThreadRunning())
                lane.mixer->startThread();
        }

        // A slot that already holds material becomes audible again; an empty one keeps whatever
        // state it had.
        if (slot->store.chunkCount() > 0)
            slot->mainMixer.enabled = true;
    }
}

// Matches the receive mixer's thread to the current role. It stops the thread in every case and
// restarts it only for a Playback instance that is prepared and not torn down, so it can be called
// again at any time after a role change.
void PluginProcessor::updateReceiveMixer()
{
    stopWorkerThread (receiveMixer, mixerStopTimeoutMs, "PlaybackMixer");

    if (instanceRole.load() != role::playback)
    {
        receiveMixer.enabled = false;
        receiveIsMidi = false;
        return;
    }

    if (preparedSampleRate.load() > 0.0 && ! tornDown.load() && ! receiveMixer.isThreadRunning())
        receiveMixer.startThread();
}

void PluginProcessor::releaseResources()
{
    logDiagnostic ("PROC[" + logTag() + "] releaseAudioResources ENTER");
    joinCacheLoader();
    // Comes before the disk stores are detached, because stopping the encoder can still produce a
    // last chunk.
    stopPlaybackThreads();
    // The track link stays: the Hub and the other instances of the project go on meeting this
    // one while the host has released its audio.
    detachAndStopDiskStores();
    takeEditor.audition().stopAudition();
    logDiagnostic ("PROC[" + logTag() + "] releaseAudioResources EXIT");

    // Reset together, as in prepareToPlay: an anchor is meaningless without the ring positions it
    // refers to.
    captureRing.reset();
    transport.resetAnchor();
}

// Counts the offline renders that changed the own store. If a render starts at generation 7 and
// ends at 9 the counter goes up by one; if it ends at 7 it does not. exchange returns the previous
// mode, so repeating the same mode neither restarts nor ends a render.
void PluginProcessor::setNonRealtime (bool isNonRealtime) noexcept
{
    const bool wasOffline = offlineRender.exchange (isNonRealtime);
    juce::AudioProcessor::setNonRealtime (isNonRealtime);
    encoder.setOffline (isNonRealtime);

    if (isNonRealtime && ! wasOffline)
        offlineStartGeneration = ownStore.generation();

    if (! isNonRealtime && wasOffline && ownStore.generation() != offlineStartGeneration.load())
        offlineRendersThatChangedStore.fetch_add (1);
}

// Stops the workers in an order that lets each one deliver its last results to a receiver that
// still exists. It may be called more than once: the waits before the flag run each time, the rest
// once until prepareToPlay clears the flag.
void PluginProcessor::teardownEngine()
{
    if (isProcessShuttingDown())
    {
        logDiagnostic ("PROC[" + logTag() + "] teardownEngine during process shutdown -> skipped (OS reclaims)");
        tornDown = true;
        return;
    }

    logDiagnostic ("PROC[" + logTag() + "] teardownEngine ENTER");
    waitForDiskLoan();
    joinStaleSweep();
    joinCacheLoader();
    drainFileJobs();

    // Setting and testing the flag in one step lets only one caller go on. From here
    // updateReceiveMixer no longer starts its thread.
    if (tornDown.exchange (true))
    {
        logDiagnostic ("PROC[" + logTag() + "] teardownEngine: already torn down, no-op");
        return;
    }

    logDiagnostic ("PROC[" + logTag() + "] teardown: trackLink.stopThread begin");
    stopTrackLink();

    finishUsageReporting();
    drainWebJobs();

    logDiagnostic ("PROC[" + logTag() + "] teardown: receiveMixer.stop begin");
    stopWorkerThread (receiveMixer, mixerStopTimeoutMs, "PlaybackMixer");

    logDiagnostic ("PROC[" + logTag() + "] teardown: cloudSync.stop begin");
    stopCloudSync();

    // The encoder stops before the stores are detached, so a chunk it completes on its way out
    // still reaches the disk.
    logDiagnostic ("PROC[" + logTag() + "] teardown: mixers and encoder stop begin");
    stopPlaybackThreads();

    // Peers stop delivering before the disk stores go, so every chunk received is written out.
    logDiagnostic ("PROC[" + logTag() + "] teardown: connectivity.teardownEngine begin (transport/LAN drain)");
    connectivity->teardownEngine();

    // Waits while another instance is visiting this one through the registry.
    leaveSessionRegistry();

    logDiagnostic ("PROC[" + logTag() + "] teardown: workers stopped; detaching disk stores");
    detachAndStopDiskStores();

    logDiagnostic ("PROC[" + logTag() + "] teardownEngine EXIT");
}

//==============================================================================
void PluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Works in a fixed order: read the transport, clean the input, capture it, then mix and
    // render. Capture must come before mixing, or the peers' audio and rendered notes would be
    // recorded as this instance's own input.
    const juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();
    const double sampleRate = getSampleRate();
    const bool simulated = simToneHz > 0.0;

    if (simulated)
        simTestTone.render (buffer, numSamples, sampleRate, simToneHz);

    // Starts from the values the transport holds, so a tempo or position the host leaves out keeps
    // its last value. Playing is the exception: it is cleared and must be reported for each block.
    // blockPpq is kept apart and falls back to 0 instead.
    auto position = transport.read();
    position.playing = false;
    double blockPpq = 0.0;

    if (auto* head = simulated ? &simPlayHead : getPlayHead())
    {
        if (const auto info = head->getPosition())
        {
            position.playing = info->getIsPlaying();

            if (const auto bpm = info->getBpm())
            {
                position.bpm = *bpm;
                transport.tempoKnown = true;
            }

            if (const auto ppq = info->getPpqPosition())
            {
                position.ppq = *ppq;
                blockPpq = *ppq;
            }
        }
    }

    transport.publishTransport (position);

    // Counted after the read, so that a block's position is that of its first sample.
    if (simulated)
        simPlayHead.advance (numSamples, sampleRate);

    // Before capture and mixing, because one NaN would otherwise reach the ring and, through the
    // gain and the sums, the output.
    if (const auto replaced = replaceNonFiniteSamples (buffer); replaced > 0)
        transport.nonFiniteSamples.fetch_add (replaced);

    // Loaded once, so a role change from another thread takes effect between blocks and not
    // halfway through one.
    const int currentRole = instanceRole.load();
    // A Contribute instance needs sending enabled and a Hub its capture master switch; a Playback
    // instance captures nothing.
    const bool roleCaptures = (currentRole == role::contribute && sendContributeEnabled.load())
                           || (currentRole == role::hub && hubCaptureMaster.load());
    const bool midiStream = currentRole == role::contribute && sendStreamType.load() == streamType::midi;
    // In the audio build, a Hub captures both audio and MIDI, while a Contribute instance captures
    // one of them according to its stream type. The MIDI build captures MIDI only.
    const bool capturesAudio = variant == DeliverableVariant::audio && roleCaptures && ! midiStream;
    const bool capturesMidi = variant == DeliverableVariant::midi ? roleCaptures
                                                                  : roleCaptures && (currentRole == role::hub || midiStream);

    if (position.playing && capturesAudio && captureGate.isOpen())
        captureAudio (buffer, position.ppq);

    if (position.playing && capturesMidi && captureGate.isOpen())
        midiCapture.pushBlock (midi, { position.bpm, sampleRate, blockPpq, numSamples });

    transport.framesCaptured = (uint64_t) captureRing.getTotalWritten();
    transport.framesDropped = (uint64_t) captureRing.getOverrunSamples();

    if (currentRole == role::playback)
        renderReceived (buffer, blockPpq, position.playing);
    else
        mixOwnLane (buffer, blockPpq, position.playing);

    // A Playback instance on a MIDI stream replaces the host's notes with the stream's.
    const bool playsMidi = currentRole == role::playback && receiveIsMidi.load();
    // Happens after pushBlock above, so clearing or rendering notes does not touch what was
    // captured from the host.
    if (playsMidi)
        midi.clear();
    // Called for every block; where this instance does not play the stream, the playing flag is
    // passed as false.
    midiTimeline.render (midi, { position.bpm, sampleRate, blockPpq, numSamples }, playsMidi && position.playing);
    takeEditor.audition().mixInto (buffer);

    if (simulated)
    {
        simPlaying = position.playing;
        simCapturedAudio = capturesAudio;
        simInputChannels = buffer.getNumChannels();

        // A simulated run leaves its output silent. The test tone has already been captured and
        // measured by this point.
        if (! buffer.hasBeenCleared())
            buffer.clear();
    }
}

void PluginProcessor::captureAudio (const juce::AudioBuffer<float>& buffer, double ppq) noexcept
{
    const int numSamples = buffer.getNumSamples();

    transport.probedBlocks.fetch_add (1);
    if (const auto zeros = engine::countIsolatedZeroSamples (buffer, numSamples, isolatedZeroThreshold); zeros > 0)
        transport.captureIsolatedZeros.fetch_add (zeros);

    // The position of this block's first sample, noted before the push so that the anchor below
    // can refer to it.
    const auto before = captureRing.getTotalWritten();

    if (! offlineRender.load() || offlineNoWait.load())
    {
        // In real time the audio thread must not wait, so samples that do not fit are counted as
        // overrun.
        captureRing.push (buffer);
    }
    else
    {
        const auto wakeEncoder = [this] { encoder.notify(); };
        // An offline render can outrun the encoder, so the block waits for room and wakes the
        // encoder to make some, up to offlineWaitLimitMs.
        const bool fits = captureRing.waitForSpace (numSamples, offlineWaitLimitMs, wakeEncoder);
        captureRing.push (buffer);

        // After one wait that ran out, later blocks push without waiting, so a stuck encoder costs
        // the render a single delay and not one for each block. prepareToPlay clears this again.
        if (! fits)
            offlineNoWait = true;

        wakeEncoder();
    }

    // Published only if the ring took something. With before at 48000 and ppq at 4.0, the anchor
    // says that ring sample 48000 lies at beat 4.0.
    if (captureRing.getTotalWritten() > before)
        transport.publishAnchor ({ before, ppq });
}

void PluginProcessor::mixOwnLane (juce::AudioBuffer<float>& buffer, double blockPpq, bool playing) noexcept
{
    // Muted, or another lane is soloed and this one is not: the own signal goes to 0. The gain is
    // applied before the mixers add their audio, so it does not affect what they play.
    const float dryGain = selfMute.load() || (anySolo.load() && ! selfSolo.load()) ? 0.0f : selfDryGain.load();

    // Ramps from the last block's gain to avoid a click: going from 1 to 0 fades over one block,
    // and the next ramps from 0 to 0 and stays silent. The work is skipped only when both ends are
    // exactly 1.
    if (dryGain != 1.0f || lastDryGain != 1.0f)
        buffer.applyGainRamp (0, buffer.getNumSamples(), lastDryGain, dryGain);

    lastDryGain = dryGain;

    selfMonitorMixer.renderBlock (buffer, blockPpq, playing);

    // Acknowledged every block, mixed or not, so that retired snapshots can always be freed.
    const auto& peers = peerSlots.readForAudio();

    if (peerMixLive.load())
        for (int i = 0; i < peers.count; ++i)
            peers.mixers[(size_t) i]->renderBlock (buffer, blockPpq, playing);
}

//==============================================================================
std::mutex& PluginProcessor::liveInstancesMutex()
{
    // A processor may still leave the list while the process exits: the mutex is never destroyed.
    static_assert (std::is_trivially_destructible_v<std::mutex>);
    static std::mutex mutex;
    return mutex;
}

namespace
{
std::vector<PluginProcessor*>& liveList()
{
    // Lives in one place for the whole module, so every instance loaded from it sees the same
    // list.
    static platform::ModuleStatic<std::vector<PluginProcessor*>> list;
    return list.get();
}
} // namespace

// Takes no lock itself. Hold liveInstancesMutex while using the reference, because the add and
// remove calls change the list under that mutex.
const std::vector<PluginProcessor*>& PluginProcessor::liveInstances()
{
    return liveList();
}

void PluginProcessor::addLiveInstance (PluginProcessor* processor)
{
    const std::lock_guard<std::mutex> lock (liveInstancesMutex());
    liveList().push_back (processor);
}

void PluginProcessor::removeLiveInstance (PluginProcessor* processor)
{
    const std::lock_guard<std::mutex> lock (liveInstancesMutex());
    auto& list = liveList();
    // Removing a processor that was never added leaves the list as it is, so the destructor can
    // call this even if startUp did not run.
    list.erase (std::remove (list.begin(), list.end(), processor), list.end());
}
} // namespace gantrook::rewrite
