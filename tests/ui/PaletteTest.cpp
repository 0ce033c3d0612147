/*
 * Checks the palettes of nine themes against literal colours and against the rule that derives
 * lane companion colours from lane base colours. A table of ARGB values covers the stored slots,
 * while slots 22 to 27 are tested through derivePaletteColours, because they are computed from
 * slots 16 to 21. Further tests cover what paletteFor returns for ids outside 0 to 8, the order
 * and name lookup of the theme list, and how lane numbers turn into slots.
 */
#include <ui/tokens/Palette.h>

#include <gtest/gtest.h>

#include <set>

using namespace gantrook::rewrite::tokens;

namespace
{
// The stored colours by slot, one column per theme in the order 8, 0, 1, 2, 3, 4, 5, 6, 7.
struct StoredRow
{
    int index;
    std::array<std::uint32_t, 9> byTheme;
};

// Each row carries its slot because the rows jump from 21 to 28: slots 22 to 27 are the lane
// companions, which a later test checks by rule.
const StoredRow storedColours[] = {
    {  0, { 0xff0b0e12, 0xff08051a, 0xff020812, 0xff160805, 0xff03100a, 0xff100a04, 0xff0a0214, 0xfff6f3ee, 0xff121212 } },
    {  1, { 0xff0d1116, 0xff110a26, 0xff061020, 0xff1f0c08, 0xff061a12, 0xff18110a, 0xff14062a, 0xffede8df, 0xff181818 } },
    {  2, { 0xff12171d, 0xff1a0f36, 0xff0c1830, 0xff2a140d, 0xff0c2418, 0xff221810, 0xff1c0a3e, 0xffffffff, 0xff1e1e1e } },
    {  3, { 0xff161c23, 0xff221645, 0xff142340, 0xff381c14, 0xff133024, 0xff2d2117, 0xff251353, 0xfff9f6f0, 0xff262626 } },
    {  4, { 0xff20272e, 0xff2e1f55, 0xff1f3050, 0xff4a281c, 0xff1c4030, 0xff3d2e1f, 0xff371d72, 0xffe0d8c8, 0xff333333 } },
    {  5, { 0xff2c353d, 0xff3d2b6e, 0xff2d4368, 0xff5f3624, 0xff2a5743, 0xff503e2b, 0xff4a2a96, 0xffcbc0a8, 0xff404040 } },
    {  6, { 0xffe6ebf0, 0xfff5f0ff, 0xffe0eaff, 0xfffff0e0, 0xffe8fff2, 0xfff5e8d0, 0xffffe8ff, 0xff1a1814, 0xffe6e6e6 } },
    {  7, { 0xff9aa6b2, 0xffc2b3e8, 0xff8aa3cf, 0xffd4a585, 0xff82b89e, 0xffb89c78, 0xffd4a5f0, 0xff5a544a, 0xffa8a8a8 } },
    {  8, { 0xff6b7682, 0xff7d6da0, 0xff4f6485, 0xff876247, 0xff4d7560, 0xff785f44, 0xff8a6db8, 0xff8a8270, 0xff6e6e6e } },
    {  9, { 0xff48525c, 0xff4f4275, 0xff2f3f5a, 0xff553e2c, 0xff2e4a3a, 0xff4a3a2a, 0xff5a4080, 0xffb5ad9c, 0xff4a4a4a } },
    { 10, { 0xfff0d77a, 0xff7c3aed, 0xff3b82f6, 0xfff97316, 0xff10b981, 0xffc8a06e, 0xffff6ec7, 0xff7c3aed, 0xff4a90d9 } },
    { 11, { 0xffd8bd5a, 0xffa78bfa, 0xff93c5fd, 0xfffdba74, 0xff6ee7b7, 0xffe5c898, 0xffff9ee0, 0xff6d28d9, 0xff7fb3e8 } },
    { 12, { 0xff8fb2c9, 0xff06b6d4, 0xff06b6d4, 0xffe07856, 0xff84cc16, 0xffa89272, 0xff5eead4, 0xff0891b2, 0xff64748b } },
    { 13, { 0xff86b89b, 0xff86efac, 0xff86efac, 0xff86efac, 0xff86efac, 0xff86efac, 0xff86efac, 0xff15803d, 0xff86efac } },
    { 14, { 0xfff0d77a, 0xfffcd34d, 0xfffcd34d, 0xfffcd34d, 0xfffcd34d, 0xfffcd34d, 0xfffcd34d, 0xffa16207, 0xfffcd34d } },
    { 15, { 0xffcf8b93, 0xfffca5a5, 0xfffca5a5, 0xfffca5a5, 0xfffca5a5, 0xfffca5a5, 0xfffca5a5, 0xffb91c1c, 0xfffca5a5 } },
    { 16, { 0xfff0d77a, 0xff06b6d4, 0xff67e8f9, 0xfffdba74, 0xff6ee7b7, 0xffe8b87a, 0xffff8ed8, 0xff0e7490, 0xff5b9bd5 } },
    { 17, { 0xff8fb2c9, 0xfff0398f, 0xffc4b5fd, 0xffe07856, 0xfffacc15, 0xffd28e74, 0xff5eead4, 0xffbe185d, 0xff4db6ac } },
    { 18, { 0xffcf8b93, 0xfffbbf24, 0xff5eead4, 0xfffde047, 0xffa78bfa, 0xff95b89a, 0xffc7a3ff, 0xffb45309, 0xffd4a14e } },
    { 19, { 0xff86b89b, 0xff4ade80, 0xfffbcfe8, 0xffc4b5fd, 0xfffb7185, 0xffb09cc8, 0xffffd966, 0xff15803d, 0xffd97583 } },
    { 20, { 0xffa596c8, 0xff38bdf8, 0xfffde047, 0xfff97373, 0xff38bdf8, 0xffc8a89c, 0xffff7eb6, 0xff0369a1, 0xff9b8ec4 } },
    { 21, { 0xff6fa3ab, 0xfffb7185, 0xfffda4af, 0xffd4a574, 0xfff59e0b, 0xff8aa0b0, 0xff94f0ff, 0xff9333ea, 0xff5bbcd6 } },
    { 28, { 0xff86b89b, 0xff22c55e, 0xff22c55e, 0xff22c55e, 0xff22c55e, 0xff22c55e, 0xff22c55e, 0xff22c55e, 0xff22c55e } },
    { 29, { 0xfff0d77a, 0xfff59e0b, 0xfff59e0b, 0xfff59e0b, 0xfff59e0b, 0xfff59e0b, 0xfff59e0b, 0xfff59e0b, 0xfff59e0b } },
    { 30, { 0xffcf8b93, 0xffef4444, 0xffef4444, 0xffef4444, 0xffef4444, 0xffef4444, 0xffef4444, 0xffef4444, 0xffef4444 } },
};

// Entry n names the theme of column n in byTheme, so the two must be reordered together; column 0
// is vantrope although its id is 8.
const ThemeId columnTheme[] = { ThemeId::vantrope, ThemeId::gantrook, ThemeId::midnight, ThemeId::sunset, ThemeId::mint,
                                ThemeId::studio, ThemeId::vapor, ThemeId::daylight, ThemeId::minimal };
} // namespace

