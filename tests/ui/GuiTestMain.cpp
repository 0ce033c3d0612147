#include "FreshProcess.h"
#include "GuiFixture.h"
#include "WindowManagerAtoms.h"

#include <ui/shell/BrandTypeLookAndFeel.h>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <cstdio>

namespace
{
/** Holds the display's pointer on a connection of its own for the whole run. While a client
    holds it, the display reports pointer motion and crossings to that client alone, so no test
    window hears the display's pointer: wherever it rests, and whoever else on the display moves
    it, only the events a test feeds through a window's peer move the widgets. The pointer can
    still be placed and read, as the fixture does to keep it where its events say it is. */
class DisplayPointerHold
{
public:
    DisplayPointerHold() : display (XOpenDisplay (nullptr))
    {
        if (display == nullptr)
            return;

        // A grab needs a window the display shows: one pixel that takes no input of its own.
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        const auto root = DefaultRootWindow (display);
        holder = XCreateWindow (display, root, 0, 0, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                                CWOverrideRedirect, &attributes);
        XMapWindow (display, holder);
        XSync (display, False);
        held = XGrabPointer (display, holder, False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
        XSync (display, False);
    }

    ~DisplayPointerHold()
    {
        if (display != nullptr)
            XCloseDisplay (display); // ends the grab and removes the window
    }

    DisplayPointerHold (const DisplayPointerHold&) = delete;
    DisplayPointerHold& operator= (const DisplayPointerHold&) = delete;

    bool isHeld() const noexcept { return held; }

private:
    Display* display;
    ::Window holder = 0;
    bool held = false;
};
} // namespace

void gui_test::moveDisplayPointerAsAnotherClient (juce::Point<int> screenPosition)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;
    for (const auto step : { 0, 1 })
    {
        XWarpPointer (display, None, DefaultRootWindow (display), 0, 0, 0, 0, screenPosition.x + step, screenPosition.y);
        XSync (display, False);
    }
    XCloseDisplay (display);
}

// One framework GUI for the whole run, with the brand look-and-feel installed as the editor does.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    announceWindowManagerAtoms();
    // A fresh copy of this process shares its parent's display, whose hold already keeps the
    // pointer away, and could not take a second one.
    const DisplayPointerHold pointerHold;
    if (! pointerHold.isHeld() && ! isFreshProcess())
    {
        std::fprintf (stderr, "the display's pointer could not be held: tests would depend on where it rests\n");
        return 1;
    }
    juce::ScopedJuceInitialiser_GUI gui;
    gantrook::rewrite::shell::BrandTypeLookAndFeel::installAsDefault();
    return RUN_ALL_TESTS();
}
