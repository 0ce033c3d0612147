/*
 * Hands out the two embedded brand pictures, either as SVG text or as a newly parsed drawable,
 * always from the same bytes.
 */
#include "BrandArt.h"

#include <BrandArtData.h>

namespace gantrook::rewrite::shell
{
namespace
{
juce::String textOf (const char* data, int size)
{
    return juce::String::fromUTF8 (data, size);
}

// The caller owns the result, so changing one drawable leaves those from other calls as they were.
std::unique_ptr<juce::Drawable> parse (const char* data, int size)
{
    return juce::Drawable::createFromImageData (data, (size_t) size);
}
} // namespace

juce::String brandLogoSvg() { return textOf (BrandArtData::logo_svg, BrandArtData::logo_svgSize); }
juce::String brandMarkSvg() { return textOf (BrandArtData::mark_svg, BrandArtData::mark_svgSize); }

std::unique_ptr<juce::Drawable> createBrandLogo() { return parse (BrandArtData::logo_svg, BrandArtData::logo_svgSize); }
std::unique_ptr<juce::Drawable> createBrandMark() { return parse (BrandArtData::mark_svg, BrandArtData::mark_svgSize); }

} // namespace gantrook::rewrite::shell
