/*
 * Drives the settings dialog through a test window and checks its geometry, dismissal, tab
 * switching, save-failure strip and value forwarding. Clicks go through the window as a user's
 * would, while state is set directly on the dialog and read back from its tabs, viewport and
 * buttons. Expected positions are worked out from the panel rectangle, which follows from the
 * dialog's size, so the window must exist before a test asks for the panel. Setters must stay
 * silent and user actions must raise callbacks, so the tests count calls as well as comparing
 * values.
 */
#include "GuiFixture.h"
#include "RepaintRecorder.h"

#include <ui/settings_tabs/SettingsDialog.h>
#include <ui/settings_tabs/SettingsText.h>
#include <ui/tokens/Palette.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace gantrook::rewrite;
using shell::SettingsDialog;

namespace
{
using gui_test::vantrope;

// The closing "You" entry is added whatever the count, so peers (0) still yields one source and
// peers (5) yields six. It carries -1 as its colour index, while the peers count up from 0.
std::vector<shell::settings_tabs::CacheTab::SourceUsage> peers (int count)
{
    std::vector<shell::settings_tabs::CacheTab::SourceUsage> list;
    for (int i = 0; i < count; ++i)
        list.push_back ({ "Peer " + juce::String (i + 1), i, 10, 1048576, 1048576, 0, 0 });
    list.push_back ({ "You", -1, 3, 4096, 4096, 0, 0 });
    return list;
}

/** A dialog with a palette in a window of its own. */
struct ShownDialog
{
    // The palette is set before the window takes the dialog, so the dialog can already paint when
    // it is first shown.
    explicit ShownDialog (juce::Rectangle<int> size = { 0, 0, 1000, 700 })
    {
        dialog.setPalette (&vantrope());
        window = std::make_unique<gui_test::TestWindow> (dialog, size);
    }

    // Worked out from the dialog's current size on each call, so it stays right for tests that
    // open a smaller window.
    juce::Rectangle<int> panel() const { return shell::settingsPanelBounds (dialog.getWidth(), dialog.getHeight()); }

    // Declared before the window on purpose: members are destroyed in reverse order, so the window
    // that shows the dialog goes first.
    SettingsDialog dialog;
    std::unique_ptr<gui_test::TestWindow> window;
};
} // namespace

TEST (SettingsDialogRules, PanelGeometryAndPercents)
{
    struct Geometry
    {
        int width, height;
        juce::Rectangle<int> panel;
    };
    // The panel is the window less 68 by 48, held between 320 x 240 and 860 x 620, then centred.
    // 400 x 300 gives 332 x 252 at (34, 24). 200 x 100 falls to the minimum, and (200 - 320) / 2
    // puts x at -60. 929 x 669 leaves 861 x 621, one pixel over the maximum each way, and 69 / 2
    // truncates to 34.
    const Geometry geometries[] = {
        { 400, 300, { 34, 24, 332, 252 } },    { 1000, 800, { 70, 90, 860, 620 } }, { 200, 100, { -60, -70, 320, 240 } },
        { 929, 669, { 34, 24, 860, 620 } }, // clamped, centred with truncating division
    };
    for (const auto& g : geometries)
    {
        EXPECT_EQ (shell::settingsPanelBounds (g.width, g.height), g.panel) << g.width << " x " << g.height;
    }

    // Halves go to the even neighbour (binary-exact halves, so the rule and not the float decides).
    const std::pair<double, int> percents[] = { { 0.456, 46 }, { 0.125, 12 }, { 0.375, 38 }, { 0.005, 0 },  { 1.7, 100 },
                                                { -0.2, 0 },   { 0.0, 0 },    { 1.0, 100 },  { std::nan (""), 0 } };
    // 0.125 is 12.5 percent and goes down to 12, while 0.375 is 37.5 and goes up to 38. Fractions
    // outside 0 to 1 are limited first, so 1.7 reads 100, and NaN reads 0 instead of reaching an
    // integer conversion.
    for (const auto& [fraction, percent] : percents)
        EXPECT_EQ (shell::wholePercent (fraction), percent) << fraction;
    // The expected text goes through fromUTF8 because juce::String's plain char constructor
    // expects ASCII, and the ellipsis takes three bytes.
    EXPECT_EQ (shell::exportProgressText (0.456), juce::String::fromUTF8 ("Exporting\xe2\x80\xa6 46%"));
    EXPECT_EQ (shell::exportCoverageText (0.5), juce::String::fromUTF8 ("Session is 50% covered \xc2\xb7 uncovered ranges export as silence."));
    EXPECT_EQ (shell::exportCoverageText (0.0), "Nothing captured yet: the session is empty.");
}

