/*
 * Puts a real processor, a settings dialog and the export and cache flows together in a test
 * window, and answers the flows' prompts from queues. A test fills confirmAnswers and
 * chooserAnswers first, then starts a flow; each prompt records its request before it takes the
 * front answer. The processor's cache callbacks are routed to the cache flows, so a job's end is
 * seen by pumping messages until no job is pending.
 */
#pragma once

// The editor's settings flows on a real processor and a real settings dialog in a window, with
// the editor's dialogs answered by the test: questions and choosers go to queues the test fills,
// and every toast is kept.

#include "GuiFixture.h"
#include "MessagePump.h"

#include <ui/editor/CacheFlows.h>
#include <ui/editor/ExportFlow.h>
#include <ui/tokens/Palette.h>

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <vector>

namespace settings_flows
{
using namespace gantrook::rewrite;

struct FlowRig
{
    FlowRig()
    {
        ports.pushToast = [this] (const shell::ToastStack::Request& request) { toasts.push_back (request); };
        ports.confirm = [this] (const shell::ConfirmText& text, std::function<void (bool)> answer) {
            questions.push_back (text);
            // With no queued answer the callback is kept uncalled, so a test can look at the state
            // while the question is open and answer later. A second unanswered question replaces
            // the first one's callback.
            if (confirmAnswers.empty())
                heldAnswer = std::move (answer);
            else
            {
                // Taken off the queue before the answer runs, so a question asked from inside the
                // answer meets the next entry and not this one again.
                const auto ok = confirmAnswers.front();
                confirmAnswers.pop_front();
                answer (ok);
            }
        };
        ports.chooseFile = [this] (const editor::ChooserRequest& request, std::function<void (juce::File)> chosen) {
            choosers.push_back (request);
            // front() on an empty deque is undefined, hence the check. A cancel still calls back,
            // with a default juce::File.
            const auto file = chooserAnswers.empty() ? juce::File() : chooserAnswers.front();
            if (! chooserAnswers.empty())
                chooserAnswers.pop_front();
            chosen (file);
        };
        ports.setSettingsOpen = [this] (bool open) { settingsOpened.push_back (open); };

        processor.onCacheJobFinished = [this] (const PluginProcessor::CacheJobOutcome& outcome) { cache.cacheJobFinished (outcome); };
        processor.onCacheHealthChanged = [this] { cache.cacheHealthChanged(); };

        dialog.setPalette (&tokens::paletteFor (tokens::ThemeId::vantrope));
        dialog.setActiveTab (shell::SettingsDialog::cacheTabIndex);
        window = std::make_unique<gui_test::TestWindow> (dialog, juce::Rectangle<int> (0, 0, 1000, 700));
    }

    ~FlowRig()
    {
        // Members are destroyed in reverse order, so cache goes before processor; a callback left
        // in place could then reach a destroyed object.
        processor.onCacheJobFinished = nullptr;
        processor.onCacheHealthChanged = nullptr;
    }

    /** Pumps until the flows' cache job has reported (bounded). */
    bool cacheJobEnded() { return pumpMessagesUntil ([this] { return ! cache.pendingJob().has_value(); }); }

    // Needs at least one toast, since back() on an empty vector is undefined.
    const shell::ToastStack::Request& lastToast() const { return toasts.back(); }
    juce::String exportLine() { return dialog.cache().getExportRow()->getHint(); }
    // True only when both buttons are enabled, so a false result does not prove that both are
    // disabled.
    bool exportButtonsEnabled() { return dialog.cache().buttons()[4]->isEnabled() && dialog.cache().buttons()[5]->isEnabled(); }
    juce::String recoveryLine() { return dialog.cache().getRecoveryRow()->getHint(); }
    juce::String folderLine() { return dialog.cache().getRows()[2]->getHint(); }

    PluginProcessor processor;
    shell::SettingsDialog dialog;
    editor::FlowPorts ports;
    // Takes references to members declared above it, and cache takes exports in turn, so this
    // declaration order must stay.
    editor::ExportFlow exports { processor, dialog, ports };
    editor::CacheFlows cache { processor, dialog, ports, exports };
    std::unique_ptr<gui_test::TestWindow> window;

    std::vector<shell::ToastStack::Request> toasts;
    std::vector<shell::ConfirmText> questions;
    std::deque<bool> confirmAnswers;              // empty: the question stays open in heldAnswer
    std::function<void (bool)> heldAnswer;
    std::vector<editor::ChooserRequest> choosers;
    std::deque<juce::File> chooserAnswers;        // empty: the user cancels
    std::vector<bool> settingsOpened;
};
} // namespace settings_flows
