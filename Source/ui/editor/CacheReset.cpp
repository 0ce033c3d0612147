// Resetting the project's cache into its trash folder, putting it back, and emptying the trash.
#include "CacheFlows.h"

#include <base/DiagnosticsLog.h>

namespace gantrook::rewrite::editor
{
using CacheJob = PluginProcessor::CacheJob;

// The open flag is held from the question until its answer, so a second press cannot stack another
// dialog. The lanes read here only decide whether to ask and word the question; resetToTrash takes
// no list, so what is moved is settled by the processor after the answer.
void CacheFlows::confirmCacheReset()
{
    if (cacheResetConfirmOpen)
        return;

    const auto lanes = processor.laneTakes();
    if (! shell::hasTakesToReset (lanes))
    {
        ports.pushToast (shell::nothingToResetToast());
        return;
    }

    cacheResetConfirmOpen = true;
    ports.confirm (shell::resetConfirmation (lanes), [self = juce::WeakReference<CacheFlows> (this)] (bool ok) {
        if (self == nullptr)
            return;
        // Cleared before the answer is looked at, so that declining also lets the question be
        // asked again.
        self->cacheResetConfirmOpen = false;
        if (ok)
            self->runReset();
    });
}

void CacheFlows::runReset()
{
    if (! processor.resetToTrash())
    {
        ports.pushToast (shell::cacheBusyToast ("Cache not reset"));
        return;
    }
    running = Pending { CacheJob::resetToTrash, {}, false };
    // The first argument is false so that no undo is offered while the reset runs.
    // refreshJobProgress has no branch for a reset, so this text stays until the outcome arrives.
    dialog.setResetRecovery (false, shell::resetProgressText());
}

void CacheFlows::undoCacheReset()
{
    if (! processor.undoReset())
    {
        ports.pushToast (shell::cacheBusyToast ("Cache not restored"));
        return;
    }
    // Recorded first because refreshJobProgress returns at once without a pending job; calling it
    // here shows the progress text without waiting for the next tick.
    running = Pending { CacheJob::undoReset, {}, false };
    refreshJobProgress();
}

void CacheFlows::confirmEmptyTrash()
{
    const auto trash = processor.getTrashState();
    // With nothing to empty there is no question to ask; the refresh brings the recovery row in
    // line with the trash.
    if (! trash.hasUndo)
    {
        refreshCacheUsage();
        return;
    }

    ports.confirm (shell::emptyTrashConfirmation (trash.takeCount), [self = juce::WeakReference<CacheFlows> (this)] (bool ok) {
        if (self == nullptr || ! ok)
            return;
        auto& flows = *self;
        // A job may have started while the question was open. Emptying runs right here rather than
        // as a cache job, so the check is made explicitly after the answer.
        if (flows.processor.isCacheJobRunning())
        {
            flows.ports.pushToast (shell::cacheBusyToast ("Trash folder not emptied"));
            return;
        }
        const bool emptied = flows.processor.emptyTrash();
        if (! emptied)
            logDiagnostic ("EDITOR: the trash folder could not be emptied completely");
        flows.refreshCacheUsage();
        flows.ports.pushToast (shell::emptyTrashOutcomeToast (emptied));
    });
}

// The pending job is already cleared by now, so refreshCacheUsage also redraws the recovery row in
// place of the progress text. The undo action is attached only to a toast that carries a button
// label.
void CacheFlows::resetFinished (const PluginProcessor::CacheJobOutcome& outcome)
{
    const auto& reset = outcome.reset;
    refreshCacheUsage();
    auto toast = shell::resetOutcomeToast ({ reset.ok, reset.movedTakes, reset.message }, processor.getTrashState().hasUndo);
    if (toast.actionLabel.isNotEmpty())
        toast.onAction = [self = juce::WeakReference<CacheFlows> (this)] {
            if (self != nullptr)
                self->undoCacheReset();
        };
    ports.pushToast (toast);
}

void CacheFlows::undoFinished (const PluginProcessor::CacheJobOutcome& outcome)
{
    const auto& undo = outcome.undo;
    refreshCacheUsage();
    ports.pushToast (shell::undoOutcomeToast ({ undo.ok, undo.restoredTakes, undo.keptNewerTakes, undo.message }));
}

// The undo flag and the text come from one reading of the trash state, so they cannot contradict
// each other.
void CacheFlows::showRecovery()
{
    const auto trash = processor.getTrashState();
    dialog.setResetRecovery (trash.hasUndo, shell::resetRecoveryText ({ trash.hasUndo, trash.takeCount, trash.bytes, trash.modifiedMs }));
}

} // namespace gantrook::rewrite::editor
