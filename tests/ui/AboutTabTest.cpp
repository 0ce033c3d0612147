/*
 * Exercises the About tab of the settings and the overlay that displays third-party notices. Pill
 * wording is checked through a free function against a fixed time; the other tests work on live
 * components, where setters push state in, getters read back the result and callbacks record what
 * the component reports. Tests that need pointer input host the component in a test window, and
 * the brand mark is checked by rendering and comparing pixels. No component is shared between
 * tests, so their order does not matter.
 */
#include "GuiFixture.h"

#include <ui/settings_tabs/AboutTab.h>
#include <ui/settings_tabs/NoticesOverlay.h>
#include <ui/tokens/Palette.h>

#include <gtest/gtest.h>

#include <vector>

using namespace gantrook::rewrite;
using namespace gantrook::rewrite::shell::settings_tabs;
using Result = engine::UpdateCheckResult;

namespace
{
using gui_test::vantrope;

constexpr std::int64_t hourMs = 3600000;
// A fixed time in milliseconds, so the ages in the table below are exact and do not depend on the
// machine's clock.
constexpr std::int64_t now = 1800000000000;

Result result (int state, std::int64_t checkedAt = 0, const char* latest = "")
{
    Result r;
    r.state = state;
    r.checkedAtMs = checkedAt;
    r.latestVersion = latest;
    return r;
}
} // namespace

TEST (AboutTab, TheUpdatePillReadsEveryState)
{
    struct Case
    {
        Result r;
        const char* text;
        int tone;
    };
    // Ages count whole elapsed days: 47 hours is still 1 day, 48 hours is 2, and 9 days plus one
    // millisecond stays 9. A check time of zero reads as never checked even in state 3, and a
    // state the function does not know, such as 42, falls back to the same text. For state 7 a
    // leading v of either case, single or doubled, becomes one small v.
    const Case cases[] = {
        { result (0), "Not checked yet", 0 },
        { result (1), "Not available in this build", 0 },
        { result (2), "Checking...", 0 },
        { result (3, now - 23 * hourMs), "Checked today", 0 },
        { result (3, now + hourMs), "Checked today", 0 }, // a clock set back counts as today
        { result (3, now - 47 * hourMs), "Checked 1 day ago", 0 },
        { result (3, now - 48 * hourMs), "Checked 2 days ago", 0 },
        { result (3, now - 24 * 9 * hourMs - 1), "Checked 9 days ago", 0 },
        { result (3, 0), "Not checked yet", 0 },
        { result (4), "Check failed - try again", 3 },
        { result (5), "Check failed - try again", 3 },
        { result (6, 0, "0.98.5"), "Up to date", 2 },
        { result (7, 0, "V1.2.0"), "Update available: v1.2.0", 3 },
        { result (7, 0, "vv2.0"), "Update available: v2.0", 3 },
        { result (42), "Not checked yet", 0 },
    };
    for (const auto& c : cases)
    {
        const auto pill = updatePillFor (c.r, now);
        EXPECT_EQ (pill.text, juce::String (c.text)) << c.r.state << " " << c.r.checkedAtMs;
        EXPECT_EQ (pill.tone, c.tone) << c.text;
    }

    AboutTab tab;
    tab.clock = [] { return now; };
    tab.setSize (580, 900);
    EXPECT_EQ (tab.getUpdatePillText(), "Not checked yet");
    for (const auto& [state, enabled] : std::vector<std::pair<int, bool>> { { 2, false }, { 1, false }, { 6, true }, { 4, true } })
    {
        tab.setUpdateStatus (result (state));
        EXPECT_EQ (tab.getCheckNowButton().isEnabled(), enabled) << state;
    }
    // No setSize follows, so the status change itself has to lay the pill out again; the button
    // then moves to stay 12 px to the right of it.
    tab.setUpdateStatus (result (7, 0, "V1.2.0"));
    EXPECT_EQ (tab.getUpdatePill().getWidth(), tab.getUpdatePill().getIdealWidth()) << "the pill's width follows its text";
    EXPECT_EQ (tab.getCheckNowButton().getX(), tab.getUpdatePill().getRight() + 12);
}

