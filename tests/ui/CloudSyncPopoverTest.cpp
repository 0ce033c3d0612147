/*
 * Checks the cloud sync popover in four ways: the card's size, place and texts as plain functions
 * of a status, the live popover driven through simulated clicks, the pixels it draws, and how it
 * shares presses with the editor behind it. Statuses come from one helper, so a test names just
 * the flags and error it cares about. The popover takes its first status through openAt and later
 * ones through setStatus, which does nothing while it is hidden, so a test has to open it before
 * it can update it. What the user does comes back through callbacks, which the tests count.
 */
#include "GuiFixture.h"
#include "PixelMatch.h"

#include <ui/panels/chrome/CloudSyncPopover.h>
#include <ui/tokens/Palette.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;
using shell::CloudSyncPopover;
using shell::CloudSyncStatus;

namespace
{
using gui_test::vantrope;

// Serves as both the popover's bounds and the test window's area, so window coordinates and
// popover coordinates are the same and a click can be aimed straight from getBounds().
const juce::Rectangle<int> editorArea { 0, 0, 1056, 700 };
const juce::Point<int> cloudButtonBottom { 986, 43 };

// The state text follows from the two flags, and enabled has no say in it when available is false.
// The error is independent of both, so a status can be unavailable and still carry one.
CloudSyncStatus statusOf (bool available, bool enabled, const juce::String& error = {})
{
    CloudSyncStatus status;
    status.available = available;
    status.enabled = enabled;
    status.state = available ? (enabled ? "Up to date" : "Off") : "Not set up";
    status.error = error;
    return status;
}

const juce::String failed { "Sync couldn't finish. Try again, or it will pick up when the session changes." };

/** The popover over a patch of editor that counts the presses reaching it. */
struct EditorRig
{
    // The popover covers the whole editor, card and dimmed area alike, so while visible it stands
    // in front of every point the tests press. addAndMakeVisible shows it, so it must be hidden
    // again afterwards for a test to start from the closed state.
    EditorRig()
    {
        editor.addAndMakeVisible (popover);
        popover.setBounds (editorArea);
        popover.setPalette (&vantrope());
        popover.setVisible (false);
    }

    struct Editor : juce::Component
    {
        void mouseDown (const juce::MouseEvent&) override { ++presses; }
        int presses = 0;
    } editor;
    // Declared after its parent, so it is destroyed first, while the editor it is a child of still
    // exists.
    CloudSyncPopover popover;
};
} // namespace

TEST (CloudSyncPopover, CardHeightFollowsAvailabilityErrorAndRetryAndStaysInsideTheEditor)
{
    struct Case
    {
        CloudSyncStatus status;
        int cardHeight;
        bool retry;
    };
    // An error adds 80 px when sync is available (205 to 285), where the retry button shows too,
    // but 42 px when it is not (183 to 225), where there is no retry.
    const Case cases[] = {
        { statusOf (false, false), 183, false },
        { statusOf (true, true), 205, false },
        { statusOf (true, true, failed), 285, true },
        { statusOf (false, false, failed), 225, false }, // taller, though the error is not drawn
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (shell::cloudcard::cardHeight (c.status), c.cardHeight);
        EXPECT_EQ (shell::cloudcard::showsRetry (c.status), c.retry);
    }

    struct Place
    {
        juce::Point<int> anchor;
        int width, height;
        juce::Rectangle<int> card;
    };
    const auto plain = statusOf (true, true);
    // The card hangs 10 px below the anchor with its right edge 24 px past it: 986 + 24 - 300 =
    // 710. It is then kept 8 px inside the editor. Anchor x 100 would give -176, so 8 is used;
    // anchor x 1056 would give 780, so 1056 - 8 - 300 = 748. In the 200 by 100 editor the card
    // cannot fit, and the top left limit wins over the bottom right one.
    const Place places[] = {
        { cloudButtonBottom, 1056, 700, { 710, 53, 300, 205 } }, // right edge 24 px right of the anchor
        { { 100, 43 }, 1056, 700, { 8, 53, 300, 205 } },
        { { 1056, 43 }, 1056, 700, { 748, 53, 300, 205 } },
        { { 600, 690 }, 1056, 700, { 324, 487, 300, 205 } }, // bottom 8 px above the editor's
        { { 600, 690 }, 200, 100, { 8, 8, 300, 205 } },      // never above or left of 8
    };
    for (const auto& p : places)
        EXPECT_EQ (shell::cloudcard::cardBounds (p.anchor, p.width, p.height, plain), p.card) << p.anchor.toString();

    EXPECT_EQ (shell::cloudcard::waitingText (1), "1 chunk");
    EXPECT_EQ (shell::cloudcard::waitingText (0), "0 chunks");
    EXPECT_EQ (shell::cloudcard::waitingText (12), "12 chunks");
    EXPECT_EQ (shell::cloudcard::rightNowText ({}), "Unknown");
    EXPECT_EQ (shell::cloudcard::sessionCountsText (118, 40), juce::String::fromUTF8 ("118 up \xc2\xb7 40 down"));
}

