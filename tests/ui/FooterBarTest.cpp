/*
 * Tests the footer in two layers. The free functions are fed hand-picked widths, so positions and
 * breakpoints can be checked to the pixel without depending on a font; the component is then run
 * with real text, pointer events and callbacks. Space is handed out from the right: the badge
 * first, then the chips, and the left texts get what remains. A chip needs both a state that
 * offers it and a callback to receive its press, otherwise it takes no room.
 */
#include "GuiFixture.h"

#include <ui/panels/chrome/FooterRegion.h>
#include <ui/shell/BuildInfo.h>
#include <ui/tokens/Palette.h>
#include <ui/widgets/Fonts.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;
using shell::FooterRegion;

namespace
{
using gui_test::vantrope;

// The chips are 22 high, so at this height they start 3 px down: (28 - 22) / 2.
constexpr int footerHeight = 28;

juce::Point<float> centreOf (juce::Rectangle<int> area) { return area.getCentre().toFloat(); }

/** A footer with every callback counting its presses. */
struct FooterRig
{
    // The callbacks hold a pointer to this rig, so it must stay where it was built for as long as
    // the footer can call them.
    FooterRig()
    {
        footer.setPalette (&vantrope());
        footer.setOnLeftTexts ([this] { heard.add ("left"); });
        footer.setOnChat ([this] { heard.add ("chat"); });
        footer.setOnUpdates ([this]
        {
            heard.add ("updates");
            // This withdraws the chip from inside its own press, so the footer has to survive a
            // change of layout while it is still handling that press.
            footer.setUpdatesAvailable (false); // as the editor does
        });
        footer.setOnSessions ([this] { heard.add ("sessions"); });
        footer.setOnMixBadge ([this] { heard.add ("badge"); });
    }

    FooterRegion footer;
    juce::StringArray heard;
};
} // namespace

TEST (FooterLayout, ChipsLineUpLeftOfTheBadgeAndLeftTextsDropWhole)
{
    shell::FooterMeasures m;
    m.width = 1000;
    m.height = footerHeight;
    m.badgeIdealWidth = 100;
    m.chatTextWidth = 30;
    m.updatesTextWidth = 50;
    m.sessionsTextWidth = 60;
    m.leftTextWidths = { 80, 50 };
    auto layout = shell::layoutFooter (m);
    // The badge is its ideal width plus 32, and 1000 - 16 - 132 puts its left edge at 852.
    EXPECT_EQ (layout.badge, juce::Rectangle<int> (852, 0, 132, 28)) << "its right edge 16 px from the footer's";
    // A chip is its text plus 12 and ends 12 px before its right neighbour: 852 - 12 - 42 = 798.
    // Updates and Sessions repeat the step from there.
    EXPECT_EQ (layout.chat, juce::Rectangle<int> (798, 3, 42, 22));
    EXPECT_EQ (layout.updates, juce::Rectangle<int> (724, 3, 62, 22));
    EXPECT_EQ (layout.sessions, juce::Rectangle<int> (640, 3, 72, 22));
    // Left texts must end 12 px before the leftmost chip, here 640 - 12.
    EXPECT_EQ (layout.leftTextLimit, 628);
    // The area that takes presses starts at 20 and counts a 25 px gap after each text, the last
    // included: 80 + 25 + 50 + 25 = 180.
    EXPECT_EQ (layout.leftTextArea, juce::Rectangle<int> (20, 0, 180, 28));

    // A text width of zero means the chip is not offered. Its gap goes with it, so Sessions now
    // ends 12 px before the badge, at 840.
    m.chatTextWidth = 0;
    m.updatesTextWidth = 0;
    layout = shell::layoutFooter (m);
    EXPECT_TRUE (layout.chat.isEmpty());
    EXPECT_EQ (layout.sessions, juce::Rectangle<int> (768, 3, 72, 22)) << "anchored on the badge without Chat and Updates";
    m.sessionsTextWidth = 0;
    m.height = 60;
    m.width = 150;
    layout = shell::layoutFooter (m);
    EXPECT_EQ (layout.badge, juce::Rectangle<int> (2, 10, 132, 40)) << "at most 40 high, centred";
    // The badge starts at 2, and 2 - 12 is negative. The limit is not clamped to zero, so callers
    // must accept a negative one, at which no text fits.
    EXPECT_EQ (layout.leftTextLimit, -10);
    EXPECT_EQ (layout.leftTextArea.getWidth(), 114) << "never wider than the footer less 36";

    struct Fit
    {
        std::vector<int> widths;
        int limit;
        int drawn;
    };
    // The texts start at 20 with 25 px between them, so the first three end at 100, 175 and 300. A
    // text may touch the limit but not cross it, hence three at 300 and two at 299.
    const Fit fits[] = {
        { { 80, 50, 100, 200 }, 300, 3 }, // the third ends exactly at the limit
        { { 80, 50, 100, 200 }, 299, 2 },
        { { 80, 500, 10 }, 300, 1 },      // dropped whole from the first that does not fit, though a later one would
        { { 80 }, 99, 0 },
        { {}, 0, 0 },
    };
    for (const auto& f : fits)
        EXPECT_EQ (shell::footerLeftTextsThatFit (f.widths, f.limit), f.drawn) << f.limit;

    struct Texts
    {
        int width;
        const char* status;
        int count;
        bool version, build;
    };
    // The build stamp needs a width of 780 and the version 500, both inclusive. An empty status
    // adds no entry, so the second case has three texts although nothing was dropped for width.
    const Texts texts[] = {
        { 1056, "in sync", 4, true, true }, { 780, "", 3, true, true },   { 779, "in sync", 3, true, false },
        { 500, "in sync", 3, true, false }, { 499, "in sync", 2, false, false },
    };
    for (const auto& t : texts)
    {
        const auto list = shell::footerLeftTexts (t.width, "v9.9.9", t.status, "Aug 19 2026 20:53:50 UTC");
        // The checks below call front() and back(), which need a list that is not empty.
        ASSERT_EQ ((int) list.size(), t.count) << t.width;
        EXPECT_EQ (list.front().text, "Halvecrest");
        EXPECT_EQ (t.version, list.size() > 1 && list[1].text == "v9.9.9") << t.width;
        EXPECT_EQ (t.build, list.back().text == "[rtc] built Aug 19 2026 20:53:50 UTC") << t.width;
        // The status entry alone carries the flag. When the status is empty no text equals it, so
        // no entry may be flagged.
        for (const auto& text : list)
            EXPECT_EQ (text.isStatus, text.text == t.status) << t.width;
    }

    EXPECT_EQ (shell::footerChatLabel (0), "Chat");
    // A count below zero is treated like none, so the label never shows a negative number.
    EXPECT_EQ (shell::footerChatLabel (-2), "Chat");
    EXPECT_EQ (shell::footerChatLabel (3), "Chat (3)");
}

