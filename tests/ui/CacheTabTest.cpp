/*
 * Tests the cache settings tab in two layers. The first group calls free functions that turn byte
 * counts, widths and paths into captions, heights and positions, so exact figures can be checked
 * without a window. The second works on a live tab, where setCacheStats feeds in the engine's
 * figures and the slider sends the user's limit back through onMaxSizeChanged; figures coming in
 * must not be reported out again. The last test renders the tab and reads pixels, which checks
 * colours and positions together.
 */
#include "GuiFixture.h"

#include <ui/settings_tabs/CacheTab.h>
#include <ui/settings_tabs/SettingsText.h>
#include <ui/tokens/Palette.h>

#include <gtest/gtest.h>

#include <vector>

using namespace gantrook::rewrite;
using namespace gantrook::rewrite::shell::settings_tabs;

namespace
{
constexpr std::int64_t mb = 1048576;

using gui_test::vantrope;

CacheTab::SourceUsage source (const char* name, int colour, int chunks, std::int64_t bytes, std::int64_t audio = 0,
                              std::int64_t midi = 0, std::int64_t file = 0)
{
    return { name, colour, chunks, bytes, audio, midi, file };
}

std::vector<CacheTab::SourceUsage> sources (int count)
{
    std::vector<CacheTab::SourceUsage> list;
    for (int i = 0; i < count; ++i)
        list.push_back (source ("Peer", i - 1, 10, 4 * mb, 4 * mb));
    return list;
}
} // namespace

TEST (CacheTabRules, TheSliderRoundsHalvesToEvenMegabytes)
{
    // A value exactly between two megabytes goes to the even one: 99.5 and 100.5 both give 100,
    // and 101.5 gives 102. Halves are exact in a float, so these cases do hit the tie.
    const std::pair<float, int> cases[] = { { 99.5f, 100 }, { 100.5f, 100 }, { 101.5f, 102 }, { 99.4f, 99 },
                                            { 99.6f, 100 }, { 50.0f, 50 },   { 2000.0f, 2000 }, { 1999.5f, 2000 } };
    for (const auto& [value, megabytes] : cases)
        EXPECT_EQ (megabytesFromSlider (value), megabytes) << value;
}

