/*
 * Translates key presses and wheel events into signed step counts, leaving the size of a step to
 * the caller.
 */
#include "SliderInput.h"

namespace gantrook::rewrite::widgets
{
namespace
{
constexpr int pageSteps = 10;
// Far more steps than a range should hold, so the caller must clamp the result to reach the end.
constexpr int toTheEnd = 1000000;
} // namespace

std::optional<int> keySteps (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();
    if (code == juce::KeyPress::rightKey || code == juce::KeyPress::upKey) return 1;
    if (code == juce::KeyPress::leftKey || code == juce::KeyPress::downKey) return -1;
    if (code == juce::KeyPress::pageUpKey) return pageSteps;
    if (code == juce::KeyPress::pageDownKey) return -pageSteps;
    if (code == juce::KeyPress::homeKey) return -toTheEnd;
    if (code == juce::KeyPress::endKey) return toTheEnd;
    // No value means the key is not a slider key.
    return std::nullopt;
}

int wheelSteps (const juce::MouseWheelDetails& wheel)
{
    // Wheel deltas differ in size between systems and devices; one event is one step everywhere.
    const auto delta = std::abs (wheel.deltaY) >= std::abs (wheel.deltaX) ? wheel.deltaY : wheel.deltaX;
    // The larger axis decides: deltaY 0.2 with deltaX -0.5 gives -1, or 1 when reversed.
    const auto signedDelta = wheel.isReversed ? -delta : delta;
    return signedDelta > 0.0f ? 1 : signedDelta < 0.0f ? -1 : 0;
}

} // namespace gantrook::rewrite::widgets
