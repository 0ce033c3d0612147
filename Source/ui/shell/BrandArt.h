#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace gantrook::rewrite::shell
{
/** The product's own pixel-art pictures, drawn as SVG in shell/brand and embedded at build time:
    the logo (the mark beside "VANTROPE", 872 by 224) and the mark alone (25 by 26). Both keep
    their own two colours in every theme. */
juce::String brandLogoSvg();
juce::String brandMarkSvg();

/** Each call parses the embedded text; callers keep the drawable. None when it does not parse. */
std::unique_ptr<juce::Drawable> createBrandLogo();
std::unique_ptr<juce::Drawable> createBrandMark();

} // namespace gantrook::rewrite::shell
