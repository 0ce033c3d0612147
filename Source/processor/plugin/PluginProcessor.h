#pragma once

#include "TrackLinkThread.h"

#include <base/LifetimeAnchor.h>
#include <base/SerialJobThread.h>
#include <engine/cache/CacheLoader.h>
#include <engine/cache/ChunkDiskStore.h>
#include <engine/capture/CaptureRing.h>
#include <engine/capture/ChunkEncoder.h>
#include <engine/capture/MidiCapture.h>
#include <engine/capture/SimPlayHead.h>
#include <engine/capture/SimTestTone.h>
#include <engine/chunks/ChunkStore.h>
#include <engine/chunks/WireProtocol.h>
#include <engine/cloud/CloudSyncWorker.h>
#include <engine/connectivity/ChunkSender.h>
#include <engine/connectivity/LinkTransport.h>
#include <engine/connectivity/RelayCredentials.h>
#include <engine/connectivity/PendingLanSession.h>
#include <engine/connectivity/RtcLifecycle.h>
#include <engine/hub/AttachmentHandover.h>
#include <engine/hub/FileParts.h>
#include <engine/hub/FileTransfers.h>
#include <engine/hub/HubMessageQueue.h>
#include <engine/hub/SendStreamReservations.h>
#include <engine/hub/SharedSessionRegistry.h>
#include <engine/lan/LanPeerTable.h>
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
#include <engine/takes/ExportService.h>
#include <engine/takes/TakeEditor.h>
#include <engine/takes/WaveformPeakCache.h>
#include <engine/chunks/CacheRoot.h>
#include <engine/web/UpdateCheck.h>
#include <processor/ChatLog.h>
#include <processor/CoalescedSave.h>
#include <processor/DeliverableVariant.h>
#include <processor/DiagnosticsCounters.h>
#include <processor/HostState.h>
#include <processor/RecentSessions.h>
#include <processor/HostStateLoader.h>
#include <processor/LaneTakes.h>
#include <processor/ProcessorSettings.h>
#include <processor/StorageUsage.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace gantrook::rewrite
{
namespace engine
{
enum class PasteAnswerFailure : int32_t;
enum class BrokerError;
class CloudChunkRouter;
} // namespace engine

class ConnectivityService;
class ProcessorConnectivityPort;

/** The one object every deliverable creates: it owns, for its whole life, every engine object
    of its instance (capture ring, encoder, chunk stores and their disk stores, playback mixers,
    peer slots) and is where each host call enters the system's own logic.

    Threads: the host's audio thread runs only processBlock; prepare, release, the destructor
    and the cache operations run on the message thread; the host may save and restore state on
    any thread. Background work reports back only through postToMessageThread. */
class PluginProcessor : public juce::AudioProcessor, public HostStateLoader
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
    /** The editor the installed factory makes; none without a factory. */
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destination) override;
    /** Loads through loadHostState; a refused state is logged, as the host cannot hear of it. */
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool loadHostState (const void* data, size_t size) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    // The editor seam (ProcessorEditorSeam.cpp). The processor never knows the editor's type:
    // the deliverables install a factory before they make the first processor. While an editor
    // the factory made is open, the waveform peaks are computed.

    using EditorFactory = std::function<juce::AudioProcessorEditor* (PluginProcessor&)>;
    /** For every processor of this module; empty removes it. */
    static void setEditorFactory (EditorFactory factory);
    /** How many editors of this processor are open. Message thread. */
    int openEditorCount() const noexcept { return openEditors.load(); }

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
    // The project's on-disk cache. Message thread. While a cache job holds this instance's
    // disk stores (see below), the calls that would start, load or stop them are put off until
    // the job has ended.

    /** This project's folder below the cache root; none when no root is known. */
    juce::File projectCacheDir() const;

    /** Claims the slots whose folders hold takes and loads every folder on the loader thread. */
    void scanCache();
    /** Points the disk stores at the project's folders and restarts them without loading
        (except slots that have no disk store yet). */
    void attachDiskStores();
    /** Loads the folder of slot 1..5 into its store on the calling thread. */
    void loadPeerSlotStore (int slot);
    /** Any thread. */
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
    /** The host's rate from the last prepare; 48000 before the first. */
    double getPreparedSampleRate() const noexcept;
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

    /** When the slot's current link came up (wall-clock ms); 0 while none has. */
    int64_t peerJoinedMs (int slot) const;
    /** The user opened the invite surface: relay credentials are fetched and a relay-first
        offer is gathered ahead, so that an invite publishes without waiting. */
    void notePairingIntent();
    /** Receiving from every peer on or off (the header's Receive chip); each slot's own
        switch still applies. */
    void setReceiveGate (bool open);
    bool isReceiveGateOpen() const;
    /** The pairing service's base address; empty when code pairing is not available. */
    juce::String pairingServiceBase() const;

    /** What the editor's build notice reads of one peer link of the instance that carries the
        session's network. */
    struct PeerLinkFacts
    {
        bool live = false;
        juce::String appVersion;
        bool recordUnderstood = false;
        uint64_t unreadableRecords = 0;
    };
    using PeerLinkFactsBySlot = std::array<PeerLinkFacts, engine::PeerSlots::slotCount>;
    /** Slots 1..5 (index slot - 1) of this instance when it is the Hub, else of its Hub,
        reached through the registry; all clear when no Hub can be reached. */
    PeerLinkFactsBySlot sessionOwnerPeerLinks();

    /** The counters the diagnostics drawer shows, copied from the engine's atomics. Any thread. */
    DiagnosticsCounters diagnosticsCounters() const;

    //==============================================================================
    // LAN pairing (ProcessorLanPairing.cpp). Message thread. Discovery runs while the setting
    // "lanAutoConnectEnabled" is on, unless VANTROPE_LAN_DISCOVERY=off keeps this process off
    // the network (the test runs set it).

    /** A peer found by discovery asks to pair: the user answers with the request id. */
    bool acceptLanInvite (uint64_t requestId, int laneHint);
    bool declineLanInvite (uint64_t requestId);
    /** Requests still waiting for an answer, oldest first. */
    std::vector<engine::LanPairRequest> openTransportPeers() const;
    std::vector<engine::DiscoveredPeer> discoveredLanPeers() const;
    void dialLanPeer (const engine::DiscoveredPeer& peer);
    void setLanDisplayName (const juce::String& name);
    /** Redials every kept lane last reached on the LAN; how many redials started. */
    int reconnectKeptLanes();

    // Set by the editor. A request carries the requester's claimed name and its address.
    std::function<void (uint64_t, const juce::String&, const juce::String&)> onLanPairRequest;
    std::function<void (uint64_t, const juce::String&)> onLanPairRequestClosed;
    // Each with the peer's name.
    std::function<void (const juce::String&)> onLanPeerUnreachable, onLanDialStopped, onLanConnectRefused, onLanPairDeclined,
        onLanPeerAlreadyConnected, onLanDialAlreadyRunning;

    //==============================================================================
    // The session registry, project identity, host state and recent sessions
    // (ProcessorRegistry.cpp, ProcessorState.cpp, ProcessorSessions.cpp).

    class HubPort;

    struct IdentityClaimSnapshot
    {
        bool pending = false;
        juce::String projectId;
        bool free = false;  // no other registered instance holds the project id
    };

    enum ReclaimOutcome
    {
        reclaimed = 0,
        noClaimPending = 1,
        projectIdStillHeld = 2,
        refusedWhilePeersLive = 3,
    };

    /** Restores from a saved-state blob on any thread; false, with the reason logged and nothing
        changed, when the blob is refused. Work on the stores and worker threads is posted to the
        message thread. */
    bool restoreHostState (const void* data, size_t size);

    /** Takes the project id for this instance in the registry; false when another instance holds it. */
    bool claimProjectId (const juce::String& projectId);
    void republishRegistration();
    bool anotherHubActive() const;
    juce::String hubProjectId() const;
    uint64_t registrationId() const;

    IdentityClaimSnapshot identityClaimSnapshot() const;
    void dismissIdentityClaim();
    void clearIdentityClaim();
    /** Message thread. */
    int reclaimIdentity();
    /** Message thread; the periodic attempt, logged when it takes the identity back. */
    void autoReclaimIdentity();
    /** Message thread: switches this instance to another project cache id and its cache. */
    void adoptProjectIdentity (const juce::String& projectId);
    bool isProjectIdentitySettled() const noexcept { return projectIdentitySettled.load(); }
    bool isHostStateRestored() const noexcept { return hostStateRestored.load(); }
    /** The host restored a project state and the project identity is settled. */
    bool isProjectStateSettled() const noexcept { return isHostStateRestored() && isProjectIdentitySettled(); }

    /** Applies what a restore held back while peers were live; true when nothing was pending or
        it was applied, false (keeping it) while a peer is live. Message thread. */
    bool applyPendingProjectState();
    /** Empty when nothing is held back; else the sentence that explains what and why. */
    juce::String describeHeldBackProjectState() const;
    /** Moves whenever what is held back may have changed. */
    int heldBackGeneration() const noexcept { return savedProjectStateGeneration.load(); }

    /** Message thread: Hub (0), Contribute (1) or Playback (2), clamped. False, changing nothing,
        when a Hub with live peers would leave its role or a MIDI build is asked to be the Hub. */
    bool setRole (int newRole);
    /** Message thread: gives up the shared identity (new project and session ids, empty stores,
        no peers) when another live Hub of the process holds this instance's project id; else
        nothing. Nothing on disk is deleted: the other Hub keeps the project folder. */
    void resetSessionState();
    /** Why the shared registry could not be joined, for the editor; empty when nothing to say. */
    static juce::String registryMismatchText();

    juce::String getSessionId() const;
    /** False, keeping the current id, for a text that is not a session id (lower-case words
        joined by single '-', at most 64 characters). */
    bool setSessionId (const juce::String& sessionId);
    /** Takes a remembered or pasted session's id when it is a valid one and not the current one. */
    bool adoptSessionId (const juce::String& sessionId);
    std::vector<engine::RecentSessionEntry> recentSessions() const { return recentSessionList.snapshot(); }
    engine::RecentSessions& getRecentSessionList() noexcept { return recentSessionList; }
    /** Records the current session in the recent-sessions list (any thread but the audio thread). */
    void rememberSession();

    //==============================================================================
    // Pairing by code through the pairing service (ProcessorPairing.cpp). Message thread.

    /** Publishes an invite; its code arrives through onInviteCode. */
    bool brokerHostPublish (int slotHint);
    /** Redeems a typed code; failures arrive through onPairingError, success as a connected peer. */
    void brokerJoinWithCode (juce::String code, int attempt);
    void abandonPairingAttempt();
    /** Applies the joiner's answer that waits for the user's approval. */
    void applyDeferredAnswer();
    bool hasDeferredAnswer() const;
    /** The user turned the waiting joiner away: only the held answer and that joiner's
        half-open slot go; the invite and anything else the attempt runs stay. */
    void dropDeferredAnswer();

    std::function<void (const juce::String&, int64_t)> onInviteCode;
    std::function<void (engine::BrokerError)> onPairingError;
    std::function<void()> onJoinApprovalRequested;
    /** Pairing attempts went on without a relay because the relay service refused them. */
    std::function<void (const engine::RelayBlock&)> onRelayBlocked;

    //==============================================================================
    // The session's shared records: captured MIDI, the received MIDI stream, the session tempo
    // and the stream labels. A track-link thread keeps them current while the host plays.

    static constexpr int trackLinkIntervalMs = 250;

    engine::MidiCapture& getMidiCapture() noexcept { return midiCapture; }
    engine::MidiTimeline& getMidiTimeline() noexcept { return midiTimeline; }
    engine::SessionTempo& getSessionTempo() noexcept { return sessionTempo; }
    engine::StreamLabels& getStreamLabels() noexcept { return streamLabels; }

    /** Whether the block callback plays the received MIDI timeline. */
    bool isReceivingMidi() const noexcept { return receiveIsMidi.load(); }
    /** Names one of this instance's own streams for its peers (empty: the default name). */
    void nameOwnStream (uint16_t stream, uint8_t kind, const juce::String& name);
    /** The tempo-authority selector (Hub only): 0 host default, 1 this instance, 2 and above the
        peer listed at that position among the named peer slots. */
    bool chooseTempoAuthority (int choice);
    bool tempoAutoApply() const;
    /** The peer slots that carry a name, for the tempo authority's choices. */
    std::vector<engine::TempoAuthority::NamedPeer> snapshotPeerSlots() const { return namedPeers(); }
    /** Every stream label entry, in label order. */
    std::vector<engine::StreamLabels::Entry> streamLabelEntries() const { return streamLabels.allLabels(); }
    /** The labelled streams but stream 0 and file streams: the extra lanes. */
    std::vector<engine::StreamLabels::Entry> namedExtraStreams() const;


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
    // Settings operations, the editor's accessors, the chat log and the timers: ProcessorSettingsOps.cpp,
    // ProcessorAccessors.cpp and ProcessorTimers.cpp. Message thread unless said otherwise.

    // Each clamps, takes the value into the working copy and the engine and records it; the file is
    // written once changes pause (settingsQuietMs), at the latest settingsLongestWaitMs after the
    // first unsaved change, and at teardown. Those marked "if changed" do nothing for the value
    // already held.
    static constexpr int settingsQuietMs = 300;
    static constexpr int settingsLongestWaitMs = 2000;
    /** Writes what the setters recorded now rather than after the pause. */
    void saveSettingsNow();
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

    // Peer lane operations (ProcessorLaneData.cpp). A lane index is slot - 1.
    /** The lane's timeline offset in beats; 0 for an index outside 0..4. */
    double peerOffset (int laneIndex) const;
    /** Every mixer of the lane takes it; saved with the project. Nothing outside 0..4. */
    void setPeerOffset (int laneIndex, double beats);
    /** Clears mute, solo and solo silencing of every mixer of slot 1..5, then solo over all lanes. */
    void clearSlotMuteSolo (int slot);
    /** Holds every peer lane's playback as it is while new audio caches behind it; lanes made later follow. */
    void setLanesFrozen (bool frozen);
    bool lanesFrozen() const;

    /** Appends a chat line; its sequence, or 0 for a Hub line already held. Any thread. */
    uint64_t appendChat (ChatRecord record);
    std::vector<ChatRecord> chatRecords() const;

    /** The live shared-file streams of the own store (index 0) and of slots 1..5, which the
        prune of orphaned file parts spares. Message thread. */
    using LiveFileStreams = std::array<std::set<uint16_t>, engine::PeerSlots::slotCount + 1>;
    void setLiveFileStreamsSource (std::function<LiveFileStreams()> source);

    /** One pass of the 30 s timer: prunes file parts no live transfer has referred to for 90 s
        (once the host state is restored or 90 s after construction), saves settings a busy
        file held back, adopts what other instances saved, follows a cache root moved meanwhile
        and checks the root's health. */
    void runOrphanPrunePass();
    bool isOrphanPruneTimerRunning() const;

    //==============================================================================
    // Takes: clip edits, inspection, audition, waveform peaks and export. Message thread.

    engine::TakeEditor& getTakeEditor() noexcept { return takeEditor; }
    engine::WaveformPeakCache& getPeakCache() noexcept { return peakCache; }
    ExportService& getExportService() noexcept { return exportService; }

    /** Hidden ranges recorded for the lane; file streams never count. */
    int hiddenRangeCount (int slot, uint16_t stream, uint8_t type) const;
    /** Own deleted ranges of the lane that still hold the take they replaced. */
    int restorableOwnRangeCount (uint16_t stream, uint8_t type) const;
    std::shared_ptr<const engine::ClipEdits> clipEditsSnapshot() const { return takeEditor.clipEditsSnapshot(); }
    /** The pinned keys of the slot's store (0 the own store); empty for a free slot. */
    void pinnedKeys (int slot, std::vector<engine::Chunk::Key>& out) const { takeEditor.listPinned (slot, out); }
    engine::ChunkDescription describeChunkAt (int slot, float beatA, float beatB) const;
    bool restorePreviousTake (int slot, const engine::Chunk::Key& key);
    /** How much of the session's span the stored chunks cover, 0..1. */
    double sessionCoverage() const;
    /** 0 nothing to export; 1 waveforms still being drawn; 2 audio that draws nothing; 3 drawn. */
    int exportReadiness() const;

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

    // Usage reports (ProcessorUsageReports.cpp): with consent, each five-minute window's traffic per
    // kind of path under a salted pseudonym of the session. Message thread.
    void armUsageReporting();
    /** Closes the window and, with everything needed present, queues its report; final once. */
    void reportUsageWindow (bool final);
    void setUsageMetricsConsent (bool on);
    bool usageMetricsConsent() const noexcept { return usageConsent.load(); }
    bool isUsageReportingArmed() const noexcept;
    /** The opaque account credential cloud requests carry; empty when the user has none. */
    void setAccountCredential (const juce::String& credential);
    /** What usage reports are posted through; empty for the default transport. */
    void setUsageTransport (engine::CloudJsonTransport transport);

    //==============================================================================
    // Cloud backup of the session (ProcessorCloudSync.cpp). Message thread unless said otherwise.

    /** Hands the cloud sync worker the cloud API base, the session id, the account credential
        and this instance's uploader id, installs its transports and callbacks, applies the
        backup switch and starts it. A new base or session id starts the worker afresh. */
    void configureCloudSync();
    /** Switches uploads on or off by the setting "cloudSyncEnabled". */
    void updateCloudSyncRunning();
    /** Asks for the session's backed-up chunks that this instance lacks. Any thread. */
    void requestCloudFetch();
    /** The user's "Try again": scans and retries at once. Any thread. */
    void retryCloudSync();
    engine::CloudSyncWorker::Status cloudSyncStatus() const; // any thread
    /** What this instance's uploads carry as "uploaderId": a digest of the project id, so it
        stays the same when the project is reopened and names nothing on this machine. */
    juce::String cloudUploaderId() const;
    /** What the cloud transports are built with; tests hand in their CA here, only in code. */
    void setCloudClientOptions (engine::HttpClientOptions options);

    //==============================================================================
    // Cache jobs (ProcessorCacheJobs.cpp): the long cache work, which waits for disk writers and
    // moves or copies folders, runs on a worker of its own, one job at a time, and reports through
    // onCacheJobFinished. Meanwhile the job holds the disk stores: captures and received chunks
    // stay in memory and are written once it has ended. Message thread.

    enum class CacheJob
    {
        moveRoot,       // applyCacheFolder
        importProject,  // importProjectCache
        adoptSession,   // adoptRecentSession
        resetToTrash,
        undoReset,
        stopDiskStores,
    };

    struct ResetOutcome
    {
        bool ok = false;
        int32_t movedTakes = 0;
        int64_t movedBytes = 0;
        juce::String trashFolder;
        juce::String message;
    };
    struct UndoResetOutcome
    {
        bool ok = false;
        int32_t restoredTakes = 0;
        int32_t keptNewerTakes = 0;
        juce::String message;
    };

    struct CacheJobOutcome
    {
        CacheJob job = CacheJob::stopDiskStores;
        bool ok = false;
        ResetOutcome reset;    // resetToTrash
        UndoResetOutcome undo; // undoReset
    };

    /** Set by the editor; called on the message thread once for every job started. */
    std::function<void (const CacheJobOutcome&)> onCacheJobFinished;
    /** True while a cache job holds this instance's disk stores: one of its own, or another
        instance's move of the cache root. */
    bool isCacheJobRunning() const;

    // Each starts its job and returns true, or returns false, starting nothing, while a cache
    // job holds the disk stores it needs.

    /** Makes the folder the cache root (empty: the default root) and moves every project there,
        with every instance of the process stopped from writing meanwhile. Ok only when the root
        is the requested one and every project arrived; a failed move changes nothing. */
    bool applyCacheFolder (const juce::File& folder);
    /** Waits for every disk writer to write out what it holds, then stops it; the stores keep
        working in memory until something attaches them again. */
    bool stopDiskStores();
    /** Follows a root that changed under this instance; true when it moved. */
    bool followCacheRoot();
    /** The cache ids of every live instance of this process, for the start-up sweep. Any thread. */
    static juce::StringArray liveProjectCacheIds();

    struct TrashState
    {
        bool hasUndo = false;
        int32_t takeCount = 0;
        int64_t bytes = 0;
        int64_t modifiedMs = 0;
    };
    /** Moves the project's takes into its trash folder; the outcome's reset says what moved. */
    bool resetToTrash();
    /** Puts the last reset's takes back; the outcome's undo says what came back. */
    bool undoReset();
    /** True when the trash is gone afterwards; false while a cache job holds the cache. */
    bool emptyTrash();
    void refreshTrashState();
    TrashState getTrashState() const { return trashState; }

    /** Brings another project's takes of this cache root into this project (own takes, shared
        files and each peer's main lane, never its trash; nothing here is overwritten) and
        reloads; ok when every copy succeeded. False, with nothing stopped, also for an id that
        is not another project's. */
    bool importProjectCache (const juce::String& otherId);
    /** Takes over a remembered session: its takes (imported), its id and its label; ok unless
        its takes could not all be brought in. */
    bool adoptRecentSession (const engine::RecentSessionEntry& entry);
    /** The own lane, then each occupied peer slot in slot order. */
    void forEachLaneTakes (const std::function<void (const shell::cachecopy::LaneTakes&)>& callback) const;
    std::vector<shell::cachecopy::LaneTakes> laneTakes() const;

    // The cache root's health (ProcessorCacheHealth.cpp): checked on the file-job thread, read
    // on the message thread.
    using CacheHealth = engine::CacheHealth;
    /** Queues a check and returns at once. Unless forced, nothing happens within 5 s of the last
        completed check or while one is queued. */
    void checkCacheRootHealth (bool force, bool probe);
    CacheHealth cacheHealth() const noexcept { return cacheHealthValue.load(); }
    /** True once after the health left ok; the editor shows its warning then. */
    bool takeCacheWentBadNotice() noexcept { return cacheWentBadNotice.exchange (false); }
    /** The root works again but is no longer the cache this computer marked. */
    bool isCacheLatchedButUsable() const noexcept { return cacheLatchedButUsable.load(); }
    int64_t lastCacheCheckMs() const noexcept { return cacheLastCheckMs.load(); }
    int64_t lastCacheProbeMs() const noexcept { return cacheLastProbeMs.load(); }
    /** Set by the editor; called on the message thread after the health changed. */
    std::function<void()> onCacheHealthChanged;

    /** The About tab's switch: crash reports carry the machine fingerprint only with it on. */
    void setCrashReportUploadConsent (bool on);
    bool crashReportUploadConsent() const noexcept { return crashConsent.load(); }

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
    engine::ChunkDiskStore& slotDiskStore (int slot);
    engine::ChunkDiskStore::StatusCounters diskCounters() noexcept;
    void runOnMessageThread (std::function<void()> work);
    std::unique_ptr<engine::LinkTransport> makeLinkTransport (int32_t role, engine::IceConfig config);
    void claimPrimaryPeerSlot();
    void startLanDiscovery();
    /** Starts or stops discovery as the user's LAN setting now says, once the instance runs. */
    void followLanDiscoverySetting (bool enabled);

    void captureAudio (const juce::AudioBuffer<float>& buffer, double ppq) noexcept;
    void mixOwnLane (juce::AudioBuffer<float>& buffer, double blockPpq, bool playing) noexcept;
    float ownLaneExportGain() const noexcept;
    void registerPeakLanes();
    void followHostTempo();
    void refreshStreamRegistry();
    std::vector<engine::TempoAuthority::NamedPeer> namedPeers() const;

    // The update check (ProcessorUpdates.cpp).
    class UpdateJob;
    void drainWebJobs();
    mutable std::mutex updateStatusMutex;
    engine::UpdateCheckResult currentUpdateStatus;   // under updateStatusMutex
    juce::String availableVersion;                   // under updateStatusMutex
    engine::HttpTransport httpTransport;             // message thread
    std::optional<std::vector<engine::SigningKey>> updateKeyRing; // message thread
    std::unique_ptr<juce::ThreadPool> webJobs;       // "Pool"; made on first use
    std::atomic<bool> webJobsStopping { false };     // cancels the web jobs' requests at teardown
    // Usage reports (ProcessorUsageReports.cpp); message thread unless atomic.
    class UsageReportTimer;
    class UsageReportJob;
    void startUsageReporting();
    void finishUsageReporting();
    std::atomic<bool> usageConsent { false };
    juce::String usageSalt;
    juce::String accountCredential;
    engine::CloudJsonTransport usageTransport;
    int64_t usageWindowStartMs = 0; // 0 while not armed
    int64_t usageLastReportMs = 0;
    bool finalUsageReportDone = false;
    std::unique_ptr<juce::Timer> usageReportTimer;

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
    // Message thread; a cache job holds copies of them while it stops their writers.
    std::array<std::shared_ptr<engine::ChunkDiskStore>, engine::PeerSlots::slotCount> slotDiskStores;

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
    std::mutex receiveTimelineMutex; // guards the two below and the rebuild
    bool receiveTimelineBuilt = false;
    uint64_t receiveTimelineGeneration = 0; // the receive store's generation the last timeline read
    std::atomic<uint64_t> receiveSwitchEpoch { 0 };       // moves with every new selection
    std::atomic<uint64_t> receiveSwitchPublication { 0 }; // the receive mixer's publications before the new lane
    std::atomic<uint64_t> receiveFadedEpoch { 0 };        // the switch the audio thread has faded out for
    std::atomic<uint64_t> receiveSettledEpoch { 0 };      // the switch whose store is filled
    juce::AudioBuffer<float> receiveScratch;              // sized by prepareToPlay; audio thread after
    uint64_t receiveSeenSwitchEpoch = 0;                  // audio thread only, with the two below
    bool receiveSwitching = false;
    float receiveFade = 0.0f;                             // rises over the crossfade when playing starts
    std::mutex syncMutex; // one pass at a time stores the captured MIDI
    // Store generations the stream registry last looked at (own store, then slots 1..5); exchanged
    // atomically, so two passes never take one change twice.
    std::array<std::atomic<uint64_t>, engine::PeerSlots::slotCount + 1> labelledGenerations {};
    std::atomic<uint32_t> configRevision { 0 };           // the Hub's
    std::atomic<int64_t> appliedConfigRevision { -1 };    // the last one taken from a Hub
    std::atomic<uint32_t> sentConfigRevision { 0 };
    std::unique_ptr<TrackLinkThread> trackLink; // stopped before anything it reads goes

    // Declared after everything a load touches, so that it is joined before those go.
    engine::CacheLoader cacheLoader;
    std::mutex cacheLoaderMutex; // a cache job joins the loader on its worker
    std::atomic<bool> cacheLoaderDone { false };

    // Settings operations, accessors, chat and timers.
    class OrphanPruneTimer;
    template <typename Value>
    bool takeSetting (Value ProcessorSettings::*field, Value value, bool onlyIfChanged);
    template <typename Setting, typename Value>
    void saveSetting (const Setting& setting, const Value& value);
    void saveSettingsSoon();
    std::unique_ptr<CoalescedSave> settingsSave; // message thread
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

    // Takes. Built after everything they read and gone before it; the export waits for its job.
    engine::TakeEditor takeEditor { ownStore, selfMonitorMixer, peerSlots, syncGate,
                                    [this] (const juce::MemoryBlock& record) { chunkSender.sendToActivePeers (record); } };
    ExportService exportService { { ownStore, transport, selfMonitorMixer, peerSlots,
                                    [this] { return preparedSampleRate.load(); },
                                    [this] { return ownLaneExportGain(); }, &engine::ChunkPayload::create, {} } };
    engine::WaveformPeakCache peakCache;

    // The editors the factory made; their deletion switches the peaks off once none is left.
    class EditorWatch;
    std::unique_ptr<juce::ComponentListener> editorWatch; // an EditorWatch; message thread
    std::atomic<int> openEditors { 0 };

    // The session registry and project identity. Lock order: registrationMutex, then the
    // registry's own; hubBindingMutex is never held while the registry's is taken.
    struct IdentityClaim
    {
        bool pending = false;
        juce::String projectId;
        std::vector<SavedPeer> peers;
        std::map<int, std::vector<uint8_t>> peerTempoMapRecords;
    };

    /** What a restore held back because it would change who this instance is while peers are live. */
    struct SavedProjectState
    {
        bool pending = false;
        std::optional<int> savedRole;
        std::vector<SavedPeer> lanes;
        std::map<int, std::vector<uint8_t>> peerTempoMapRecords;
        bool carriesTempo = false;
    };

    void joinSessionRegistry();
    void leaveSessionRegistry();
    juce::String takeProjectIdentity (const juce::String& projectId);
    void moveToProjectCache (const juce::String& previousProjectId);
    bool anotherHubHoldsProjectId();
    void releaseSharedSession();
    void keepUnwrittenTakes (std::vector<engine::Chunk> takes);
    void forgetSessionRecords();
    void clearPeerSlotEntries();
    void takeFreshIdentity();
    SavedInstanceState liveSavedState();
    void seatSavedPeers (const std::vector<SavedPeer>& peers);
    /** The maps of saved tempo records that decode to a map with points, by slot. */
    static std::map<int32_t, engine::TempoMap> peerTempoMapsOf (const std::map<int, std::vector<uint8_t>>& records);
    void openRecentSessions();

    std::unique_ptr<HubPort> hubPort;
    mutable std::mutex registrationMutex;
    engine::SharedSessionRegistry::Registration sessionRegistration;  // under registrationMutex
    uint64_t registeredGeneration = 0;                                // under registrationMutex
    mutable std::mutex hubBindingMutex;
    juce::String registeredName;      // under hubBindingMutex
    juce::String boundHubProjectId;   // under hubBindingMutex
    mutable std::mutex claimMutex;
    IdentityClaim identityClaim;      // under claimMutex
    mutable std::mutex savedProjectStateMutex;
    SavedProjectState savedProjectState;  // under savedProjectStateMutex
    std::atomic<int> savedProjectStateGeneration { 0 };
    std::atomic<bool> projectIdentitySettled { false };
    mutable std::mutex carriedStateMutex;
    SavedInstanceState carriedState;  // the saved values no part of this instance owns yet
    juce::String sessionId;           // under identityMutex
    engine::RecentSessions recentSessionList;

    //==============================================================================
    // Cache management.
    juce::File lastScannedRoot; // message thread
    TrashState trashState;      // message thread
    void startStaleSweep();
    void installCrashReporter();
    void joinStaleSweep();
    void clearCacheRootLatch();
    void settleCacheHealthCheck (CacheHealth found, bool probed, int generation, int64_t nowMs);
    void cacheRootHealed();
    void checkCacheRootOnTimer();
    std::thread cacheSweeper; // the start-up sweep; joined at teardown
    std::atomic<bool> crashConsent { false };
    std::atomic<CacheHealth> cacheHealthValue { CacheHealth::ok };
    std::atomic<int64_t> cacheLastCheckMs { 0 };
    std::atomic<int64_t> cacheLastProbeMs { 0 };
    std::atomic<bool> cacheCheckInFlight { false };
    std::atomic<int> cacheCheckGeneration { 0 };
    std::atomic<bool> cacheMarkerLost { false };
    std::atomic<bool> cacheLatchedButUsable { false };
    std::atomic<bool> cacheWentBadNotice { false };

    // Cache jobs (ProcessorCacheJobs.cpp). A job lends itself the disk stores of this instance,
    // and for a root move those of every other instance: until it gives them back, nothing
    // else starts, loads or stops them.
    struct DiskLoan
    {
        PluginProcessor* owner = nullptr;
        std::vector<std::shared_ptr<engine::PeerSlots::Slot>> slots;
        std::array<std::shared_ptr<engine::ChunkDiskStore>, engine::PeerSlots::slotCount> slotDisks;
    };
    struct CacheJobStage
    {
        std::function<void()> work;                              // on the cache worker
        std::function<std::shared_ptr<CacheJobStage>()> finish;  // then on the message thread; the next stage, if any
    };
    struct CacheJobRun;

    /** False when the disk stores are already on loan. Message thread. */
    std::optional<DiskLoan> lendDiskStores (PluginProcessor& holder);
    /** Any thread; the work put off meanwhile runs next on the message thread. */
    void endDiskLoan();
    /** Queues the work for when the loan has ended and returns true; false (nothing queued) when
        the disk stores are free. Message thread. */
    bool putOffWhileOnLoan (std::function<void()> work);
    void runWorkPutOff();
    /** Waits for a loan held by another instance's job; ends one held by this instance's own. */
    void waitForDiskLoan();
    bool startCacheJob (CacheJob job, const std::vector<PluginProcessor*>& borrowed, CacheJobStage first,
                        std::shared_ptr<CacheJobOutcome> outcome = {});
    void runCacheJobStage (std::shared_ptr<CacheJobRun> run, CacheJobStage stage);
    /** The outcome of a job that needed no worker, told as a finished job is. */
    void reportCacheJob (CacheJobOutcome outcome);
    /** Joins the loader, lets every writer finish (each for a bounded time), detaches the stores
        and stops the writers. Any thread that holds the loan. */
    void stopDiskWriters (const DiskLoan& loan);
    void stopOwnDiskWriters();
    /** Copies another project's takes in on the cache worker, then scans and runs afterImport. */
    bool startImport (const juce::String& otherId, CacheJob job, std::shared_ptr<CacheJobOutcome> outcome,
                      std::function<void()> afterImport);

    mutable std::mutex diskLoanMutex;
    std::condition_variable diskLoanEnded;
    const PluginProcessor* diskLoanHolder = nullptr;     // under diskLoanMutex
    std::vector<std::function<void()>> workPutOff;       // message thread
    bool finishingCacheJob = false;                      // message thread: a stage's finish runs

    // The Hub of the process and the passes that keep an instance in step with it (ProcessorHub.cpp).
