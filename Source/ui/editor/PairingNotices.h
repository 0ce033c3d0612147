#pragma once

// The toasts and hint lines of the pairing flows, as pure functions of what each flow knows.

#include <engine/connectivity/ConnectivityService.h>
#include <engine/connectivity/RelayCredentials.h>
#include <ui/shell/ToastStack.h>

#include <cstdint>
#include <optional>

namespace gantrook::rewrite::pairingNotices
{
//==============================================================================
// Connection limits.

/** "Session full": the session's peer limit is reached. */
shell::ToastStack::Request sessionFull();
/** Every free slot is held by a kept offline lane. */
shell::ToastStack::Request lanesInUse();
/** "Couldn't reach peer". */
shell::ToastStack::Request peerUnreachable();

/** Shows "Couldn't reach peer" at most once per window, however many attempts fail in it. */
struct UnreachableThrottle
{
    static constexpr std::int64_t windowMs = 10000;
    std::int64_t lastShownMs = 0; // wall clock; 0 = never

    /** True, and remembers now, when a notice may be shown now. */
    bool admit (std::int64_t nowMs);
};

/** The sticky question the host answers for a joiner waiting with a valid code (action "Admit"). */
shell::ToastStack::Request admitJoiner();

/** Whether the admit question should be asked again: a joiner still waits for approval, its last
    question was pushed out by newer toasts (not closed by the user), and the stack has room again
    so asking pushes nothing else out. */
bool shouldAskAdmitAgain (bool answerHeld, bool questionShown, bool questionPushedOut, int liveToasts);

/** The relay refusal's sticky warning; none for a refusal of any kind but "too many relays". */
std::optional<shell::ToastStack::Request> relayRefusal (const engine::RelayBlock& block);

//==============================================================================
// LAN pairing.

/** The sticky question for a nearby instance's request; address: where the request came from. */
shell::ToastStack::Request lanPairRequest (const juce::String& name, const juce::String& address);
/** The request ended before it was answered. */
shell::ToastStack::Request lanPairRequestEnded (const juce::String& name);

enum class LanDialOutcome
{
    timedOut,
    stopped,
    refused,
    alreadyInSession,
    alreadyConnecting,
    declined,
};

struct LanDialNotice
{
    shell::ToastStack::Request toast;
    bool clearsDialMark = true; // the Pair panel's mark on the dialled row goes
};

LanDialNotice lanDialNotice (LanDialOutcome outcome, const juce::String& name);

//==============================================================================
// Reconnecting kept lanes.

/** "Reconnecting to <name>…", while a kept lane is re-dialled on the LAN. */
shell::ToastStack::Request reconnecting (const juce::String& peerName);

/** The hint on the paste-link page while a lane is re-invited by hand. offline: the lane's peer
    slot exists and its link is gone, so an exchange reconnects it (else an earlier attempt still
    holds the lane). */
juce::String reinviteHint (const juce::String& peerName, bool offline);

/** A re-invited lane was taken by someone arriving under another name. */
shell::ToastStack::Request reinvitedLaneRenamed (const juce::String& reinvitedName, const juce::String& arrivedName);

//==============================================================================
// Paste-links.

inline const char* const creatingLinkHint = "Creating your connection link... (~1-2s)";
inline const char* const linkReadyHint =
    "Connection link ready. Copy it, send it to your collaborator, then paste their reply below when it arrives.";
inline const char* const pasteFirstHint = "Paste their connection link or reply first.";
inline const char* const workingHint = "Working...";
inline const char* const replyReadyHint = "Reply ready. Copy it and send it back to the host. One more step and you're connected.";

/** The hint line for a pasted answer that could not be used; none for an unknown failure. */
std::optional<juce::String> pasteAnswerFailureHint (engine::PasteAnswerFailure failure);

//==============================================================================
// The one-time notice that collaborators see the user's address.

shell::ToastStack::Request ipExposure();
} // namespace gantrook::rewrite::pairingNotices

namespace gantrook::rewrite::shell
{
struct RelayBlockText
{
    juce::String title, body;
};

/** Why relay help was refused, naming the devices that hold it when the service said which. */
RelayBlockText describeRelayBlock (const engine::RelayBlock& block);
} // namespace gantrook::rewrite::shell
