#include "Fonts.h"

#include <cmath>

namespace gantrook::rewrite::widgets
{
// The framework's font cache wants a name, so "sans" is the default sans-serif name rather than
// an empty one; the brand look-and-feel maps both to Inter.
juce::Font sansFont (float height, bool heavy)
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), height, heavy ? juce::Font::bold : juce::Font::plain);
}

juce::Font monoFont (float height, bool heavy)
{
    return juce::Font (juce::Font::getDefaultMonospacedFontName(), height, heavy ? juce::Font::bold : juce::Font::plain);
}

juce::Font bodyFont()
{
    return monoFont (13.44f);
}

int textWidth (const juce::Font& font, const juce::String& text)
{
    return (int) std::ceil (font.getStringWidthFloat (text));
}

} // namespace gantrook::rewrite::widgets
