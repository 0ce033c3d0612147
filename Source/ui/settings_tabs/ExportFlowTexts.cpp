/*
 * Turns an export's kind and outcome into the texts and toasts to show. The title, default name
 * and target file serve the time before an export, exportOutcomeView the time after it, and the
 * refusal toast a start that did not happen. Toasts are built through one local helper, and
 * nothing here keeps state between calls.
 */
#include "ExportFlowTexts.h"

#include <ui/widgets/GKToast.h>

namespace gantrook::rewrite::shell
{
namespace
{
ToastStack::Request toast (int kind, const juce::String& title, const juce::String& body)
{
    ToastStack::Request request;
    request.kind = kind;
    request.title = title;
    request.body = body;
    return request;
}
} // namespace

juce::String exportDialogTitle (ExportKind kind)
{
    return kind == ExportKind::mix ? "Export session mix (WAV or FLAC)" : "Export guide click (WAV or FLAC)";
}

juce::String exportDefaultFileName (ExportKind kind)
{
    return kind == ExportKind::mix ? "Vantrope Mix.wav" : "Vantrope Guide Click.wav";
}

// Only the name changes, nothing on disk: "Song.aiff" becomes "Song.wav", while "Song.FLAC" comes
// back as chosen.
juce::File exportTargetFor (const juce::File& chosen)
{
    const auto extension = chosen.getFileExtension();
    if (extension.equalsIgnoreCase (".wav") || extension.equalsIgnoreCase (".flac"))
        return chosen;
    return chosen.withFileExtension (".wav");
}

// The flags are tested in a fixed order: cancelled wins over empty, empty over ok, and an outcome
// with none of the three set counts as a failure.
ExportOutcomeView exportOutcomeView (ExportKind kind, const ExportService::ExportOutcome& outcome, const juce::File& target)
{
    const bool mix = kind == ExportKind::mix;
    ExportOutcomeView view;

    if (outcome.cancelled)
    {
        view.lineText = mix ? "Export cancelled." : "Guide-click export cancelled.";
        return view;
    }

    if (outcome.empty)
    {
        view.lineText = "Nothing to export: the session is empty.";
        view.toast = toast (widgets::GKToast::warning, "Nothing to export",
                            mix ? "The session has no captured audio yet." : "The session has no captured tempo yet.");
        return view;
    }

    if (outcome.ok)
    {
        view.showsCoverage = true;
        auto body = target.getFileName();
        // Level matching is mentioned for the mix alone; a guide click ignores the flag.
        if (mix && outcome.normalised)
            body << juce::String::fromUTF8 (" \xc2\xb7 level-matched to prevent clipping");
        if (outcome.truncated)
            body << juce::String::fromUTF8 (mix ? " \xc2\xb7 TRUNCATED at 1 hour - check your peer timeline offsets"
                                                : " \xc2\xb7 TRUNCATED at 1 hour");
        const auto what = juce::String (mix ? "Mix exported" : "Guide click exported");
        // A truncated export still counts as ok and shows the coverage line, but its toast becomes
        // a warning.
        view.toast = outcome.truncated ? toast (widgets::GKToast::warning, what + " (truncated)", body)
                                       : toast (widgets::GKToast::success, what, body);
        return view;
    }

    // Without a message from the service, the line and the toast each fall back to their own text
    // per kind.
    view.lineText = outcome.message.isNotEmpty() ? outcome.message : (mix ? "Export failed." : "Guide-click export failed.");
    view.toast = toast (widgets::GKToast::warning, "Export failed",
                        outcome.message.isNotEmpty() ? outcome.message
                                                     : (mix ? "Could not write the WAV." : "Could not write the guide click."));
    return view;
}

ToastStack::Request exportRefusedToast (const juce::String& message)
{
    return toast (widgets::GKToast::warning, "Export failed", message);
}

} // namespace gantrook::rewrite::shell
