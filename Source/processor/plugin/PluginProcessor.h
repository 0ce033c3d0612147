#pragma once

#include "TrackLinkThread.h"

#include <base/LifetimeAnchor.h>
#include <engine/cache/CacheLoader.h>
#include <engine/cache/ChunkDiskStore.h>
#include <engine/capture/CaptureRing.h>
#include <engine/capture/ChunkEncoder.h>
#include <engine/capture/MidiCapture.h>
#include <engine/capture/SimPlayHead.h>
#include <engine/capture/SimTestTone.h>
#include <engine/chunks/ChunkStore.h>
#include <engine/connectivity/ChunkSender.h>
#include <engine/connectivity/LinkTransport.h>
#include <engine/connectivity/RtcLifecycle.h>
#include <engine/playback/MidiTimeline.h>
#include <engine/playback/PeerSlots.h>
#include <engine/playback/PlaybackMixer.h>
#include <engine/session/PeerSeenDigest.h>
#include <engine/session/SessionTempo.h>
#include <engine/session/StreamLabels.h>
#include <engine/state/CaptureGate.h>
#include <engine/state/CloudSyncFlags.h>
#include <engine/state/SyncGate.h>
#include <engine/state/TransportSnapshot.h>
#include <processor/DeliverableVariant.h>
#include <processor/ProcessorSettings.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace gantrook::rewrite
{
namespace engine
{
enum class PasteAnswerFailure : int32_t;
}

class ConnectivityService;
class ProcessorConnectivityPort;

/** The one object every deliverable creates: it owns, for its whole life, every engine object
    of its instance (capture ring, encoder, chunk stores and their disk stores, playback mixers,
    peer slots) and is where each host call enters the system's own logic.

    Threads: the host's audio thread runs only processBlock; prepare, release, the destructor
    and the cache operations run on the message thread; the host may save and restore state on
    any thread. Background work reports back only through postToMessageThread. */
class PluginProcessor : public juce::AudioProcessor
{
public:
    using Anchor = LifetimeAnchor<PluginProcessor>;

    static constexpr int offlineWaitLimitMs = 4000;
    static constexpr int simStatusIntervalMs = 1000;

    /** Declares the stereo "Input" and "Output" buses, builds the members and reads the user's
        settings; with a message loop in the process it then starts the instance (cache scan,
        live list, deferred log lines). Without one it stays inert: nothing starts. */
    explicit PluginProcessor (DeliverableVariant variant = DeliverableVariant::audio);
    ~PluginProcessor() override;

    //==============================================================================
    // The host's calls.

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    bool isMidiEffect() const override { return false; }
    void setNonRealtime (bool isNonRealtime) noexcept override;
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    // Identity, logging and the message thread.

    DeliverableVariant getVariant() const noexcept { return variant; }

    /** "HUB", "SND", "RCV" or "?", a colon and the last four hex digits of this object's address. */
    juce::String logTag() const;

    juce::String getDisplayName() const;
    juce::String getSessionLabel() const;
    juce::String getProjectCacheId() const;

    /** False for an instance built without a message loop, which never starts anything. */
    bool isStarted() const noexcept { return started; }

    /** Shared with every closure posted to the message thread; it stops pointing here when the
        destructor begins. */
    AnchorHandle<PluginProcessor> weakReference() const { return anchor; }

    /** Runs work on the message thread while this processor lives (at once, on the calling
        thread, when the process has no message loop). Any thread. */
    void postToMessageThread (std::function<void()> work) const;

    /** Counts a lane that could not be prepared and logs it; nothing when ok. */
    void reportLanePrepareFailure (bool ok, const juce::String& laneName);

    //==============================================================================
    // Sessions: the capture gate and the sync gate.

    void openCaptureGate (const juce::String& reason);
    void closeCaptureGate (const juce::String& reason);
    bool isCaptureGateOpen() const noexcept { return captureGate.isOpen(); }
    void setSyncPaused (bool paused);
    const engine::SyncGate& getSyncGate() const noexcept { return syncGate; }
    const engine::CloudSyncFlags& getCloudSyncFlags() const noexcept { return cloudSyncFlags; }

    //==============================================================================
    // The project's on-disk cache. Message thread.

    /** This project's folder below the cache root; none when no root is known. */
    juce::File projectCacheDir() const;

    /** Claims the slots whose folders hold takes and loads every folder on the loader thread. */
    void scanCache();
    /** Points the disk stores at the project's folders and restarts them without loading
        (except slots that have no disk store yet). */
    void attachDiskStores();
    /** Writes out and stops every disk store and detaches the stores from them. */
    void stopDiskStores();
    /** Loads the folder of slot 1..5 into its store on the calling thread. */
    void loadPeerSlotStore (int slot);
    void joinCacheLoader();
    /** True once the loader has loaded every folder of the last scan. */
    bool isCacheLoaded() const noexcept { return cacheLoaderDone.load(); }

    //==============================================================================
    // The engine, for the editor and for tests.

    engine::TransportSnapshot& getTransportSnapshot() noexcept { return transport; }
    engine::ChunkStore& getOwnStore() noexcept { return ownStore; }
    engine::ChunkEncoder& getEncoder() noexcept { return encoder; }
    engine::PlaybackMixer& getSelfMonitorMixer() noexcept { return selfMonitorMixer; }
    engine::PlaybackMixer& getReceiveMixer() noexcept { return receiveMixer; }
    engine::PeerSlots& getPeerSlots() noexcept { return peerSlots; }
    const engine::CaptureRing& getCaptureRing() const noexcept { return captureRing; }
    const engine::ChunkDiskStore& getOwnDiskStore() const noexcept { return ownDiskStore; }

    /** The settings as read when this instance was built. */
    ProcessorSettings getSettings() const;

    int getInstanceRole() const noexcept { return instanceRole.load(); }
    int getSendStreamType() const noexcept { return sendStreamType.load(); }
    double getChunkBeats() const noexcept { return chunkBeats.load(); }
    double getPreparedSampleRate() const noexcept { return preparedSampleRate.load(); }
    bool isTornDown() const noexcept { return tornDown.load(); }
    uint64_t offlineRendersThatChangedCaptures() const noexcept { return offlineRendersThatChangedStore.load(); }

    //==============================================================================
    // Peers: the connectivity service and the operations the editor reaches it by. Message thread.

    ConnectivityService& getConnectivity() noexcept { return *connectivity; }
    /** The peer slot claimed at start-up; 0 when none was free. */
    int getPrimaryPeerSlot() const noexcept { return primaryPeerSlot.load(); }
    /** How the service makes the link of a pairing attempt; none set: a WebRTC link. */
    void setLinkTransportFactory (engine::LinkTransportFactory factory);

    /** Below 1: no limit. Applies to the live sender; saving the setting is the caller's. */
    void setUploadThrottleKBps (int kbps);
    int getUploadThrottleKBps() const noexcept { return chunkSender.uploadLimitKBps(); }
    bool resyncPeer (int slot);
    bool removePeerLane (int slot);
    bool canAddPeer() const;
    void cancelPendingNegotiations();
    int laneStatus (int slot) const;
    int64_t peerLastSeenMs (int slot) const;
    bool hasRearmableLane() const;
    juce::String peerSlotName (int slot) const;

    // Set by the editor; called on the message thread while this processor lives.
    std::function<void()> onPeerConnected;
    std::function<void()> onSessionFull;
    std::function<void()> onNoFreeSlot;
    std::function<void (int)> onPairingAttemptFailed;
    std::function<void (int, const juce::String&, const juce::String&)> onLaneRenamed;
    std::function<void (engine::PasteAnswerFailure)> onPasteAnswerFailure;

    //==============================================================================
    // The session's shared records: captured MIDI, the received MIDI stream, the session tempo
    // and the stream labels. A track-link thread keeps them current while the host plays.

    static constexpr int trackLinkIntervalMs = 250;

    engine::MidiCapture& getMidiCapture() noexcept { return midiCapture; }
    engine::MidiTimeline& getMidiTimeline() noexcept { return midiTimeline; }
    engine::SessionTempo& getSessionTempo() noexcept { return sessionTempo; }
    engine::StreamLabels& getStreamLabels() noexcept { return streamLabels; }

    /** The peer stream a Playback instance plays: slot 1..5 (anything else: none), stream, type. */
    void selectReceivedStream (int slot, uint16_t stream, int type);
    bool isReceivingMidi() const noexcept { return receiveIsMidi.load(); }
    /** Names one of this instance's own streams for its peers (empty: the default name). */
    void nameOwnStream (uint16_t stream, uint8_t kind, const juce::String& name);
    /** The tempo-authority selector (Hub only): 0 host default, 1 this instance, 2 and above the
        peer listed at that position among the named peer slots. */
    bool chooseTempoAuthority (int choice);
    bool tempoAutoApply() const;

    /** One pass of what the track-link thread does: stores finished MIDI buckets (all of them
        once the host stopped), republishes the received MIDI stream when its store changed,
        follows the host's tempo and the covered ranges, names new streams, and sends changed
        tempo records to peers. Any thread but the audio thread; one pass at a time. */
    void syncSession();

    /** What the user has seen of each peer slot, for what peers captured meanwhile. */
    engine::PeerSeenDigest& getSeenDigests() noexcept { return seenDigests; }
    void markSlotSeen (int slot) { seenDigests.markSlotSeen (slot); }
    void markAllSeen() { seenDigests.markAllSeen(); }
    void markKeysSeen (int slot, std::vector<engine::Chunk::Key> keys) { seenDigests.markKeysSeen (slot, std::move (keys)); }
    std::vector<engine::PeerSeenDigest::DigestRange> whatsNewDigest() const { return seenDigests.whatsNew(); }

    /** The explicit names of the own streams; empty when there is none to send. */
    juce::MemoryBlock encodeStreamLabels() const;
    /** Empty unless this instance is the Hub. */
    juce::MemoryBlock encodeTempoAuthority() const;
    /** The chunk length and its revision; empty unless this instance is the Hub. */
    juce::MemoryBlock encodeSessionConfig() const;
    /** The Hub's chunk length, taken by an instance that is not the Hub unless an older
        revision than one already taken. Any thread. */
    void applyRemoteSessionConfig (double beats, uint32_t revision);

    //==============================================================================
    // The own lane: the dry signal's gain, mute and solo, and whether peers are mixed in.

    std::atomic<float> selfDryGain { 1.0f };
    std::atomic<bool> selfMute { false };
    std::atomic<bool> selfSolo { false };
    std::atomic<bool> peerMixLive { true };

    //==============================================================================
    // The process-wide list of live processors; callers lock liveInstancesMutex while they read it.

    static std::mutex& liveInstancesMutex();
    static const std::vector<PluginProcessor*>& liveInstances();
    static void addLiveInstance (PluginProcessor* processor);
    static void removeLiveInstance (PluginProcessor* processor);

private:
    class SimStatusLine;
    friend class ProcessorConnectivityPort;

    void startUp();
    void teardownEngine();
    void stopPlaybackThreads();
    std::vector<std::shared_ptr<engine::PeerSlots::Slot>> occupiedSlots() const;
    void preparePeerMixers (double sampleRate);
    void attachSlotLanes (int slot);
    void updateReceiveMixer();
    void detachAndStopDiskStores();
    void switchToProjectCache();
    engine::ChunkDiskStore& slotDiskStore (int slot);
    engine::ChunkDiskStore::StatusCounters diskCounters() noexcept;
    void runOnMessageThread (std::function<void()> work);
    std::unique_ptr<engine::LinkTransport> makeLinkTransport (int32_t role, engine::IceConfig config);
    void claimPrimaryPeerSlot();

    void captureAudio (const juce::AudioBuffer<float>& buffer, double ppq) noexcept;
    void mixOwnLane (juce::AudioBuffer<float>& buffer, double blockPpq, bool playing) noexcept;
    void startTrackLink();
    void stopTrackLink();
    void refreshReceiveTimeline();
    void followHostTempo();
    void refreshStreamRegistry();
    void sendSessionChanges();
    std::vector<engine::TempoAuthority::NamedPeer> namedPeers() const;

    const DeliverableVariant variant;

    mutable std::recursive_mutex identityMutex; // guards the three texts below
    juce::String displayName;
    juce::String sessionLabel;
    juce::String projectCacheId;

    mutable std::mutex settingsMutex;
    ProcessorSettings settings;

    engine::CaptureRing captureRing;
    engine::TransportSnapshot transport;
    engine::ChunkStore ownStore;
    engine::SyncGate syncGate;
    engine::ChunkEncoder encoder { captureRing, ownStore, transport };

    std::atomic<bool> offlineRender { false };
    std::atomic<bool> offlineNoWait { false };
    std::atomic<uint64_t> offlineStartGeneration { 0 };
    std::atomic<uint64_t> offlineRendersThatChangedStore { 0 };

    engine::ChunkDiskStore ownDiskStore;
    engine::PlaybackMixer selfMonitorMixer { ownStore, transport };
    engine::CloudSyncFlags cloudSyncFlags;
    engine::CaptureGate captureGate { cloudSyncFlags };

    const double simToneHz;
    engine::SimPlayHead simPlayHead;
    engine::SimTestTone simTestTone;

    engine::PeerSlots peerSlots { transport };
    std::array<std::unique_ptr<engine::ChunkDiskStore>, engine::PeerSlots::slotCount> slotDiskStores; // message thread

    std::atomic<int> instanceRole { role::hub };
    std::atomic<bool> hubCaptureMaster { true };
    std::atomic<double> chunkBeats { engine::ChunkEncoder::defaultChunkBeats };
    std::atomic<int> sendStreamType;
    std::atomic<bool> sendContributeEnabled { false };

    engine::ChunkStore receiveStore;
    engine::PlaybackMixer receiveMixer { receiveStore, transport };
    std::atomic<double> preparedSampleRate { 0.0 };
    std::atomic<bool> tornDown { false };

    std::atomic<bool> anySolo { false }; // written by the peer-slot table
    float lastDryGain = 1.0f;            // audio thread only

    // What the last simulated-transport block did, for the status line the message thread writes.
    std::atomic<bool> simPlaying { false };
    std::atomic<bool> simCapturedAudio { false };
    std::atomic<int> simInputChannels { 0 };
    std::unique_ptr<SimStatusLine> simStatusLine;

    // Destroyed before the stores, slots and snapshot its links work on.
    engine::ChunkSender chunkSender { ownStore, transport };
    std::atomic<int> primaryPeerSlot { 0 };
    engine::LinkTransportFactory linkTransportFactory; // message thread
    engine::RtcLifecycleReference rtcReference;         // outlives every link the service makes
    std::unique_ptr<ProcessorConnectivityPort> connectivityPort;
    std::unique_ptr<ConnectivityService> connectivity;

    // The session's shared records. The stream state is read by the track-link thread.
    engine::MidiCapture midiCapture;
    engine::MidiTimeline midiTimeline;
    std::atomic<bool> receiveIsMidi { false };
    engine::SessionTempo sessionTempo;
    engine::StreamLabels streamLabels;
    engine::PeerSeenDigest seenDigests { peerSlots };
    mutable std::mutex streamMutex;
    int receivedPeerSlot = -1; // under streamMutex, with the two below
    uint16_t receivedStreamId = 0;
    int receivedStreamType = streamType::audio;
    std::mutex syncMutex; // one session pass at a time; guards the remembered generations
    uint64_t receiveSourceGeneration = 0;
    int receiveSourceKey = -1;
    std::array<uint64_t, engine::PeerSlots::slotCount + 1> labelledGenerations {};
    std::atomic<uint32_t> configRevision { 0 };           // the Hub's
    std::atomic<int64_t> appliedConfigRevision { -1 };    // the last one taken from a Hub
    uint32_t sentConfigRevision = 0;                       // under syncMutex
    std::unique_ptr<TrackLinkThread> trackLink; // stopped before anything it reads goes

    // Declared after everything a load touches, so that it is joined before those go.
    engine::CacheLoader cacheLoader;
    std::atomic<bool> cacheLoaderDone { false };

    bool started = false;
    const std::shared_ptr<Anchor> anchor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginProcessor)
};
} // namespace gantrook::rewrite