public:
    enum HubLinkStatus
    {
        hubLinkIsHub = 0,
        hubLinkNoHub = 1,
        hubLinkNothingSelected = 2,
        hubLinkSelectionEmpty = 3,
        hubLinkActive = 5,
        hubLinkStreamNotTaken = 6,
        hubLinkWaitingForStreamId = 7,
        hubLinkContributeOff = 8,
    };

    static constexpr int64_t streamIdWaitMs = 8000;

    using HubVisitor = std::function<void (engine::SharedSessionRegistry::HubEndpoint&, uint64_t)>;

    /** One pass; any thread, passes may overlap. */
    void syncWithHub();
    /** Starts or wakes the track-link thread (the Hub sync pass); stops it. */
    void startTrackLink();
    void stopTrackLink();
    bool isTrackLinkRunning() const noexcept { return trackLink != nullptr && trackLink->isThreadRunning(); }
    /** Runs the visitor on this instance's Hub; false when none could be visited. */
    bool visitHub (const HubVisitor& visitor);
    /** The user's "Retry Hub search": true when another registry was adopted. */
    bool retryRegistryJoin();
    void setPreferredHub (const juce::String& projectId);
    juce::String sendStreamName() const;
    void setSendStreamName (const juce::String& name);
    int hubLinkStatus() const noexcept { return hubLinkStatusValue.load(); }
    int sendStreamId() const noexcept { return sendStreamIdValue.load(); }
    void setSendStreamId (int id) { sendStreamIdValue = juce::jlimit (0, 65535, id); }
    bool isContributeEnabled() const noexcept { return sendContributeEnabled.load(); }
    /** Both return the previous value. */
    bool setContributeEnabled (bool enabled) { return sendContributeEnabled.exchange (enabled); }
    bool setAcceptSpokeCaptures (bool accept) { return acceptSpokeCaptures.exchange (accept); }
    bool acceptsSpokeCaptures() const noexcept { return acceptSpokeCaptures.load(); }
    /** Whether a Hub captures its own input; saved with the project. Returns the previous value. */
    bool setHubCaptureMaster (bool captures) { return hubCaptureMaster.exchange (captures); }
    bool isHubCaptureMaster() const noexcept { return hubCaptureMaster.load(); }
    /** Stream 0, the Hub's own, is never paused. */
    void setSpokeStreamPaused (uint16_t streamId, bool paused);
    void clearPausedSpokeStreams();
    int pausedSpokeStreamCount() const;
    bool isSpokeStreamCaptureEnabled (uint16_t streamId) const;

    //==============================================================================
    // Session control records between the Hub and its peers, and peer streams made audible
    // (ProcessorHubRecords.cpp).

    /** The session's chunk length (made finite, 0.25..8); a change is sent to every peer at
        once when this instance is the Hub. Message thread. */
    void setChunkBeats (double beats);
    void sendSessionConfig();
    void sendStreamLabels();
    /** Sends the tempo map and the tempo authority when they changed since they were last sent. */
    void sendTempoUpdates();
    /** The editor's reset: every peer receives an empty tempo map with the next pass. */
    void resetTempoMap();
    /** A peer named one of its streams; an extra audio stream becomes audible. */
    void onPeerStreamAnnounced (int slot, uint16_t streamId, uint8_t streamType);
    /** Makes the peer's stream audible or silent, giving an extra audio stream a lane of its own
        first; false when refused (a MIDI stream made audible, a free slot, a slot with 8 lanes). */
    bool surfacePeerStream (int slot, uint32_t streamId, uint8_t streamType, bool audible);

    //==============================================================================
    // Chat through the Hub (ProcessorChat.cpp).

    static constexpr int64_t chatRateWindowMs = 2000;
    static constexpr int32_t chatLinesPerWindow = 10;

    /** Posts the line to the Hub, which passes it on to every instance and peer, and logs it
        with how it went: delivered, no Hub reachable, or refused by the rate limit. Message thread. */
    void sendChatMessage (const juce::String& text, int bar);
    uint64_t latestChatSequence() const;
    /** Never moves back. */
    void markChatRead (uint64_t sequence);
    int unreadChatCount() const;
    std::vector<ChatRecord> chatRecordsAfter (uint64_t sequence) const;
    bool chatReachesHub() const noexcept { return chatHubReached.load(); }
    bool isChatHubStateKnown() const noexcept { return chatHubKnown.load(); }

    /** Set by the editor; called on the message thread while this processor lives. */
    /** peer: 1..5 a network peer relayed by the Hub, 6 an instance of this process, 0 typed here. */
    std::function<void (int peer, const juce::String& author, const juce::String& text, int bar)> onChatMessage;
    std::function<void()> onHubChanged;

    //==============================================================================
    // Annotations drawn on the playlist (ProcessorAnnotations.cpp). Message thread.

    /** A stroke id no earlier stroke of this instance used, whichever editor draws it: the ids
        start at a random point per processor and count on, so that a peer never confuses a new
        stroke with an old one of the same sender. Never 0. */
    uint32_t nextAnnotationStrokeId();
    /** Sends the stroke, or its removal, to every peer; added strokes are limited to four a
        second. False when it was dropped (no points, over the limit, the engine torn down). */
    bool broadcastAnnotation (const engine::WireProtocol::AnnotationMsg& message);
    /** "Clear": peers drop every stroke this instance drew, and only those; the editor removes
        the same strokes, and no peer's, from its own overlay. */
    bool clearOwnAnnotations();
    /** A peer's stroke or removal: its slot and the record as decoded (points on that peer's
        lane carry its slot, points on this instance's own lane 0). Set by the editor. */
    std::function<void (int slot, const engine::WireProtocol::AnnotationMsg&)> onAnnotation;

    //==============================================================================
    // Hub and lane data for the editor (ProcessorLaneData.cpp). Message thread.

    struct HubStreamRow
    {
        int slot = 0;  // 0 the Hub's own store, 1..5 one of its peer slots
        uint16_t streamId = 0;
        uint8_t streamType = 0;
        int chunks = 0;
        int64_t coveredTicks = 0;
        bool hasCoverage = false;
        juce::String label;
        juce::String slotName;

        bool operator== (const HubStreamRow& other) const noexcept
        {
            return slot == other.slot && streamId == other.streamId && streamType == other.streamType && chunks == other.chunks
                && coveredTicks == other.coveredTicks && hasCoverage == other.hasCoverage && label == other.label
                && slotName == other.slotName;
        }
    };

    /** What the first occupied peer slot's link has received, laid out as the editor reads it. */
    struct PeerLinkSummary
    {
        uint64_t chunksReceived = 0;
        uint64_t reserved0 = 0;
        uint64_t bytesReceived = 0;
        uint64_t reserved1 = 0;
        uint64_t reserved2 = 0;
        uint64_t reserved3 = 0;
        int64_t lastChunkMs = 0;
        double jitterMs = 0.0;
        double roundTripMs = 0.0;
    };

    /** The audio and MIDI streams of the Hub's stores with how much of each is recorded; empty
        when no Hub can be visited. Counted again only when the Hub's stores or labels changed. */
    std::vector<HubStreamRow> hubStreamsWithCoverage();
    /** Moves whenever the listing may have changed (names of peers aside); 0 when no Hub can be
        visited. The editor's timer reads the listing again only when it moved. */
    uint64_t hubStreamsGeneration();
    /** How the Hub names itself; empty when no Hub can be visited. */
    juce::String hubInstanceLabel();
    /** 1 when peer slot 1..5 holds a chunk of that lane that is not silent, else 0. */
    int peerStreamState (int slot, uint16_t streamId, uint8_t streamType) const;
    /** One (start, end) pair in beats per chunk of the slot that is not a file part, in key order,
        shifted by the lane's timeline offset. */
    void peerLaneCoverage (int slot, std::vector<std::pair<float, float>>& out) const;
    PeerLinkSummary firstPeerSlotSummary() const;
    bool isPeerStreamMuted (int slot, uint16_t streamId, uint8_t streamType) const;
    float peerStreamGain (int slot, uint16_t streamId, uint8_t streamType) const;
    /** Clamped to 0..1. */
    void setPeerStreamGain (int slot, uint16_t streamId, uint8_t streamType, float gain);
    bool isPeerStreamAudible (int slot, uint16_t streamId, uint8_t streamType) const;
    /** The main mixer of slot 1..5, then those of its further streams, copied under the
        peer-slot table's lock; empty for a free slot. */
    std::vector<std::shared_ptr<engine::PlaybackMixer>> laneMixersOf (int slot) const { return peerSlots.mixersOf (slot); }

    // A Playback instance's choice among the Hub's streams (ProcessorReceive.cpp).
    struct ReceiveSelection
    {
        int slot = -1;  // -1 none, 0 the Hub's own store, 1..5 one of the Hub's peer slots
        int streamId = 0;
        int type = streamType::audio;
        bool operator== (const ReceiveSelection& other) const noexcept;
    };

    /** Clamps; a new choice empties the receive store and runs a pass at once. */
    void setReceiveSelection (int slot, int streamId, int type);
    ReceiveSelection receiveSelection() const;
    /** Plays the receive store as audio or, for a MIDI stream, as a timeline rebuilt when it changed. */
    void refreshReceiveOutput (int type);
    engine::ChunkStore& getReceiveStore() noexcept { return receiveStore; }

