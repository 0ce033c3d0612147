/*
 * Renders the gallery's pages in-process and compares chosen pixels with the palette, then runs
 * the gallery program itself to check the picture it writes and its exit codes. Pages are made by
 * name, and an unknown name gives a null page in-process or exit code 2 from the program.
 */
#include "GuiFixture.h"
#include "ScratchFolder.h"

#include <ui/gallery/GalleryPages.h>
#include <ui/tokens/Palette.h>

#include <gtest/gtest.h>

#include <vector>

using namespace gantrook::rewrite;

// One case per page, so that the GUI test shards share the pages out among themselves.
namespace
{
// Called while GoogleTest registers its cases, which main does before it starts the JUCE GUI, so
// this just lists names and makes no page.
std::vector<juce::String> galleryPages()
{
    const auto names = gallery::galleryPageNames();
    return { names.begin(), names.end() };
}

class GalleryPageInEveryTheme : public testing::TestWithParam<juce::String>
{
};
} // namespace

TEST_P (GalleryPageInEveryTheme, RendersOnItsWindowBackground)
{
    const auto& name = GetParam();
    for (const auto& theme : tokens::themeList)
    {
        // A new page for each theme keeps colours or state from the previous one out of the
        // picture.
        auto page = gallery::makeGalleryPage (name);
        ASSERT_NE (page, nullptr) << name;
        page->setBounds (page->preferredBounds());
        const auto& palette = tokens::paletteFor (theme.id);
        page->setPalette (&palette);
        const auto image = gui_test::render (*page);
        // A pixel this close to the corner is expected to be bare background on all pages, so a
        // new page must keep its content away from it.
        EXPECT_EQ (image.getPixelAt (2, 2), palette[tokens::colour::windowBackground]) << name << " " << theme.name;
    }
}

INSTANTIATE_TEST_SUITE_P (Gallery, GalleryPageInEveryTheme, testing::ValuesIn (galleryPages()),
                          [] (const testing::TestParamInfo<juce::String>& info) {
                              // GoogleTest accepts only letters, digits and underscores in the
                              // names of parameterised cases, so the hyphens in page names are
                              // replaced.
                              return info.param.replaceCharacter ('-', '_').toStdString();
                          });

TEST (Gallery, UnknownPagesAreRefused)
{
    EXPECT_EQ (gallery::makeGalleryPage ("nonsense"), nullptr);
}

TEST (Gallery, TheToastPageShowsFiveCardsStackedAboveTheBottomRight)
{
    auto page = gallery::makeGalleryPage ("toasts");
    ASSERT_NE (page, nullptr);
    page->setBounds (page->preferredBounds());
    const auto& palette = tokens::paletteFor (tokens::defaultTheme);
    page->setPalette (&palette);
    const auto image = gui_test::render (*page);
    // The cards are taken to start 380 px from the right edge; the scan below runs down a column
    // 300 px into them.
    const auto cardLeft = page->getWidth() - 380;
    auto cardEdges = 0;
    auto insideCard = false;
    for (int y = 0; y < page->getHeight(); ++y)
    {
        const auto onCard = image.getPixelAt (cardLeft + 300, y) != palette[tokens::colour::windowBackground];
        // Counts entries into a card, not card pixels: background, card, card, background, card
        // gives 2. Two cards that touched would count as one and fail the test.
        cardEdges += onCard && ! insideCard ? 1 : 0;
        insideCard = onCard;
    }
    EXPECT_EQ (cardEdges, 5);
    EXPECT_EQ (image.getPixelAt (cardLeft - 10, page->getHeight() / 2), palette[tokens::colour::windowBackground]);
}

TEST (Gallery, TheProgramWritesAPageAsAPngAndRefusesUnknownNames)
{
    ScratchFolder scratch;
    const auto png = scratch / "buttons-daylight.png";

    juce::ChildProcess gallery;
    ASSERT_TRUE (gallery.start (juce::StringArray { VANTROPE_GALLERY, "--theme", "Daylight", "--page", "buttons", "--png", png.getFullPathName() }));
    // The limit of one minute turns a program that hangs into a failure instead of a stalled run.
    ASSERT_TRUE (gallery.waitForProcessToFinish (60000));
    EXPECT_EQ (gallery.getExitCode(), 0u);
    const auto image = juce::ImageFileFormat::loadFrom (png);
    ASSERT_TRUE (image.isValid());
    // The background of the theme named on the command line shows that the option reached the
    // page.
    EXPECT_EQ (image.getPixelAt (2, 2), tokens::paletteFor (tokens::ThemeId::daylight)[tokens::colour::windowBackground]);

    // An unknown theme, an unknown page and an option without its value must all end with the same
    // exit code.
    for (const auto& args : { juce::StringArray { "--theme", "Neon" }, juce::StringArray { "--page", "nowhere" }, juce::StringArray { "--png" } })
    {
        juce::ChildProcess refused;
        auto command = args;
        // JUCE takes the first entry as the program to start.
        command.insert (0, VANTROPE_GALLERY);
        ASSERT_TRUE (refused.start (command));
        ASSERT_TRUE (refused.waitForProcessToFinish (60000));
        EXPECT_EQ (refused.getExitCode(), 2u) << args.joinIntoString (" ");
    }
}