TEST (FooterRegion, ShowsTheProjectsVersionAndDropsTextsByWidth)
{
    // The expected texts come from the project's version macro and the build stamp, so they do not
    // have to be edited for a new version.
    EXPECT_EQ (shell::productVersion(), VANTROPE_PROJECT_VERSION);
    EXPECT_TRUE (shell::buildStamp().endsWith (" UTC"));

    FooterRegion footer;
    footer.setPalette (&vantrope());
    EXPECT_EQ (footer.versionTextShown(), juce::String ("v") + VANTROPE_PROJECT_VERSION);
    footer.setStatusText ("in sync");

    struct Case
    {
        int width;
        juce::StringArray drawn;
    };
    const auto version = footer.versionTextShown();
    const auto build = "[rtc] built " + shell::buildStamp();
    // The status stands between the version and the build stamp, and outlasts both as the footer
    // narrows.
    const Case cases[] = {
        { 1056, { "Halvecrest", version, "in sync", build } },
        { 779, { "Halvecrest", version, "in sync" } },
        { 499, { "Halvecrest", "in sync" } },
    };
    for (const auto& c : cases)
    {
        footer.setBounds (0, 0, c.width, footerHeight);
        EXPECT_EQ (footer.drawnLeftTexts(), c.drawn) << c.width;
    }

    // Chips and a long status crowd the left texts: the status goes whole, and so does what follows.
    footer.setBounds (0, 0, 780, footerHeight);
    // An empty callback is enough to offer a chip. At 780 px the width alone would still allow the
    // build stamp, so what drops it here is the room the chips and the long status take.
    footer.setOnChat ([] {});
    footer.setOnSessions ([] {});
    footer.setSessionsVisible (true);
    footer.setStatusText ("3 peers, 2 of them listening, one catching up on bars 9 to 40");
    EXPECT_EQ (footer.drawnLeftTexts(), juce::StringArray ("Halvecrest", version));
}

