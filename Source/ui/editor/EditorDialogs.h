#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>

namespace gantrook::rewrite
{
struct EditorTestSeams;
} // namespace gantrook::rewrite

namespace gantrook::rewrite::editor
{
/** A question with OK and Cancel, asked in the platform's own message box with the warning icon. */
struct ConfirmRequest
{
    juce::String title;
    juce::String message;
};

/** A file or folder to choose. The purpose names the chooser: one per purpose, and asking again
    for a purpose replaces (and closes) the one still open. */
struct FileRequest
{
    juce::String purpose;
    juce::String title;
    juce::File start;
    juce::String patterns = "*";
    int flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
};

/** The editor's dialogs: questions and file choosers, answered later on the message thread, and
    only while the editor that asked still exists. Closing the editor answers nothing.

    Tests answer in place of the user: the only way to replace the native boxes is the test seam,
    which no setting, file or variable of a shipped build reaches. */
class EditorDialogs
{
public:
    using Answer = std::function<void (bool ok)>;
    /** The chosen file, or juce::File() when the user cancelled. */
    using Chosen = std::function<void (juce::File)>;

    explicit EditorDialogs (juce::Component& owner);
    ~EditorDialogs();

    EditorDialogs (const EditorDialogs&) = delete;
    EditorDialogs& operator= (const EditorDialogs&) = delete;

    void confirm (const ConfirmRequest& request, Answer answer);
    void chooseFile (const FileRequest& request, Chosen chosen);

    /** The chooser of a purpose while it is open, else null. */
    const juce::FileChooser* openChooser (const juce::String& purpose) const;

private:
    friend struct gantrook::rewrite::EditorTestSeams;

    /** The answer, run later and only while the owner lives. */
    template <typename Callback>
    auto whileOwnerLives (Callback callback) const;

    juce::Component& owner;
    std::map<juce::String, std::unique_ptr<juce::FileChooser>> choosers;
    std::function<void (const ConfirmRequest&, Answer)> confirmInTest;
    std::function<void (const FileRequest&, Chosen)> chooseInTest;
};

} // namespace gantrook::rewrite::editor
