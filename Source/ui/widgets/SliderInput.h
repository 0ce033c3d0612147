#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace gantrook::rewrite::widgets
{
/** Steps of a hundredth of the range that a key asks for: arrows 1, Page keys 10; Home and End
    ask for the ends (a step count beyond any range). None for other keys. */
std::optional<int> keySteps (const juce::KeyPress& key);

/** One step per wheel event, up or right raising the value; none for a wheel event without motion. */
int wheelSteps (const juce::MouseWheelDetails& wheel);

} // namespace gantrook::rewrite::widgets