TEST (FooterRegion, PressesGoToTheFirstMatchAndOnlyOfferedChipsReact)
{
    FooterRig rig;
    auto& footer = rig.footer;
    gui_test::TestWindow window (footer, { 0, 0, 1056, footerHeight });
    footer.setUnreadChat (3);
    footer.setUpdatesAvailable (true);
    footer.setSessionsVisible (true);
    footer.setPeersPresent (true);
    const auto layout = footer.currentLayout();
    ASSERT_FALSE (layout.sessions.isEmpty());
    ASSERT_FALSE (layout.updates.isEmpty());
    // The chip is measured with the count in its label, so a change in unread messages has to lay
    // the footer out again.
    EXPECT_EQ (layout.chat.getWidth(), widgets::textWidth (FooterRegion::footerFont(), "Chat (3)") + 12);

    // All areas come from one layout taken before the clicks, so the order matters. Using Updates
    // removes that chip and moves Sessions, which must therefore be clicked first; Chat and the
    // badge lie to the right of Updates and stay put. The last rectangle is a spot inside the left
    // texts, which start at 20.
    for (const auto& area : { layout.sessions, layout.updates, layout.chat, layout.badge, juce::Rectangle<int> (24, 4, 10, 20) })
        window.click (centreOf (area));
    EXPECT_EQ (rig.heard.joinIntoString (", "), "sessions, updates, chat, badge, left");
    EXPECT_TRUE (footer.currentLayout().updates.isEmpty()) << "\"Updates\" goes once used";

    rig.heard.clear();
    footer.setPeersPresent (false);
    // The layout is read again, because the badge changes its text and width when the peers leave.
    window.click (centreOf (footer.currentLayout().badge));
    EXPECT_TRUE (rig.heard.isEmpty()) << "the badge takes presses only while peers are present";

    // With no callbacks set, the states below offer chips that nobody could answer, so none may
    // appear.
    FooterRegion bare;
    bare.setPalette (&vantrope());
    gui_test::TestWindow bareWindow (bare, { 0, 0, 1056, footerHeight });
    bare.setUnreadChat (2);
    bare.setUpdatesAvailable (true);
    bare.setSessionsVisible (true);
    EXPECT_TRUE (bare.currentLayout().chat.isEmpty());
    EXPECT_TRUE (bare.currentLayout().updates.isEmpty());
    EXPECT_TRUE (bare.currentLayout().sessions.isEmpty());
    bareWindow.moveTo ({ 30.0f, 14.0f });
    EXPECT_FALSE (bare.isPointerOverLeftTexts()) << "left texts without a callback do not react";
    EXPECT_EQ (bare.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
}

TEST (FooterRegion, HoverLightsTheLeftTextsAndTheBadgeLetsGoWhenPeersLeave)
{
    FooterRig rig;
    auto& footer = rig.footer;
    gui_test::TestWindow window (footer, { 0, 0, 1056, footerHeight });
    const auto& p = vantrope();
    // The version starts after the 20 px margin, the product name and the 25 px gap.
    const auto versionX = 20 + widgets::textWidth (FooterRegion::footerFont(), "Halvecrest") + 25;

    // Finds the brightest pixel where the version is drawn. Glyph edges blend into the background,
    // so the brightest pixel comes closest to the real text colour. This relies on a palette with
    // light text on a dark ground; if nothing is brighter, the background colour itself comes
    // back.
    const auto inkOfVersion = [&]
    {
        const auto image = gui_test::render (footer);
        auto brightest = p[tokens::colour::raisedBackground];
        for (int x = versionX; x < versionX + 30; ++x)
            for (int y = 8; y < 20; ++y)
                if (image.getPixelAt (x, y).getPerceivedBrightness() > brightest.getPerceivedBrightness())
                    brightest = image.getPixelAt (x, y);
        return brightest;
    };
    const auto idleInk = inkOfVersion();
    window.moveTo ({ 30.0f, 14.0f });
    EXPECT_TRUE (footer.isPointerOverLeftTexts());
    EXPECT_EQ (footer.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    // The margin of 0.1, on a scale from 0 to 1, asks for a visible change rather than a rounding
    // difference.
    EXPECT_GT (inkOfVersion().getPerceivedBrightness(), idleInk.getPerceivedBrightness() + 0.1f) << "muted to secondary text";
    window.leave();
    EXPECT_FALSE (footer.isPointerOverLeftTexts());
    EXPECT_EQ (footer.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));

    footer.setPeersPresent (true);
    window.moveTo (centreOf (footer.currentLayout().badge));
    EXPECT_EQ (footer.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    // The pointer does not move between these lines, so the footer has to drop the hover itself
    // instead of waiting for the next mouse event.
    footer.setPeersPresent (false);
    EXPECT_EQ (footer.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor)) << "the hover on the badge clears at once";
    // The middle dot is given as UTF-8 bytes, which a plain juce::String constructor would not
    // decode.
    EXPECT_EQ (footer.mixBadge().text(), juce::String::fromUTF8 ("DRY \xc2\xb7 NO PEERS"));
    EXPECT_EQ (footer.currentLayout().badge.getWidth(), footer.mixBadge().getIdealWidth() + 32) << "laid out again for the new text";
}