private:
    struct ContributeOutcome;
    struct LaneCopy
    {
        bool slotFound = false;
        bool laneHasChunks = false;
    };

    void receiveFromHub();
    /** The receive mixer's output, faded out when the selection changes and in again once the
        mixer has published what the new selection brought. Audio thread. */
    void renderReceived (juce::AudioBuffer<float>& buffer, double ppq, bool playing) noexcept;
    /** Asks the audio thread to fade the received output out and waits, briefly, until it has;
        returns the switch's epoch. */
    uint64_t fadeOutReceivedOutput();
    static constexpr double receiveFadeWaitMs = 50.0;
    LaneCopy copyReceivedLane (engine::SharedSessionRegistry::HubEndpoint& source, const ReceiveSelection& selection);

    void republishOnGenerationChange();
    void contributeThrough (engine::SharedSessionRegistry::HubEndpoint& hub, ContributeOutcome& outcome);
    bool settleSendStreamId (engine::SharedSessionRegistry::HubEndpoint& hub);
    void copyCapturesInto (engine::SharedSessionRegistry::HubEndpoint& hub, uint16_t streamId);
    void followHubCaptureGate (bool hubInSession);
    void writeHubState (SavedInstanceState& state) const;
    void applyHubState (const SavedInstanceState& state);

    engine::SendStreamReservations sendStreamReservations { [this] { return wallClock(); } };
    engine::HubMessageQueue hubMessages;  // reached only by visits, which the registry serialises
    mutable std::mutex pausedSpokeStreamsMutex;
    std::set<uint16_t> pausedSpokeStreams;  // under pausedSpokeStreamsMutex
    std::atomic<bool> acceptSpokeCaptures { true };
    std::atomic<int> sendStreamIdValue { 0 };
    std::atomic<int64_t> streamIdWaitStartMs { 0 };  // 0 = not waiting
    std::atomic<int> hubLinkStatusValue { hubLinkNoHub };
    const std::string ownerToken { juce::Uuid().toDashedString().toStdString() };
    juce::String sendStreamNameValue;  // under hubBindingMutex

    // The steps of the pass that keep the session's records (ProcessorHubRecords.cpp) and the
    // editor's lane data (ProcessorLaneData.cpp) current.
    void keepSessionRecords();
    void keepHubRecords();
    bool mayTalkToPeers() const;
    void sendSessionConfigWhenChanged();
    void setUpSurfacedLane (engine::PlaybackMixer& mixer, int slot, uint16_t stream);
    void refreshCoverage();
    void syncLanePeakFeeders();
    engine::WaveformPeakCache::LaneSource laneSource (int slot, uint16_t streamId, uint8_t streamType);
    std::atomic<uint64_t> labelsSentCount { ~uint64_t (0) };
    std::vector<std::pair<int, PeerLinkFacts>> ownPeerLinks() const;
    struct HubListing
    {
        uint64_t entry = 0;
        uint64_t generation = 0;
        std::vector<HubStreamRow> rows;
    };
    std::mutex hubListingMutex; // taken before the registry's
    HubListing hubListing;      // under hubListingMutex
    std::mutex peakFeederMutex;
    std::set<int> extraPeakLanes;  // under peakFeederMutex

    // Chat (ProcessorChat.cpp).
    void readHubMessages();
    void forwardChatToPeers (const std::string& text, int32_t bar);
    void postPeerChat (int slot, const juce::String& author, const juce::String& text, int bar);
    static constexpr size_t maxRememberedHubs = 32;
    std::mutex messageReadMutex;
    std::map<uint64_t, uint64_t> hubReadMarks;  // Hub instance id -> last sequence read; under messageReadMutex
    std::deque<uint64_t> hubReadOrder;           // the ids in the order they were added; under messageReadMutex
    uint64_t lastHubInstanceId = 0;              // under messageReadMutex
    std::atomic<bool> chatHubReached { false };
    std::atomic<bool> chatHubKnown { false };
    std::atomic<uint32_t> strokeIdCounter;
    int64_t chatWindowStartMs = 0;  // message thread
    int32_t chatLinesInWindow = 0;  // message thread

    bool started = false;
    const std::shared_ptr<Anchor> anchor;

    //==============================================================================
    // Shared files (ProcessorSharedFiles.cpp). Declared last: the file-job thread drains before
    // anything its jobs read goes away.
