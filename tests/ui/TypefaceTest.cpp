/*
 * Checks how font names and styles resolve to the brand typefaces, what those typefaces draw, and
 * two smaller units: font coverage parsing and the UI script folder setting. Resolution is checked
 * by family and style names and by pointer, which also shows that callers share one object per
 * face. Drawing is checked by turning single characters into outlines and comparing them. A
 * private-use character supplies the missing-glyph box, so a real glyph has to be both non-empty
 * and different from it. The look-and-feel installation and the script folder are process-wide
 * state, so what ran earlier in the same process matters to those tests.
 */
#include "GuiFixture.h"
#include "ScopedEnvironment.h"

#include <ui/shell/BrandTypeLookAndFeel.h>
#include <ui/shell/BrandTypefaces.h>
#include <ui/shell/GlyphCoverage.h>
#include <ui/shell/LayeredTypeface.h>
#include <ui/shell/UiScriptDirectory.h>
#include <ui/widgets/Fonts.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;

namespace
{
// The lookup goes through juce::Font, which asks the default look-and-feel for the typeface. The
// brand look-and-feel therefore has to be the default one before this is called.
juce::Typeface::Ptr typefaceOf (const juce::String& name, const juce::String& style)
{
    return juce::Font (name, style, 14.0f).getTypefacePtr();
}

// Glyph numbers have meaning only within the typeface that issued them, so the same face maps the
// character and supplies the outline. A character that yields no glyph gives an empty path.
juce::Path outlineOf (juce::Typeface& face, juce::juce_wchar character)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    face.getGlyphPositions (juce::String::charToString (character), glyphs, offsets);
    juce::Path path;
    if (! glyphs.isEmpty())
        face.getOutlineForGlyph (glyphs[0], path);
    return path;
}

// Two empty paths compare equal here, so callers check for emptiness separately when a blank glyph
// would be a failure.
bool sameOutline (const juce::Path& a, const juce::Path& b)
{
    return a.getBounds() == b.getBounds() && a.toString() == b.toString();
}
} // namespace

TEST (BrandTypefaces, FontsResolveToTheFamilyAndWeightTheirNameAndStyleAsk)
{
    const auto sans = juce::Font::getDefaultSansSerifFontName();
    const auto mono = juce::Font::getDefaultMonospacedFontName();
    struct Case
    {
        juce::String name, style, family, face;
    };
    // Each family has two weights, so styles are folded onto them. For the sans face Medium,
    // semibold and ExtraBold all land on SemiBold, while Light and Italic fall back to Regular.
    // The lower-case "semibold" shows that case does not matter. Mono has Medium as its heavy
    // weight, so Bold resolves to that.
    const Case cases[] = {
        { sans, "Regular", "Inter", "Regular" },
        { sans, "Bold", "Inter", "SemiBold" },
        { sans, "Medium", "Inter", "SemiBold" },
        { sans, "semibold", "Inter", "SemiBold" },
        { sans, "ExtraBold", "Inter", "SemiBold" },
        { sans, "Light", "Inter", "Regular" },
        { sans, "Italic", "Inter", "Regular" },
        { mono, "Regular", "DM Mono", "Regular" },
        { mono, "Medium", "DM Mono", "Medium" },
        { mono, "Bold", "DM Mono", "Medium" },
        { mono, "Italic", "DM Mono", "Regular" },
    };
    for (const auto& c : cases)
    {
        const auto face = typefaceOf (c.name, c.style);
        ASSERT_NE (face, nullptr);
        EXPECT_EQ (face->getName(), c.family) << c.name << " " << c.style;
        EXPECT_EQ (face->getStyle(), c.face) << c.name << " " << c.style;
    }

    // The widgets' own helpers and the look-and-feel agree, also for an empty name.
    shell::BrandTypeLookAndFeel lookAndFeel;
    // Comparing pointers rather than names proves that the same typeface object is handed out on
    // each route, not an equal copy.
    EXPECT_EQ (lookAndFeel.getTypefaceForFont (juce::Font (juce::String(), "Medium", 12.0f)), shell::brandTypeface (shell::BrandFace::sansHeavy));
    EXPECT_EQ (widgets::bodyFont().getTypefacePtr(), shell::brandTypeface (shell::BrandFace::monoRegular));
    EXPECT_EQ (widgets::sansFont (14.56f, true).getTypefacePtr(), shell::brandTypeface (shell::BrandFace::sansHeavy));
}

