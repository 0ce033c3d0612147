#pragma once

#include <engine/takes/ExportService.h>
#include <ui/shell/ToastStack.h>

#include <optional>

namespace gantrook::rewrite::shell
{
/** The two things the Cache tab exports. */
enum class ExportKind
{
    mix,
    guideClick
};

juce::String exportDialogTitle (ExportKind kind);
juce::String exportDefaultFileName (ExportKind kind);

/** The file an export writes for a chosen one: a name that ends in neither ".wav" nor ".flac"
    (any letter case) gets ".wav" in place of its extension, or appended when it has none. */
juce::File exportTargetFor (const juce::File& chosen);

/** What one export's outcome shows: the Cache tab's export line (a result text, or the coverage
    line again) and, unless it was cancelled, one toast. */
struct ExportOutcomeView
{
    bool showsCoverage = false; // the coverage line comes back in place of a result text
    juce::String lineText;      // the result text when showsCoverage is false
    std::optional<ToastStack::Request> toast;
};

ExportOutcomeView exportOutcomeView (ExportKind kind, const ExportService::ExportOutcome& outcome, const juce::File& target);

/** The toast for a start the export service refused because another export runs: that export's
    line and buttons stay as they are. */
ToastStack::Request exportRefusedToast (const juce::String& message);

} // namespace gantrook::rewrite::shell
