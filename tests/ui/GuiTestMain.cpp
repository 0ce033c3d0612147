#include <ui/shell/BrandTypeLookAndFeel.h>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

namespace
{
// A bare virtual X server runs no window manager, so the window-manager atoms that the framework
// sets on a new window (looked up "if they exist") are unknown and it sends the atom None. Naming
// them once makes them exist, as any desktop session does.
void announceWindowManagerAtoms()
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;
    for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                              "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_STATE_SKIP_TASKBAR" })
        XInternAtom (display, name, False);
    XSync (display, False);
    XCloseDisplay (display);
}
} // namespace

// One framework GUI for the whole run, with the brand look-and-feel installed as the editor does.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    announceWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI gui;
    gantrook::rewrite::shell::BrandTypeLookAndFeel::installAsDefault();
    return RUN_ALL_TESTS();
}
