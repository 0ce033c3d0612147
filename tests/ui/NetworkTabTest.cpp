/*
 * Exercises the network settings tab from both sides: through the setters its owner calls, and
 * through keys and clicks sent to a test window. Setting the name or the upload limit must not
 * fire the matching callback, while user input must, with the name trimmed and the limit rounded
 * to whole KB/s. Cloud sync is checked as a sequence of states, because its setter reports whether
 * the row's height changed since the previous one. The layout is checked at a wide and a narrow
 * size, since the panels are painted only when there is room.
 */
#include "GuiFixture.h"

#include <ui/settings_tabs/NetworkTab.h>
#include <ui/settings_tabs/SettingsText.h>
#include <ui/tokens/Palette.h>

#include <gtest/gtest.h>

#include <vector>

using namespace gantrook::rewrite;
using namespace gantrook::rewrite::shell::settings_tabs;

namespace
{
using gui_test::vantrope;

// Stops at the first pixel that is not fully transparent. The right and bottom edges are
// exclusive, and an empty area counts as having no ink.
bool areaHasInk (const juce::Image& image, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return true;
    return false;
}
} // namespace

TEST (NetworkTab, CloudSyncFollowsTheOriginAndTheStoredSwitch)
{
    NetworkTab tab;
    // The hint wraps to the tab's width, so the size must be set before the height changes below
    // mean anything.
    tab.setSize (580, 1200);
    auto& cell = tab.getCloudSyncCell();
    EXPECT_FALSE (cell.isActive()) << "no origin until the editor says so";
    EXPECT_FALSE (cell.getSwitch().isEnabled());
    EXPECT_EQ (cell.getStatusLabel(), "unavailable");
    EXPECT_EQ (tab.getCloudSyncRow()->getHint(), cloudSyncHint (false));

    // heightChanged is relative to the step before, so the steps cannot be reordered without
    // changing their expected values.
    struct Step
    {
        bool configured, enabled;
        const char* label;
        bool active, on, heightChanged;
    };
    const Step steps[] = {
        { true, true, "synced 2 min ago", true, true, true },    // the long hint takes more lines
        { true, true, "synced 2 min ago", true, true, false },   // the same state again
        { true, false, "off", true, false, false },
        { false, true, "unavailable", false, false, true },      // enabled but no origin: off and dimmed
        { false, false, "unavailable", false, false, false },
    };
    for (const auto& s : steps)
    {
        // Only the configured flag selects the hint, so switching sync off while an origin exists
        // changes the state but returns false.
        EXPECT_EQ (tab.setCloudSyncState (s.configured, s.enabled, s.label), s.heightChanged) << s.label;
        EXPECT_EQ (cell.isActive(), s.active) << s.label;
        EXPECT_EQ (cell.getSwitch().isEnabled(), s.active) << s.label;
        EXPECT_EQ (cell.getSwitch().isOn(), s.on) << s.label;
        EXPECT_FALSE (cell.getSwitch().isTimerRunning()) << "set without animation";
        EXPECT_EQ (cell.getStatusLabel(), juce::String (s.label));
        EXPECT_EQ (tab.getCloudSyncRow()->getHint(), cloudSyncHint (s.configured));
    }
}

