/*
 * Compares one set of engine readings with what the user was already told and works out the
 * toasts, footer notice and card move for this run. runMonitors passes its copy of the state
 * through the checks, which update it as they go, and returns it with the notices. Nothing is kept
 * here between calls, so the caller must store that state and hand it in next time, or the same
 * news is told again. Closing or opening the card edits the same state between runs.
 */
#include "EditorMonitors.h"

#include <utility>

namespace gantrook::rewrite::editor
{
namespace
{
constexpr int success = 1, warning = 3;

MonitorToast toast (int kind, const char* title, const char* body)
{
    MonitorToast told;
    told.kind = kind;
    told.title = title;
    told.body = body;
    return told;
}

void checkOfflineRenderFill (MonitorState& state, const MonitorReadings& in, MonitorNotices& out)
{
    if (in.offlineCaptures == state.offlineCapturesSeen)
        return;
    state.offlineCapturesSeen = in.offlineCaptures;
    out.toasts.push_back (toast (success, "Render filled your coverage", "Stay connected while peers backfill the chunks you just rendered."));
}

void checkCaptureHealth (MonitorState& state, const MonitorReadings& in, MonitorNotices& out)
{
    if (in.codecReady)
        state.captureAlertShown = false;
    else if (! state.captureAlertShown)
    {
        state.captureAlertShown = true;
        out.toasts.push_back (toast (warning, "Capture unavailable",
                                "The audio codec could not start, so nothing is being captured or shared. Retrying automatically."));
    }

    // A new failure moves the baseline even while the alert is already shown, so recovery counts
    // from the latest failure.
    if (in.notPersisted > state.notPersistedSeen)
    {
        state.notPersistedSeen = in.notPersisted;
        state.persistedAtAlert = in.persisted;
        if (! state.diskAlertShown)
        {
            state.diskAlertShown = true;
            out.toasts.push_back (toast (warning, "Takes are not being saved to disk",
                                    "Check free space and permissions on your cache folder. Anything captured now will be lost when the project is closed."));
        }
    }
    // A counter that went backwards (a new engine behind the same window) is never recovery.
    else if (state.diskAlertShown && in.persisted >= state.persistedAtAlert
             && in.persisted - state.persistedAtAlert >= diskRecoveryWrites)
    {
        // A failure at 10 persisted takes lets the alert speak again once 14 are reached; another
        // failure at 12 moves that to 16. The lower bound is tested first because the unsigned
        // subtraction would otherwise wrap.
        state.diskAlertShown = false;
    }
}

void refreshBuildNotice (MonitorState& state, const MonitorReadings& in, MonitorNotices& out)
{
    const auto own = in.ownVersion.trim();
    bool mismatch = false, incompatible = false;
    for (const auto& peer : in.peers)
    {
        if (! peer.live)
            continue;
        // At 19 refusals the peer still goes to the version comparison below; the twentieth raises
        // the stronger notice.
        if (peer.liveAtOwner && ! peer.recordUnderstood && peer.unreadableRecords >= incompatibleAfterRefusals)
        {
            incompatible = true;
            break;
        }
        const auto theirs = peer.version.trim();
        mismatch = mismatch || (own.isNotEmpty() && theirs.isNotEmpty() && own != theirs);
    }

    if (mismatch == state.buildMismatch && incompatible == state.buildIncompatible)
        return;
    state.buildMismatch = mismatch;
    state.buildIncompatible = incompatible;
    // An empty text tells the caller that the earlier notice is over, whereas an unset optional
    // means nothing changed.
    out.buildNoticeText = incompatible ? "A collaborator is on an incompatible build - nothing can transfer. You both need the same version."
                          : mismatch   ? "For best performance and reliability, download the same version."
                                       : juce::String();
}

void refreshDigestVisibility (MonitorState& state, const MonitorReadings& in, MonitorNotices& out)
{
    // The flag starts true and is spent here, so unseen material can bring the card in on the
    // first run; after that it takes a peer turning live in the same run.
    auto dirty = std::exchange (state.digestDirty, false);
    for (size_t i = 0; i < in.peersLive.size(); ++i)
    {
        dirty = dirty || (in.peersLive[i] && ! state.digestPeerLive[i]);
        state.digestPeerLive[i] = in.peersLive[i];
    }

    const bool shown = state.digestShownSignature.isNotEmpty();
    if (in.digestSignature.isEmpty())
    {
        if (shown)
        {
            state.digestShownSignature = {};
            out.digest = DigestMove::hide;
        }
        return;
    }

    if (shown)
    {
        if (in.digestSignature != state.digestShownSignature)
        {
            state.digestShownSignature = in.digestSignature;
            out.digest = DigestMove::refresh;
        }
        return;
    }

    // After a dismissal the offer repeats on each run with something unseen and no card shown, so
    // the receiver must accept repeats.
    if (state.digestDismissed)
        out.digest = DigestMove::offerInFooter;
    else if (dirty)
    {
        state.digestShownSignature = in.digestSignature;
        out.digest = DigestMove::show;
    }
}

void checkSettingsSaveHealth (MonitorState& state, const MonitorReadings& in, MonitorNotices& out)
{
    // Speaks on the step from saved to failing; a working save in between lets the next failure be
    // told again.
    if (! in.settingsSaved && state.lastSaveOk)
    {
        auto told = toast (warning, "Settings are not being saved",
                           "Your preferences will be lost when this project closes. Settings shows where the file is and can try the save again.");
        told.actionLabel = "Open settings";
        told.sticky = true;
        told.opensSettings = true;
        out.toasts.push_back (std::move (told));
    }
    state.lastSaveOk = in.settingsSaved;
}
} // namespace

MonitorStep runMonitors (MonitorState state, const MonitorReadings& readings)
{
    MonitorNotices notices;
    checkOfflineRenderFill (state, readings, notices);
    checkCaptureHealth (state, readings, notices);
    refreshBuildNotice (state, readings, notices);
    refreshDigestVisibility (state, readings, notices);
    checkSettingsSaveHealth (state, readings, notices);
    return { std::move (state), std::move (notices) };
}

MonitorState digestClosed (MonitorState state)
{
    state.digestDismissed = true;
    state.digestShownSignature = {};
    return state;
}

bool digestOpenedFromFooter (MonitorState& state, const juce::String& signatureNow)
{
    if (signatureNow.isEmpty())
        return false;
    // The next run now takes the card as shown: an equal signature gives no move, a different one
    // a refresh. The dismissal itself stays in force.
    state.digestShownSignature = signatureNow;
    return true;
}

} // namespace gantrook::rewrite::editor
