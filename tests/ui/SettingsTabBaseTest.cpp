/*
 * Checks the parts the settings tabs are built from, then the Audio and Theme tabs themselves.
 * Text measuring comes first, because row heights follow from it, header and row positions follow
 * from those, and the controls sit inside the rows. Painting is tested by rendering a component to
 * an image and looking for ink or an exact colour, before and after a palette is set. Input goes
 * through a test window, with points converted from a row's coordinates to the tab's.
 */
#include "GuiFixture.h"

#include <ui/settings_tabs/AudioTab.h>
#include <ui/settings_tabs/Field.h>
#include <ui/settings_tabs/SettingsText.h>
#include <ui/settings_tabs/TabBase.h>
#include <ui/settings_tabs/TabButton.h>
#include <ui/settings_tabs/ThemeTab.h>
#include <ui/tokens/Palette.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace gantrook::rewrite;
using namespace gantrook::rewrite::shell;
using namespace gantrook::rewrite::shell::settings_tabs;

namespace
{
using gui_test::vantrope;

// Measures with the same function, font and width as the rows, so expected heights follow the
// fonts of the machine instead of being fixed numbers.
int hintHeight (const juce::String& text) { return textHeight (text, bodyFont(), Field::textColumnWidth); }

// Its length matters: it has to wrap to more than eight lines at 220 px, which the row height test
// checks. Shortening it would break that case.
const juce::String longHint = "A description long enough to wrap over several lines of the text column, which is only two hundred "
                              "and twenty pixels wide, so that the row has to grow to hold all of it, even more than eight lines "
                              "when it goes on and on about the setting, its defaults, its trade-offs and what the peers see of it, "
                              "and then once more about the setting, its defaults, its trade-offs and what the peers see of it.";

/** A tab with rows of given texts and nothing of its own. */
class PlainTab : public TabBase
{
public:
    // Public and changeable so that a test can swap in a longer subtitle and ask for the header
    // height again.
    juce::String subtitle = "One line.";
    juce::String getTitle() const override { return "Plain"; }
    juce::String getSubtitle() const override { return subtitle; }
};

// The match is exact, so at least one pixel must be fully covered by the colour. Smoothed glyph
// edges blend with what is behind them and do not count.
bool areaHasColour (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y) == colour)
                return true;
    return false;
}

// Counts any pixel that is not fully transparent, so it only tells something about images that
// start out transparent.
bool areaHasInk (const juce::Image& image, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return true;
    return false;
}
} // namespace

