#pragma once

#include <ui/settings_tabs/CacheFlowTexts.h>
#include <ui/shell/ToastStack.h>

#include <functional>

namespace gantrook::rewrite::editor
{
/** A file or folder the user is asked to choose. The purpose names the chooser: one per purpose,
    and a new request of a purpose replaces the one still open. */
struct ChooserRequest
{
    juce::String purpose;
    juce::String title;
    juce::File start;
    juce::String patterns;
    bool save = false;    // a save dialog that warns before an existing file is replaced
    bool folders = false; // folders, not files, are chosen
};

/** What the settings flows ask of the editor that owns them. Every answer arrives later on the
    message thread, and only while the editor lives. */
struct FlowPorts
{
    /** Shows one outcome and brings the toasts to the front without taking the keyboard focus. */
    std::function<void (const shell::ToastStack::Request&)> pushToast;
    /** The platform's OK/Cancel box with the warning icon; true for OK. */
    std::function<void (const shell::ConfirmText&, std::function<void (bool)>)> confirm;
    /** The chosen file or folder; juce::File() when the user cancelled. */
    std::function<void (const ChooserRequest&, std::function<void (juce::File)>)> chooseFile;
    /** Opens or closes the settings dialog. */
    std::function<void (bool)> setSettingsOpen;
};

} // namespace gantrook::rewrite::editor
