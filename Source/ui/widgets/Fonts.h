#pragma once

#include <juce_graphics/juce_graphics.h>

namespace gantrook::rewrite::widgets
{
/** Text fonts of the editor. "Sans" renders in Inter and "mono" in DM Mono once the brand
    look-and-feel is installed; heavy picks the SemiBold or Medium face. */
juce::Font sansFont (float height, bool heavy = false);
juce::Font monoFont (float height, bool heavy = false);

/** The shared 13.44 px monospaced font of chip captions and measured header text. */
juce::Font bodyFont();

/** Width of a text in a font, rounded up to a whole pixel, as layouts measure captions. */
int textWidth (const juce::Font& font, const juce::String& text);

} // namespace gantrook::rewrite::widgets
