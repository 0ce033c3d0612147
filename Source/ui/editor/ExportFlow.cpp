/*
 * Takes a mix or guide-click export from the save dialog to its outcome on the settings dialog.
 * Both entry points go through choose, whose answer reaches exportTo and then start, which numbers
 * the job and hands the service two callbacks. These carry the job number and a weak reference to
 * the flow. In finished, that number is compared with startingJob and runningJob to tell a refused
 * start, the end of the running export and an outdated report apart.
 */
#include "ExportFlow.h"

#include <base/DiagnosticsLog.h>
#include <platform/Folders.h>

namespace gantrook::rewrite::editor
{
ExportFlow::ExportFlow (PluginProcessor& processorToUse, shell::SettingsDialog& settingsDialog, FlowPorts& flowPorts)
    : processor (processorToUse), dialog (settingsDialog), ports (flowPorts)
{
}

ExportFlow::~ExportFlow() = default;

void ExportFlow::exportMix()
{
    choose (shell::ExportKind::mix);
}

void ExportFlow::exportGuideClick()
{
    choose (shell::ExportKind::guideClick);
}

void ExportFlow::choose (shell::ExportKind kind)
{
    const auto music = platform::musicFolder();
    const auto name = shell::exportDefaultFileName (kind);
    ChooserRequest request;
    request.purpose = kind == shell::ExportKind::mix ? "export mix" : "export guide click";
    request.title = shell::exportDialogTitle (kind);
    // Without a music folder the dialog starts in the current working directory, with the same
    // default name.
    request.start = music != juce::File() ? music.getChildFile (name) : juce::File::getCurrentWorkingDirectory().getChildFile (name);
    request.patterns = "*.wav;*.flac";
    request.save = true;

    ports.chooseFile (request, [self = juce::WeakReference<ExportFlow> (this), kind] (juce::File chosen) {
        if (self != nullptr && chosen != juce::File())
            self->exportTo (kind, chosen);
    });
}

void ExportFlow::exportTo (shell::ExportKind kind, const juce::File& chosen)
{
    start (kind, shell::exportTargetFor (chosen));
}

void ExportFlow::start (shell::ExportKind kind, const juce::File& target)
{
    // Numbers start at 1, because 0 means no job in runningJob and startingJob.
    const auto job = ++lastJob;
    const juce::WeakReference<ExportFlow> self (this);
    auto onProgress = [self, job] (double fraction) {
        if (self != nullptr && self->runningJob == job)
            self->dialog.setExportProgress (fraction);
    };
    auto onDone = [self, kind, job, target] (const ExportService::ExportOutcome& outcome) {
        if (self != nullptr)
            self->finished (kind, job, outcome, target);
    };

    // Must be set before the service is called, since a refusal calls finished inside that call.
    // With job 1 running, a second start sets this to 2; finished clears it to 0, the check below
    // sees 0 instead of 2 and returns, and runningJob is still 1.
    startingJob = job;
    auto& service = processor.getExportService();
    if (kind == shell::ExportKind::mix)
        service.startMixExport (target, std::move (onProgress), std::move (onDone));
    else
        service.startGuideClickExport (target, processor.getSessionTempo().comparisonRows().entries(), std::move (onProgress),
                                       std::move (onDone));
    // A refusal has already reported (startingJob was cleared); an accepted job reports later.
    if (startingJob != job)
        return;
    startingJob = 0;
    runningJob = job;
    dialog.setExportProgress (0.0);
}

void ExportFlow::finished (shell::ExportKind kind, std::uint64_t job, const ExportService::ExportOutcome& outcome, const juce::File& target)
{
    if (job == startingJob)
    {
        // Refused at the start: whatever runs keeps its line, its buttons and its own outcome.
        startingJob = 0;
        logDiagnostic ("EDITOR: export not started: " + outcome.message);
        ports.pushToast (shell::exportRefusedToast (outcome.message));
        return;
    }
    if (job != runningJob)
        return;

    // Cleared before the outcome is shown, so isExportRunning is already false when the dialog and
    // the toast are updated.
    runningJob = 0;
    const auto view = shell::exportOutcomeView (kind, outcome, target);
    if (view.showsCoverage)
        dialog.setExportCoverage (processor.sessionCoverage());
    else
        dialog.setExportResult (view.lineText);
    if (view.toast.has_value())
        ports.pushToast (*view.toast);
}

} // namespace gantrook::rewrite::editor
