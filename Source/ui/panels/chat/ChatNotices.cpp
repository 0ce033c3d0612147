/*
 * Maps the outcomes of file sharing and chat to the toasts and chat lines the user reads. Outcomes
 * arrive as plain numbers, flags or counts, and each function picks a title, a body and a severity
 * and returns them; showing the toast is left to the caller. Functions that may have nothing to
 * say return an empty optional, which callers must check. ChatHubNotice is the one piece with
 * memory: it keeps the last reachability it saw, so that it reports changes and not every
 * observation.
 */
#include "ChatNotices.h"

#include <utility>

namespace gantrook::rewrite::shell::chatnotice
{
namespace
{
Request toast (int kind, const juce::String& title, const juce::String& body)
{
    Request request;
    request.kind = kind;
    request.title = title;
    request.body = body;
    return request;
}

Request info (const juce::String& title, const juce::String& body) { return toast (widgets::GKToast::info, title, body); }
Request success (const juce::String& title, const juce::String& body) { return toast (widgets::GKToast::success, title, body); }
Request warning (const juce::String& title, const juce::String& body) { return toast (widgets::GKToast::warning, title, body); }

// The suffixes bring their own leading space: 1 gives "1 file will reappear", 3 gives "3 files
// will reappear". Zero takes the plural.
juce::String counted (int count, const char* one, const char* many)
{
    return juce::String (count) + (count == 1 ? one : many);
}

const char* const restoreHint = "\"Restore\" in the chat header";
} // namespace

Request oneFileAtATime()
{
    return info ("One file at a time", "Sharing the first dropped file.");
}

Request shareRefused (const juce::String& reason)
{
    return warning ("Couldn't share file", reason);
}

// Goes through the paths in the order given and stops at the first hit, so later files are
// ignored; existsAsFile is false for folders and for paths that don't exist.
std::optional<juce::File> firstShareableFile (const juce::StringArray& paths)
{
    for (const auto& path : paths)
    {
        // Only whole paths count: a relative one would be read against whatever folder the host
        // happens to run in.
        if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
            continue;
        const juce::File file (path);
        if (file.existsAsFile())
            return file;
    }
    return std::nullopt;
}

// Busy outranks a failed check, and a failed check outranks missing parts, so a file that is both
// failed and incomplete reports the failure. filechip::canSave blocks on the same three
// conditions.
NotReady notReadyReason (bool busy, bool failedVerification, bool complete)
{
    if (busy)
        return NotReady::busy;
    if (failedVerification)
        return NotReady::failedVerification;
    if (! complete)
        return NotReady::incomplete;
    return NotReady::ready;
}

juce::String notReadyBody (NotReady reason)
{
    switch (reason)
    {
        case NotReady::busy: return "Still preparing this file - the chip updates when it finishes.";
        case NotReady::failedVerification: return "This transfer failed verification. Retry it, or discard the chip.";
        case NotReady::incomplete: return "Still receiving this file - it can be saved once every segment arrives.";
        // Ready has no text, so notReady called with it would give a toast with an empty body.
        case NotReady::ready: break;
    }
    return {};
}

Request notReady (bool forDrag, NotReady reason)
{
    return info (forDrag ? "Not ready to export" : "Not ready to save", notReadyBody (reason));
}

Request preparingForDrag()
{
    return info (juce::String::fromUTF8 ("Preparing file\xe2\x80\xa6"), "Drag the chip again when it's ready.");
}

// The caller has to look up whether the file is still in the session, because that alone separates
// a wait from a loss.
Request saveNotStarted (bool stillListed)
{
    if (stillListed)
        return info ("Still working", "Finishing the current export - try the chip again in a moment.");
    return warning ("Nothing was saved", "That attachment left this session before the save started (the project reloaded, or it was "
                                         "discarded). Pick the file again from the chat.");
}

Request retried (int result, bool hubReachable)
{
    switch (result)
    {
        case 0: return info ("Already gone", "That attachment is no longer in this session.");
        case 1: return info ("Still working", "Finishing the current export - try again in a moment.");
        case 3: return info ("Checking it again", "The sender is offline, so the stored copy is being re-verified rather than thrown away.");
        case 4:
            return info ("Asking for it again", "The copy that failed its check was dropped, and the sender is connected. If the chip "
                                                "stays empty, ask them to share it again.");
        default:
            // Takes result 2 and any number not listed. Only here does hubReachable matter,
            // choosing between sharing now and sharing once a Hub appears.
            return info ("Retrying", hubReachable ? "Sharing this file with the Hub again."
                                                  : "No Hub is reachable yet - it will share as soon as one is.");
    }
}

Request discarded (int result, int restorableAfterwards)
{
    // Used by results 3 and 4, the withdrawals made as the Hub, which differ in whether the
    // header's Restore can undo them.
    const juce::String hubNote = "You are the Hub, so it leaves the shared list on every Vantrope in this project. ";
    switch (result)
    {
        case 0: return info ("Already gone", "That attachment is no longer in this session.");
        case 1: return info ("Still working", "Finishing the current export - try again in a moment.");
        case 3: return success ("Stopped sharing that file", hubNote + restoreHint + " puts it back.");
        case 4: return success ("Stopped sharing that file", hubNote + "This one has no undo - share the file again to put it back.");
        default:
            // Both branches are wrapped in juce::String because the conditional needs one common
            // type. Restore is mentioned only if something can be restored after this discard.
            return success ("Attachment discarded", restorableAfterwards <= 0 ? juce::String ("Save the project to make it stick.")
                                                                              : juce::String ("Save the project to make it stick. ")
                                                                                    + restoreHint + " brings discarded shared files back.");
    }
}

std::optional<Request> restored (int count)
{
    // Zero or a negative count gives no toast, so an empty restore passes silently.
    if (count <= 0)
        return std::nullopt;
    return success ("Restoring shared files", counted (count, " file will reappear", " files will reappear") + " as the hub is polled again.");
}

Request fileReady (bool ok, const juce::String& message)
{
    // The message is used for failures only; on success it is dropped in favour of the fixed hint.
    return ok ? success ("File ready", "Drag the chip into your DAW or Explorer.") : warning ("File not ready", message);
}

Request attachmentSaved (bool ok, const juce::String& message)
{
    return ok ? success ("Attachment saved", {}) : warning ("Save failed", message);
}

// For the receiving side: files of others that the Hub's user withdrew. ownFilesWithdrawn tells
// the same event to the instance whose own files were withdrawn.
Request hubFilesGone (int count)
{
    return info (counted (count, " shared file is no longer on the Hub", " shared files are no longer on the Hub"),
                 juce::String ("Whoever runs the Hub stopped sharing them. They can put them back with ") + "\"Restore\" in their chat header.");
}

Request ownFilesWithdrawn (int count)
{
    return info (count == 1 ? juce::String ("The Hub stopped sharing your file")
                            : "The Hub stopped sharing " + juce::String (count) + " of your files",
                 "Ask whoever runs the Hub to Restore it, or click the chip to try again.");
}

// Raised on becoming the Hub, whereas carriedFilesCleared is for ceasing to be it; the texts
// differ in whose reach the files have left.
Request sharedFilesCleared (int count)
{
    return info ("Shared files cleared",
                 counted (count, " file shared by someone else left the thread", " files shared by others left the thread")
                     + " - this instance is the Hub now, so they are shared with it, not through it.");
}

Request carriedFilesCleared (int count)
{
    return info ("Shared files cleared",
                 counted (count, " file this instance was carrying for someone else", " files this instance was carrying for others")
                     + " left the thread - it is not the Hub any more, so nobody can reach those bytes through it.");
}

// Turns a delivery state into ChatMessage::Failure numbers: 2 becomes noHubReachable (1) and 3
// becomes tooManyAtOnce (2). All other states count as delivered or pending. The two scales are
// off by one, so passing a delivery state straight to messageNotSent would pick the wrong text.
int sendFailureOf (int deliveryState)
{
    if (deliveryState == 2)
        return 1;
    if (deliveryState == 3)
        return 2;
    return 0;
}

Request messageNotSent (int sendFailure)
{
    // Any value other than 2 reads as no Hub, so call this only for a line that did fail.
    return warning ("Message not sent", sendFailure == 2 ? juce::String ("Too many messages at once - wait a moment, then send it again.")
                                                         : juce::String ("Chat goes through the Hub, and none is reachable. Pick a hub, "
                                                                         "or use \"Make this the Hub\" in the track panel."));
}

// Seen as false, false, true, true, it gives the warning, nothing, the recovery line, nothing. A
// first true stays silent, but a first false does warn, because the starting -1 differs from 0.
std::optional<juce::String> ChatHubNotice::observe (bool reachable)
{
    const auto now = reachable ? 1 : 0;
    if (now == state)
        return std::nullopt;
    // The state is stored before the silent return below, so a first success still counts as the
    // baseline for a later loss.
    const auto before = std::exchange (state, now);
    if (now == 0)
        return juce::String ("Chat is not reaching a hub - messages go nowhere. Pick a hub, or use \"Make this the Hub\", in the track panel.");
    if (before == -1)
        return std::nullopt;
    return juce::String ("Chat is reaching the hub again.");
}

juce::String hubChangedLine()
{
    return "Chat reconnected through a different hub.";
}

} // namespace gantrook::rewrite::shell::chatnotice
