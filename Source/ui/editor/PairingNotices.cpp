/*
 * Turns what the pairing, LAN and relay flows report into toast requests and hint lines; showing
 * them is left to the caller. The toasts start from one helper that sets kind, title and body, and
 * those that need an answer then gain an action label and the sticky flag. The relay refusal takes
 * its wording from describeRelayBlock at the end, which reads nothing but the block. What lasts
 * between calls is the throttle's time of the last notice, held in the caller's object.
 */
#include "PairingNotices.h"

namespace gantrook::rewrite::pairingNotices
{
namespace
{
using Request = shell::ToastStack::Request;

// Fields not set here keep the defaults of Request, so a caller adds its action label, avatar name
// or sticky flag to the returned copy.
Request toast (int kind, const juce::String& title, const juce::String& body)
{
    Request request;
    request.kind = kind;
    request.title = title;
    request.body = body;
    return request;
}

// Taken from the service's slot count, so the number in the "Session full" text follows the real
// limit.
constexpr int sessionPeerLimit = ConnectivityService::slotCount;

// Replaces an empty name only; a name made of spaces passes through. The fallback goes through
// juce::String's plain char constructor, which expects ASCII, so keep fallbacks free of accents
// and symbols.
juce::String orFallback (const juce::String& name, const char* fallback)
{
    return name.isNotEmpty() ? name : juce::String (fallback);
}
} // namespace

Request sessionFull()
{
    return toast (widgets::GKToast::warning, "Session full",
                  "This session already has " + juce::String (sessionPeerLimit)
                      + " collaborators. Ask someone to leave before joining.");
}

Request lanesInUse()
{
    return toast (widgets::GKToast::warning, "All peer lanes are in use",
                  "Offline lanes keep each collaborator's cached audio. Click an offline lane's name and choose Remove lane to free one up.");
}

Request peerUnreachable()
{
    // The arrow lies outside ASCII, so this text has to go through fromUTF8 rather than the plain
    // char constructor.
    return toast (widgets::GKToast::error, "Couldn't reach peer",
                  juce::String::fromUTF8 ("Check your network, or open Pair \xe2\x86\x92 Host/Join and use the paste-link section instead."));
}

bool UnreachableThrottle::admit (std::int64_t nowMs)
{
    // Zero lets the first notice through whatever the clock reads. After one at 50000, a failure
    // at 59999 is refused and one at 60000 is admitted.
    if (lastShownMs != 0 && nowMs - lastShownMs < windowMs)
        return false;
    // Stored only when a notice is admitted. If refused calls moved the time too, a steady run of
    // failures would keep pushing the window on and the notice would not come back.
    lastShownMs = nowMs;
    return true;
}

Request admitJoiner()
{
    auto request = toast (widgets::GKToast::accent, "Someone is joining your session",
                          "They used your session code and are waiting to connect. Admit them?");
    request.actionLabel = "Admit";
    request.sticky = true;
    return request;
}

bool shouldAskAdmitAgain (bool answerHeld, bool questionShown, bool questionPushedOut, int liveToasts)
{
    // The strict comparison keeps a place for the question itself: with one toast fewer than the
    // limit it is asked, at the limit it waits.
    return answerHeld && ! questionShown && questionPushedOut && liveToasts < shell::ToastStack::limit;
}

std::optional<Request> relayRefusal (const engine::RelayBlock& block)
{
    // Must come before the wording is fetched: describeRelayBlock does not look at the kind and
    // would describe any other refusal as too many devices.
    if (block.kind != engine::RelayBlock::TooManyRelays)
        return std::nullopt;
    const auto text = shell::describeRelayBlock (block);
    if (text.title.isEmpty() && text.body.isEmpty())
        return std::nullopt;
    auto request = toast (widgets::GKToast::warning, text.title, text.body);
    request.sticky = true;
    return request;
}

Request lanPairRequest (const juce::String& name, const juce::String& address)
{
    // The claimed name is the requester's own word; the address is what this side saw, so the
    // user can tell two requests by the same name apart before pairing.
    const auto where = address.isNotEmpty() ? "They are on your Wi-Fi at " + address + ". Pair to mix together."
                                            : juce::String ("They are on your Wi-Fi. Pair to mix together.");
    auto request = toast (widgets::GKToast::accent, orFallback (name, "A nearby collaborator") + " wants to pair", where);
    request.actionLabel = "Pair";
    // The name as received, not the fallback used in the title, so a request without a name hands
    // on an empty avatar name.
    request.avatarName = name;
    request.sticky = true;
    return request;
}

Request lanPairRequestEnded (const juce::String& name)
{
    // The name "Studio B" gives "Studio B's pairing request is no longer open"; an empty one gives
    // "That pairing request is no longer open".
    const auto which = name.isNotEmpty() ? name + "'s pairing request" : juce::String ("That pairing request");
    return toast (widgets::GKToast::info, which + " is no longer open",
                  "It expired, they hung up, or it was dropped here. Ask them to connect again from their Nearby list.");
}

LanDialNotice lanDialNotice (LanDialOutcome outcome, const juce::String& name)
{
    // Two forms of the same fallback, because some titles have the name mid-sentence and others
    // begin with it.
    const auto who = orFallback (name, "that peer");
    const auto whoFirst = orFallback (name, "That peer");
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when an outcome is added. Declined leaves the switch for the return below it, which would
    // also serve a value outside the enum.
    switch (outcome)
    {
        case LanDialOutcome::timedOut:
            return { toast (widgets::GKToast::warning, "Couldn't reach " + who,
                            "The LAN connection timed out. Try pairing with a code or paste-link instead."),
                     true };
        case LanDialOutcome::stopped:
            return { toast (widgets::GKToast::info, "Stopped connecting to " + who,
                            "Another session action (a new code, or ending the invite) dropped the attempt while it was still setting up. Nothing timed out - try again."),
                     true };
        case LanDialOutcome::refused:
            return { toast (widgets::GKToast::warning, "Couldn't start a connection with " + who,
                            "This machine refused to open the connection. Try again, or pair with a code or paste-link instead."),
                     true };
        case LanDialOutcome::alreadyInSession:
            return { toast (widgets::GKToast::info, whoFirst + " is already in your session", "They are connected on an existing lane."),
                     true };
        // The one outcome that keeps the mark on the dialled row, since the first attempt is still
        // running and its own outcome is yet to come.
        case LanDialOutcome::alreadyConnecting:
            return { toast (widgets::GKToast::info, "Already connecting to " + who, "Hang on - the first attempt is still running."),
                     false };
        case LanDialOutcome::declined:
            break;
    }
    return { toast (widgets::GKToast::info, whoFirst + " declined", "They passed on pairing this time. You can still share a session code."),
             true };
}

Request reconnecting (const juce::String& peerName)
{
    return toast (widgets::GKToast::info,
                  "Reconnecting to " + orFallback (peerName, "your collaborator") + juce::String::fromUTF8 ("\xe2\x80\xa6"),
                  "Re-dialing on your Wi-Fi. Cached audio keeps playing.");
}

// The name is inserted as it stands, without the fallback other notices use, so the caller should
// pass one that can be shown.
juce::String reinviteHint (const juce::String& peerName, bool offline)
{
    return "Re-inviting " + peerName
         + (offline ? " - create a link for them, or paste the one they sent you. Either way it reconnects their kept lane."
                    : " - but their lane is still finishing an earlier connection attempt, so an exchange started now would open a NEW lane for them. Wait for that attempt to end, or cancel it, then re-invite from their lane again.");
}

// Does not compare the names; the caller decides that they differ. A changed name cannot tell a
// rename from another person, so the text covers both.
Request reinvitedLaneRenamed (const juce::String& reinvitedName, const juce::String& arrivedName)
{
    return toast (widgets::GKToast::warning, arrivedName + " is on " + reinvitedName + "'s lane",
                  "You re-invited " + reinvitedName + " and this lane now shows " + arrivedName
                      + ". If they renamed themselves, nothing is wrong. If this is a different person, both collaborators' audio is now kept in this one lane.");
}

std::optional<juce::String> pasteAnswerFailureHint (engine::PasteAnswerFailure failure)
{
    switch (failure)
    {
        case engine::PasteAnswerFailure::noOfferWaiting:
            return juce::String ("No connection link is waiting for a reply. Create a link first, then paste their reply here.");
        case engine::PasteAnswerFailure::linkGone:
            return juce::String ("That connection link is no longer active. Create a new link and send it again.");
        case engine::PasteAnswerFailure::refusedByTransport:
            return juce::String ("That reply could not be used. Paste the whole reply again, or create a new link and start over.");
        case engine::PasteAnswerFailure::alreadyConnected:
            return juce::String ("You're already connected. You can close this window.");
    }
    // Reached only by a value outside the cases above; the empty result leaves the caller to
    // decide what to show.
    return std::nullopt;
}

// Keeps no record of having been shown, so showing it just once is up to the caller.
Request ipExposure()
{
    return toast (widgets::GKToast::warning, "People you collaborate with can see your IP address",
                  juce::String ("Vantrope links your computer to the other computers in the session. ")
                      + "The people you collaborate with can see your IP address, which is a rough indicator of where you are."
                      + " That holds however the connection is made, so it is not a setting and Vantrope cannot prevent it.");
}
} // namespace gantrook::rewrite::pairingNotices