TEST (CacheTabRules, UsageCaptionShareAndHint)
{
    EXPECT_EQ (usageCaption (0, 0), "0 B / 0 B");
    EXPECT_EQ (usageFraction (5 * mb, 0), 0.0f) << "no limit, an empty bar";
    EXPECT_EQ (usageCaption (13107200, 262144000), "12.5 MB / 250.0 MB");
    EXPECT_FLOAT_EQ (usageFraction (13107200, 262144000), 0.05f);
    EXPECT_FLOAT_EQ (usageFraction (3000 * mb, 2000 * mb), 1.0f);

    struct Case
    {
        std::vector<CacheTab::SourceUsage> sources;
        std::int64_t used;
        const char* hint;
    };
    // Colour -1 stands for the instance itself, not a peer. The share is the peers' bytes over the
    // used total: 37 of 100 MB gives 37%. With a total of 0 it is 0% even though chunks are
    // listed. The text for an empty cache depends on the chunk count, so a source without chunks
    // still gives it.
    const Case cases[] = {
        { {}, 0, "No cached chunks yet." },
        { { source ("Me", -1, 0, 0) }, 0, "No cached chunks yet." },
        { { source ("Ana", 0, 12, 10 * mb), source ("Ben", 3, 30, 6 * mb) }, 16 * mb, "42 chunks \xc2\xb7 100% from peers." },
        { { source ("Me", -1, 42, 10 * mb) }, 10 * mb, "42 chunks \xc2\xb7 0% from peers." },
        { { source ("Me", -1, 30, 63 * mb), source ("Ana", 0, 12, 37 * mb) }, 100 * mb, "42 chunks \xc2\xb7 37% from peers." },
        { { source ("Ana", 0, 3, 10) }, 0, "3 chunks \xc2\xb7 0% from peers." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (usageHint (c.sources, c.used), juce::String::fromUTF8 (c.hint)) << c.hint;
}

TEST (CacheTabRules, SourceDetailsRowHeightsAndBands)
{
    EXPECT_EQ (sourceDetail (source ("Ana", 0, 4, 5 * mb)), juce::String::fromUTF8 ("\xe2\x80\x94")) << "chunks of no known kind";
    EXPECT_EQ (sourceDetail (source ("Ana", 0, 0, 0)), juce::String()) << "nothing at all: no detail line";
    EXPECT_EQ (sourceDetail (source ("Ana", 0, 4, 5 * mb, 3 * mb, 0, 1536)),
               juce::String::fromUTF8 ("audio 3.0 MB  \xc2\xb7  file 1.5 KB"));
    EXPECT_EQ (sourceDetail (source ("Ana", 0, 4, 5 * mb, 0, 2048, 0)), "MIDI 2.0 KB");

    // Each source takes 52 px and the row adds 16: 3 x 52 + 16 = 172 and 6 x 52 + 16 = 328. Two
    // sources would need 120, which is under the minimum of 124.
    const std::pair<int, int> heights[] = { { 0, 124 }, { 1, 124 }, { 2, 124 }, { 3, 172 }, { 6, 328 } };
    for (const auto& [count, height] : heights)
        EXPECT_EQ (cachedChunksRowHeight (count), height) << count;
    // The band is the row's height divided by the number of sources, rounded down and held between
    // 40 and 56: 328 / 6 gives 54, 124 / 1 is cut to 56, and 124 / 4 = 31 is raised to 40.
    EXPECT_EQ (sourceBandHeight (328, 6), 54);
    EXPECT_EQ (sourceBandHeight (124, 1), 56);
    EXPECT_EQ (sourceBandHeight (124, 4), 40);
}

TEST (CacheTabRules, FolderButtonsWrapAndTheResetButtonStandsApart)
{
    const std::vector<FlowItem> items { { 90, false }, { 110, false }, { 100, true } };
    const auto wide = flowButtons (items, 400);
    EXPECT_EQ (wide.height, 32);
    EXPECT_EQ (wide.places[1], juce::Rectangle<int> (98, 0, 110, 32));
    EXPECT_EQ (wide.places[2], juce::Rectangle<int> (240, 0, 100, 32)) << "8 px gap plus 24 before reset";

    // With 300 px the reset button would end at 240 + 100 = 340, so it wraps. At the start of a
    // line both the gap and the extra 24 px fall away, which puts it at x 0.
    const auto narrow = flowButtons (items, 300);
    EXPECT_EQ (narrow.height, 72) << "a second line of 40 px";
    EXPECT_EQ (narrow.places[2], juce::Rectangle<int> (0, 40, 100, 32));

    const auto tooNarrow = flowButtons (items, 50);
    EXPECT_EQ (tooNarrow.places[0].getPosition(), juce::Point<int> (0, 0)) << "a first button never wraps";
    EXPECT_EQ (tooNarrow.height, 112);
    EXPECT_EQ (flowButtons ({}, 300).height, 32);
}

TEST (CacheTabRules, ALongPathKeepsItsHeadAnEllipsisAndAsMuchOfItsEndAsFits)
{
    // A fixed 10 px per character makes the expected cuts countable without a real font: 195 px
    // holds 19 characters, which leaves 15 for the end after 3 at the head and the ellipsis.
    const auto tenPerCharacter = [] (const juce::String& text) { return 10.0f * (float) text.length(); };
    const auto ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");
    const juce::String path = "/home/ana/cache/projects/session";
    EXPECT_EQ (shortenPath (path, 400.0f, tenPerCharacter), path) << "fits";
    EXPECT_EQ (shortenPath (path, 200.0f, tenPerCharacter), "/ho" + ellipsis + "projects/session") << "3 + 1 + 16 characters";
    EXPECT_EQ (shortenPath (path, 195.0f, tenPerCharacter), "/ho" + ellipsis + "rojects/session");
    // The minimum of five wins over the width: the result has 9 characters, 90 px where 30 are
    // available.
    EXPECT_EQ (shortenPath (path, 30.0f, tenPerCharacter), "/ho" + ellipsis + "ssion") << "never fewer than five end characters";
    EXPECT_EQ (shortenPath ("abcd", 10.0f, tenPerCharacter), "abcd") << "too short to shorten";
    EXPECT_EQ (shortenPath ({}, 0.0f, tenPerCharacter), juce::String());
}

TEST (CacheTab, StatsSetTheLimitQuietlyAndRelayOnlyWhenTheRowsChange)
{
    CacheTab tab;
    tab.setSize (580, 900);
    int reports = 0;
    tab.onMaxSizeChanged = [&] (std::int64_t) { ++reports; };
    EXPECT_EQ (tab.getMaxMb(), -1);

    // The return value says whether row heights changed. Six sources raise the chunks row from 124
    // to 328 px and the empty list later brings it back, while new used bytes alone return false.
    EXPECT_TRUE (tab.setCacheStats (sources (6), 60 * mb, 3072 * mb)) << "six sources arrive";
    EXPECT_EQ (tab.getMaxMb(), 3072);
    EXPECT_FLOAT_EQ (tab.getMaxSizeSlider().getValue(), 2000.0f) << "3 GB from the engine shows as the slider's maximum";
    EXPECT_EQ (tab.getCachedChunksRow()->getHeight(), 328);
    // Five peers hold 20 MB, and the share is taken of the 60 MB in use, not of the 24 MB the list
    // adds up to: 33%.
    EXPECT_EQ (tab.getUsageRow()->getHint(), juce::String::fromUTF8 ("60 chunks \xc2\xb7 33% from peers."));
    EXPECT_FLOAT_EQ (tab.getUsageBar().getFraction(), 60.0f / 3072.0f);

    EXPECT_FALSE (tab.setCacheStats (sources (6), 61 * mb, 3072 * mb)) << "same rows, same heights";
    EXPECT_TRUE (tab.setCacheStats ({}, 0, 0));
    EXPECT_EQ (tab.getMaxMb(), 0);
    EXPECT_FLOAT_EQ (tab.getMaxSizeSlider().getValue(), 50.0f);
    EXPECT_EQ (tab.getUsageRow()->getHint(), "No cached chunks yet.");
    EXPECT_EQ (tab.getUsageBar().getFraction(), 0.0f);
    EXPECT_EQ (reports, 0) << "the engine's own figures are never reported back";
    EXPECT_EQ (tab.getContentHeight(), tab.getRecoveryRow()->getBottom());
}

TEST (CacheTab, ANarrowTabWrapsTheResetButtonOntoASecondLine)
{
    CacheTab tab;
    auto buttons = tab.buttons();
    const auto change = buttons[0]->getIdealWidth(), open = buttons[1]->getIdealWidth(), reset = buttons[3]->getIdealWidth();
    // Widths come from the buttons, so the test does not depend on font metrics. The hidden button
    // at index 2 takes no place: after the second button come one gap of 8 and the extra 24. At
    // exactly this width plus the reset button everything fits on one line; one pixel less wraps
    // the last button.
    const auto resetX = change + 8 + open + 8 + 24;
    tab.setSize (resetX + reset, 900);
    EXPECT_EQ (tab.getFolderButtonsRow()->getHeight(), 32);
    EXPECT_EQ (buttons[3]->getPosition(), juce::Point<int> (resetX, 0)) << "24 px apart from the others";
    EXPECT_EQ (tab.getFolderButtonsRow()->getControl()->getBounds(), juce::Rectangle<int> (0, 0, resetX + reset, 32)) << "the full width";
    const auto stacked = tab.getContentHeight();

    tab.setSize (resetX + reset - 1, 900);
    EXPECT_EQ (tab.getFolderButtonsRow()->getHeight(), 72) << "the row grows by a line of 40 px";
    EXPECT_EQ (buttons[3]->getPosition(), juce::Point<int> (0, 40));
    EXPECT_EQ (tab.getContentHeight(), stacked + 40);

    tab.setSize (2000, 900);
    EXPECT_TRUE (tab.setDefaultFolderButtonVisible (true));
    EXPECT_FALSE (tab.setDefaultFolderButtonVisible (true));
    EXPECT_EQ (buttons[2]->getPosition(), juce::Point<int> (change + 8 + open + 8, 0));
    EXPECT_EQ (buttons[3]->getX(), buttons[2]->getRight() + 8 + 24);
}

TEST (CacheTab, RecoveryAndExportButtonsFollowTheirState)
{
    CacheTab tab;
    tab.setSize (580, 900);
    auto buttons = tab.buttons();
    EXPECT_FALSE (buttons[6]->isEnabled());
    EXPECT_FALSE (buttons[7]->isEnabled());
    EXPECT_FALSE (buttons[2]->isVisible());
    tab.setResetRecovery (true, "Last reset moved 1.2 GB to the trash folder.");
    EXPECT_TRUE (buttons[6]->isEnabled() && buttons[7]->isEnabled());
    EXPECT_EQ (tab.getRecoveryRow()->getHint(), "Last reset moved 1.2 GB to the trash folder.");
    EXPECT_EQ (buttons[7]->getPosition(), juce::Point<int> (0, 40));

    tab.setExportState ("Exporting 46%", false);
    EXPECT_FALSE (buttons[4]->isEnabled() || buttons[5]->isEnabled());
    tab.setCacheFolder ("/tmp/cache", {}, true);
    EXPECT_TRUE (tab.getFolderLabel().isUnhealthy());
    EXPECT_EQ (tab.getRows()[2]->getHint(), "Cached chunks persist here across sessions.") << "an empty note keeps the default hint";
}

TEST (CacheTab, TheLimitIsReportedOnceWhenADragEndsAndOncePerKeyStep)
{
    const auto& p = vantrope();
    CacheTab tab;
    tab.setPalette (&p);
    std::vector<std::int64_t> reports;
    tab.onMaxSizeChanged = [&] (std::int64_t bytes) { reports.push_back (bytes); };
    gui_test::TestWindow window (tab, { 0, 0, 580, 900 });
    tab.setCacheStats ({}, 0, 500 * mb);
    ASSERT_FLOAT_EQ (tab.getMaxSizeSlider().getValue(), 500.0f);

    // Track: 336 - 94 = 242 px for 50..2000 MB.
    auto& slider = tab.getMaxSizeSlider();
    // Pointer positions are relative to the tab, so the slider's offset within it is taken from
    // the two screen positions, whatever components lie between them.
    const auto origin = slider.getScreenPosition().toFloat() - tab.getScreenPosition().toFloat();
    const auto at = [&] (float x) { return origin + juce::Point<float> (x, 18.0f); };
    window.moveTo (at (10.0f));
    window.press (at (10.0f));
    for (int x = 20; x <= 200; x += 10)
        window.press (at ((float) x)); // the button held: a drag of 19 moves
    EXPECT_TRUE (reports.empty()) << "nothing is committed while the drag goes on";
    EXPECT_TRUE (slider.isDragging());

    tab.setCacheStats ({}, 0, 800 * mb); // the editor's periodic figures arrive mid-drag
    EXPECT_FLOAT_EQ (slider.getValue(), 50.0f + 1950.0f * 200.0f / 242.0f) << "the knob stays under the pointer";

    window.release (at (200.0f));
    // ASSERT, since back() on an empty vector is undefined. The release at x 200 gives 50 + 1950 x
    // 200 / 242 = 1661.57, reported as 1662 MB; the 800 MB that arrived during the drag does not
    // replace it.
    ASSERT_EQ (reports.size(), 1u);
    const auto expectedMb = megabytesFromSlider (50.0f + 1950.0f * 200.0f / 242.0f);
    EXPECT_EQ (reports.back(), (std::int64_t) expectedMb * mb);
    EXPECT_EQ (tab.getMaxMb(), expectedMb);

    slider.grabKeyboardFocus();
    window.key (juce::KeyPress (juce::KeyPress::leftKey));
    window.key (juce::KeyPress (juce::KeyPress::leftKey));
    EXPECT_EQ (reports.size(), 3u) << "one report per key step";
    EXPECT_EQ (reports.back(), (std::int64_t) megabytesFromSlider (slider.getValue()) * mb);
}

TEST (CacheTab, TheFolderLabelAndTheSourceBandsPaintInTheirColours)
{
    const auto& p = vantrope();
    CacheTab tab;
    tab.setPalette (&p);
    tab.setSize (580, 1000);
    tab.setCacheFolder ("/media/usb-stick/Vantrope cache", "This folder cannot be written.", true);
    std::vector<CacheTab::SourceUsage> list { source ("Me", -1, 3, mb, mb), source ("Ana", 2, 4, mb), source ("Ben", 14, 0, 0) };
    tab.setCacheStats (list, 3 * mb, 500 * mb);
    const auto image = gui_test::render (tab);

    const auto label = tab.getFolderLabel().getBounds() + tab.getRows()[2]->getPosition();
    EXPECT_EQ (label.getWidth(), 336);
    EXPECT_EQ (image.getPixelAt (label.getX(), label.getCentreY()), p[tokens::colour::danger]) << "an unhealthy folder's outline";

    const auto box = tab.getCachedChunksRow()->getBounds();
    // The row for three sources is 172 px high; 172 / 3 rounds down to 57 and is held at 56. The
    // dots therefore sit 15 px below band tops at 0, 56 and 112, and the first separator lies at
    // 56.
    const auto band = sourceBandHeight (box.getHeight(), 3);
    EXPECT_EQ (image.getPixelAt (260, box.getY() + 15), p[tokens::colour::textSecondary]) << "the instance's own dot";
    EXPECT_EQ (image.getPixelAt (260, box.getY() + band + 15), p[tokens::colour::firstLane + 2]);
    // An index past the last lane colour is held at 11. Wrapping round twelve would turn 14 into
    // 2, the colour of the source above, so this pixel tells the two rules apart.
    EXPECT_EQ (image.getPixelAt (260, box.getY() + 2 * band + 15), p[tokens::colour::firstLane + 11]) << "index 14 draws as 11";
    EXPECT_EQ (image.getPixelAt (300, box.getY() + band), p[tokens::colour::border]) << "the separator";
}
