#pragma once

#include "BrokerClient.h"
#include "PendingLanSession.h"
#include "RelayCredentials.h"

#include <engine/chunks/ChunkStore.h>
#include <engine/chunks/WireProtocol.h>
#include <engine/playback/PeerSlots.h>
#include <engine/state/SyncGate.h>
#include <engine/state/TransportSnapshot.h>

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace gantrook::rewrite
{
namespace engine
{
class PeerLink;
class Transport;
}

/** What the connectivity service needs of the instance that owns it: the engine objects
    it works on, the message thread, and the editor's notifications.

    The owner outlives the service. post runs work later on the message thread only while
    the owner lives (at once, on the calling thread, when the process has no message
    loop); every notify... call is made on the message thread. */
class ConnectivityHost
{
public:
    /** The records that follow the identity record when a link opens; each empty when
        this instance has nothing of that kind to say. */
    struct Greeting
    {
        juce::MemoryBlock streamLabels;
        std::vector<juce::MemoryBlock> fileOffers;
        juce::MemoryBlock tempoMap;
        juce::MemoryBlock tempoAuthority;
        juce::MemoryBlock sessionConfig;
    };

    virtual ~ConnectivityHost() = default;

    //==============================================================================
    virtual juce::String connLogTag() const = 0;
    virtual juce::String displayName() const = 0;
    virtual int32_t primarySlot() const = 0;
    virtual double sampleRate() const = 0;
    virtual float crossfadeMs() const = 0;
    virtual bool peerMixersFrozen() const = 0;

    virtual engine::ChunkStore& ownStore() = 0;
    virtual engine::PeerSlots& peerSlots() = 0;
    virtual engine::TransportSnapshot& transportSnapshot() = 0;
    virtual const engine::SyncGate& sendGate() const = 0;

    //==============================================================================
    virtual bool hasMessageLoop() const = 0;
    virtual void post (std::function<void()> work) = 0;
    /** Runs work on the message thread after delayMs while the owner lives. */
    virtual void postAfter (int delayMs, std::function<void()> work) = 0;

    //==============================================================================
    // The instance's own state around a slot.

    virtual void openCaptureGate (const juce::String& reason) = 0;
    virtual void closeCaptureGate (const juce::String& /*reason*/) {}
    virtual void attachSlotLanes (int32_t slot) = 0;
    virtual bool hasSlotDiskStore (int32_t slot) const = 0;
    virtual void loadPeerSlotStore (int32_t slot) = 0;
    /** Forgets what the user has seen of the slot, its offset, mute, solo and stream labels. */
    virtual void resetSlotExtras (int32_t slot) = 0;
    virtual void rememberSession() = 0;
    /** Detaches the slot store from its disk store, stops that, empties the store and
        deletes the slot's cache folder. */
    virtual void discardSlotCache (int32_t slot) = 0;
    virtual void destroySlotDiskStore (int32_t slot) = 0;
    virtual Greeting greeting() = 0;
    /** Stops the instance's own playback mixer and its encoder. */
    virtual void stopOwnEngineThreads() = 0;

    //==============================================================================
    // The chunk sender: which links it offers to.

    /** The link, when there is one, serves the peer's requests within the upload budget. */
    virtual void senderAddPeer (engine::Transport& transport, engine::PeerLink* link) = 0;
    virtual void senderRemovePeer (engine::Transport& transport) = 0;
    /** Marks the peer as offered to or not; turning it on re-offers the whole index. */
    virtual void senderSetActive (engine::Transport& transport, bool active) = 0;
    virtual void senderStop() = 0;
    virtual void senderDetachAll() = 0;

    //==============================================================================
    // What peers say about the session, decoded; called on the link's thread. An owner that
    // keeps no such state ignores them.

    virtual void applyPeerStreamLabels (int32_t /*slot*/, const std::vector<engine::WireProtocol::StreamLabel>& /*labels*/) {}
    virtual void storePeerTempoMap (int32_t /*slot*/, engine::TempoMap /*map*/) {}
    virtual void applyRemoteTempoAuthority (int32_t /*slot*/, const engine::TempoAuthority& /*authority*/) {}
    virtual void applyRemoteSessionConfig (double /*chunkBeats*/, uint32_t /*revision*/) {}
    /** A chat line of the peer in the slot, its text clean and within the record's limits;
        author is the name the peer gave (empty when none). */
    virtual void postPeerChat (int32_t /*slot*/, const juce::String& /*author*/, const juce::String& /*text*/,
                               int32_t /*bar*/) {}
    /** A file the peer shares; its parts follow as chunks of that peer's slot. False when it was
        dropped because the attachment table is full (the service logs that, rate-limited). */
    virtual bool acceptPeerFileOffer (int32_t /*slot*/, const engine::FileOffer& /*offer*/, const juce::String& /*sender*/)
    {
        return true;
    }
    /** A stroke the peer drew or erased; on the message thread. Points on the peer's own lane
        carry its slot, points on this instance's own lane 0. */
    virtual void notifyAnnotation (int32_t /*slot*/, const engine::WireProtocol::AnnotationMsg& /*message*/) {}

    //==============================================================================
    // Notifications for the editor (message thread).

    virtual void notifyPeerConnected() = 0;
    virtual void notifySessionFull() = 0;
    virtual void notifyNoFreeSlot() = 0;
    virtual void notifyPairingAttemptFailed (int32_t slot) = 0;
    virtual void notifyLaneRenamed (int32_t slot, const juce::String& oldName, const juce::String& newName) = 0;
    virtual void notifyPasteAnswerFailure (int32_t failure) = 0;

    //==============================================================================
    // Pairing by code (message thread). A host that shows no codes ignores them; one that
    // does not say otherwise holds every joiner's answer for the user's approval.

    virtual void notifyInviteCode (const juce::String& /*code*/, int64_t /*expiresAt*/) {}
    virtual void notifyPairingError (engine::BrokerError /*error*/) {}
    virtual void notifyJoinApprovalRequested() {}
    virtual bool joinApprovalRequired() const { return true; }

    //==============================================================================
    // Relay credentials. The base is the cloud API's (empty: none configured); the credential
    // is the account's opaque token (may be empty). A refusal that held up an attempt is told.

    virtual juce::String relayServiceBase() const { return {}; }
    virtual juce::String relayAccountCredential() const { return {}; }
    virtual void notifyRelayBlocked (const engine::RelayBlock& /*block*/) {}

    //==============================================================================
    // LAN pairing (message thread). A request carries the name the requester gave, already
    // cleaned, and the address it connected from, so the user judges more than a claimed name.
    // An owner that shows no prompt leaves every request unanswered until it times out.

    virtual void notifyLanPairRequest (uint64_t /*requestId*/, const juce::String& /*name*/, const juce::String& /*address*/) {}
    virtual void notifyLanPairRequestClosed (uint64_t /*requestId*/, const juce::String& /*name*/) {}
    virtual void notifyLanOutcome (engine::LanOutcome /*outcome*/, const juce::String& /*name*/) {}
};
} // namespace gantrook::rewrite
