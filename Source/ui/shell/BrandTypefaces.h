#pragma once

#include <juce_graphics/juce_graphics.h>

namespace gantrook::rewrite::shell
{
enum class BrandFace
{
    sansRegular, // Inter Regular
    sansHeavy,   // Inter SemiBold
    monoRegular, // DM Mono Regular
    monoHeavy,   // DM Mono Medium
};

/** The shared typeface of a brand face, parsed from the embedded font bytes on first use and kept
    while the framework's GUI runs. Characters the brand family lacks are drawn from DejaVu. */
juce::Typeface::Ptr brandTypeface (BrandFace face);

} // namespace gantrook::rewrite::shell