TEST (BrandTypefaces, ANamedSystemTypefaceTakesTheFrameworksLookup)
{
    shell::BrandTypeLookAndFeel lookAndFeel;
    // The machine running the test need not have this font. The framework may substitute another,
    // so the checks ask only for some typeface that is not a brand one.
    const auto face = lookAndFeel.getTypefaceForFont (juce::Font ("DejaVu Serif", "Book", 14.0f));
    ASSERT_NE (face, nullptr);
    EXPECT_NE (face->getName(), "Inter");
    EXPECT_NE (face->getName(), "DM Mono");
}

TEST (BrandTypefaces, InterAndDmMonoDrawDifferentOutlinesAndEachWeightItsOwn)
{
    auto sans = shell::brandTypeface (shell::BrandFace::sansRegular);
    auto sansHeavy = shell::brandTypeface (shell::BrandFace::sansHeavy);
    auto mono = shell::brandTypeface (shell::BrandFace::monoRegular);
    auto monoHeavy = shell::brandTypeface (shell::BrandFace::monoHeavy);

    for (const auto character : { (juce::juce_wchar) 'a', (juce::juce_wchar) 'g', (juce::juce_wchar) '0' })
    {
        const auto a = outlineOf (*sans, character), b = outlineOf (*mono, character);
        ASSERT_FALSE (a.isEmpty());
        ASSERT_FALSE (b.isEmpty());
        EXPECT_FALSE (sameOutline (a, b)) << (char) character;
        EXPECT_FALSE (sameOutline (a, outlineOf (*sansHeavy, character))) << (char) character;
        EXPECT_FALSE (sameOutline (b, outlineOf (*monoHeavy, character))) << (char) character;
    }

    // Monospaced: every figure and letter advances by the same width.
    EXPECT_FLOAT_EQ (mono->getStringWidth ("iiii"), mono->getStringWidth ("MMMM"));
    // The counterpart to the monospace check: a proportional face must give different widths,
    // which shows that the measurement can tell the two apart.
    EXPECT_GT (sans->getStringWidth ("MMMM"), sans->getStringWidth ("iiii"));
}

TEST (BrandTypefaces, CharactersNeitherFamilyHasAreDrawnFromTheFallbackNotAsBoxes)
{
    const auto privateUse = (juce::juce_wchar) 0xe000; // in no face: the missing-glyph box
    const auto text = juce::String::fromUTF8 ("\xe2\x99\xaa\xe2\x9c\x93\xe2\x86\x92\xe2\x88\x9e\xe2\x9c\x95\xe2\x9c\x8e\xe2\x96\xb8\xe2\x96\xbe");

    for (const auto face : { shell::BrandFace::sansRegular, shell::BrandFace::sansHeavy, shell::BrandFace::monoRegular, shell::BrandFace::monoHeavy })
    {
        auto typeface = shell::brandTypeface (face);
        // The box is taken from the face under test, because the missing-glyph shape may differ
        // from one face to another.
        const auto box = outlineOf (*typeface, privateUse);
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            // Reads a whole code point and moves the pointer on, which is why the loop header has
            // no step of its own.
            const auto character = p.getAndAdvance();
            const auto outline = outlineOf (*typeface, character);
            EXPECT_FALSE (outline.isEmpty()) << (int) face << " U+" << juce::String::toHexString ((int) character);
            EXPECT_FALSE (sameOutline (outline, box)) << (int) face << " U+" << juce::String::toHexString ((int) character);
        }
    }

    // The musical note is in neither brand family: it comes from a later layer.
    auto* layered = dynamic_cast<shell::LayeredTypeface*> (shell::brandTypeface (shell::BrandFace::sansRegular).get());
    // The later checks dereference this pointer, so a typeface of another type must end the test
    // here.
    ASSERT_NE (layered, nullptr);
    EXPECT_EQ (layered->layerFor ('a'), 0);
    EXPECT_GT (layered->layerFor (0x266a), 0);
}

TEST (BrandTypefaces, AccentedLettersOfMonoComeFromItsLatinExtensionNotTheFallback)
{
    // The indices below fix the order of the mono layers. Adding or reordering a layer changes
    // them even if the drawn text stays the same.
    auto* mono = dynamic_cast<shell::LayeredTypeface*> (shell::brandTypeface (shell::BrandFace::monoRegular).get());
    ASSERT_NE (mono, nullptr);
    EXPECT_EQ (mono->layerFor (0xe9), 0); // é: latin
    EXPECT_EQ (mono->layerFor (0x142), 1); // ł: latin-ext
    EXPECT_EQ (mono->layerFor (0x266a), 2); // ♪: DejaVu Sans Mono
}