// Dismissing is a request to whoever set the callback. The dialog must still be visible after two
// backdrop presses, so closing it is left to that owner.
TEST (SettingsDialog, PressesOutsideThePanelAndTheCloseButtonDismissButNeverHide)
{
    ShownDialog shown;
    int dismissed = 0;
    shown.dialog.setOnDismiss ([&] { ++dismissed; });
    const auto panel = shown.panel();
    const auto middleY = (float) panel.getCentreY();

    shown.window->click ({ (float) panel.getX() - 1.0f, middleY });
    EXPECT_EQ (dismissed, 1) << "one pixel left of the panel is the backdrop";
    // This point lies between the tab buttons, which end at 198 px from the panel's left, and the
    // column, which starts at 240, so no child takes the press and the panel itself has to swallow
    // it.
    shown.window->click ({ (float) panel.getX() + 220.0f, (float) panel.getBottom() - 4.0f });
    EXPECT_EQ (dismissed, 1) << "the panel's own background";
    // A rectangle's bottom is exclusive: getBottom() is the first y below the panel, so a press
    // exactly there counts as the backdrop.
    shown.window->click ({ (float) panel.getCentreX(), (float) panel.getBottom() });
    EXPECT_EQ (dismissed, 2) << "y = py + ph is outside";
    EXPECT_TRUE (shown.dialog.isVisible());

    const auto close = shown.dialog.getCloseButton().getBounds().getCentre().toFloat();
    shown.window->click (close);
    EXPECT_EQ (dismissed, 3);
    EXPECT_EQ (shown.dialog.getCloseButton().getBounds(), juce::Rectangle<int> (panel.getRight() - 44, panel.getY() + 18, 28, 28));
}

