/*
 * Answers a connectivity service out of one processor. The service calls in through the
 * ConnectivityHost interface, and the port passes the call on to the processor's stores, sender,
 * gates or callbacks; besides delayed calls it keeps no state of its own. Peers are addressed by
 * slot number, counted from 1. Records that came from a peer enter through the apply, store and
 * accept methods, and notices leave through the editor's callbacks. Delayed work waits in a
 * timer-driven queue that lives and dies with the port.
 */
#pragma once

#include <engine/connectivity/ConnectivityHost.h>

#include <juce_events/juce_events.h>

#include <functional>
#include <utility>
#include <vector>

namespace gantrook::rewrite
{
// A declaration is enough here because the port holds a reference only; the source files that
// reach into the processor include its full header.
class PluginProcessor;

/** What the processor's connectivity service sees of the processor: its engine objects, its
    message thread and the editor's notifications. */
class ProcessorConnectivityPort : public ConnectivityHost
{
public:
    // Stores the reference without using it, so the port can be built while the processor is still
    // under construction. The processor must outlive the port.
    explicit ProcessorConnectivityPort (PluginProcessor& owner) : processor (owner) {}

    juce::String connLogTag() const override;
    juce::String displayName() const override;
    int32_t primarySlot() const override;
    double sampleRate() const override;
    float crossfadeMs() const override;
    bool peerMixersFrozen() const override;

    engine::ChunkStore& ownStore() override;
    engine::PeerSlots& peerSlots() override;
    engine::TransportSnapshot& transportSnapshot() override;
    const engine::SyncGate& sendGate() const override;

    bool hasMessageLoop() const override;
    void post (std::function<void()> work) override;
    void postAfter (int delayMs, std::function<void()> work) override;

    void openCaptureGate (const juce::String& reason) override;
    void closeCaptureGate (const juce::String& reason) override;
    void attachSlotLanes (int32_t slot) override;
    bool hasSlotDiskStore (int32_t slot) const override;
    void loadPeerSlotStore (int32_t slot) override;
    void resetSlotExtras (int32_t slot) override;
    void rememberSession() override;
    // Stops the slot's disk store but leaves the object in place, so hasSlotDiskStore still
    // answers true afterwards. Only destroySlotDiskStore changes that.
    void discardSlotCache (int32_t slot) override;
    void destroySlotDiskStore (int32_t slot) override;
    // Gathers the session's records, already encoded for the wire, in one struct: labels, tempo
    // map, one entry per own file offer, tempo authority and session configuration.
    Greeting greeting() override;
    void stopOwnEngineThreads() override;

    void senderAddPeer (engine::Transport& transport, engine::PeerLink* link) override;
    void senderRemovePeer (engine::Transport& transport) override;
    void senderSetActive (engine::Transport& transport, bool active) override;
    void senderStop() override;
    void senderDetachAll() override;

    // The labels are applied as one set first; the streams are announced to the processor after
    // that, one by one, when their names are already in place.
    void applyPeerStreamLabels (int32_t slot, const std::vector<engine::WireProtocol::StreamLabel>& labels) override;
    void storePeerTempoMap (int32_t slot, engine::TempoMap map) override;
    // True whenever the offer has an entry, whether new or already known. False means the table
    // returned id 0, having no room.
    bool acceptPeerFileOffer (int32_t slot, const engine::FileOffer& offer, const juce::String& sender) override;
    // Ignored when this instance is the Hub, which issues authorities and follows none.
    void applyRemoteTempoAuthority (int32_t slot, const engine::TempoAuthority& authority) override;
    void applyRemoteSessionConfig (double chunkBeats, uint32_t revision) override;
    void postPeerChat (int32_t slot, const juce::String& author, const juce::String& text, int32_t bar) override;
    void notifyAnnotation (int32_t slot, const engine::WireProtocol::AnnotationMsg& message) override;

    void notifyPeerConnected() override;
    void notifySessionFull() override;
    void notifyNoFreeSlot() override;
    void notifyPairingAttemptFailed (int32_t slot) override;
    void notifyLaneRenamed (int32_t slot, const juce::String& oldName, const juce::String& newName) override;
    void notifyPasteAnswerFailure (int32_t failure) override;

    // Pairing by code (ProcessorPairing.cpp).
    void notifyInviteCode (const juce::String& code, int64_t expiresAt) override;
    void notifyPairingError (engine::BrokerError error) override;
    void notifyJoinApprovalRequested() override;
    bool joinApprovalRequired() const override;

    // Relay credentials (ProcessorRelay.cpp).
    juce::String relayServiceBase() const override;
    juce::String relayAccountCredential() const override;
    void notifyRelayBlocked (const engine::RelayBlock& block) override;

    // LAN pairing (ProcessorLanPairing.cpp's notices).
    void notifyLanPairRequest (uint64_t requestId, const juce::String& name, const juce::String& address) override;
    void notifyLanPairRequestClosed (uint64_t requestId, const juce::String& name) override;
    void notifyLanOutcome (engine::LanOutcome outcome, const juce::String& name) override;

private:
    /** Calls due after a delay, run by a timer this port owns, so none outlives the
        processor (the framework's one-shot timers would be left behind when the message
        loop ends first). Message thread. */
    class DelayedCalls : private juce::Timer
    {
    public:
        // Stopped here, while pending still exists, so no tick can reach a destroyed list. Calls
        // that have not come due are discarded without being run.
        ~DelayedCalls() override { stopTimer(); }
        void add (int delayMs, std::function<void()> work);

    private:
        void timerCallback() override;
        // Due time in milliseconds of the high-resolution counter, paired with the call. Kept in
        // order of addition, not sorted by time, which is why a tick scans the whole list.
        std::vector<std::pair<double, std::function<void()>>> pending;
    };

    PluginProcessor& processor;
    DelayedCalls delayedCalls;
};
} // namespace gantrook::rewrite