namespace gantrook::rewrite::shell
{
RelayBlockText describeRelayBlock (const engine::RelayBlock& block)
{
    const auto& labels = block.relayHolders;
    int count = labels.size();
    // Without labels the service's limit stands in for the count, with negative values raised to
    // 0. A limit of 3 gives "3 of your devices" in the title, while 0 and 1 both give "another of
    // your devices".
    if (count == 0)
        count = juce::jmax (0, (int) block.maxConcurrentRelays);

    RelayBlockText text;
    text.title = count < 2 ? juce::String ("Vantrope is already running on another of your devices")
                           : "Vantrope is already running on " + juce::String (count) + " of your devices";

    text.body = "Vantrope can help a connection along when a network will not let two computers reach each other, and it can "
                "only do that on a limited number of your devices at once. Right now that help is in use by ";
    if (labels.isEmpty())
    {
        text.body << "your other devices. ";
    }
    else
    {
        // Works on a copy, as the block is const and the last label is taken off to be joined with
        // "and".
        juce::StringArray leading (labels);
        // Copied before the removal below, which would leave a reference into the array dangling.
        const auto last = leading[leading.size() - 1];
        leading.remove (leading.size() - 1);
        // One label stands alone, two read "A and B", and three read "A, B and C".
        text.body << (leading.isEmpty() ? last : leading.joinIntoString (", ") + " and " + last) << ". ";
    }
    // "One of them" points back to the devices just listed, so it is used only when there are
    // labels.
    text.body << "Most networks connect fine without it. If this session will not connect, quit Vantrope on "
              << (labels.isEmpty() ? "one of your other devices" : "one of them") << " and try again.";
    return text;
}
} // namespace gantrook::rewrite::shell