TEST (SettingsDialog, TabsShowInTheColumnAndScrollOffsetsSurviveRelayout)
{
    ShownDialog shown ({ 0, 0, 900, 500 });
    auto& dialog = shown.dialog;
    auto& viewport = dialog.getViewport();
    const auto panel = shown.panel();
    // A 900 x 500 window gives a panel of 832 x 452 at (34, 24), so the column is 562 x 400 at
    // (274, 50).
    EXPECT_EQ (viewport.getBounds(), juce::Rectangle<int> (panel.getX() + 240, panel.getY() + 26, panel.getWidth() - 270, panel.getHeight() - 52));
    EXPECT_EQ (viewport.getViewedComponent(), &dialog.audio());
    // Fatal on failure, because the next line indexes the sixth button.
    ASSERT_EQ (dialog.getTabButtons().size(), 6u);
    EXPECT_EQ (dialog.getTabButtons()[5]->getBounds(), juce::Rectangle<int> (panel.getX() + 12, panel.getY() + 50 + 32 * 5, 186, 30));

    // The Cache tab by its button, with rows taller than the column.
    shown.window->click (dialog.getTabButtons()[1]->getBounds().getCentre().toFloat());
    ASSERT_EQ (dialog.getActiveTab(), SettingsDialog::cacheTabIndex);
    auto& cache = dialog.cache();
    EXPECT_EQ (viewport.getViewedComponent(), &cache);
    EXPECT_EQ (cache.getWidth(), viewport.getWidth() - 10);
    EXPECT_EQ (cache.getHeight(), cache.getContentHeight() + 8);
    // A precondition for the scroll checks: with less than 200 px to spare, the viewport would
    // limit the offset and the later comparisons with 200 would fail for the wrong reason.
    ASSERT_GT (cache.getHeight(), viewport.getHeight() + 200);

    viewport.setViewPosition (0, 200);
    auto& recorder = gui_test::RepaintRecorder::attachTo (dialog);
    dialog.setExportProgress (0.25);
    EXPECT_EQ (viewport.getViewPositionY(), 200) << "a text that keeps its row's height";
    const auto heightBefore = cache.getHeight();
    // Six sources replace whatever the table showed, so the tab has to be measured again. Without
    // restoring the offset, a user reading further down would be thrown elsewhere on every usage
    // update.
    dialog.setCacheUsage ({ peers (5), 6 * 1048576, 250 * 1048576 });
    EXPECT_GT (cache.getHeight(), heightBefore) << "more sources: a taller table, laid out again";
    EXPECT_EQ (viewport.getViewPositionY(), 200) << "the offset survives the relayout";

    dialog.setCacheUsage ({ peers (0), 0, 250 * 1048576 });
    // Asking for an offset past the end makes the viewport stop at its furthest position, so the
    // value read back on the next line is the real bottom and not the one asked for.
    viewport.setViewPosition (0, cache.getHeight());
    const auto bottom = viewport.getViewPositionY();
    dialog.setCacheUsage ({ peers (0), 0, 250 * 1048576 });
    dialog.setResetRecovery (false, "Nothing to restore.");
    EXPECT_EQ (viewport.getViewPositionY(), bottom);
    // An explicit layout has to end on the same limit. The jmax covers a tab shorter than the
    // viewport, where the difference would be negative and the right offset is 0.
    dialog.layoutActiveTab();
    EXPECT_EQ (viewport.getViewPositionY(), juce::jmax (0, cache.getHeight() - viewport.getHeight())) << "clamped to the content";

    // Selecting the current tab changes nothing; another one starts at its top.
    recorder.clear();
    // The recorder was cleared just before, so a single repaint recorded here comes from this
    // call. Reselecting must return early, not lay out again.
    dialog.setActiveTab (SettingsDialog::cacheTabIndex);
    EXPECT_TRUE (recorder.recorded().empty());
    dialog.setActiveTab (SettingsDialog::aboutTabIndex);
    EXPECT_EQ (viewport.getViewedComponent(), &dialog.about());
    EXPECT_EQ (viewport.getViewPositionY(), 0);

    // An index of no tab shows Audio with nothing highlighted.
    dialog.setActiveTab (5);
    EXPECT_EQ (viewport.getViewedComponent(), &dialog.audio());
    // Six buttons exist, yet 5 matches none of them: a button's place in this list is not its tab
    // index, so the two must not be mixed up.
    for (const auto& button : dialog.getTabButtons())
        EXPECT_FALSE (button->isActive()) << button->getLabel();
}

TEST (SettingsDialog, AFailedSaveShowsItsStripAndButtonsUntilASaveWorks)
{
    ShownDialog shown;
    auto& dialog = shown.dialog;
    const auto panel = shown.panel();
    int retries = 0, shows = 0;
    dialog.setOnRetrySave ([&] { ++retries; });
    dialog.setOnShowSettingsFile ([&] { ++shows; });
    const auto columnTop = dialog.getViewport().getY();
    const juce::Rectangle<int> strip (panel.getX() + 240, panel.getY() + 26, 40, 38);
    // Taken before the save fails, as this is the only moment the column's bare top can be
    // captured for comparison.
    const auto before = dialog.createComponentSnapshot (strip);

    dialog.setSaveStatus (false, {});
    EXPECT_FALSE (dialog.isSaveOk());
    EXPECT_TRUE (dialog.getRetryButton().isVisible() && dialog.getShowFileButton().isVisible());
    // The column gives up 48 px at its top and keeps its bottom edge, so its height goes from the
    // panel's less 52 to the panel's less 100.
    EXPECT_EQ (dialog.getViewport().getY(), columnTop + 48);
    EXPECT_EQ (dialog.getViewport().getHeight(), panel.getHeight() - 100);
    const auto& retry = dialog.getRetryButton();
    EXPECT_EQ (retry.getRight(), panel.getRight() - 40);
    EXPECT_EQ (dialog.getShowFileButton().getRight(), retry.getX() - 8);

    // The strip is a wash of the danger colour over the panel where the column began.
    const auto after = dialog.createComponentSnapshot (strip.withLeft (strip.getX() - 8));
    // The second snapshot starts 8 px further left, so x = 12 here is the same dialog pixel as x =
    // 4 in the first one. x = 2 falls left of the strip and shows the plain panel, which serves as
    // the base for the expected blend.
    const auto drawn = after.getPixelAt (12, 34);
    const auto washed = after.getPixelAt (2, 34).overlaidWith (vantrope()[tokens::colour::danger].withAlpha ((juce::uint8) 0x24));
    EXPECT_NE (drawn, before.getPixelAt (4, 34));
    // Blending rounds each channel, so a difference of two steps is accepted.
    EXPECT_NEAR (drawn.getRed(), washed.getRed(), 2);
    EXPECT_NEAR (drawn.getGreen(), washed.getGreen(), 2);
    EXPECT_NEAR (drawn.getBlue(), washed.getBlue(), 2);

    shown.window->click (retry.getBounds().getCentre().toFloat());
    shown.window->click (dialog.getShowFileButton().getBounds().getCentre().toFloat());
    EXPECT_EQ (retries, 1);
    EXPECT_EQ (shows, 1);

    dialog.setSaveStatus (true, {});
    EXPECT_FALSE (dialog.getRetryButton().isVisible() || dialog.getShowFileButton().isVisible());
    EXPECT_EQ (dialog.getViewport().getY(), columnTop);
}

