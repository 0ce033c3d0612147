#pragma once

#include <engine/lan/SignalSession.h>

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace gantrook::rewrite::engine
{
/** What the user is told about a LAN pairing that did not come about. */
enum class LanOutcome : int32_t
{
    peerUnreachable = 0,      // no connection, a time-out, or the connection was lost
    dialStopped = 1,          // the dial was dropped while its ICE configuration was resolved
    connectRefused = 2,       // the accepted request's link could not be made, or a dial to this very instance
    pairDeclined = 3,         // the dialled peer's user declined
    peerAlreadyConnected = 4, // the dialled peer is connected on a slot already
    dialAlreadyRunning = 5,   // a dial to that peer is under way
};

/** A LAN pair request waiting for the user's answer: the name the requester gave (cleaned) and
    the address it connected from, which is all this instance knows of who asks. */
struct LanPairRequest
{
    uint64_t requestId = 0;
    juce::String name;
    juce::String address;
};

/** One LAN signalling session taking part in pairing: an inbound request waiting for the
    user's consent, or a seated session (accepted inbound, or dialled) whose link is being
    negotiated. Owned by whichever list or operation holds it; freed only after its reader
    thread has been joined, never by the reader itself.

    The service's LAN mutex guards name, slot and queue; the flags change by exchange so that
    the decision, the failure notice and the withdrawal of the prompt each happen at most once. */
struct PendingLanSession
{
    explicit PendingLanSession (std::shared_ptr<SignalSession> connection) : session (std::move (connection)) {}

    /** Whoever frees an entry ends its reader first; this is the last guard. Never on the reader. */
    ~PendingLanSession()
    {
        stopRequested = true;
        if (session != nullptr)
            session->close();
        if (reader.joinable())
            reader.join();
    }

    PendingLanSession (const PendingLanSession&) = delete;
    PendingLanSession& operator= (const PendingLanSession&) = delete;

    const std::shared_ptr<SignalSession> session;
    std::thread reader;
    std::atomic<bool> stopRequested { false };
    std::atomic<bool> readerEnded { false };

    int32_t slot = 0;       // 1..5 once bound
    uint64_t slotEpoch = 0; // the slot's epoch when its transport was made for this session
    juce::String peerName;
    juce::String peerAddress; // the accepting side's view of the requester
    std::atomic<int64_t> deadlineMs { 0 }; // 0: none
    bool initiator = false;

    std::atomic<bool> failureNotified { false };
    std::atomic<bool> promptRaised { false };
    std::atomic<bool> claimed { false };
    std::atomic<uint8_t> decision { 0 }; // 1 accepted, 0 declined

    uint64_t requestId = 0;
    uint64_t attemptId = 0; // the dialler's attempt
    std::vector<SignalMessage> queued; // offers and candidates received before acceptance

    /** True for the one caller that takes this entry. */
    bool claim() { return ! claimed.exchange (true); }
};
} // namespace gantrook::rewrite::engine
