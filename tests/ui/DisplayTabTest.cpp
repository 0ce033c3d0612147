/*
 * Drives the settings tab for sync and tempo from both sides: states pushed in through its
 * setters, and the user's choices coming back through its callbacks. The rule under test
 * throughout is that a pushed state changes what the tab shows without being reported as a choice,
 * since an editor that heard its own state back could loop. Layout and painting are checked on a
 * bare component, while the clicks and drags need a window to carry pointer events.
 */
#include "GuiFixture.h"

#include <ui/settings_tabs/SyncTab.h>
#include <ui/tokens/Palette.h>

#include <gtest/gtest.h>

#include <vector>

using namespace gantrook::rewrite;
using namespace gantrook::rewrite::shell::settings_tabs;

namespace
{
using gui_test::vantrope;

// Builds a state with a fixed status line. The index is passed on unclamped, so a test can hand
// the tab one that is out of range; the fields not set here keep their defaults until a test
// changes them.
SyncTab::TempoState tempo (juce::StringArray choices, int index)
{
    SyncTab::TempoState state;
    state.statusText = "120 BPM from Ana";
    state.authorityChoices = std::move (choices);
    state.authorityIndex = index;
    return state;
}
} // namespace

TEST (DisplayTab, TheAuthorityChoiceClampsSkipsEmptyEntriesAndStaysQuiet)
{
    struct Case
    {
        int index, count, position;
    };
    // An index past the end lands on the last choice (7 of 3 gives 2) and a negative one on the
    // first. With no choices at all the answer is still 0, so a caller must check the count before
    // using it to look up a choice.
    const Case cases[] = { { 7, 3, 2 }, { -1, 3, 0 }, { 1, 3, 1 }, { 5, 1, 0 }, { 2, 0, 0 } };
    for (const auto& c : cases)
        EXPECT_EQ (clampedAuthorityIndex (c.index, c.count), c.position) << c.index << " of " << c.count;

    SyncTab tab;
    tab.setSize (580, 1600);
    std::vector<int> reports;
    tab.onTempoSourceChanged = [&] (int position) { reports.push_back (position); };
    auto& combo = tab.getAuthorityChoice();

    // Index 7 clamps to position 2. Combo ids are the position plus one, because JUCE keeps id 0
    // for "nothing selected", so the selected id is 3.
    tab.setTempoState (tempo ({ "Host default", "This host", "Ana's DAW" }, 7));
    EXPECT_EQ (combo.getSelectedId(), 3);
    EXPECT_EQ (tab.getAuthorityIndex(), 2);
    tab.setTempoState (tempo ({ "Host default", "This host", "Ana's DAW" }, -4));
    EXPECT_EQ (combo.getSelectedId(), 1);

    // The blank sits at position 1 and would have had id 2. Leaving that id unused, rather than
    // numbering the items afresh, lets an id minus one still point into the full list of choices.
    tab.setTempoState (tempo ({ "Host default", "", "Ana's DAW" }, 2));
    EXPECT_EQ (combo.getNumItems(), 2) << "the empty choice is skipped";
    EXPECT_EQ (combo.getItemId (1), 3) << "the others keep their ids";
    EXPECT_TRUE (reports.empty()) << "a state from the editor is never reported back";

    // Id 3 is already selected by the state above, and the combo box notifies on a change alone.
    // The synchronous notification runs the callback before the call returns, so the next line can
    // check it.
    combo.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_TRUE (reports.empty()) << "choosing the selected item reports nothing";
    combo.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (reports, std::vector<int> { 0 });
}

TEST (DisplayTab, MapLinesAndTheReadOnlyHintMoveTheSectionDown)
{
    SyncTab tab;
    tab.setSize (580, 1600);
    // Positions with no map lines, taken before any state is set, as the base for the shifts
    // below.
    const auto comboY = tab.getAuthorityChoice().getY();
    const auto clearY = tab.getClearButton().getY();
    const auto content = tab.getContentHeight();

    auto state = tempo ({ "Host default", "This host" }, 0);
    state.mapLines = { "bar 1: 120 BPM", "bar 17: 96 BPM", "bar 33: 120 BPM" };
    state.clearEnabled = true;
    state.applyToDaw = true;
    tab.setTempoState (state);
    // Three map lines push down what lies below them by 48 px, which is 16 px a line, and the
    // content grows by the same amount so that scrolling still reaches the end.
    EXPECT_EQ (tab.getAuthorityChoice().getY(), comboY + 48);
    EXPECT_EQ (tab.getClearButton().getY(), clearY + 48);
    EXPECT_EQ (tab.getContentHeight(), content + 48);
    EXPECT_TRUE (tab.getClearButton().isEnabled());
    EXPECT_TRUE (tab.getApplySwitch().isOn());
    // A switch set from a state leaves its timer idle, so there is no animation still to run.
    EXPECT_FALSE (tab.getApplySwitch().isTimerRunning());

    state.authorityEditable = false;
    tab.setTempoState (state);
    EXPECT_FALSE (tab.getAuthorityChoice().isEnabled());
    const auto readOnlyHint = authorityHint (false);
    EXPECT_TRUE (readOnlyHint.contains ("read-only here"));
    EXPECT_NE (readOnlyHint, authorityHint (true));

    // The free layout function, given the same width and three map lines, must agree with where
    // the live tab put its controls. The assertion stops the test before an empty optional is
    // dereferenced.
    const auto layout = displayLayout (580, 60, 3, {}, false);
    ASSERT_TRUE (layout.has_value());
    EXPECT_EQ (tab.getAuthorityChoice().getY(), layout->comboY);
    EXPECT_EQ (tab.getContentHeight(), layout->contentHeight);
    EXPECT_FALSE (displayLayout (59, 60, 0, {}, true).has_value()) << "a tab narrower than 60 px has no rows";
}