TEST (Palette, EveryThemeHoldsItsStoredColours)
{
    for (const auto& row : storedColours)
        for (size_t column = 0; column < 9; ++column)
            EXPECT_EQ (paletteFor (columnTheme[column])[row.index].getARGB(), row.byTheme[column])
                << "theme " << (int) columnTheme[column] << " colour " << row.index;
}

TEST (Palette, EveryColourIsOpaqueAndNoSlotIsLeftEmpty)
{
    for (int id = 0; id <= 8; ++id)
        for (int i = 0; i < Palette::size; ++i)
            EXPECT_EQ (paletteFor ((ThemeId) id)[i].getAlpha(), 0xff) << "theme " << id << " colour " << i;
}

TEST (Palette, UnknownIdsGiveTheDefaultThemesVeryObject)
{
    const auto* vantrope = &paletteFor (ThemeId::vantrope);
    // These are the values just below and just above the valid range, then one far away. Comparing
    // addresses rather than colours means that an equal copy of the default palette would fail.
    for (const int id : { -1, 9, 1000 })
        EXPECT_EQ (&paletteFor ((ThemeId) id), vantrope) << id;
    EXPECT_EQ (&paletteFor (ThemeId::daylight), &paletteFor (ThemeId::daylight));
    EXPECT_NE (&paletteFor (ThemeId::daylight), vantrope);
}