TEST (SettingsText, BytesReadInTheirUnitWithAFixedNumberOfDecimals)
{
    // The unit is chosen from the byte count before rounding. 1048575 is one byte short of a MB,
    // so it stays in KB and rounds up to "1024.0 KB" instead of reading "1.0 MB". KB and MB take
    // one decimal and GB takes two. A negative count falls through to plain bytes.
    const std::pair<std::int64_t, const char*> cases[] = {
        { 0, "0 B" },           { 1023, "1023 B" },          { 1024, "1.0 KB" },           { 1536, "1.5 KB" },
        { 1048575, "1024.0 KB" }, { 1048576, "1.0 MB" },     { 13107200, "12.5 MB" },      { 1073741823, "1024.0 MB" },
        { 1073741824, "1.00 GB" }, { 3221225472, "3.00 GB" }, { -5, "-5 B" },
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ (formatBytes (bytes), juce::String (text)) << bytes;
}

TEST (SettingsText, TextHeightIsZeroForNothingAndGrowsWithWrapping)
{
    const auto font = bodyFont();
    EXPECT_EQ (textHeight ({}, font, 220), 0);
    EXPECT_EQ (textHeight ("Crossfade", font, 7), 0) << "below 8 px nothing is measured";
    const auto oneLine = textHeight ("Crossfade", font, 220);
    // A range and not a number, because the line height depends on the font the machine provides.
    EXPECT_GT (oneLine, 14);
    EXPECT_LT (oneLine, 24);
    EXPECT_GT (textHeight (longHint, font, 220), 6 * oneLine);
    EXPECT_LT (textHeight (longHint, font, 440), textHeight (longHint, font, 220));
}

TEST (SettingsField, RowHeightsFollowTheLabelAndTheWholeHint)
{
    const juce::String threeLineLabel = "Discover peers on this network and advertise this instance to every one of them";
    // Stops the test if the label no longer wraps far enough with this font, since the label case
    // below would then prove nothing.
    ASSERT_GT (textHeight (threeLineLabel, bodyFont(), 220), 2 * textHeight ("Discover", bodyFont(), 220))
        << "the label must wrap to three lines for this case";
    const auto labelLines = textHeight (threeLineLabel, bodyFont(), 220);

    struct Case
    {
        juce::String label, hint;
        int height;
    };
    // A row adds its label, 4 px, the hint and another 4 px, and never goes below 56. A one-line
    // label counts as 18. Label and hint heights are added even when the hint is longer than what
    // gets painted, so the next row cannot overlap it.
    const Case cases[] = {
        { {}, {}, 56 },                                                          // nothing: the minimum
        { "Crossfade", {}, 56 },                                                 // 18 + 4 is below the minimum
        { "Crossfade", "Short.", 56 },                                           // 18 + 4 + one line + 4 still fits in 56
        { "Crossfade", longHint, 18 + hintHeight (longHint) + 8 },               // the whole hint, even beyond 8 painted lines
        { threeLineLabel, longHint, labelLines + hintHeight (longHint) + 8 },    // a wrapping label grows the row too
        { {}, longHint, hintHeight (longHint) + 8 },                             // no label takes no height
    };
    for (const auto& c : cases)
    {
        Field row (c.label, c.hint, nullptr);
        EXPECT_EQ (row.preferredHeight(), c.height) << c.label << " / " << c.hint.substring (0, 20);
    }
    EXPECT_GT (hintHeight (longHint), 8 * textHeight ("Short.", bodyFont(), 220)) << "the hint must run past eight lines for this case";
}

TEST (SettingsField, ReplacingAHintReportsOnlyAChangedHeight)
{
    Field row ("Reset recovery", "Nothing to restore.", nullptr);
    // A missing row is accepted and reports no change, so callers need not check for one first.
    EXPECT_FALSE (Field::setTextReportingHeightChange (nullptr, "anything"));
    // The text is replaced although the answer is false. The result only says whether the tab must
    // be laid out again, and both short hints fit in the 56 px minimum.
    EXPECT_FALSE (Field::setTextReportingHeightChange (&row, "Nothing to restore either."));
    EXPECT_EQ (row.getHint(), "Nothing to restore either.");
    EXPECT_TRUE (Field::setTextReportingHeightChange (&row, longHint));
    EXPECT_FALSE (Field::setTextReportingHeightChange (&row, longHint)) << "the same hint twice";
    // Clearing the long hint shrinks the row back to its minimum, so a change downwards is
    // reported as well.
    EXPECT_TRUE (Field::setTextReportingHeightChange (&row, {}));
}

TEST (SettingsTabBase, HeaderAndRowsStackEighteenPixelsApart)
{
    PlainTab tab;
    tab.setSize (580, 400);
    EXPECT_EQ (tab.headerHeight(), 60);
    // The header's 60 px include the 18 px gap before the first row. Without rows that gap is
    // taken off again, leaving 42.
    EXPECT_EQ (tab.getContentHeight(), 60 - 18) << "no rows";

    tab.subtitle = longHint;
    // The subtitle wraps at the tab's width less 32, here 548 px. The header is 42 px plus the
    // subtitle, which counts for at least 18, hence 60 for a single line.
    const auto subtitleHeight = textHeight (longHint, bodyFont(), 580 - 32);
    ASSERT_GT (subtitleHeight, 18);
    EXPECT_EQ (tab.headerHeight(), 42 + subtitleHeight);
    EXPECT_EQ (headerHeightFor (longHint, 32), 60) << "a tab of 32 px or less measures no subtitle";
    EXPECT_EQ (headerHeightFor (longHint, 20), 60);

    juce::Component control;
    auto* first = tab.addField ("Crossfade", "Short.", &control);
    auto* second = tab.addField ("Silence gate", longHint, nullptr);
    auto* third = tab.addField ({}, {}, nullptr);
    // The row becomes the control's parent, so the control's bounds are relative to the row and
    // not to the tab.
    EXPECT_EQ (control.getParentComponent(), first);
    // Called by hand because the tab's size has not changed since the rows were added and the
    // subtitle was replaced, so no resize would trigger the layout.
    tab.resized();
    const auto top = tab.headerHeight();
    EXPECT_EQ (first->getBounds(), juce::Rectangle<int> (0, top, 580, 56));
    EXPECT_EQ (second->getY(), top + 56 + 18);
    EXPECT_EQ (third->getY(), second->getBottom() + 18);
    EXPECT_EQ (tab.getContentHeight(), third->getBottom());
    // The text column takes 220 px and a 24 px gap follows, so the control starts at 244 and gets
    // the remaining 336.
    EXPECT_EQ (control.getBounds(), juce::Rectangle<int> (244, 0, 580 - 244, 56)) << "the control column";
}

TEST (SettingsTabBase, NothingIsPaintedUntilThePaletteArrivesAndThenRowsPaintToo)
{
    const auto& p = vantrope();
    PlainTab tab;
    tab.setSize (580, 200);
    tab.addField ("Crossfade", "Smooths the seam between adjacent chunks.", nullptr);
    tab.resized();
    // A component without a palette has no colours to draw with, so it must leave the image blank
    // and not fall back to defaults.
    EXPECT_FALSE (areaHasInk (gui_test::render (tab), tab.getLocalBounds()));

    // Setting it on the tab must reach the rows too. The label and hint checks below would fail if
    // only the header got it.
    tab.setPalette (&p);
    const auto image = gui_test::render (tab);
    EXPECT_TRUE (areaHasColour (image, { 0, 0, 120, 26 }, p[tokens::colour::textPrimary])) << "the title";
    EXPECT_TRUE (areaHasInk (image, { 0, 28, 300, 18 })) << "the subtitle";
    EXPECT_TRUE (areaHasColour (image, { 0, 60, 220, 18 }, p[tokens::colour::textPrimary])) << "the row label";
    // The hint starts at 82: the row's top at 60, 18 for the label and 4 between them.
    EXPECT_TRUE (areaHasInk (image, { 0, 82, 220, 30 })) << "the row hint";
    EXPECT_FALSE (areaHasInk (image, { 244, 60, 336, 56 })) << "no control, no frame";
}

namespace
{
// Stands in for the dialog. It keeps each request in order and also makes the new index active, so
// a button asked to paint or pressed again sees the state a real switch would leave. The palette
// starts null to cover painting before one exists.
struct RecordingSwitcher : TabSwitcher
{
    int active = 0;
    std::vector<int> requests;
    const tokens::Palette* palette = nullptr;
    int activeTabIndex() const override { return active; }
    void setActiveTab (int index) override
    {
        requests.push_back (index);
        active = index;
    }
    const tokens::Palette* tabPalette() const override { return palette; }
};
} // namespace

TEST (SettingsTabButton, APressActivatesItsTabAndTheActiveOneIsTinted)
{
    const auto& p = vantrope();
    // Declared before the buttons because they are built on a reference to it, and so it outlives
    // them.
    RecordingSwitcher switcher;
    TabButton audio (switcher, 0, "Audio");
    TabButton about (switcher, 6, "About");
    audio.setSize (186, 30);
    about.setSize (186, 30);
    EXPECT_FALSE (areaHasInk (gui_test::render (audio), audio.getLocalBounds())) << "no palette yet";
    EXPECT_EQ (audio.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    switcher.palette = &p;
    // Alpha 26 of 255 is about a tenth of the accent over the surface colour.
    const auto activeFill = p[tokens::colour::surface].overlaidWith (p[tokens::colour::accent].withAlpha ((juce::uint8) 26));
    // The button is painted over an opaque surface here, so the blended result can be read
    // directly. On a transparent image the pixel would keep its low alpha, and its colour would be
    // too coarse to compare.
    juce::Image onSurface (juce::Image::ARGB, 186, 30, true);
    {
        juce::Graphics g (onSurface);
        g.fillAll (p[tokens::colour::surface]);
        audio.paintEntireComponent (g, false);
    }
    const auto tint = onSurface.getPixelAt (4, 15);
    EXPECT_NEAR (tint.getRed(), activeFill.getRed(), 1);
    EXPECT_NEAR (tint.getGreen(), activeFill.getGreen(), 1);
    EXPECT_NEAR (tint.getBlue(), activeFill.getBlue(), 1);
    EXPECT_EQ (gui_test::render (about).getPixelAt (4, 15).getAlpha(), 0) << "an inactive button has no background";

    gui_test::TestWindow window (about, { 0, 0, 186, 30 });
    window.click ({ 40.0f, 15.0f });
    EXPECT_EQ (switcher.requests, std::vector<int> { 6 });
    // The first click made 6 the active index in the switcher, so the same press must now be
    // ignored instead of asked for twice.
    window.click ({ 40.0f, 15.0f });
    EXPECT_EQ (switcher.requests, std::vector<int> { 6 }) << "the active tab is not asked for again";
}

TEST (AudioTab, StoredValuesAreLimitedAndTheChunkLengthSnapsToTheNearest)
{
    AudioTab tab;
    EXPECT_FLOAT_EQ (tab.getCrossfadeMs(), 5.0f);
    EXPECT_TRUE (tab.isSilenceGateOn());
    EXPECT_EQ (tab.getChunkLengthIndex(), 4) << "1 bar";
    // The range is 0 to 20 ms, and a value inside it is kept as given, without snapping to a step.
    for (const auto& [given, shown] : std::vector<std::pair<float, float>> { { 25.0f, 20.0f }, { -1.0f, 0.0f }, { 7.5f, 7.5f } })
    {
        tab.setCrossfadeMs (given);
        EXPECT_FLOAT_EQ (tab.getCrossfadeMs(), shown) << given;
    }

    // A tie goes to the shorter length: 3 beats lies midway between 2 and 4 and gives index 3, and
    // 6 gives index 4 while 3.1 is already past the middle. Values beyond the ends take the first
    // or last choice. NaN is nearest to nothing and has to land on index 0, a valid choice.
    const std::pair<double, int> lengths[] = {
        { 0.25, 0 }, { 0.375, 0 }, { 0.4, 1 },  { 3.0, 3 },  { 3.1, 4 },  { 6.0, 4 },
        { 100.0, 5 }, { -5.0, 0 }, { std::numeric_limits<double>::quiet_NaN(), 0 },
    };
    for (const auto& [beats, index] : lengths)
    {
        EXPECT_EQ (nearestChunkLengthIndex (beats), index) << beats;
        tab.setChunkLengthBeats (beats);
        EXPECT_EQ (tab.getChunkLengthIndex(), index) << beats;
    }
}

TEST (AudioTab, ControlsSitInTheirColumnAndReportTheUser)
{
    const auto& p = vantrope();
    AudioTab tab;
    tab.setPalette (&p);
    std::vector<float> crossfades;
    std::vector<bool> gates;
    std::vector<double> lengths;
    tab.onCrossfadeChanged = [&] (float ms) { crossfades.push_back (ms); };
    tab.onSilenceGateChanged = [&] (bool on) { gates.push_back (on); };
    tab.onChunkLengthChanged = [&] (double beats) { lengths.push_back (beats); };
    gui_test::TestWindow window (tab, { 0, 0, 580, 500 });

    const auto& rows = tab.getRows();
    ASSERT_EQ (rows.size(), 4u);
    EXPECT_EQ (rows[0]->getControl(), nullptr) << "the bitrate is painted, not a control";
    const auto* slider = rows[1]->getControl();
    const auto* gate = rows[2]->getControl();
    const auto* choice = rows[3]->getControl();
    // These bounds are relative to each control's row, which is why all three start at x = 244
    // although the rows lie at different heights.
    EXPECT_EQ (slider->getBounds(), juce::Rectangle<int> (244, 0, 336, 36));
    EXPECT_EQ (gate->getBounds(), juce::Rectangle<int> (244, 6, 46, 22));
    EXPECT_EQ (choice->getBounds(), juce::Rectangle<int> (244, 4, 320, 30));
    tab.resized();
    EXPECT_EQ (gate->getBounds(), juce::Rectangle<int> (244, 6, 46, 22)) << "laying out twice moves nothing";

    // Adding the row's position turns the control's centre into a point in the tab, which fills
    // the window.
    const auto sliderAt = slider->getBounds().getCentre().toFloat() + rows[1]->getPosition().toFloat();
    window.moveTo (sliderAt.withX (244.0f));
    window.press (sliderAt.withX (244.0f));
    // A second press without a release in between acts as a drag to this point, so the slider
    // reports once for the press and once for the move. The release adds no third report.
    window.press (sliderAt.withX (244.0f + 121.0f));
    window.release (sliderAt.withX (244.0f + 121.0f));
    ASSERT_EQ (crossfades.size(), 2u) << "the crossfade is reported while dragging";
    EXPECT_FLOAT_EQ (crossfades.front(), 0.0f);

    // The gate starts on, so the first click reports false.
    window.click (gate->getBounds().getCentre().toFloat() + rows[2]->getPosition().toFloat());
    EXPECT_EQ (gates, std::vector<bool> { false });

    // The choice is one control split into segments. 8 px from its left edge falls in the first
    // one, which stands for a quarter beat.
    window.click (choice->getBounds().getTopLeft().toFloat() + rows[3]->getPosition().toFloat() + juce::Point<float> (8.0f, 15.0f));
    EXPECT_EQ (lengths, std::vector<double> { 0.25 });
}

TEST (AudioTab, AReadOnlyChunkLengthSaysWhoSetsIt)
{
    AudioTab tab;
    tab.setSize (580, 500);
    auto* row = tab.getChunkLengthRow();
    EXPECT_EQ (row->getHint(), chunkLengthHint (true));
    tab.setChunkLengthEditable (false);
    EXPECT_FALSE (tab.isChunkLengthEditable());
    // Read-only adds a sentence to the usual hint instead of replacing it, and making the setting
    // editable again has to take that sentence away.
    EXPECT_EQ (row->getHint(), juce::String::fromUTF8 ("Bigger = smoother audio, more latency before peers hear a region. Set by the host \xc2\xb7 read-only here."));
    tab.setChunkLengthEditable (true);
    EXPECT_TRUE (tab.isChunkLengthEditable());
    EXPECT_EQ (row->getHint(), chunkLengthHint (true));
}

TEST (AudioTab, TheBitrateIsPaintedOnlyWithAPaletteAndNeverChanges)
{
    const auto& p = vantrope();
    AudioTab tab;
    tab.setSize (580, 500);
    // The row's position is only known after layout, so the size must be set before this area is
    // worked out.
    const juce::Rectangle<int> bitrate (244, tab.getRows()[0]->getY(), 336, 28);
    EXPECT_FALSE (areaHasInk (gui_test::render (tab), bitrate));
    tab.setPalette (&p);
    const auto before = gui_test::render (tab).getClippedImage (bitrate);
    EXPECT_TRUE (areaHasColour (before, before.getBounds(), p[tokens::colour::textSecondary]));
    // Each of the three values differs from its default, so the tab really changes and a painted
    // bitrate that depended on one of them would be caught.
    tab.setCrossfadeMs (12.0f);
    tab.setSilenceGate (false);
    tab.setChunkLengthBeats (8.0);
    const auto after = gui_test::render (tab).getClippedImage (bitrate);
    // Compared with ASSERT so that the first difference ends the test, instead of reporting up to
    // 336 x 28 pixels one by one.
    for (int y = 0; y < bitrate.getHeight(); ++y)
        for (int x = 0; x < bitrate.getWidth(); ++x)
            ASSERT_EQ (before.getPixelAt (x, y), after.getPixelAt (x, y)) << x << "," << y;
}

TEST (ThemeTab, CardsHitTwoToALineAndTheGapsHitNothing)
{
    // W = 580, header 60: cards 285 wide at x 0 and 295, lines every 70 px from y 60.
    struct Case
    {
        int x, y, width, card;
    };
    // Edges are half-open: (284, 119) is the last pixel of card 0, and 285 to 294 is the gap.
    // Downwards, 120 to 129 is the gap and 130 starts card 2. The place beside card 8 is empty, so
    // (400, 340) hits nothing. At a width of 10 the gap uses up everything and the cards have no
    // width, so no point can hit one.
    const Case cases[] = {
        { 0, 60, 580, 0 },     { 284, 119, 580, 0 }, { 285, 80, 580, -1 },  { 294, 80, 580, -1 }, { 295, 80, 580, 1 },
        { 579, 80, 580, 1 },   { 580, 80, 580, -1 }, { 100, 120, 580, -1 }, { 100, 129, 580, -1 }, { 100, 130, 580, 2 },
        { 10, 340, 580, 8 },   { 400, 340, 580, -1 }, { 10, 59, 580, -1 },  { 0, 60, 10, -1 },    { 5, 65, 10, -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (themeCardAt ({ c.x, c.y }, c.width, 60), c.card) << c.x << "," << c.y << " on " << c.width;
    EXPECT_EQ (themeCardBounds (8, 580, 60), juce::Rectangle<int> (0, 340, 285, 60)) << "Minimal alone on the fifth line";
}

TEST (ThemeTab, AClickOnAnotherCardPicksItsThemeAndTheCurrentOneDoesNothing)
{
    const auto& p = vantrope();
    ThemeTab tab;
    tab.setPalette (&p);
    std::vector<tokens::ThemeId> picks;
    tab.onThemeChanged = [&] (tokens::ThemeId id) { picks.push_back (id); };
    gui_test::TestWindow window (tab, { 0, 0, 580, 430 });
    // Nine cards need five lines: 5 x 60 plus four gaps of 10 makes 340 of the 362 px below the
    // header.
    EXPECT_EQ (tab.getContentHeight(), 60 + 362);

    window.click ({ 50.0f, 90.0f }); // Vantrope, already current
    window.click ({ 290.0f, 90.0f }); // the gap
    EXPECT_TRUE (picks.empty());
    // 300 lies 240 below the header, which is the fourth line (240 / 70 = 3), and x = 400 is in
    // the right column, so the card is 3 x 2 + 1 = 7.
    window.click ({ 400.0f, 300.0f }); // card 7, Daylight
    EXPECT_EQ (picks, std::vector<tokens::ThemeId> { tokens::ThemeId::daylight });
    // The tab marks the picked theme itself and does not wait for the owner to set it back.
    EXPECT_EQ (tab.getCurrentTheme(), tokens::ThemeId::daylight);

    window.moveTo ({ 400.0f, 300.0f });
    EXPECT_EQ (tab.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    // The cursor has to return to normal over a gap, even though the mouse never left the tab.
    window.moveTo ({ 290.0f, 300.0f });
    EXPECT_EQ (tab.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
}

TEST (ThemeTab, EachCardShowsChipsOfItsOwnPaletteAndOnlyTheCurrentOneIsChecked)
{
    const auto& p = vantrope();
    ThemeTab tab;
    tab.setPalette (&p);
    tab.setSize (580, 430);
    // Differs from the palette the tab is painted with, so the check mark and outline must follow
    // the chosen theme and not the palette in use.
    tab.setCurrentTheme (tokens::ThemeId::mint);
    const auto image = gui_test::render (tab);
    for (int card = 0; card < 9; ++card)
    {
        // Two palettes are in play: q belongs to the card and colours its chips, while p belongs
        // to the tab and colours the check mark and the outline. Mixing them up would make the
        // cards look alike.
        const auto& q = tokens::paletteFor (tokens::themeList[(size_t) card].id);
        const auto bounds = themeCardBounds (card, 580, 60);
        const int chipColours[] = { tokens::colour::accent, 16, 17, 18 };
        // The chips are sampled 21 px apart, at 21, 42, 63 and 84 from the card's left edge and
        // halfway down its 60 px.
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ (image.getPixelAt (bounds.getX() + 21 + 21 * k, bounds.getY() + 30), q[chipColours[k]]) << card << " chip " << k;
        const auto checked = areaHasColour (image, { bounds.getRight() - 26, bounds.getY() + 23, 14, 14 }, p[tokens::colour::accentBright]);
        EXPECT_EQ (checked, tokens::themeList[(size_t) card].id == tokens::ThemeId::mint) << card;
        // The leftmost pixel at mid-height lies on the straight part of the outline, away from the
        // corners.
        EXPECT_EQ (image.getPixelAt (bounds.getX(), bounds.getCentreY()),
                   p[tokens::themeList[(size_t) card].id == tokens::ThemeId::mint ? tokens::colour::accent : tokens::colour::border])
            << "the outline of card " << card;
    }
}
