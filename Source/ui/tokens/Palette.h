#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <optional>
#include <cstdint>

namespace gantrook::rewrite::tokens
{
/** The nine looks of the editor. Values are stored in settings, so they never change. */
enum class ThemeId : std::int32_t
{
    gantrook = 0,
    midnight = 1,
    sunset = 2,
    mint = 3,
    studio = 4,
    vapor = 5,
    daylight = 6,
    minimal = 7,
    vantrope = 8,
};

inline constexpr ThemeId defaultTheme = ThemeId::vantrope;

/** What each palette slot is for. Painting code addresses colours by these indices; the index is
    the contract between the palette and every widget, so a slot never moves. */
namespace colour
{
enum Index : int
{
    windowBackground = 0,
    raisedBackground = 1,
    surface = 2,
    surfaceHover = 3,
    border = 4,
    borderStrong = 5,
    textPrimary = 6,
    textSecondary = 7,
    textMuted = 8,
    textFaint = 9,
    accent = 10,
    accentBright = 11,
    info = 12,
    successTint = 13,
    warningTint = 14,
    dangerTint = 15,
    firstLane = 16,
    firstDerivedLane = 22,
    success = 28,
    warning = 29,
    danger = 30,
};
} // namespace colour

inline constexpr int laneColourCount = 12;

/** One theme: 31 opaque ARGB colours. Built once per process and never changed, so widgets keep a
    plain pointer to it. */
struct Palette
{
    static constexpr int size = 31;

    std::array<std::uint32_t, size> argb {};

    /** The colour at an index; an index outside the palette gives transparent black. */
    juce::Colour operator[] (int index) const noexcept
    {
        return index >= 0 && index < size ? juce::Colour (argb[(size_t) index]) : juce::Colour();
    }

    /** Lane colour i (0..11) of this theme; above 11 draws as 11, a negative index is the accent. */
    juce::Colour lane (int laneIndex) const noexcept
    {
        if (laneIndex < 0)
            return (*this)[colour::accent];
        return (*this)[colour::firstLane + juce::jmin (laneIndex, laneColourCount - 1)];
    }
};

struct ThemeInfo
{
    const char* name;     // UTF-8
    const char* subtitle; // UTF-8
    ThemeId id;
};

/** The themes in the order the theme tab shows them, default first. */
extern const std::array<ThemeInfo, 9> themeList;

/** The process-wide palette of a theme; any id outside 0..8 gives the default theme's palette.
    Safe to call from any thread; the reference stays valid until the process ends. */
const Palette& paletteFor (ThemeId id);

/** A copy of the palette whose lane colours 6..11 are recomputed from lane colours 0..5: each a
    cooler, slightly greyer companion, darker for light colours and brighter for dark ones. */
Palette derivePaletteColours (const Palette& palette);

/** The theme whose name matches ignoring case, if any. */
std::optional<ThemeId> themeNamed (const juce::String& name);

} // namespace gantrook::rewrite::tokens