TEST (Palette, LaneCompanionsAreCoolerGreyerAndDarkerOrBrighter)
{
    // The worked example: a light gold companion turns a darker, greener gold.
    EXPECT_EQ (paletteFor (ThemeId::vantrope)[22].getARGB(), 0xffa7c06bu);

    // Every theme's companions follow the rule from their own base colours.
    for (int id = 0; id <= 8; ++id)
    {
        const auto& palette = paletteFor ((ThemeId) id);
        // Deriving again from a finished palette must change nothing, which holds only if its
        // companions already are what the rule makes of slots 16 to 21.
        EXPECT_EQ (derivePaletteColours (palette).argb, palette.argb) << "theme " << id;
        for (int i = 0; i < 6; ++i)
        {
            // A lane's companion sits six slots after its base: lane 0 pairs 16 with 22, lane 5
            // pairs 21 with 27.
            const auto base = palette[16 + i], companion = palette[22 + i];
            // The stored colours reach both branches: only daylight's lanes 0 and 3 are dim enough
            // to be brightened, as their largest channels, 0x90 and 0x80, give about 0.56 and
            // 0.50.
            if (base.getBrightness() > 0.6f)
                EXPECT_LT (companion.getBrightness(), base.getBrightness()) << "theme " << id << " lane " << i;
            else
                EXPECT_GE (companion.getBrightness(), base.getBrightness()) << "theme " << id << " lane " << i;
        }
    }
}

TEST (Palette, GreyLaneColoursStayGreyAndOtherSlotsAreCopied)
{
    Palette palette;
    palette.argb.fill (0xff123456);
    palette.argb[16] = 0xff808080; // brightness 0.5: brightened
    palette.argb[17] = 0xffcccccc; // brightness 0.8: darkened
    const auto derived = derivePaletteColours (palette);

    // Equal channels leave no hue to shift, so only brightness moves: 128 times 1.2 is 153.6,
    // giving 0x9a, and 204 times 0.8 is 163.2, giving 0xa3.
    EXPECT_EQ (derived.argb[22], 0xff9a9a9au);
    EXPECT_EQ (derived.argb[23], 0xffa3a3a3u);
    for (int i = 0; i < Palette::size; ++i)
        if (i < 22 || i > 27)
            EXPECT_EQ (derived.argb[(size_t) i], palette.argb[(size_t) i]) << i;
}

TEST (Palette, ThemeListIsInDisplayOrderWithTheDefaultFirst)
{
    const char* names[] = { "Vantrope", "Gantrook", "Midnight", "Sunset", "Mint", "Studio", "Vapor", "Daylight", "Minimal" };
    const int ids[] = { 8, 0, 1, 2, 3, 4, 5, 6, 7 };
    for (size_t row = 0; row < themeList.size(); ++row)
    {
        EXPECT_STREQ (themeList[row].name, names[row]);
        EXPECT_EQ ((int) themeList[row].id, ids[row]);
    }
    // The two escapes are the UTF-8 bytes of a middle dot. The space after them is needed, because
    // a hex escape takes in every hex digit that follows and would swallow the d of default.
    EXPECT_STREQ (themeList[0].subtitle, "nocturne \xc2\xb7 default");
    // The lookup ignores case and surrounding spaces, and an unknown name gives an empty optional
    // rather than the default theme.
    EXPECT_EQ (themeNamed (" daylight "), ThemeId::daylight);
    EXPECT_FALSE (themeNamed ("Neon").has_value());
}

TEST (Palette, LaneIndicesMapToTheirSlotsClampedAndNegativeIsTheAccent)
{
    const auto& p = paletteFor (ThemeId::gantrook);
    // Twelve lanes cover the six bases and then their companions, so lane 11 is slot 16 + 11 = 27
    // and anything higher stays there.
    EXPECT_EQ (p.lane (0), p[16]);
    EXPECT_EQ (p.lane (11), p[27]);
    EXPECT_EQ (p.lane (40), p[27]);
    EXPECT_EQ (p.lane (-1), p[colour::accent]);
}