TEST (AboutTab, RolesHidingTheHubAndARefusedChange)
{
    AboutTab tab;
    tab.setSize (580, 900);
    auto& choice = tab.getRoleChoice();
    EXPECT_EQ (choice.getNumItems(), 3);
    EXPECT_EQ (choice.getSelectedId(), 1);

    std::vector<int> asked;
    bool allow = false;
    tab.onRoleChanged = [&] (int role)
    {
        asked.push_back (role);
        return allow;
    };
    // Item ids are the role plus one, because JUCE reserves id 0 for no selection; choosing id 3
    // therefore asks for role 2. The synchronous notification runs the whole exchange, including
    // the step back to id 1, before the next line reads it.
    choice.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (asked, std::vector<int> { 2 });
    EXPECT_EQ (tab.getRole(), AboutTab::hub) << "refused";
    EXPECT_EQ (choice.getSelectedId(), 1) << "the previous role is back in the choice";
    EXPECT_EQ (asked.size(), 1u) << "putting it back asks nothing";

    allow = true;
    choice.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (tab.getRole(), AboutTab::contribute);
    EXPECT_FALSE (tab.getHubCaptureSwitch().isEnabled()) << "Hub-only switches";
    EXPECT_EQ (tab.rowHint (5), "Hub role only.");

    tab.setRole (AboutTab::hub);
    tab.setHubRoleHidden (true);
    EXPECT_EQ (tab.getRole(), AboutTab::contribute) << "hiding the Hub while Hub is selected selects Contribute";
    EXPECT_EQ (choice.getNumItems(), 2);
    EXPECT_EQ (choice.getSelectedId(), 2);
    tab.setHubRoleHidden (false);
    EXPECT_EQ (tab.getRole(), AboutTab::contribute) << "showing it again keeps Contribute";
    EXPECT_EQ (choice.getItemId (0), 1);

    tab.setRoleLocked (true);
    EXPECT_FALSE (choice.isEnabled());
    EXPECT_EQ (tab.rowHint (4), "End the session to change role.");
    // The lock disables the choice for the user, yet the setter still takes effect while locked. A
    // number past the last role ends up at the last one, so 7 becomes playback.
    tab.setRole (7);
    EXPECT_EQ (tab.getRole(), AboutTab::playback) << "clamped";
}

TEST (AboutTab, PausedTracksCrashReportsAndSwitches)
{
    const auto& p = vantrope();
    AboutTab tab;
    tab.setPalette (&p);
    std::vector<std::pair<AboutTab::Consent, bool>> consents;
    int resumes = 0;
    tab.onConsentChanged = [&] (AboutTab::Consent consent, bool on) { consents.emplace_back (consent, on); };
    tab.onResumePausedTracks = [&] { ++resumes; };
    gui_test::TestWindow window (tab, { 0, 0, 580, 900 });

    EXPECT_TRUE (tab.getHubCaptureSwitch().isOn());
    EXPECT_TRUE (tab.getAcceptCapturesSwitch().isOn());
    EXPECT_FALSE (tab.getConsentSwitch (AboutTab::crashReports).isOn());
    EXPECT_FALSE (tab.getOpenReportsButton().isEnabled());
    tab.setCrashReportCount (3);
    EXPECT_TRUE (tab.getOpenReportsButton().isEnabled());
    tab.setCrashReportCount (-2);
    EXPECT_FALSE (tab.getOpenReportsButton().isEnabled());

    EXPECT_FALSE (tab.getResumePausedButton().isVisible());
    tab.setPausedTrackCount (1);
    EXPECT_EQ (tab.getResumePausedButton().getText(), "Resume 1 paused track");
    EXPECT_TRUE (tab.getResumePausedButton().isVisible());
    tab.setPausedTrackCount (3);
    EXPECT_EQ (tab.getResumePausedButton().getText(), "Resume 3 paused tracks");
    EXPECT_TRUE (tab.rowHint (6).contains ("Resume clears every one of them"));
    // getBounds is relative to the button's parent and the window takes points in the tab, so this
    // centre is right only while the button's parent is the tab or sits at its origin.
    window.click (tab.getResumePausedButton().getBounds().getCentre().toFloat());
    EXPECT_EQ (resumes, 1);
    tab.setRole (AboutTab::playback);
    EXPECT_FALSE (tab.getResumePausedButton().isVisible()) << "only a Hub resumes its tracks";

    window.click (tab.getConsentSwitch (AboutTab::bandwidthStats).getBounds().getCentre().toFloat());
    EXPECT_EQ (consents, (std::vector<std::pair<AboutTab::Consent, bool>> { { AboutTab::bandwidthStats, true } }));
    EXPECT_EQ (tab.getContentHeight(), tab.headerHeight() + 756);
}