TEST (SettingsDialog, HidingClosesTheNoticesAndShowingAgainShowsTheTab)
{
    ShownDialog shown;
    auto& dialog = shown.dialog;
    dialog.setActiveTab (SettingsDialog::aboutTabIndex);
    // Calls the tab's callback directly, as a press on its licences control would, to check that
    // the dialog has connected it to the notices.
    dialog.about().onViewLicenses();
    EXPECT_TRUE (dialog.notices().isVisible());
    EXPECT_EQ (dialog.notices().getBounds(), dialog.getLocalBounds());

    dialog.setVisible (false);
    // isVisible() reports a component's own flag and not its parent's, so this holds only if
    // hiding the dialog really closed the notices. Otherwise they would reappear with the dialog.
    EXPECT_FALSE (dialog.notices().isVisible());
    dialog.setVisible (true);
    EXPECT_FALSE (dialog.notices().isVisible());
    EXPECT_EQ (dialog.getActiveTab(), SettingsDialog::aboutTabIndex);
}

TEST (SettingsDialogForwarding, SettersShowValuesAndNeverRaiseCallbacks)
{
    ShownDialog shown;
    auto& dialog = shown.dialog;
    int raised = 0;
    // Takes arguments of whatever kind and number, so one lambda fits callbacks with different
    // signatures. The role callback needs its own because it must return a bool.
    const auto count = [&raised] (auto&&...) { ++raised; };
    dialog.setOnCrossfadeChanged (count);
    dialog.setOnSilenceGateChanged (count);
    dialog.setOnChunkLengthChanged (count);
    dialog.setOnUploadLimitChanged (count);
    dialog.setOnPauseSyncChanged (count);
    dialog.setOnReduceMotionChanged (count);
    dialog.setOnStreamerModeChanged (count);
    dialog.setOnUiScaleChanged (count);
    dialog.setOnCrashReportConsentChanged (count);
    dialog.setOnHubCaptureChanged (count);
    dialog.setOnRoleChanged ([&] (int) { ++raised; return true; });

    dialog.setCrossfadeMs (25.0f);
    dialog.setSilenceGate (false);
    dialog.setChunkLengthBeats (3.0);
    dialog.setUploadLimitKBps (-5);
    dialog.setPauseSync (true);
    dialog.setReduceMotionSetting (true);
    dialog.setStreamerMode (true);
    dialog.setUiScale (140);
    dialog.setCrashReportConsent (true);
    dialog.setHubCapture (false);
    dialog.setInstanceRole (2);
    // Checked after the whole run of setters. A setter that raised its callback would make the
    // owner store a value it had just loaded.
    EXPECT_EQ (raised, 0);

    EXPECT_FLOAT_EQ (dialog.audio().getCrossfadeMs(), 20.0f) << "clamped to the slider's range";
    EXPECT_EQ (dialog.audio().getChunkLengthIndex(), 3) << "3 beats: as far from 2 as from 4, the shorter wins";
    EXPECT_FLOAT_EQ (dialog.network().getUploadSlider().getValue(), 0.0f);
    EXPECT_TRUE (dialog.display().getSwitch (shell::settings_tabs::SyncTab::streamerModeRow).isOn());
    EXPECT_FLOAT_EQ (dialog.display().getUiScaleSlider().getValue(), 140.0f);
    EXPECT_EQ (dialog.about().getRole(), 2);
    EXPECT_FALSE (dialog.about().getHubCaptureSwitch().isEnabled()) << "Hub-only switches off for Playback";

    // The export line: progress disables both buttons until a result or a positive coverage.
    auto& cache = dialog.cache();
    const auto exportButtonsEnabled = [&cache] { return cache.buttons()[4]->isEnabled() && cache.buttons()[5]->isEnabled(); };
    dialog.setExportProgress (1.7);
    EXPECT_EQ (cache.getExportRow()->getHint(), juce::String::fromUTF8 ("Exporting\xe2\x80\xa6 100%"));
    EXPECT_FALSE (cache.buttons()[4]->isEnabled() || cache.buttons()[5]->isEnabled());
    // Zero coverage must not end a running export's state: the buttons stay disabled until the
    // result arrives.
    dialog.setExportCoverage (0.0);
    EXPECT_FALSE (cache.buttons()[4]->isEnabled() || cache.buttons()[5]->isEnabled());
    dialog.setExportResult ("Export cancelled.");
    EXPECT_TRUE (exportButtonsEnabled());
    dialog.setExportCoverage (0.5);
    EXPECT_TRUE (exportButtonsEnabled());
    EXPECT_EQ (cache.getExportRow()->getHint(), shell::exportCoverageText (0.5));

    dialog.setCacheFolder ("/media/gone", "This folder is not available right now.", 1);
    EXPECT_TRUE (cache.getFolderLabel().isUnhealthy());
    // Health 0 with an empty note brings back the standing hint, so an old warning does not linger
    // once the folder is usable.
    dialog.setCacheFolder ("/home/ana/cache", {}, 0);
    EXPECT_FALSE (cache.getFolderLabel().isUnhealthy());
    EXPECT_EQ (cache.getRows()[2]->getHint(), "Cached chunks persist here across sessions.");
}