public:
    struct AttachmentJobState
    {
        bool busy = false;
        bool verifyFailed = false;
        juce::String localPath;  // the prepared copy, empty when none
        int lastResult = 0;
    };

    /** Any thread. */
    engine::FileTransfers& sharedFiles() noexcept { return fileTransfers; }
    /** Where an attachment's prepared copy lives: "files/[hub]<slot>_<stream>" in the project cache. */
    juce::File attachmentFile (int slot, uint16_t streamId, bool viaHub) const;
    /** Queues writing the prepared copy, unless one is being written or already exists. Message thread. */
    void prepareAttachmentFile (int entryId);
    /** False when the entry does not exist or a job for it is running. Message thread. */
    bool beginAttachmentExport (int entryId, const juce::File& target);
    /** Rebuilds the entry's file from wherever its parts live; a writeReceivedFile result. File-job thread. */
    int writeAttachmentFile (const engine::FileTransfer& entry, const juce::File& target);
    static juce::String attachmentResultText (int result);
    AttachmentJobState attachmentJobState (int entryId) const;
    /** Set by the editor; called on the message thread with (entry id, ok, message). */
    std::function<void (int, bool, juce::String)> onAttachmentPrepared, onAttachmentExported;
    /** Lets queued file jobs finish and stops their thread; teardown calls it. */
    void drainFileJobs();

    // The session's attachments (ProcessorAttachments.cpp) and their way into the Hub
    // (ProcessorAttachmentSync.cpp).
    static constexpr int64_t noHubStallMs = 29999;
    static constexpr int maxPartsPerPassBeforeWake = 15;

    struct FileAttachmentInfo
    {
        int id = 0;
        int slot = 0;
        juce::String name;
        int64_t size = 0;
        int parts = 0;
        int partsHere = 0;
        bool complete = false;
        bool verifyFailed = false;
        bool busy = false;
        juce::String localPath;
        juce::String sender;
        bool mine = false;
        bool viaHub = false;
        uint64_t sharerKey = 0;
        int onHubList = 0;
        int handoverState = 0;  // an AttachmentHandover::View, for own shares
        int hubParts = 0;
        int totalParts = 0;
    };

    enum AttachmentOutcome
    {
        attachmentGone = 0,
        attachmentBusy = 1,
        attachmentDone = 2,
        attachmentWithdrawnOnHub = 3,  // discard: a registered offer, kept away until restored
        attachmentDropped = 4,         // discard: forgotten; retry: parts dropped to be fetched again
    };
    /** Retry: the share failed verification and the prepared copy is being written again. */
    static constexpr int attachmentReverifying = 3;

    using HandoverState = engine::AttachmentHandover;

    /** Queues cutting the file into the own store; false with the reason for the user when it
        cannot be shared. The outcome arrives through onFileShared. Message thread. */
    bool startFileShare (const juce::File& file, juce::String& error);
    /** A file stream id for a new share; 0 when none is left. Any thread. */
    uint16_t nextAttachmentId();
    bool probeHubReachable();
    bool hubAttachmentsReachable() const;
    std::vector<FileAttachmentInfo> fileAttachmentSnapshot();
    int discardAttachment (int entryId);
    int retryAttachment (int entryId);
    void restoreForgottenAttachments();
    /** One step of the Hub pass: follows the Hub's list and hands own shares over. Any thread. */
    void syncAttachmentsWithHub();
    /** The hand-over of an own share, as the last pass left it; none before its first pass. */
    std::optional<HandoverState> handoverStateOf (int entryId) const;

    // Set by the editor; called on the message thread.
    std::function<void (bool, juce::String)> onFileShared;
    std::function<void (int)> onRegisteredOffersDropped, onHubCopiesDropped, onHubCopiesGone, onSharesDroppedByHub;

