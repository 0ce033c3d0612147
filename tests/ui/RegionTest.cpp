/*
 * Checks that handing a region a palette reaches the screen: paints are counted while the window's
 * messages run, and off-screen renders sample the background for the palette in force.
 */
#include "GuiFixture.h"

#include <ui/shell/Region.h>
#include <ui/tokens/Palette.h>

#include <gtest/gtest.h>


using namespace gantrook::rewrite;

namespace
{
/** A panel that paints its window background and counts the paints the window makes. */
class CountingPanel : public shell::Region
{
public:
    void paint (juce::Graphics& g) override
    {
        ++paints;
        if (palette != nullptr)
            g.fillAll ((*palette)[tokens::colour::windowBackground]);
    }

    int paints = 0;
};
} // namespace

TEST (Region, SettingAPaletteRepaintsThroughTheWindowEvenWhenItIsTheSamePointer)
{
    CountingPanel panel;
    gui_test::TestWindow window (panel, { 0, 0, 120, 60 });
    EXPECT_EQ (gui_test::render (panel).getPixelAt (10, 10).getAlpha(), 0);

    const auto& daylight = tokens::paletteFor (tokens::ThemeId::daylight);
    for (int round = 0; round < 2; ++round)
    {
        // The wait below ends at the first paint counted, so the count restarts each round; the
        // second round passes the same pointer again.
        panel.paints = 0;
        panel.setPalette (&daylight);
        EXPECT_TRUE (pumpMessagesUntil ([&] { return panel.paints > 0; }, std::chrono::seconds (20))) << "round " << round;
    }
    EXPECT_EQ (gui_test::render (panel).getPixelAt (10, 10), daylight[tokens::colour::windowBackground]);

    // Null leaves paint nothing to fill, so the pixel is transparent again.
    panel.setPalette (nullptr);
    EXPECT_EQ (gui_test::render (panel).getPixelAt (10, 10).getAlpha(), 0);
}