TEST (SettingsDialogForwarding, DisplayCallbacksAreTheDialogsOwnAndAReplacementTakesEffectAtOnce)
{
    ShownDialog shown;
    auto& dialog = shown.dialog;
    // The switch has to be in the viewport to receive clicks, so its tab is selected first.
    dialog.setActiveTab (SettingsDialog::displayTabIndex);
    juce::StringArray heard;
    // The starting state is read, not assumed, so the expected texts below hold for either
    // default.
    const auto wasOn = (int) dialog.display().getSwitch (shell::settings_tabs::SyncTab::streamerModeRow).isOn();
    dialog.setOnStreamerModeChanged ([&] (bool on) { heard.add ("first " + juce::String ((int) on)); });
    auto& toggle = dialog.display().getSwitch (shell::settings_tabs::SyncTab::streamerModeRow);
    const auto at = [&] { return dialog.getLocalPoint (&toggle, toggle.getLocalBounds().getCentre()).toFloat(); };

    shown.window->click (at());
    dialog.setOnStreamerModeChanged ([&] (bool on) { heard.add ("second " + juce::String ((int) on)); });
    shown.window->click (at());
    // Starting from off, the two clicks give "first 1|second 0". A dialog that kept the old
    // callback beside the new one would add another "first" entry and fail here.
    EXPECT_EQ (heard.joinIntoString ("|"), "first " + juce::String (1 - wasOn) + "|second " + juce::String (wasOn));

    dialog.setOnStreamerModeChanged (nullptr);
    shown.window->click (at());
    EXPECT_EQ (heard.size(), 2) << "an emptied callback is skipped";
}
