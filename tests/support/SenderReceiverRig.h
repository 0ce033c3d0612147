#pragma once

#include "ChunkExchangeDispatch.h"
#include "TransportPipe.h"

#include <engine/chunks/ChunkStore.h>
#include <engine/connectivity/ChunkSender.h>
#include <engine/connectivity/PeerLink.h>
#include <engine/state/SyncGate.h>
#include <engine/state/TransportSnapshot.h>

#include <juce_core/juce_core.h>

#include <functional>
#include <utility>

namespace connectivity_test
{
/** A sending instance and a joining peer on slot 1, joined by an in-memory transport pipe:
    the sender's own store, chunk sender and peer link on one end; the peer's link and slot
    store on the other; each end's records handled as the link dispatcher does, and the
    sending link served again whenever its transport has drained, as the connectivity
    service does on a data channel's writable event. connect() registers the peer with the
    chunk sender, which starts its thread. */
struct SenderReceiverRig
{
    using LogSink = std::function<void (const juce::String&)>;
    static constexpr int32_t slot = 1;

    explicit SenderReceiverRig (LogSink logSink) : log (std::move (logSink))
    {
        pair.a.onBufferedLow = [this] {
            senderLink.serveRequests();
            senderLink.sendNextPending();
        };
        sender.setSendGate (senderGate);
        senderLink.setTransport (&pair.a);
        receiverLink.setTransport (&pair.b);
        pair.start();
    }

    ~SenderReceiverRig()
    {
        sender.stop();
        sender.setTransport (nullptr);
        pair.stop();
    }

    void connect() { sender.addPeer (pair.a, &senderLink); }

    LogSink log;
    gantrook::rewrite::engine::ChunkStore senderOwn, senderSlot, receiverOwn, receiverSlot;
    gantrook::rewrite::engine::SyncGate senderGate, receiverGate;
    gantrook::rewrite::engine::TransportSnapshot snapshot;
    gantrook::rewrite::engine::PeerLink senderLink { senderOwn, senderSlot, slot, senderGate, log };
    gantrook::rewrite::engine::PeerLink receiverLink { receiverOwn, receiverSlot, slot, receiverGate, log };
    TransportPipe pair;
    ChunkExchangeDispatch senderDispatch { pair.a, senderLink, senderSlot };
    ChunkExchangeDispatch receiverDispatch { pair.b, receiverLink, receiverSlot };
    gantrook::rewrite::engine::ChunkSender sender { senderOwn, snapshot, { log, {}, {} } };
};
} // namespace connectivity_test