TEST (DisplayTab, ANarrowTabPaintsOnlyItsHeader)
{
    const auto& p = vantrope();
    SyncTab tab;
    tab.setPalette (&p);
    tab.setSize (580, 1600);
    const auto switchBounds = tab.getSwitch (SyncTab::reduceMotionRow).getBounds();
    // 50 px is below the 60 px minimum, so there is no layout to apply and the children keep the
    // bounds they had at 580 px.
    tab.setSize (50, 1600);
    EXPECT_EQ (tab.getSwitch (SyncTab::reduceMotionRow).getBounds(), switchBounds) << "resized changes nothing";
    // With the children hidden, the image holds just what the tab itself paints.
    for (auto* child : tab.getChildren())
        child->setVisible (false);
    const auto image = gui_test::render (tab);
    // Sampling alternate rows halves the work, and the assertion ends the test at the first
    // painted pixel instead of listing thousands.
    for (int y = 120; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << "no rows below the header, at " << x << "," << y;
}

TEST (DisplayTab, SwitchesTheScaleAndTheTempoControlsReportTheUser)
{
    const auto& p = vantrope();
    SyncTab tab;
    tab.setPalette (&p);
    std::vector<std::pair<SyncTab::SwitchRow, bool>> switches;
    std::vector<int> scales;
    std::vector<bool> applies;
    int clears = 0;
    tab.onSwitchChanged = [&] (SyncTab::SwitchRow row, bool on) { switches.emplace_back (row, on); };
    tab.onUiScaleChanged = [&] (int percent) { scales.push_back (percent); };
    tab.onApplySessionTempoChanged = [&] (bool on) { applies.push_back (on); };
    tab.onClearCapturedTempo = [&] { ++clears; };
    // The window is as tall as the tab, so the controls clicked below are within reach of its
    // pointer events.
    gui_test::TestWindow window (tab, { 0, 0, 580, 1600 });

    EXPECT_FALSE (tab.getSwitch (SyncTab::reduceMotionRow).isOn());
    EXPECT_TRUE (tab.getSwitch (SyncTab::lanDiscoveryRow).isOn());
    window.click (tab.getSwitch (SyncTab::streamerModeRow).getBounds().getCentre().toFloat());
    // A locked switch swallows the click, which is why the list below holds the streamer mode
    // change alone. That one reports false because the switch starts on.
    tab.setRequireJoinApprovalLocked (true);
    window.click (tab.getSwitch (SyncTab::joinApprovalRow).getBounds().getCentre().toFloat());
    EXPECT_EQ (switches, (std::vector<std::pair<SyncTab::SwitchRow, bool>> { { SyncTab::streamerModeRow, false } }));

    // The scale is held between 75 and 175 percent, whichever side the given value misses on.
    tab.setUiScale (300);
    EXPECT_EQ (tab.getUiScaleSlider().getValue(), 175.0f);
    tab.setUiScale (10);
    EXPECT_EQ (tab.getUiScaleSlider().getValue(), 75.0f);
    const auto slider = tab.getUiScaleSlider().getBounds().toFloat();
    // Further presses without a release act as drag steps. The slider may move with them, but a
    // report on each step would rescale the interface under the pointer.
    window.moveTo ({ slider.getX() + 10.0f, slider.getCentreY() });
    window.press ({ slider.getX() + 10.0f, slider.getCentreY() });
    window.press ({ slider.getX() + 100.0f, slider.getCentreY() });
    window.press ({ slider.getX() + 143.0f, slider.getCentreY() });
    EXPECT_TRUE (scales.empty()) << "rescaling waits for the drag to end";
    window.release ({ slider.getX() + 143.0f, slider.getCentreY() });
    ASSERT_EQ (scales.size(), 1u);
    // Halfway along a 286 px travel is half of the 100 point range: 75 + 50 = 125.
    EXPECT_EQ (scales.back(), 75 + juce::roundToInt (100.0f * 143.0f / 286.0f));

    window.click (tab.getApplySwitch().getBounds().getCentre().toFloat());
    EXPECT_EQ (applies, std::vector<bool> { true });
    window.click (tab.getClearButton().getBounds().getCentre().toFloat());
    EXPECT_EQ (clears, 0) << "disabled until a tempo was captured";
    auto state = tempo ({}, 0);
    state.clearEnabled = true;
    state.applyToDaw = true;
    tab.setTempoState (state);
    // The bounds are read again because a new state may have moved the button.
    window.click (tab.getClearButton().getBounds().getCentre().toFloat());
    EXPECT_EQ (clears, 1);
    EXPECT_EQ (applies.size(), 1u) << "the editor's own state is not reported";
}