TEST (BrandTypefaces, MixedTextRendersWithoutMissingGlyphBoxes)
{
    // A rendered string with fallback characters differs from the same run of missing-glyph boxes.
    auto draw = [] (const juce::String& text)
    {
        // The image starts fully transparent, so alpha alone tells where text was drawn.
        juce::Image image (juce::Image::ARGB, 160, 40, true);
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.setFont (widgets::sansFont (24.0f));
        g.drawSingleLineText (text, 4, 30);
        return image;
    };
    const auto fallback = draw (juce::String::fromUTF8 ("\xe2\x99\xaa \xe2\x9c\x93 \xe2\x86\x92"));
    const auto boxes = draw (juce::String::fromUTF8 ("\xee\x80\x80 \xee\x80\x80 \xee\x80\x80"));

    // Both counts are needed. If the fallback text drew nothing, the boxes alone would still make
    // many pixels differ, and only the inked count would catch it. A pixel with alpha 255 against
    // 0 counts as differing, while 200 against 100 does not.
    int differing = 0, inked = 0;
    for (int y = 0; y < fallback.getHeight(); ++y)
        for (int x = 0; x < fallback.getWidth(); ++x)
        {
            inked += fallback.getPixelAt (x, y).getAlpha() > 128;
            differing += std::abs (fallback.getPixelAt (x, y).getAlpha() - boxes.getPixelAt (x, y).getAlpha()) > 128;
        }
    EXPECT_GT (inked, 40);
    EXPECT_GT (differing, 40);
}

TEST (GlyphCoverage, BytesThatAreNoFontCoverNothing)
{
    // Starts with the tag of a real OpenType font, so a check of the tag alone would accept it.
    // The next two bytes, where the table count belongs, are a space and a 't': 0x2074, or 8308
    // tables, far more than these 36 bytes can hold.
    const char garbage[] = "OTTO this is not a font file at all";
    EXPECT_EQ (shell::GlyphCoverage::ofFontData (garbage, sizeof (garbage)).size(), 0u);
    EXPECT_EQ (shell::GlyphCoverage::ofFontData (garbage, 0).size(), 0u);
    EXPECT_FALSE (shell::GlyphCoverage().covers ('a'));
}

TEST (BrandTypeLookAndFeel, InstallingTwiceInstallsOneSharedObject)
{
    shell::BrandTypeLookAndFeel::installAsDefault();
    // Keeps the address, since a second installation that replaced the object with an equal one
    // would otherwise go unnoticed.
    auto* first = &juce::LookAndFeel::getDefaultLookAndFeel();
    shell::BrandTypeLookAndFeel::installAsDefault();
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), first);
    EXPECT_NE (dynamic_cast<shell::BrandTypeLookAndFeel*> (first), nullptr);
}

TEST (UiScriptDirectory, OnlyATrimmedAbsolutePathTurnsTheChannelOn)
{
    struct Case
    {
        const char* text;
        const char* folder;
    };
    // An empty expected folder stands for a default juce::File, whose full path is the empty
    // string. Relative and blank texts must end there rather than being resolved against the
    // working directory.
    const Case cases[] = {
        { "  /tmp/ui-script  ", "/tmp/ui-script" },
        { "/var/x", "/var/x" },
        { "relative/folder", "" },
        { "   ", "" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (shell::uiScriptDirectoryFrom (c.text).getFullPathName(), juce::String (c.folder)) << c.text;
}

TEST (UiScriptDirectory, IsReadOnceAndLaterChangesAreIgnored)
{
    // The variable has to be set before the first call to uiScriptDirectory in this process. An
    // earlier call would already have fixed the folder and this test would see that one.
    ScopedEnvironment first ({ { "VANTROPE_UI_SCRIPT_DIR", " /tmp/vantrope-ui-script " } });
    const auto folder = shell::uiScriptDirectory();
    EXPECT_EQ (folder.getFullPathName(), "/tmp/vantrope-ui-script");

    ScopedEnvironment second ({ { "VANTROPE_UI_SCRIPT_DIR", "/somewhere/else" } });
    EXPECT_EQ (shell::uiScriptDirectory(), folder);
}
