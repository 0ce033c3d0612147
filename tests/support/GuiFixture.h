#pragma once

// The GUI test fixture: widgets shown in a real top-level window under the virtual X server, driven
// by pointer and key events fed through the window's peer (the path real input takes), rendered to
// images with the software renderer, and animated by explicit timer ticks and a settable clock.

#include "MessagePump.h"

#include <ui/shell/SharedUiClock.h>
#include <ui/tokens/Palette.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>

namespace gui_test
{
/** The product's own theme, which most pictures are checked against. */
inline const gantrook::rewrite::tokens::Palette& vantrope()
{
    return gantrook::rewrite::tokens::paletteFor (gantrook::rewrite::tokens::ThemeId::vantrope);
}

/** A settable millisecond clock for animations whose owners hand them the time. */
class ManualClock
{
public:
    juce::int64 now() const noexcept { return ms; }
    void set (juce::int64 milliseconds) noexcept { ms = milliseconds; }
    void advance (juce::int64 milliseconds) noexcept { ms += milliseconds; }

private:
    juce::int64 ms = 0;
};

/** Holds the editor's shared UI clock for one test: animations that read it see time pass only
    when the test advances it. */
class HeldUiClock
{
public:
    explicit HeldUiClock (juce::uint32 startMs = 100000) { gantrook::rewrite::shell::holdSharedUiClock (startMs); }
    ~HeldUiClock() { gantrook::rewrite::shell::releaseSharedUiClock(); }
    HeldUiClock (const HeldUiClock&) = delete;
    HeldUiClock& operator= (const HeldUiClock&) = delete;

    void advance (juce::uint32 ms) { gantrook::rewrite::shell::advanceSharedUiClock (ms); }
};

/** Moves the display's pointer to the screen position (and one pixel on, a motion) from a
    connection of its own, as another client on the display would. Defined by the GUI tests' main. */
void moveDisplayPointerAsAnotherClient (juce::Point<int> screenPosition);

/** Runs a timer's callback as its message-loop ticks would, until it stops or maxTicks have run;
    returns how many ticks ran. Deterministic: no waiting on the real timer thread. */
inline int tickUntilStopped (juce::Timer& timer, int maxTicks = 1000)
{
    int ticks = 0;
    while (timer.isTimerRunning() && ticks < maxTicks)
    {
        timer.timerCallback();
        ++ticks;
    }
    return ticks;
}

/** Draws a component (and its children) into an ARGB image over transparent black. */
inline juce::Image render (juce::Component& component, float scale = 1.0f)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, scale);
}

/** A top-level window on the virtual display holding the component under test at (0, 0). Pointer
    positions are in the component's coordinates. The GUI tests' main holds the display's pointer
    for the whole run, so the window hears only the pointer events a test sends through it. */
class TestWindow
{
public:
    explicit TestWindow (juce::Component& content, juce::Rectangle<int> contentBounds)
    {
        // Parked in the display's corner, away from the window, so that the pointer an earlier
        // test left behind does not hover the new window's content.
        juce::Desktop::setMousePosition ({ 0, 0 });
        host.setBounds (40, 40, contentBounds.getWidth() + margin * 2, contentBounds.getHeight() + margin * 2);
        content.setBounds (margin, margin, contentBounds.getWidth(), contentBounds.getHeight());
        host.addAndMakeVisible (content);
        host.addToDesktop (0);
        host.setVisible (true);
        pumpMessagesFor (std::chrono::milliseconds (20));
    }

    ~TestWindow()
    {
        host.removeFromDesktop();
        host.deleteAllChildren();
    }

    TestWindow (const TestWindow&) = delete;
    TestWindow& operator= (const TestWindow&) = delete;

    void moveTo (juce::Point<float> at) { send (at, juce::ModifierKeys()); }
    /** Presses the left button, or drags to the point while it is held; keys adds Shift, Ctrl... */
    void press (juce::Point<float> at, juce::ModifierKeys keys = {}) { send (at, keys.withFlags (juce::ModifierKeys::leftButtonModifier)); }
    void release (juce::Point<float> at) { send (at, juce::ModifierKeys()); }
    void click (juce::Point<float> at)
    {
        moveTo (at);
        press (at);
        release (at);
    }
    /** Moves the pointer off the content, into the window's margin. */
    void leave() { moveTo ({ -margin / 2.0f, -margin / 2.0f }); }

    /** One wheel event at a point; positive deltaY is a turn away from the user. */
    void wheel (juce::Point<float> at, float deltaY, float deltaX = 0.0f, juce::ModifierKeys keys = {})
    {
        moveTo (at);
        juce::ModifierKeys::currentModifiers = keys; // what the framework reads for a wheel's modifiers
        juce::MouseWheelDetails details;
        details.deltaX = deltaX;
        details.deltaY = deltaY;
        details.isReversed = false;
        details.isSmooth = false;
        details.isInertial = false;
        peer().handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, toWindow (at),
                                 juce::Time::currentTimeMillis() + ++eventCount, details);
    }

    /** Delivers a key press to the focused component, as the window would. */
    bool key (const juce::KeyPress& keyPress) { return peer().handleKeyPress (keyPress); }

    juce::ComponentPeer& peer() const { return *host.getPeer(); }

private:
    void send (juce::Point<float> at, juce::ModifierKeys buttons)
    {
        const auto inWindow = toWindow (at);
        // The display's own pointer goes there too: the framework asks the display where the
        // pointer is when a component wants to know whether it is under it.
        juce::Desktop::setMousePosition (host.localPointToGlobal (inWindow).roundToInt());
        juce::ModifierKeys::currentModifiers = buttons;
        peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inWindow, buttons,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::Time::currentTimeMillis() + ++eventCount);
    }

    static juce::Point<float> toWindow (juce::Point<float> at) { return at + juce::Point<float> ((float) margin, (float) margin); }

    static constexpr int margin = 20;

    /** Holds the content without owning it. */
    struct Host : juce::Component
    {
        void deleteAllChildren() { removeAllChildren(); }
    } host;
    juce::int64 eventCount = 0;
};

} // namespace gui_test
