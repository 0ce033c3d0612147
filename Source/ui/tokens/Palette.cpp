/*
 * Holds the colour tables of the themes and turns each into a full palette when it is first asked
 * for. build copies a table's stored slots into place and derivePaletteColours fills the remaining
 * six from the lane colours. paletteFor keeps each result in a static and hands out a reference,
 * so callers can hold its address. themeNamed goes from a typed name to the id that paletteFor
 * takes.
 */
#include "Palette.h"

namespace gantrook::rewrite::tokens
{
namespace
{
// The colours each theme stores: slots 0..21 and 28..30. Slots 22..27 are derived.
struct StoredColours
{
    // The position in this array is the slot number in the palette, so inserting or swapping a
    // value gives its colour to another slot in that theme.
    std::array<std::uint32_t, 22> base;
    std::array<std::uint32_t, 3> states;
};

// Values are ARGB with the alpha first; ff makes each one opaque.
constexpr StoredColours gantrookColours {
    { 0xff08051a, 0xff110a26, 0xff1a0f36, 0xff221645, 0xff2e1f55, 0xff3d2b6e,
      0xfff5f0ff, 0xffc2b3e8, 0xff7d6da0, 0xff4f4275, 0xff7c3aed, 0xffa78bfa,
      0xff06b6d4, 0xff86efac, 0xfffcd34d, 0xfffca5a5, 0xff06b6d4, 0xfff0398f,
      0xfffbbf24, 0xff4ade80, 0xff38bdf8, 0xfffb7185 },
    { 0xff22c55e, 0xfff59e0b, 0xffef4444 },
};

constexpr StoredColours midnightColours {
    { 0xff020812, 0xff061020, 0xff0c1830, 0xff142340, 0xff1f3050, 0xff2d4368,
      0xffe0eaff, 0xff8aa3cf, 0xff4f6485, 0xff2f3f5a, 0xff3b82f6, 0xff93c5fd,
      0xff06b6d4, 0xff86efac, 0xfffcd34d, 0xfffca5a5, 0xff67e8f9, 0xffc4b5fd,
      0xff5eead4, 0xfffbcfe8, 0xfffde047, 0xfffda4af },
    { 0xff22c55e, 0xfff59e0b, 0xffef4444 },
};

constexpr StoredColours sunsetColours {
    { 0xff160805, 0xff1f0c08, 0xff2a140d, 0xff381c14, 0xff4a281c, 0xff5f3624,
      0xfffff0e0, 0xffd4a585, 0xff876247, 0xff553e2c, 0xfff97316, 0xfffdba74,
      0xffe07856, 0xff86efac, 0xfffcd34d, 0xfffca5a5, 0xfffdba74, 0xffe07856,
      0xfffde047, 0xffc4b5fd, 0xfff97373, 0xffd4a574 },
    { 0xff22c55e, 0xfff59e0b, 0xffef4444 },
};

constexpr StoredColours mintColours {
    { 0xff03100a, 0xff061a12, 0xff0c2418, 0xff133024, 0xff1c4030, 0xff2a5743,
      0xffe8fff2, 0xff82b89e, 0xff4d7560, 0xff2e4a3a, 0xff10b981, 0xff6ee7b7,
      0xff84cc16, 0xff86efac, 0xfffcd34d, 0xfffca5a5, 0xff6ee7b7, 0xfffacc15,
      0xffa78bfa, 0xfffb7185, 0xff38bdf8, 0xfff59e0b },
    { 0xff22c55e, 0xfff59e0b, 0xffef4444 },
};

constexpr StoredColours studioColours {
    { 0xff100a04, 0xff18110a, 0xff221810, 0xff2d2117, 0xff3d2e1f, 0xff503e2b,
      0xfff5e8d0, 0xffb89c78, 0xff785f44, 0xff4a3a2a, 0xffc8a06e, 0xffe5c898,
      0xffa89272, 0xff86efac, 0xfffcd34d, 0xfffca5a5, 0xffe8b87a, 0xffd28e74,
      0xff95b89a, 0xffb09cc8, 0xffc8a89c, 0xff8aa0b0 },
    { 0xff22c55e, 0xfff59e0b, 0xffef4444 },
};

constexpr StoredColours vaporColours {
    { 0xff0a0214, 0xff14062a, 0xff1c0a3e, 0xff251353, 0xff371d72, 0xff4a2a96,
      0xffffe8ff, 0xffd4a5f0, 0xff8a6db8, 0xff5a4080, 0xffff6ec7, 0xffff9ee0,
      0xff5eead4, 0xff86efac, 0xfffcd34d, 0xfffca5a5, 0xffff8ed8, 0xff5eead4,
      0xffc7a3ff, 0xffffd966, 0xffff7eb6, 0xff94f0ff },
    { 0xff22c55e, 0xfff59e0b, 0xffef4444 },
};

// The tables run from dark to lighter in their first slots with a pale slot 6, except this one,
// which has pale first slots and a dark slot 6.
constexpr StoredColours daylightColours {
    { 0xfff6f3ee, 0xffede8df, 0xffffffff, 0xfff9f6f0, 0xffe0d8c8, 0xffcbc0a8,
      0xff1a1814, 0xff5a544a, 0xff8a8270, 0xffb5ad9c, 0xff7c3aed, 0xff6d28d9,
      0xff0891b2, 0xff15803d, 0xffa16207, 0xffb91c1c, 0xff0e7490, 0xffbe185d,
      0xffb45309, 0xff15803d, 0xff0369a1, 0xff9333ea },
    { 0xff22c55e, 0xfff59e0b, 0xffef4444 },
};

constexpr StoredColours minimalColours {
    { 0xff121212, 0xff181818, 0xff1e1e1e, 0xff262626, 0xff333333, 0xff404040,
      0xffe6e6e6, 0xffa8a8a8, 0xff6e6e6e, 0xff4a4a4a, 0xff4a90d9, 0xff7fb3e8,
      0xff64748b, 0xff86efac, 0xfffcd34d, 0xfffca5a5, 0xff5b9bd5, 0xff4db6ac,
      0xffd4a14e, 0xffd97583, 0xff9b8ec4, 0xff5bbcd6 },
    { 0xff22c55e, 0xfff59e0b, 0xffef4444 },
};

// The other tables share one set of state colours; this one repeats its own slots 13 to 15 there,
// so a change to one of them needs the same change in the other place.
constexpr StoredColours vantropeColours {
    { 0xff0b0e12, 0xff0d1116, 0xff12171d, 0xff161c23, 0xff20272e, 0xff2c353d,
      0xffe6ebf0, 0xff9aa6b2, 0xff6b7682, 0xff48525c, 0xfff0d77a, 0xffd8bd5a,
      0xff8fb2c9, 0xff86b89b, 0xfff0d77a, 0xffcf8b93, 0xfff0d77a, 0xff8fb2c9,
      0xffcf8b93, 0xff86b89b, 0xffa596c8, 0xff6fa3ab },
    { 0xff86b89b, 0xfff0d77a, 0xffcf8b93 },
};
Palette build (const StoredColours& stored)
{
    Palette palette;
    std::copy (stored.base.begin(), stored.base.end(), palette.argb.begin());
    // The states do not follow the base directly: the gap between them is left for the derived
    // slots. The lane colours must be in place before the call below, which reads them.
    std::copy (stored.states.begin(), stored.states.end(), palette.argb.begin() + colour::success);
    return derivePaletteColours (palette);
}

juce::Colour companionOf (juce::Colour laneColour)
{
    // Bright colours get darker and others lighter, so the companion differs from its lane either
    // way: 0.94 becomes about 0.75 and 0.5 becomes 0.6. The lighter branch ends at 0.72 at most,
    // so it cannot run past full brightness.
    const auto brightnessFactor = laneColour.getBrightness() > 0.6f ? 0.8f : 1.2f;
    // The hue is a fraction of a full turn, so 0.083 is about 30 degrees.
    return laneColour.withRotatedHue (0.083f)
        .withMultipliedSaturation (0.9f)
        .withMultipliedBrightness (brightnessFactor);
}
} // namespace

// The texts are UTF-8, with the middle dot written as two escaped bytes. The space after the
// escape matters: a hex escape takes every hex digit that follows, so it would swallow the d of
// default. The array size must grow with the list.
const std::array<ThemeInfo, 9> themeList { {
    { "Vantrope", "nocturne \xc2\xb7 default", ThemeId::vantrope },
    { "Gantrook", "electric club", ThemeId::gantrook },
    { "Midnight", "aurora", ThemeId::midnight },
    { "Sunset", "desert", ThemeId::sunset },
    { "Mint", "garden", ThemeId::mint },
    { "Studio", "analog", ThemeId::studio },
    { "Vapor", "vaporwave", ThemeId::vapor },
    { "Daylight", "paper \xc2\xb7 light", ThemeId::daylight },
    { "Minimal", "neutral dark", ThemeId::minimal },
} };

Palette derivePaletteColours (const Palette& palette)
{
    auto derived = palette;
    // Lane i gives derived slot i, and the two runs must keep the same order. The work is done on
    // a copy, so the palette passed in stays as it was.
    for (int i = 0; i < 6; ++i)
        derived.argb[(size_t) (colour::firstDerivedLane + i)] = companionOf (palette[colour::firstLane + i]).getARGB();
    return derived;
}

const Palette& paletteFor (ThemeId id)
{
    // Function-local statics: built on first use, thread-safe, alive until the process ends.
    switch (id)
    {
        case ThemeId::gantrook: { static const auto p = build (gantrookColours); return p; }
        case ThemeId::midnight: { static const auto p = build (midnightColours); return p; }
        case ThemeId::sunset:   { static const auto p = build (sunsetColours);   return p; }
        case ThemeId::mint:     { static const auto p = build (mintColours);     return p; }
        case ThemeId::studio:   { static const auto p = build (studioColours);   return p; }
        case ThemeId::vapor:    { static const auto p = build (vaporColours);    return p; }
        case ThemeId::daylight: { static const auto p = build (daylightColours); return p; }
        case ThemeId::minimal:  { static const auto p = build (minimalColours);  return p; }
        case ThemeId::vantrope:
        // An id outside the list gets the default theme instead of failing.
        default: break;
    }
    static const auto vantrope = build (vantropeColours);
    return vantrope;
}

std::optional<ThemeId> themeNamed (const juce::String& name)
{
    // Spaces around the name and letter case do not count, so " MIDNIGHT " finds Midnight, but a
    // part of a name finds nothing. An unknown name gives an empty result, leaving the fallback to
    // the caller.
    for (const auto& theme : themeList)
        if (name.trim().equalsIgnoreCase (juce::String::fromUTF8 (theme.name)))
            return theme.id;
    return std::nullopt;
}

} // namespace gantrook::rewrite::tokens
