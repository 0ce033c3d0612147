#pragma once

#include <base/LifetimeAnchor.h>
#include <engine/cache/CacheLoader.h>
#include <engine/cache/ChunkDiskStore.h>
#include <engine/capture/CaptureRing.h>
#include <engine/capture/ChunkEncoder.h>
#include <engine/capture/SimPlayHead.h>
#include <engine/capture/SimTestTone.h>
#include <engine/chunks/ChunkStore.h>
#include <engine/connectivity/ChunkSender.h>
#include <engine/connectivity/LinkTransport.h>
#include <engine/connectivity/RtcLifecycle.h>
#include <engine/playback/PeerSlots.h>
#include <engine/playback/PlaybackMixer.h>
#include <engine/state/CaptureGate.h>
#include <engine/state/CloudSyncFlags.h>
#include <engine/state/SyncGate.h>
#include <engine/state/TransportSnapshot.h>
#include <engine/web/UpdateCheck.h>
#include <processor/ChatLog.h>
#include <processor/DeliverableVariant.h>
#include <processor/ProcessorSettings.h>
#include <processor/StorageUsage.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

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
    /** Milliseconds since 1970. */
    using WallClock = std::function<int64_t()>;

    static constexpr int offlineWaitLimitMs = 4000;
    static constexpr int simStatusIntervalMs = 1000;

    /** Declares the stereo "Input" and "Output" buses, builds the members and reads the user's
        settings; with a message loop in the process it then starts the instance (cache scan,
        live list, deferred log lines). Without one it stays inert: nothing starts.
        wallClock: empty for the system clock. */
    explicit PluginProcessor (DeliverableVariant variant = DeliverableVariant::audio, WallClock wallClock = {});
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

    /** The working copy of the settings: read when this instance was built, changed by the setters. */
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
    // The own lane: the dry signal's gain, mute and solo, and whether peers are mixed in.

    std::atomic<float> selfDryGain { 1.0f };
    std::atomic<bool> selfMute { false };
    std::atomic<bool> selfSolo { false };
    std::atomic<bool> peerMixLive { true };

    //==============================================================================
    // Settings operations, the editor's accessors, the chat log and the timers: ProcessorSettingsOps.cpp,
    // ProcessorAccessors.cpp and ProcessorTimers.cpp. Message thread unless said otherwise.

    // Each clamps, takes the value into the working copy and the engine, records it and saves at once.
    // Those marked "if changed" do nothing for the value already held.
    void setPeerMixLive (bool live);                   // if changed
    void setLanAutoConnectEnabled (bool enabled);      // if changed
    void setSilenceGateEnabled (bool enabled);         // if changed
    void setCrossfadeMs (float ms);                    // 0..20, every mixer
    /** The budget of the peer slots' stores, from a byte count (whole MiB, 50..2000 MiB). The own
        captures are never evicted to meet it. */
    void setCacheMaxMB (int64_t bytes);
    void setUploadThrottleKBps (int kbps);             // below 1: no limit
    void setCloudSyncEnabled (bool enabled);
    void setUiScale (double scale);                    // if changed
    void setUiWindowSize (int width, int height);      // if changed; ignored unless both are at least 1
    void setSelfColorIndex (int index);                // if changed; -1 automatic, else 0..11
    void setThemeId (int id);                          // if changed; 0..8
    void setRequireJoinApproval (bool required);       // if changed
    void setStreamerMode (bool on);                    // if changed
    void setReduceMotion (bool on);                    // if changed
    void setIpExposureDisclosed();
    bool ipExposureDisclosed() const;
    /** Trimmed; "Producer" when nothing is left. Not passed on to peers here. */
    void setDisplayName (const juce::String& name);
    /** Not a setting: the label travels with the host's project. */
    void setSessionLabel (const juce::String& label);
    StorageUsage storageUsage() const;

    // What the editor reads; any thread.
    bool canAdoptSavedRole() const noexcept;
    bool contributesOwnAudio() const noexcept;
    /** The peer's name; else "Peer <n>" while the slot's store holds a chunk; else empty. */
    juce::String peerSlotDisplayName (int slot) const;
    bool hasSessionContent() const;
    bool isPeerLaneSoloed (int laneIndex) const;
    bool isPeerLaneMuted (int laneIndex) const;
    /** 0.8 for a free slot or an index outside 0..4. */
    float peerLaneGain (int laneIndex) const;
    /** Own ranges the user deleted that can be brought back: silence markers holding an older take. */
    int restorableOwnRangeCount (uint16_t stream, uint8_t kind) const;
    /** The pinned keys of slot 1..5, or 0 for the own store; empty for a free slot. */
    void pinnedKeys (int slot, std::vector<engine::Chunk::Key>& out) const;
    bool restorePreviousTake (int slot, const engine::Chunk::Key& key);

    /** Appends a chat line; its sequence, or 0 for a Hub line already held. Any thread. */
    uint64_t appendChat (ChatRecord record);
    std::vector<ChatRecord> chatRecords() const;

    /** The live shared-file streams of the own store (index 0) and of slots 1..5, which the
        prune of orphaned file parts spares. Message thread. */
    using LiveFileStreams = std::array<std::set<uint16_t>, engine::PeerSlots::slotCount + 1>;
    void setLiveFileStreamsSource (std::function<LiveFileStreams()> source);

    /** One pass of the 30 s timer: prunes file parts no live transfer has referred to for 90 s
        (once the host state is restored or 90 s after construction), saves settings a busy
        file held back, and adopts what other instances saved. */
    void runOrphanPrunePass();
    bool isOrphanPruneTimerRunning() const;

    //==============================================================================
    // The update check: ProcessorUpdates.cpp. Message thread unless said otherwise.

    /** Fetches and verifies the update manifest on the web-job pool; not forced, at most once a
        week. Never downloads anything. */
    void startUpdateCheck (bool force);
    engine::UpdateCheckResult updateStatus() const; // any thread
    void setUpdateStatus (const engine::UpdateCheckResult& result);
    std::function<void (const engine::UpdateCheckResult&)> onUpdateStatusChanged;
    std::function<void (const juce::String&)> onUpdateAvailable;
    /** What web requests go through; empty for the default transport. */
    void setHttpTransport (engine::HttpTransport transport);
    /** The keys the manifest is verified with; the build's own unless set (tests set theirs). */
    void setUpdateKeyRing (std::vector<engine::SigningKey> ring);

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

    // The update check (ProcessorUpdates.cpp).
    class UpdateJob;
    void drainWebJobs();
    mutable std::mutex updateStatusMutex;
    engine::UpdateCheckResult currentUpdateStatus;   // under updateStatusMutex
    juce::String availableVersion;                   // under updateStatusMutex
    engine::HttpTransport httpTransport;             // message thread
    std::optional<std::vector<engine::SigningKey>> updateKeyRing; // message thread
    std::unique_ptr<juce::ThreadPool> webJobs;       // "Pool"; made on first use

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

    // Declared after everything a load touches, so that it is joined before those go.
    engine::CacheLoader cacheLoader;
    std::atomic<bool> cacheLoaderDone { false };

    // Settings operations, accessors, chat and timers.
    class OrphanPruneTimer;
    template <typename Value>
    bool takeSetting (Value ProcessorSettings::*field, Value value, bool onlyIfChanged);
    void startTimers();
    void pruneOrphanedFileParts (int64_t nowMs);
    const WallClock wallClock;
    const int64_t constructedAtMs;
    std::atomic<bool> hostStateRestored { false };
    std::function<LiveFileStreams()> liveFileStreamsSource;                                   // message thread
    std::map<uint16_t, int64_t> ownOrphansFirstSeen;                                          // message thread
    std::array<std::map<uint16_t, int64_t>, engine::PeerSlots::slotCount> slotOrphansFirstSeen; // message thread
    std::unique_ptr<juce::Timer> orphanPruneTimer; // an OrphanPruneTimer
    mutable std::mutex chatLogMutex;
    ChatLog chatLog;

    bool started = false;
    const std::shared_ptr<Anchor> anchor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginProcessor)
};
} // namespace gantrook::rewrite
