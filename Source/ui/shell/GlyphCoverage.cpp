/*
 * Reads a font's Unicode character map once with FreeType and keeps the codes as a sorted list, so
 * later lookups need neither the library nor the font bytes.
 */
#include "GlyphCoverage.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

namespace gantrook::rewrite::shell
{
GlyphCoverage GlyphCoverage::ofFontData (const void* data, size_t size)
{
    GlyphCoverage coverage;
    FT_Library library = nullptr;
    if (FT_Init_FreeType (&library) != 0)
        return coverage;

    FT_Face face = nullptr;
    if (FT_New_Memory_Face (library, static_cast<const FT_Byte*> (data), (FT_Long) size, 0, &face) == 0)
    {
        if (FT_Select_Charmap (face, FT_ENCODING_UNICODE) == 0)
        {
            FT_UInt glyph = 0;
            // Glyph index 0 marks the end of the map.
            for (auto code = FT_Get_First_Char (face, &glyph); glyph != 0; code = FT_Get_Next_Char (face, code, &glyph))
                coverage.characters.push_back ((std::uint32_t) code);
        }
        FT_Done_Face (face);
    }
    FT_Done_FreeType (library);

    // The binary search in covers relies on this order.
    std::sort (coverage.characters.begin(), coverage.characters.end());
    return coverage;
}

bool GlyphCoverage::covers (juce::juce_wchar character) const noexcept
{
    return std::binary_search (characters.begin(), characters.end(), (std::uint32_t) character);
}

} // namespace gantrook::rewrite::shell
