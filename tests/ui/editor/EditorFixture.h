#pragma once

// An editor on a real processor, opened and closed as a host does, shown in a real window under
// the virtual display, ticked by hand on the held UI clock.

#include "EditorTestSeams.h"
#include "GuiFixture.h"

#include <base/DiagnosticsLog.h>
#include <processor/plugin/PluginProcessor.h>
#include <ui/editor/EditorFactory.h>

#include <memory>

namespace editor_test
{
using gantrook::rewrite::EditorTestSeams;
using gantrook::rewrite::PluginEditor;
using gantrook::rewrite::PluginProcessor;

/** The editor a processor made through the installed factory; closed as a host closes it. */
class OpenEditor
{
public:
    explicit OpenEditor (PluginProcessor& owner) : processor (owner)
    {
        gantrook::rewrite::installEditorFactory();
        editor = dynamic_cast<PluginEditor*> (processor.createEditorIfNeeded());
    }

    ~OpenEditor() { close(); }

    OpenEditor (const OpenEditor&) = delete;
    OpenEditor& operator= (const OpenEditor&) = delete;

    /** Puts the editor in a window of its own size. */
    void show() { window = std::make_unique<gui_test::TestWindow> (*editor, editor->getLocalBounds()); }

    void close()
    {
        if (editor == nullptr)
            return;
        window.reset();
        processor.editorBeingDeleted (editor);
        delete editor;
        editor = nullptr;
    }

    PluginEditor& operator*() const { return *editor; }
    PluginEditor* operator->() const { return editor; }
    gui_test::TestWindow& shown() const { return *window; }

private:
    PluginProcessor& processor;
    PluginEditor* editor = nullptr;
    std::unique_ptr<gui_test::TestWindow> window;
};

/** What the diagnostics log gained since this object was made. Every kind of line may write its
    full burst from here on, however much the tests before wrote. */
class LogSince
{
public:
    LogSince() : start (gantrook::rewrite::diagnosticsLogFile().getSize()) { gantrook::rewrite::resetDiagnosticsLineBudget(); }

    juce::StringArray lines() const
    {
        const auto log = gantrook::rewrite::diagnosticsLogFile();
        juce::MemoryBlock bytes;
        if (juce::FileInputStream in (log); in.openedOk() && in.setPosition (start))
            in.readIntoMemoryBlock (bytes);
        juce::StringArray found;
        found.addLines (bytes.toString());
        found.removeEmptyStrings();
        return found;
    }

    /** The lines that contain the text. */
    juce::StringArray containing (const juce::String& text) const
    {
        juce::StringArray found;
        for (const auto& line : lines())
            if (line.contains (text))
                found.add (line.fromFirstOccurrenceOf ("  ", false, false));
        return found;
    }

private:
    juce::int64 start;
};

/** Advances the held clock and runs one status tick of each editor. */
inline void tickAt (gui_test::HeldUiClock& clock, juce::uint32 advanceMs, std::initializer_list<PluginEditor*> editors)
{
    clock.advance (advanceMs);
    for (auto* editor : editors)
        editor->timerCallback();
}
} // namespace editor_test
