#pragma once

#include "ChunkSenderState.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstddef>

namespace gantrook::rewrite::engine
{
/** The thread "Gantrook Sender": every passIntervalMs it tells the connected peers what
    this instance has (index offers), what its host transport does (status) and, now and
    then, the time (ping), and lets the peer links serve what the upload budget allows.

    The connectivity service adds a peer when its link connects, which starts the thread,
    and removes it before destroying its transport or link. Stopping waits for the thread
    and never kills it; a later addPeer starts it again. Any thread but the sender's own. */
class ChunkSender : public juce::Thread
{
public:
    static constexpr int stopTimeoutMs = 1000;

    ChunkSender (ChunkStore& ownStore, const TransportSnapshot& snapshot, ChunkSenderState::Hooks hooks = {});
    ~ChunkSender() override;

    /** Registers the peer (see ChunkSenderState::addPeer) and starts the thread when it is
        not running. */
    void addPeer (Transport& transport, PeerLink* link = nullptr);
    void removePeer (const Transport& transport) { state.removePeer (transport); }
    /** With no transport: forgets every peer (all links ended, or the engine torn down). */
    void setTransport (std::nullptr_t) { state.removeAllPeers(); }
    void setPeerActive (const Transport& transport, bool active) { state.setPeerActive (transport, active); }
    void resetOfferState (const Transport& transport) { state.resetOfferState (transport); }
    size_t peerCount() const { return state.peerCount(); }

    /** The user's "Upload limit" in KB/s; below 1: no limit. */
    void setUploadLimitKBps (int32_t kbps) { state.setUploadLimitKBps (kbps); }
    int32_t uploadLimitKBps() const noexcept { return state.uploadLimitKBps(); }

    void setSendGate (const SyncGate& gate) noexcept { state.setSendGate (gate); }
    void sendToActivePeers (const juce::MemoryBlock& record) { state.sendToActivePeers (record); }

    /** Waits for the thread to end (logging once when that takes over stopTimeoutMs). */
    void stop();

private:
    void run() override;

    ChunkSenderState state;
};
} // namespace gantrook::rewrite::engine
