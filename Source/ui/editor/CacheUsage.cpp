// The Cache tab's figures, and the flows' common plumbing: the processor's reports and the
// progress of a running job.
#include "CacheFlows.h"

#include <engine/chunks/CacheRoot.h>

namespace gantrook::rewrite::editor
{
// All four are kept as references, so the processor, dialog, ports and export flow must outlive
// this object.
CacheFlows::CacheFlows (PluginProcessor& processorToUse, shell::SettingsDialog& settingsDialog, FlowPorts& flowPorts,
                        const ExportFlow& exportFlow)
    : processor (processorToUse), dialog (settingsDialog), ports (flowPorts), exports (exportFlow)
{
}

CacheFlows::~CacheFlows() = default;

std::optional<PluginProcessor::CacheJob> CacheFlows::pendingJob() const
{
    return running.has_value() ? std::optional<PluginProcessor::CacheJob> (running->job) : std::nullopt;
}

void CacheFlows::refreshCacheUsage()
{
    dialog.setCacheUsage (shell::cacheUsageFor (processor.laneTakes(), processor.getSettings().cacheBudgetBytes, laneColourOf));
    // A running export keeps the coverage display as it is until a refresh after it has ended.
    if (! exports.isExportRunning())
        dialog.setExportCoverage (processor.sessionCoverage());
    // A reset or an undo shows its progress in the recovery row, which showRecovery would
    // overwrite. A folder move does not hold this back, since its progress goes to the folder
    // line.
    if (! pending (PluginProcessor::CacheJob::resetToTrash) && ! pending (PluginProcessor::CacheJob::undoReset))
        showRecovery();
}

void CacheFlows::refreshJobProgress()
{
    if (! running.has_value())
        return;
    // A negative progress value is shown as 0.
    const auto fraction = juce::jmax (0.0, processor.cacheJobProgress());
    if (running->job == PluginProcessor::CacheJob::moveRoot)
        dialog.setCacheFolder (cacheRootFolder().getFullPathName(), shell::cacheMoveProgressText (running->target.getFullPathName(), fraction), 0);
    else if (running->job == PluginProcessor::CacheJob::undoReset)
        dialog.setResetRecovery (false, shell::undoProgressText (fraction));
}

void CacheFlows::cacheJobFinished (const PluginProcessor::CacheJobOutcome& outcome)
{
    // Jobs other flows started (imports, adopting a session) are theirs to report.
    if (! running.has_value() || running->job != outcome.job)
        return;
    // The record is copied and cleared before the outcome is handled, because the handlers refresh
    // the tab and those refreshes ask whether a job is pending. Left set, a finished move would
    // draw its progress line again and a finished reset would keep its progress text in the
    // recovery row.
    const auto finished = *running;
    running.reset();

    switch (finished.job)
    {
        case PluginProcessor::CacheJob::resetToTrash: resetFinished (outcome); break;
        case PluginProcessor::CacheJob::undoReset: undoFinished (outcome); break;
        case PluginProcessor::CacheJob::moveRoot: moveFinished (outcome, finished.toDefault); break;
        default: break;
    }
}

} // namespace gantrook::rewrite::editor
