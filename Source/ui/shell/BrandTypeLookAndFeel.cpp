/*
 * Swaps the framework's default sans-serif and monospaced fonts for the brand faces, choosing the
 * weight from the font's style. A font that names another family goes to the base class.
 */
#include "BrandTypeLookAndFeel.h"

#include "BrandTypefaces.h"

namespace gantrook::rewrite::shell
{
bool BrandTypeLookAndFeel::isHeavyStyle (const juce::Font& font)
{
    const auto style = font.getTypefaceStyle();
    // "Medium" is tested by name because a font of that style does not count as bold.
    return font.isBold() || style.containsIgnoreCase ("Bold") || style.containsIgnoreCase ("Medium");
}

juce::Typeface::Ptr BrandTypeLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    const auto name = font.getTypefaceName();
    const auto heavy = isHeavyStyle (font);

    if (name == juce::Font::getDefaultMonospacedFontName())
        return brandTypeface (heavy ? BrandFace::monoHeavy : BrandFace::monoRegular);
    if (name.isEmpty() || name == juce::Font::getDefaultSansSerifFontName())
        return brandTypeface (heavy ? BrandFace::sansHeavy : BrandFace::sansRegular);
    return juce::LookAndFeel_V4::getTypefaceForFont (font);
}

void BrandTypeLookAndFeel::installAsDefault()
{
    // The framework does not own its default look-and-feel, so the instance is static and outlives
    // this call.
    static BrandTypeLookAndFeel lookAndFeel;
    juce::Desktop::getInstance().setDefaultLookAndFeel (&lookAndFeel);
    // Fonts resolved before the install keep the system faces in the framework's cache.
    juce::Typeface::clearTypefaceCache();
}

} // namespace gantrook::rewrite::shell
