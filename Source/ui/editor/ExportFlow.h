#pragma once

#include "FlowPorts.h"

#include <processor/plugin/PluginProcessor.h>
#include <ui/settings_tabs/ExportFlowTexts.h>
#include <ui/settings_tabs/SettingsDialog.h>

#include <cstdint>

namespace gantrook::rewrite::editor
{
/** The Cache tab's two exports: a save dialog for the target, the job on the processor's export
    service, its progress on the tab's export line and its outcome there and as a toast.

    Each export is tracked by its own job number: only the outcome of the job that is running ends
    it. A start the service refuses because an export already runs shows its toast and changes
    nothing else, so the running export keeps its line and its disabled buttons until its own
    outcome. Closing the editor never stops an export; its reports then find no flow and do
    nothing. Message thread only. */
class ExportFlow
{
public:
    ExportFlow (PluginProcessor& processor, shell::SettingsDialog& dialog, FlowPorts& ports);
    ~ExportFlow();

    void exportMix();
    void exportGuideClick();
    /** What the save dialog's answer starts: the export to the chosen file, made a WAV file
        unless it names a WAV or FLAC one. */
    void exportTo (shell::ExportKind kind, const juce::File& chosen);

    /** An export started here has no outcome yet: the usage refresh leaves the export line alone. */
    bool isExportRunning() const noexcept { return runningJob != 0; }

private:
    void choose (shell::ExportKind kind);
    void start (shell::ExportKind kind, const juce::File& target);
    void finished (shell::ExportKind kind, std::uint64_t job, const ExportService::ExportOutcome& outcome, const juce::File& target);

    PluginProcessor& processor;
    shell::SettingsDialog& dialog;
    FlowPorts& ports;
    std::uint64_t lastJob = 0;
    std::uint64_t runningJob = 0;  // 0: none
    std::uint64_t startingJob = 0; // the job whose start call is on the stack

    JUCE_DECLARE_WEAK_REFERENCEABLE (ExportFlow)
    JUCE_DECLARE_NON_COPYABLE (ExportFlow)
};

} // namespace gantrook::rewrite::editor
