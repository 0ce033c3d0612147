#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace gantrook::rewrite::shell
{
/** The characters a font file maps to glyphs of its own. The framework's typefaces answer a
    character they lack with the font's missing-glyph box, so only the font's character map can
    say whether another face must draw it. */
class GlyphCoverage
{
public:
    GlyphCoverage() = default;

    /** Reads the character map of font bytes (TrueType or OpenType); unreadable bytes cover nothing. */
    static GlyphCoverage ofFontData (const void* data, size_t size);

    bool covers (juce::juce_wchar character) const noexcept;
    size_t size() const noexcept { return characters.size(); }

private:
    std::vector<std::uint32_t> characters; // sorted
};

} // namespace gantrook::rewrite::shell