TEST (CloudSyncPopover, TheSwitchFollowsTheStatusWithoutReportingAndRetryAppearsAfterAFailure)
{
    EditorRig rig;
    auto& popover = rig.popover;
    gui_test::TestWindow window (rig.editor, editorArea);
    juce::Array<bool> switched;
    int retries = 0;
    popover.onEnabledChanged = [&] (bool on) { switched.add (on); };
    popover.onRetry = [&] { ++retries; };

    // Sent before the first openAt. The second check reads the stored status, so it would catch a
    // popover that stayed hidden but still kept the new values.
    popover.setStatus (statusOf (true, true, failed));
    EXPECT_FALSE (popover.isVisible()) << "status while hidden is ignored";
    EXPECT_FALSE (popover.status().available);

    popover.openAt (cloudButtonBottom, statusOf (true, false));
    const auto card = popover.cardBounds();
    EXPECT_TRUE (popover.isVisible());
    EXPECT_FALSE (popover.backupSwitch().isOn());
    EXPECT_TRUE (popover.backupSwitch().isEnabled());
    // The switch is inset 14 px on both sides of the 300 px card, which leaves 272.
    EXPECT_EQ (popover.backupSwitch().getBounds(), juce::Rectangle<int> (card.getX() + 14, card.getY() + 80, 272, 36));
    EXPECT_FALSE (popover.retryButton().isVisible());

    popover.setStatus (statusOf (true, true));
    EXPECT_TRUE (popover.backupSwitch().isOn());
    EXPECT_EQ (popover.backupSwitch().getKnobPosition(), 1.0f) << "snaps, no animation";
    EXPECT_TRUE (switched.isEmpty()) << "the editor's own state is not reported back";

    // The switch is on at this point, so the press asks for off, and the single false is the first
    // report in the list.
    window.click (popover.backupSwitch().getBounds().getCentre().toFloat());
    EXPECT_EQ (switched, juce::Array<bool> (false));

    popover.setStatus (statusOf (true, true, failed));
    ASSERT_TRUE (popover.retryButton().isVisible());
    const auto retryBounds = popover.retryButton().getBounds();
    EXPECT_EQ (retryBounds.getX(), popover.cardBounds().getX() + 14);
    // 42 is the button's 28 px height plus the same 14 px inset as at the left edge.
    EXPECT_EQ (retryBounds.getY(), popover.cardBounds().getBottom() - 42);
    EXPECT_GE (retryBounds.getWidth(), 96);
    EXPECT_EQ (retryBounds.getHeight(), 28);
    window.click (retryBounds.getCentre().toFloat());
    EXPECT_EQ (retries, 1);
    EXPECT_TRUE (popover.isVisible());

    popover.setStatus (statusOf (false, false));
    EXPECT_FALSE (popover.backupSwitch().isEnabled());
    EXPECT_FALSE (popover.retryButton().isVisible());
    // Sync has just become unavailable, so the switch must not report. The list keeps the one
    // entry from the earlier click.
    window.click (popover.backupSwitch().getBounds().getCentre().toFloat());
    EXPECT_EQ (switched.size(), 1) << "a disabled switch reports nothing";
    EXPECT_TRUE (popover.isVisible()) << "a press on the card never closes it";
}

TEST (CloudSyncPopover, WaitingChunksShowInTheWarningColour)
{
    const auto& p = vantrope();
    // Counts the pixels close to the warning colour in the value half of one row. A fresh popover
    // is built for each count, so nothing carries over between the two, and it is rendered without
    // a window.
    const auto warningInk = [&] (int queued)
    {
        CloudSyncPopover popover;
        popover.setBounds (editorArea);
        popover.setPalette (&p);
        auto status = statusOf (true, true);
        status.queued = queued;
        popover.openAt (cloudButtonBottom, status);
        const auto card = popover.cardBounds();
        const auto image = gui_test::render (popover);
        int count = 0;
        // The second status row: y = card y + 14 + 24 + 88 + 11 + 18.
        for (int y = card.getY() + 155; y < card.getY() + 173; ++y)
            for (int x = card.getX() + 150; x < card.getRight() - 14; ++x)
                count += gui_test::coloursNear (image.getPixelAt (x, y), p[tokens::colour::warning], 12) ? 1 : 0;
        // The scan covers 18 rows of pixels, from 150 px into the card to its 14 px right inset.
        // Comparing one chunk with none shows that the colour comes from the waiting value and not
        // from something else drawn there.
        return count;
    };
    EXPECT_GT (warningInk (1), 10) << "1 chunk waiting";
    EXPECT_EQ (warningInk (0), 0) << "nothing waiting";
}

TEST (CloudSyncPopover, APressOnTheDimmedAreaClosesItAndNothingBehindGetsIt)
{
    EditorRig rig;
    auto& popover = rig.popover;
    gui_test::TestWindow window (rig.editor, editorArea);
    int dismissed = 0;
    popover.onDismissed = [&] { ++dismissed; };

    // The card opens at x 710 to 1010, so this point lies on the editor while the popover is
    // closed and on the dimmed area once it is open.
    window.click ({ 300.0f, 300.0f });
    EXPECT_EQ (rig.editor.presses, 1) << "a closed popover takes nothing";

    popover.openAt (cloudButtonBottom, statusOf (true, true));
    const auto card = popover.cardBounds();
    window.click ({ (float) card.getX() + 20.0f, (float) card.getY() + 20.0f });
    EXPECT_TRUE (popover.isVisible());
    EXPECT_EQ (dismissed, 0);

    window.click ({ 300.0f, 300.0f });
    EXPECT_FALSE (popover.isVisible());
    EXPECT_EQ (dismissed, 1);
    EXPECT_EQ (rig.editor.presses, 1) << "the press that closed it reached nothing behind";
    // The same point reaches the editor again, which shows that closing gave the area back, and
    // the dismissed count stays at one.
    window.click ({ 300.0f, 300.0f });
    EXPECT_EQ (rig.editor.presses, 2);
    EXPECT_EQ (dismissed, 1);
}