private:
    // Cloud backup (ProcessorCloudSync.cpp).
    struct CloudSync;
    std::unique_ptr<CloudSync> makeCloudSync();
    void startCloudSync();
    void stopCloudSync();
    void renewCloudChunkRouter();
    std::shared_ptr<engine::CloudChunkRouter> cloudChunkRouter() const;
    void storeCloudChunk (engine::Chunk&& chunk, const juce::String& uploaderId);
    bool hasCloudChunk (const engine::Chunk::Key& key, uint64_t hash, const juce::String& uploaderId);
    void adoptCloudUploaderSlot (int slot);
    // After everything its callbacks reach; its worker is stopped before any of that goes.
    std::unique_ptr<CloudSync> cloudSync;

    void wireSharedFiles();
    void queueFileJob (int entryId, const engine::FileTransfer& entry, const juce::File& target, bool isExport);
    engine::FilePartSource hubPartSource (const engine::FileTransfer& entry);
    void finishFileShare (const engine::FileSplitResult& split);
    void wakeTrackLink();
    bool pushAttachmentParts (HandoverState& state, const engine::FileTransfer& entry, int& partsPut);
    void handOverOwnShares (int& partsPut);
    int followHubList (uint64_t hubEntryId, uint64_t revision, bool sameHub, std::vector<int>& restarted);
    void stallUnfinishedHandovers();
    void postCount (std::function<void (int)> PluginProcessor::*callback, int count);

    engine::FileTransfers fileTransfers;
    mutable std::mutex attachmentJobMutex;  // never held while a file is written
    std::map<int, AttachmentJobState> attachmentJobs;
    std::mutex fileStreamIdMutex;
    int fileStreamIdCounter = 0;  // under fileStreamIdMutex

    // The attachment pass; released before every Hub visit and table operation.
    mutable std::mutex attachmentSyncMutex;
    bool attachmentsWereHub = false;    // the role was Hub at the previous pass
    bool attachmentsActingAsHub = false;
    bool hubListFetched = false;
    uint64_t lastAttachmentHubId = 0;
    uint64_t lastAttachmentRevision = 0;
    int64_t noHubSinceMs = 0;
    std::map<int, HandoverState> handovers;
    std::mutex attachmentPassLock;  // only ever tried: one pass at a time
    SerialJobThread fileJobs { "Pool" };
    SerialJobThread cacheJobs { "Pool" }; // drained at teardown, before anything its jobs reach goes

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginProcessor)
};
} // namespace gantrook::rewrite