TEST (AboutTab, TheProductCardCarriesTheBrandMarkAndTheVersion)
{
    const auto& p = vantrope();
    AboutTab tab;
    tab.setPalette (&p);
    tab.setSize (580, 900);
    EXPECT_TRUE (tab.getSubtitle().startsWith ("Vantrope v0.98.5"));
    ASSERT_TRUE (tab.getBrandMarkView().hasDrawable());
    const auto mark = tab.getBrandMarkView().getBounds();
    EXPECT_EQ (mark, juce::Rectangle<int> (16, tab.headerHeight() + 14, 20, 20));

    const auto image = gui_test::render (tab);
    // The mark covers 20 x 20 = 400 pixels. Asking for more than 40 that differ from the card's
    // fill proves something was drawn without pinning its shape or antialiasing.
    auto inked = 0;
    for (int y = mark.getY(); y < mark.getBottom(); ++y)
        for (int x = mark.getX(); x < mark.getRight(); ++x)
            inked += image.getPixelAt (x, y) != p[tokens::colour::surfaceHover] ? 1 : 0;
    EXPECT_GT (inked, 40) << "the mark is drawn on the card";
}

TEST (NoticesOverlay, TheProgramCarriesTheNoticesGatheredAtBuildTime)
{
    const auto notices = thirdPartyNotices();
    const juce::File gathered (VANTROPE_NOTICES_FILE);
    // loadFileAsString gives an empty string when the file cannot be read, so equality alone would
    // also hold for two empty texts; the checks that follow rule that out.
    EXPECT_EQ (notices, gathered.loadFileAsString());
    EXPECT_TRUE (notices.startsWith ("Vantrope: third-party notices"));
    EXPECT_TRUE (notices.contains ("JUCE (juce-modules-source"));
    EXPECT_TRUE (notices.contains ("DM Mono (typeface)"));
}

TEST (NoticesOverlay, ShowsItsTextOnlyWhileShownAndClosesOnAClickBesideThePanel)
{
    // The frame is centred: (1000 - 860) / 2 = 70 and (700 - 620) / 2 = 40. At the minimum size
    // the same rule gives negative positions, (300 - 320) / 2 = -10, so the panel overhangs a
    // small window evenly instead of shrinking.
    EXPECT_EQ (noticesFrame (1000, 700), juce::Rectangle<int> (70, 40, 860, 620));
    EXPECT_EQ (noticesFrame (300, 200), juce::Rectangle<int> (-10, -20, 320, 240)) << "never smaller than 320 x 240";

    const auto& p = vantrope();
    const juce::String sample = "Sample (sample-package 1.0)\n\nCopyright its authors.\nPermission is granted.";
    NoticesOverlay overlay (sample);
    overlay.setVisible (false);
    overlay.setPalette (&p);
    EXPECT_TRUE (overlay.getText().isEmpty()) << "nothing is laid out while hidden";
    int closes = 0;
    overlay.onClosed = [&] { ++closes; };
    gui_test::TestWindow window (overlay, { 0, 0, 1000, 700 });
    overlay.setVisible (true);
    EXPECT_EQ (overlay.getText().getText(), sample);
    EXPECT_TRUE (overlay.getText().isReadOnly());
    // Measured against the 860 x 620 panel at (70, 40), the text leaves 28 px at the left, right
    // and bottom and 60 px at the top.
    EXPECT_EQ (overlay.getText().getBounds(), juce::Rectangle<int> (98, 100, 804, 532));

    window.click ({ 400.0f, 300.0f }); // on the text
    EXPECT_TRUE (overlay.isVisible());
    window.click ({ 500.0f, 60.0f }); // on the panel, above the text
    EXPECT_TRUE (overlay.isVisible());
    window.click ({ 500.0f, 44.0f }); // the dimmed area, just above the panel
    EXPECT_FALSE (overlay.isVisible());
    EXPECT_EQ (closes, 1);

    overlay.setVisible (true);
    window.click (overlay.getCloseButton().getBounds().getCentre().toFloat());
    EXPECT_FALSE (overlay.isVisible());
    EXPECT_EQ (closes, 2);
}
