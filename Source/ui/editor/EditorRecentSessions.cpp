// The sessions this computer took part in, as rows of the start screen, and what "Resume" and
// forgetting a row do. A session of another project brings its cached audio along: that copy
// runs on the processor's cache worker while the start screen shows it going, and its outcome
// arrives through the cache-job hook.
#include "PluginEditor.h"

#include "SessionNotices.h"

#include <base/DiagnosticsLog.h>
#include <ui/shell/SharedUiClock.h>

namespace gantrook::rewrite
{
namespace
{
constexpr juce::uint32 resumeProgressMs = 1000;
} // namespace

void PluginEditor::refreshRecentSessions()
{
    const auto entries = processor.recentSessions();
    const auto projectId = processor.getProjectCacheId();
    const auto label = processor.getSessionLabel();
    const auto signature = recentSessionsSignature (entries, projectId, label);
    if (signature == recentSignature)
        return;
    recentSignature = signature;
    startScreen.setRecentSessions (entries, projectId);
    startScreen.setSessionName (label);
}

void PluginEditor::resumeRecentSession (const engine::RecentSessionEntry& entry)
{
    const auto projectId = processor.getProjectCacheId();
    const bool otherProject = entry.projectId.isNotEmpty() && projectId.isNotEmpty() && entry.projectId != projectId;
    if (! otherProject)
    {
        // With no kept lane to re-dial, the session goes on through a fresh invite.
        if (const auto toast = sessionNotices::resumedHere (processor.reconnectKeptLanes()))
            pushToast (*toast);
        else
            openHostInvite();
        return;
    }

    if (resumeCopy.has_value())
        return;
    const auto title = entry.label.trim().isNotEmpty() ? entry.label.trim() : entry.sessionId;
    resumeCopy = ResumeCopy { title, shell::sharedUiClockMs() };
    if (! processor.adoptRecentSession (entry))
    {
        resumeCopy.reset();
        shell::ToastStack::Request busy;
        busy.title = "Cache still busy";
        busy.body = "Other work on the cache is still running. Resume again once it has finished.";
        pushToast (busy);
        return;
    }
    logDiagnostic ("EDITOR: resuming session " + entry.sessionId + " of another project; its cache is copied on the cache worker");
    refreshResumeProgress (resumeCopy->startedMs);
}

void PluginEditor::refreshResumeProgress (juce::uint32 now)
{
    if (! resumeCopy.has_value())
    {
        startScreen.setResumeProgress ({});
        return;
    }
    if (now != resumeCopy->startedMs && ! resumeProgressGate.pass (now, resumeProgressMs))
        return;
    const auto seconds = (int) ((now - resumeCopy->startedMs) / 1000u);
    startScreen.setResumeProgress (juce::String::fromUTF8 ("Copying the cached audio of ") + resumeCopy->title
                                   + juce::String::fromUTF8 ("\xe2\x80\xa6 ") + juce::String (seconds) + " s");
}

void PluginEditor::cacheJobFinished (const PluginProcessor::CacheJobOutcome& outcome)
{
    if (outcome.job == PluginProcessor::CacheJob::adoptSession)
        finishResume (outcome.ok);
    else
        cacheFlows.cacheJobFinished (outcome);
}

void PluginEditor::finishResume (bool cloned)
{
    // Also when an earlier editor of this processor started the copy.
    resumeCopy.reset();
    refreshResumeProgress (0);
    logDiagnostic ("EDITOR: resumed session " + processor.getSessionId() + (cloned ? "; its cache was copied" : "; its cache could not be copied"));
    const auto reconnecting = processor.reconnectKeptLanes();
    pushToast (sessionNotices::resumedFromOtherProject (cloned, reconnecting));
    refreshSessionName();
    refreshRecentSessions();
    if (reconnecting == 0)
        openHostInvite();
}

void PluginEditor::forgetRecentSession (const juce::String& sessionId)
{
    processor.getRecentSessionList().remove (sessionId);
    refreshRecentSessions();
}
} // namespace gantrook::rewrite
