#include "ConnectivityService.h"

#include "SignalBlob.h"

#include <base/DiagnosticsLog.h>
#include <base/JobPool.h>
#include <engine/lan/SignalListener.h>

#include <utility>

namespace gantrook::rewrite
{
namespace
{
using engine::PendingLanSession;
using engine::SignalMessage;
} // namespace

void ConnectivityService::dialLanPeer (const LanEndpoint& endpoint, const engine::LanInstanceId& peerId, const juce::String& name)
{
    const auto& dialHost = endpoint.host;
    const auto port = endpoint.port;
    if (shuttingDown.load())
        return;
    if (port > 0 && port == lanSignalPort() && engine::normaliseLanDialHost (dialHost) == "127.0.0.1")
    {
        tellLan (engine::LanOutcome::connectRefused, name, false);
        return;
    }

    host.openCaptureGate ("dialling a LAN peer");
    const auto verdict = lanDialVerdict (peerId, dialHost, port);
    using Kind = engine::LanSlotVerdict::Kind;
    int32_t slotHint = 0;
    switch (verdict.kind)
    {
        case Kind::alreadyConnected:
            log ("LAN dial refused: '" + name + "' is already connected on slot " + juce::String (verdict.slot));
            tellLan (engine::LanOutcome::peerAlreadyConnected, name, false);
            return;
        case Kind::attemptRunning:
            log ("LAN dial ignored: an attempt for '" + name + "' is already running ("
                 + (verdict.slot != 0 ? "slot " + juce::String (verdict.slot) : juce::String ("same endpoint")) + ")");
            tellLan (engine::LanOutcome::dialAlreadyRunning, name, false);
            return;
        case Kind::knownLane:
            slotHint = verdict.slot;
            advanceNegotiation (slotHint);
            break;
        case Kind::newPeer:
            if (sessionFull())
                return;
            break;
    }

    const auto attemptId = recordAttempt (peerId, dialHost, port, slotHint);
    withIceConfig (
        [this, dialHost, port, name, slotHint, peerId, attemptId] (engine::IceConfig config) {
            startLanDialJob (dialHost, port, name, slotHint, std::move (config), peerId, attemptId);
        },
        [this, name, slotHint, attemptId] {
            const bool cancelled = isAttemptCancelled (attemptId);
            removeAttempt (attemptId);
            markAbandoned (slotHint);
            if (! cancelled && ! shuttingDown.load())
                tellLan (engine::LanOutcome::dialStopped, name, false);
        });
}

void ConnectivityService::advanceNegotiation (int32_t slot)
{
    if (! isSlotNumber (slot))
        return;
    auto& state = negotiation[indexOf (slot)];
    auto current = state.load();
    if (current == idle || current == abandoned)
        state.compare_exchange_strong (current, started);
    else if (current == started)
        state.compare_exchange_strong (current, negotiating);
}

void ConnectivityService::startLanDialJob (const juce::String& dialHost, int32_t port, const juce::String& name, int32_t slotHint,
                                           engine::IceConfig config, const engine::LanInstanceId& peerId, uint64_t attemptId)
{
    if (lanDialPool == nullptr)
        lanDialPool = makeJobPool (2);

    // The pool is drained before this service goes, so the job may post through it.
    lanDialPool->addJob ([this, dialHost, port, name, slotHint, config, peerId, attemptId] {
        std::shared_ptr<engine::SignalSession> session;
        auto socket = std::make_unique<juce::StreamingSocket>();
        if (socket->connect (engine::normaliseLanDialHost (dialHost), port, lanConnectTimeoutMs))
            session = std::make_shared<engine::SignalSession> (std::move (socket));

        if (! host.hasMessageLoop())
        {
            if (session != nullptr)
                session->close();
            return;
        }
        post ([this, session, dialHost, port, name, slotHint, config, peerId, attemptId] {
            if (shuttingDown.load())
            {
                removeAttempt (attemptId);
                if (session != nullptr)
                    session->close();
                return;
            }
            if (session != nullptr)
            {
                finishLanDial (session, name, dialHost, port, slotHint, config, peerId, attemptId);
                return;
            }
            abandonLanDial (attemptId, slotHint);
            tellLan (engine::LanOutcome::peerUnreachable, name, false);
        });
    });
}

void ConnectivityService::stopLanDialPool()
{
    if (lanDialPool == nullptr)
        return;
    // A connect ends within its time-out; it is waited for, never stopped by force.
    bool logged = false;
    while (! lanDialPool->removeAllJobs (true, lanConnectTimeoutMs + 1000))
        if (! std::exchange (logged, true))
            logDiagnostic ("SHUTDOWN: worker 'Pool' still finishing a LAN connect - waiting for it");
    lanDialPool.reset();
}

void ConnectivityService::abandonLanDial (uint64_t attemptId, int32_t slotHint)
{
    removeAttempt (attemptId);
    markAbandoned (slotHint);
}

void ConnectivityService::finishLanDial (std::shared_ptr<engine::SignalSession> session, const juce::String& name,
                                         const juce::String& dialHost, int32_t port, int32_t slotHint, engine::IceConfig config,
                                         const engine::LanInstanceId& peerId, uint64_t attemptId)
{
    if (isAttemptCancelled (attemptId))
    {
        log ("finishLanDial: this dial was cancelled while it connected - no seat is taken");
        session->close();
        abandonLanDial (attemptId, slotHint);
        return;
    }

    const auto slot = allocateSlot (slotHint, slotHint != 0 ? 1 : 0);
    if (slot == 0)
    {
        session->close();
        abandonLanDial (attemptId, slotHint);
        return;
    }
    if (slotHint != 0 && slot != slotHint && host.peerSlots().get (slotHint) != nullptr)
    {
        session->close();
        removeAttempt (attemptId);
        teardownSlot (slot, true);
        if (transport (slotHint) == nullptr || deadLink[indexOf (slotHint)].load())
            markAbandoned (slotHint);
        log ("duplicate LAN dial refused: slot " + juce::String (slotHint)
             + " is owned by another live pairing; a reconnect lands in ITS lane or nowhere (D61: never a second lane for the same peer)");
        return;
    }

    {
        const std::lock_guard lock (slotMutex);
        lanEndpoints[indexOf (slot)] = { dialHost, port };
        if (! engine::isAllZero (peerId))
            peerInstanceIds[indexOf (slot)] = peerId;
    }
    publishPairedLanPeers();
    setAttemptSlot (attemptId, slot);

    auto entry = std::make_unique<PendingLanSession> (session);
    entry->initiator = true;
    entry->slot = slot;
    entry->peerName = name;
    entry->requestId = lanRequestCounter.fetch_add (1) + 1;
    entry->attemptId = attemptId;
    entry->deadlineMs = nowMs() + consentTimeoutMs.load();

    engine::LinkTransport* link = nullptr;
    try
    {
        link = bringUpLanSlotTransport (slot, true, session, std::move (config));
    }
    catch (...)
    {
        link = nullptr;
    }
    if (link == nullptr)
    {
        markAbandoned (slot);
        removeAttempt (attemptId);
        teardownSlot (slot, ! slotHasLane (slot));
        closeLanSession (*entry);
        return;
    }
    entry->slotEpoch = epochs[indexOf (slot)].load();

    auto* dialled = entry.get();
    session->setMessageHandler ([this, dialled] (const SignalMessage& message) { handleDialledMessage (*dialled, message); });
    startLanReader (*dialled);

    const auto ownName = host.displayName();
    log ("LAN dial -> '" + name + "' at " + dialHost + ":" + juce::String (port) + " introducing ourselves as '" + ownName + "'");
    session->send ({ SignalMessage::hello, ownName, {} });
    link->openDataChannel();

    const std::lock_guard lock (lanMutex);
    seatedLan.push_back (std::move (entry));
}

void ConnectivityService::handleDialledMessage (PendingLanSession& entry, const SignalMessage& message)
{
    switch (message.kind)
    {
        case SignalMessage::answer:
            if (! isAcceptableInboundSdp (message.text))
                return;
            entry.deadlineMs = nowMs() + linkTimeoutMs.load();
            postLanSignal (entry, message);
            return;
        case SignalMessage::candidate:
            if (isAcceptableInboundCandidate (message.text))
                postLanSignal (entry, message);
            return;
        case SignalMessage::decline:
            if (! entry.failureNotified.exchange (true))
                tellLan (engine::LanOutcome::pairDeclined, entry.peerName, true);
            return;
        default:
            return;
    }
}
} // namespace gantrook::rewrite
