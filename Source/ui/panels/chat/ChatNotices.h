#pragma once

#include <ui/shell/ToastStack.h>

#include <optional>

namespace gantrook::rewrite::shell
{
/** What the chat and shared-file flows tell the user: the toasts of sharing, saving, retrying,
    discarding and restoring files, the notices about files that left the session, and the chat's
    own notices. Pure texts, so they are the same wherever a flow raises them. */
namespace chatnotice
{
using Request = ToastStack::Request;

// Sharing a file.

Request oneFileAtATime();
Request shareRefused (const juce::String& reason);
/** The first dropped path that names an existing file (not a folder); none when no path does. */
std::optional<juce::File> firstShareableFile (const juce::StringArray& paths);

// Chip actions and saving.

/** Why a chip cannot be exported or saved yet, most pressing first. */
enum class NotReady { ready, busy, failedVerification, incomplete };
NotReady notReadyReason (bool busy, bool failedVerification, bool complete);
juce::String notReadyBody (NotReady reason);
/** "Not ready to export" (a drag) or "Not ready to save". */
Request notReady (bool forDrag, NotReady reason);
Request preparingForDrag();
/** A save that did not start: the attachment is still listed (a job runs) or has left. */
Request saveNotStarted (bool stillListed);
/** The results of a retry: 0 gone, 1 busy, 2 sharing or preparing again, 3 re-verifying, 4 asked
    the sender again. */
Request retried (int result, bool hubReachable);
/** The results of a discard: 0 gone, 1 busy, 2 discarded here, 3 withdrawn and restorable, 4
    withdrawn for good. */
Request discarded (int result, int restorableAfterwards);
/** None when nothing was restored. */
std::optional<Request> restored (int count);
Request fileReady (bool ok, const juce::String& message);
Request attachmentSaved (bool ok, const juce::String& message);

// Files that left the session without the user's doing.

Request hubFilesGone (int count);
Request ownFilesWithdrawn (int count);
Request sharedFilesCleared (int count);
Request carriedFilesCleared (int count);

// Chat.

/** The popup's failure status of an own line from its delivery state: 1 no Hub, 2 rate limit. */
int sendFailureOf (int deliveryState);
Request messageNotSent (int sendFailure);

/** Whether chat reaches a Hub, as last announced: -1 not yet seen, 0 not reaching, 1 reaching. */
struct ChatHubNotice
{
    int state = -1;

    /** The system line a new observation calls for, if any; a chat that reached a Hub from the
        start stays silent. */
    std::optional<juce::String> observe (bool reachable);
};

juce::String hubChangedLine();
} // namespace chatnotice

} // namespace gantrook::rewrite::shell
