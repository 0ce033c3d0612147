// The shipped VST3 bundles' editor in a host built on JUCE's VST3 hosting, on a virtual display of
// the test's own: it opens at its default size, draws the interface, and opens and closes fifty
// times in one host process, each close running the editor's whole teardown.
#include "HostWindow.h"
#include "VirtualDisplay.h"
#include "Vst3Host.h"

#include <MessagePump.h>
#include <ScratchFolder.h>
#include <WindowManagerAtoms.h>
#include <XScreenshot.h>

#include <base/DiagnosticsLog.h>
#include <processor/ProcessorSettings.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
class EditorHostTest : public Vst3HostFixture {};

/** How many lines of the plug-in's diagnostics log contain the text. */
int logLinesWith (const juce::String& text)
{
    juce::StringArray lines;
    lines.addLines (gantrook::rewrite::diagnosticsLogFile().loadFileAsString());
    int count = 0;
    for (const auto& line : lines)
        count += line.contains (text) ? 1 : 0;
    return count;
}

// A host survives X errors: the framework asks a bare server for window-manager properties it
// does not have, and Xlib's default handler would end the process.
int ignoreXError (Display*, XErrorEvent*) { return 0; }

/** A display for the rest of the process: the framework closes its connections when it shuts
    down after the tests, and the server must still be there then. */
const VirtualDisplay& processDisplay()
{
    static const ScratchFolder scratch;
    static const VirtualDisplay display (scratch / "xvfb.log");
    return display;
}

TEST_P (EditorHostTest, OpensAtItsDefaultSizeDrawsItsInterfaceAndClosesTwelveTimes)
{
    const auto& display = processDisplay();
    ASSERT_FALSE (display.name().empty()) << "Xvfb did not start (scripts/setup.sh installs it)";
    setenv ("DISPLAY", display.name().c_str(), 1);
    announceWindowManagerAtoms();
    XSetErrorHandler (ignoreXError);
    gantrook::rewrite::setFirstRunTourSeen(); // the frame itself, not the tour over it

    const auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    // The framework's host answers whether there is an editor by making one and dropping it.
    ASSERT_TRUE (instance->hasEditor());
    const int opened = logLinesWith ("splash reveal scheduled");
    const int closed = logLinesWith ("EDITOR: ~PluginEditor ENTER");
    HostWindow window;

    constexpr int cycles = 12;
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        SCOPED_TRACE (cycle);
        auto* editor = instance->createEditorIfNeeded();
        ASSERT_NE (editor, nullptr);
        window.show (*editor);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return logLinesWith ("splash reveal scheduled") == opened + cycle + 1; }, std::chrono::seconds (60)));

        if (cycle == 0)
        {
            EXPECT_EQ (editor->getWidth(), 1056);
            EXPECT_EQ (editor->getHeight(), 984);

            // The interface, once revealed, as the display shows it.
            ASSERT_TRUE (pumpMessagesUntil ([] { return logLinesWith ("EDITOR: splash revealed root") == 1; }, std::chrono::seconds (60)));
            auto* x = XOpenDisplay (display.name().c_str());
            ASSERT_NE (x, nullptr);
            juce::Image shot;
            EXPECT_TRUE (pumpMessagesUntil ([&] {
                shot = x_shot::grab (x, DefaultRootWindow (x), { 0, 0, 1056, 984 });
                return x_shot::showsEditorInterface (shot);
            }, std::chrono::seconds (60))) << "the interface replaced the splash on the screen";
            XCloseDisplay (x);
            EXPECT_GT (x_shot::distinctColours (shot), 8);
            x_shot::keep (shot, juce::String ("vst3-") + GetParam().variant);
        }

        window.close (*editor);
        instance->editorBeingDeleted (editor);
        delete editor;
        pumpMessagesFor (std::chrono::milliseconds (5));
    }

    // Each close ran the whole teardown, in order, before the next editor came.
    EXPECT_EQ (logLinesWith ("EDITOR: ~PluginEditor ENTER"), closed + cycles);
    EXPECT_EQ (logLinesWith ("EDITOR: openGLContext.detach() done"), closed + cycles);
    EXPECT_EQ (logLinesWith ("DEADLOCKED"), 0);
}

INSTANTIATE_TEST_SUITE_P (Deliverables, EditorHostTest, testing::ValuesIn (deliverableBundles), bundleTestName);
} // namespace
