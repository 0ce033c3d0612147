#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace gantrook::rewrite::shell
{
/** The process-wide look-and-feel whose default sans-serif and monospaced fonts are the embedded
    brand faces: Inter for text, DM Mono for figures, codes and compact labels. */
class BrandTypeLookAndFeel : public juce::LookAndFeel_V4
{
public:
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    /** Makes the one shared instance the framework's default; calling it again re-installs it. */
    static void installAsDefault();

    /** True for "Bold", "SemiBold", "Medium", "ExtraBold" and their lower-case forms. */
    static bool isHeavyStyle (const juce::Font& font);
};

} // namespace gantrook::rewrite::shell
