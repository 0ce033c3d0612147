#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace gantrook::rewrite::widgets
{
/** Hands the reduce-motion setting to every toggle in a component tree (a toggle's own children
    are not visited). Toggles made later are given the flag by their owners. */
void setReduceMotion (juce::Component& root, bool shouldReduce);

} // namespace gantrook::rewrite::widgets