TEST (NetworkTab, TheNameIsReportedTrimmedAndSetQuietly)
{
    const auto& p = vantrope();
    NetworkTab tab;
    tab.setPalette (&p);
    std::vector<juce::String> names;
    tab.onDisplayNameChanged = [&] (const juce::String& name) { names.push_back (name); };
    gui_test::TestWindow window (tab, { 0, 0, 580, 1200 });

    tab.setName ("Producer");
    EXPECT_EQ (tab.getNameEditor().getText(), "Producer");
    EXPECT_TRUE (names.empty());

    auto& editor = tab.getNameEditor();
    editor.grabKeyboardFocus();
    ASSERT_TRUE (editor.hasKeyboardFocus (true));
    // The editor hands Return on through the message loop.
    editor.setText ("  Ana K  ", false);
    window.key (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (pumpMessagesUntil ([&] { return names.size() == 1; }));
    // Spaces alone trim to an empty name, which is still reported. Passing false suppresses the
    // editor's own change message, so the report can only come from Return.
    editor.setText ("   ", false);
    window.key (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (pumpMessagesUntil ([&] { return names.size() == 2; }));
    EXPECT_EQ (names, (std::vector<juce::String> { "Ana K", "" }));
}

TEST (NetworkTab, UploadLimitPauseAndTotals)
{
    const auto& p = vantrope();
    NetworkTab tab;
    tab.setPalette (&p);
    std::vector<int> limits;
    std::vector<bool> pauses;
    tab.onUploadLimitChanged = [&] (int kbps) { limits.push_back (kbps); };
    tab.onPauseSyncChanged = [&] (bool paused) { pauses.push_back (paused); };
    gui_test::TestWindow window (tab, { 0, 0, 580, 1200 });

    auto& slider = tab.getUploadSlider();
    EXPECT_EQ (slider.getValue(), 0.0f);
    EXPECT_EQ (slider.zeroText, "off");
    // Values outside 0 to 1024 are clamped: -5 becomes 0 and 5000 becomes 1024, neither of them
    // reported.
    tab.setUploadLimitKBps (-5);
    EXPECT_EQ (slider.getValue(), 0.0f);
    tab.setUploadLimitKBps (5000);
    EXPECT_EQ (slider.getValue(), 1024.0f);
    EXPECT_TRUE (limits.empty());

    slider.grabKeyboardFocus();
    // Home takes the slider from 1024 to 0 and Page Up adds a tenth of the range, 102.4; each key
    // reports once.
    window.key (juce::KeyPress (juce::KeyPress::homeKey));
    window.key (juce::KeyPress (juce::KeyPress::pageUpKey));
    EXPECT_EQ (limits, (std::vector<int> { 0, 102 })) << "102.4 KB/s rounds to 102";

    // The difference of screen positions gives the switch's centre in the tab's own coordinates,
    // whatever components lie between the two.
    const auto pauseAt = tab.getPauseSwitch().getScreenBounds().getCentre() - tab.getScreenPosition();
    EXPECT_EQ (tab.getPauseSwitch().getBounds().withPosition (0, 0), juce::Rectangle<int> (0, 0, 46, 22));
    window.click (pauseAt.toFloat());
    EXPECT_EQ (pauses, std::vector<bool> { true });

    // 1536 bytes are shown as 1536 / 1024 = 1.5 KB, while zero stays in plain bytes.
    EXPECT_EQ (sessionTotalsText (0, 1536), juce::String::fromUTF8 ("\xe2\x86\x91 0 B sent  \xc2\xb7  \xe2\x86\x93 1.5 KB received"));
}

TEST (NetworkTab, PairingCardsSitAboveTheRowsAndNarrowTabsPaintNoPanels)
{
    const auto& p = vantrope();
    NetworkTab tab;
    tab.setPalette (&p);
    tab.setSize (580, 1200);
    // The cards start at 88, 160 and 232: each is 64 high with a gap of 8 below it.
    for (int kind = 0; kind < 3; ++kind)
        EXPECT_EQ (tab.getConnRow (kind).getBounds(), juce::Rectangle<int> (0, 60 + 28 + 72 * kind, 580, 64)) << kind;
    const auto& helpers = *tab.getRows().front();
    // The three cards take 3 x 72 = 216, so the first row starts at 318.
    EXPECT_EQ (helpers.getY(), 60 + 216 + 42);
    EXPECT_GE (helpers.getHeight(), 64);
    EXPECT_EQ (tab.getContentHeight(), tab.getSessionDataRow()->getBottom());
    const auto wide = gui_test::render (tab);
    EXPECT_EQ (wide.getPixelAt (300, helpers.getY() + 4), p[tokens::colour::raisedBackground]) << "the helpers panel";

    tab.setSize (240, 1400);
    const auto narrow = gui_test::render (tab);
    const auto& narrowHelpers = *tab.getRows().front();
    // At a width of 240 the row's last two columns, 238 and 239, must stay transparent over its
    // whole height.
    EXPECT_FALSE (areaHasInk (narrow.getClippedImage ({ 0, 0, 240, 1400 }), { 238, narrowHelpers.getY(), 2, narrowHelpers.getHeight() }));
}
