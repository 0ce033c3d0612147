/*
 * Tests the pairing popover in two layers. Plain functions that normalise codes, size the panel
 * and word the roster and LAN rows are run over tables of cases; then the component itself is
 * driven through mode changes, timer callbacks and clicks. Controls are looked up by component id,
 * so the popover must keep the ids used here. No test waits for a timer: callbacks are called
 * directly, and delayed calls are caught and run by hand. Several tests overwrite the system
 * clipboard and read it back.
 */
#include "Utf8Text.h"
#include "GuiFixture.h"

#include <ui/panels/pairing/PairPopover.h>
#include <ui/panels/pairing/PairPopoverPaint.h>
#include <ui/panels/pairing/ShareCode.h>
#include <ui/tokens/Palette.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace gantrook::rewrite;
using shell::PairPopover;
namespace pair = shell::pair;

namespace
{
using gui_test::vantrope;

using test_text::utf8;

// Looks among the popover's direct children. A missing id and a child of another type both end in
// the exception, so the test fails with the id in its message instead of dereferencing null.
template <typename Child = juce::Component>
Child& child (PairPopover& popover, const juce::String& id)
{
    auto* found = dynamic_cast<Child*> (popover.findChildWithID (id));
    if (found == nullptr)
        throw std::runtime_error (("no child " + id).toStdString());
    return *found;
}

juce::TextEditor& field (PairPopover& popover, const juce::String& id) { return child<juce::TextEditor> (popover, id); }
widgets::GKButton& button (PairPopover& popover, const juce::String& id) { return child<widgets::GKButton> (popover, id); }

// The address ends in the same number as the first id byte, which lets a dialled address be
// matched to its peer.
engine::DiscoveredPeer discovered (std::uint8_t id, const juce::String& name, std::uint16_t port, juce::int64 heardMs)
{
    engine::DiscoveredPeer peer;
    peer.instanceId[0] = id;
    peer.name = name;
    peer.address = "10.0.0." + juce::String (id);
    peer.port = port;
    peer.lastHeardMs = heardMs;
    return peer;
}

/** The popover as large as an editor, shown in a real window, with its palette. */
struct PopoverRig
{
    PopoverRig()
    {
        popover.setPalette (&vantrope());
        // Delayed calls are stored instead of scheduled, so a test can check the delay and then
        // run the call at once.
        popover.callAfterDelay = [this] (int ms, std::function<void()> call) { delayed.push_back ({ ms, std::move (call) }); };
    }

    // The target's bounds are relative to the popover, which fills the window from its origin, so
    // they serve as window coordinates; this works only for direct children.
    void click (const juce::Component& target) { window.click (target.getBounds().getCentre().toFloat()); }

    struct Delayed
    {
        int ms;
        std::function<void()> call;
    };
    // Declared before the popover, whose callback appends to it, and therefore destroyed after it.
    std::vector<Delayed> delayed;
    PairPopover popover;
    // Must come after the popover, because its initialiser uses it; on destruction the window goes
    // first, while the popover still exists.
    gui_test::TestWindow window { popover, { 0, 0, 900, 720 } };
};
} // namespace

TEST (ShareCode, NormalisesTypedAndPastedCodesToTheLastThreeWords)
{
    // Letters are lowered, each run of other characters becomes one hyphen, and outer separators
    // vanish. Of more than three words the last three stay, so a leading label such as "code:"
    // drops out; fewer than three words are kept as they are.
    const struct
    {
        // Some literals are split before "azure" because the letter a is a hex digit and would
        // otherwise be read as part of the escape in front of it.
        const char* text;
        const char* expected;
    } cases[] = {
        { "  Quiet Azure Otter  ", "quiet-azure-otter" },
        { "code: quiet\xc2\xb7" "azure\xc2\xb7otter", "quiet-azure-otter" },
        { "quiet--azure", "quiet-azure" },
        { "one-quiet-azure-otter", "quiet-azure-otter" },
        { "QUIET.AZURE\xe2\x80\x94OTTER", "quiet-azure-otter" },
        { "quiet\xe2\x80\xa2" "azure\xe2\x80\x93otter", "quiet-azure-otter" },
        { " - . \xc2\xb7 ", "" },
        { "", "" },
        { "otter", "otter" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (shell::normalizeShareCode (utf8 (c.text)), utf8 (c.expected)) << c.text;
}

TEST (ShareCode, StreamerMaskIsOneFixedTextThatRevealsNothingOfTheCode)
{
    const auto mask = shell::maskPairingCode ("quiet-azure-otter");
    // Short, long and empty codes must all give the same mask, so neither the length nor the
    // number of words shows.
    for (const auto* code : { "ox-bee-cat", "extraordinary-magnificent-hippopotamus", "", "a" })
        EXPECT_EQ (shell::maskPairingCode (code), mask) << code;
    EXPECT_FALSE (mask.containsAnyOf ("abcdefghijklmnopqrstuvwxyz"));
    EXPECT_TRUE (mask.containsChar ((juce::juce_wchar) 0x2022));
}

TEST (PairPanel, HeightPerModeAndShape)
{
    // The expected heights are sums. On the idle page the third field adds 46, as in 340 to 386
    // and 612 to 658, and the fifth field opens a section of 326, as in 286 to 612. The last two
    // fields are row counts, which matter only on the pages that list such rows.
    const struct
    {
        shell::PairPanelShape shape;
        int height;
    } cases[] = {
        { { pair::solo, pair::noChoice, false, true, true, 0, 0 }, 340 },
        { { pair::solo, pair::noChoice, true, true, true, 0, 0 }, 386 },
        { { pair::solo, pair::hostChoice, false, true, false, 0, 0 }, 286 },
        { { pair::solo, pair::hostChoice, false, true, true, 0, 0 }, 612 },
        { { pair::solo, pair::hostChoice, true, true, true, 0, 0 }, 658 },
        { { pair::solo, pair::joinChoice, false, true, false, 0, 0 }, 246 },
        { { pair::solo, pair::joinChoice, false, false, true, 0, 0 }, 592 },
        { { pair::invited, 0, false, true, true, 0, 0 }, 300 },
        { { pair::invited, 0, false, true, true, 2, 0 }, 460 },
        { { pair::joining, 0, false, true, true, 0, 0 }, 220 },
        { { pair::paired, 0, false, true, true, 0, 0 }, 352 },
        { { pair::paired, 0, false, true, true, 3, 0 }, 472 },
        { { pair::paste, 0, false, true, true, 0, 0 }, 360 },
        { { pair::connecting, 0, false, true, true, 0, 0 }, 200 },
        { { pair::lanBrowse, 0, false, true, true, 0, 0 }, 290 },
        { { pair::lanBrowse, 0, false, true, true, 0, 7 }, 504 },
        { { pair::relayRequired, 0, false, true, true, 0, 0 }, 380 },
        { { pair::joiningInvalid, 0, false, true, true, 0, 0 }, 240 },
        { { pair::pairedVault, 0, false, true, true, 0, 0 }, 412 },
        { { pair::pairedMulti, 0, false, true, true, 0, 0 }, 392 },
        { { 11, 0, false, true, true, 0, 0 }, 320 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (shell::pairPanelHeight (c.shape), c.height) << "mode " << c.shape.mode << " choice " << c.shape.idleChoice;
}

TEST (PairPanel, HangsSixtyBelowTheTopMovesUpWhenShortAndNeverAboveFour)
{
    // Roster rows are 60 high: three give 472 and five give 592. An empty roster keeps the room of
    // one row, which is why it stands at 352 in the height table.
    const shell::PairPanelShape threeRows { pair::paired, 0, false, true, true, 3, 0 };
    const shell::PairPanelShape fiveRows { pair::paired, 0, false, true, true, 5, 0 };
    // The panel is centred, (900 - 560) / 2 = 170, and x may go negative: (501 - 560) / 2
    // truncates to -29. In a height of 500 a panel of 472 moves up to 500 - 472 - 12 = 16, while
    // one of 592 would land at -104 and is held at 4.
    const struct
    {
        int width, height;
        shell::PairPanelShape shape;
        juce::Rectangle<int> expected;
    } cases[] = {
        { 900, 720, threeRows, { 170, 60, 560, 472 } },
        { 900, 500, threeRows, { 170, 16, 560, 472 } },
        { 900, 500, fiveRows, { 170, 4, 560, 592 } },
        { 501, 720, threeRows, { -29, 60, 560, 472 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (shell::pairPanelBounds (c.width, c.height, c.shape), c.expected) << c.width << "x" << c.height;
}

TEST (PairPanel, RosterTexts)
{
    const juce::int64 now = 10'000'000;
    // Elapsed time is cut down to whole minutes, so 90 000 ms reads as 1 min and 30 000 ms as just
    // now. A time of zero or below counts as unknown and leaves the time out.
    const struct
    {
        shell::PairRosterRow row;
        const char* status;
    } cases[] = {
        { { "Sam", 0, now - 5 * 60000, 12.0, false, false, 1 }, "joined 5 min ago" },
        { { "Sam", 0, now - 30000, 12.0, false, false, 1 }, "joined just now" },
        { { "Sam", 0, 0, 12.0, false, false, 1 }, "connected" },
        { { "Ezra", 0, now - 90000, 0.0, true, true, 2 }, "last seen 1 min ago \xc2\xb7 playing from cache" },
        { { "Ezra", 0, now - 1000, 0.0, true, true, 2 }, "offline just now \xc2\xb7 playing from cache" },
        { { "Ezra", 0, -5, 0.0, true, true, 2 }, "offline \xc2\xb7 playing from cache" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (shell::rosterStatusText (c.row, now), utf8 (c.status));

    // A positive latency is rounded but shown as at least 1 ms, so 0.4 gives 1 and 23.5 gives 24.
    // Zero or less means no measurement, and no number is shown.
    EXPECT_EQ (shell::latencyPillText (0.4), utf8 ("live \xc2\xb7 1ms"));
    EXPECT_EQ (shell::latencyPillText (23.5), utf8 ("live \xc2\xb7 24ms"));
    EXPECT_EQ (shell::latencyPillText (0.0), "live");
    EXPECT_EQ (shell::latencyPillText (-3.0), "live");
}

TEST (PairPanel, LanRowsNameUnnamedPeersAndCountTheBoundaryAsFresh)
{
    const juce::int64 freshSince = 50'000;
    // Heard at 50 000 is fresh and at 49 999 is not. The stale peer stays in the list at its
    // original position.
    const auto rows = shell::makeLanRows ({ discovered (1, "", 4000, freshSince), discovered (2, "Studio", 4001, freshSince - 1) }, freshSince);
    ASSERT_EQ (rows.size(), 2u);
    EXPECT_EQ (rows[0].name, "Unnamed peer");
    EXPECT_TRUE (rows[0].fresh);
    EXPECT_FALSE (rows[1].fresh);
    EXPECT_EQ (rows[1].id[0], 2);
}

TEST (PairPanel, LanRowButtonsShowOnlyForDiallableRowsAmongTheFirstFive)
{
    // Seven rows that could all be dialled; the two changes below each remove one condition, so a
    // hidden button has a single cause.
    std::vector<shell::PairLanPeerRow> rows (7);
    for (size_t i = 0; i < rows.size(); ++i)
    {
        rows[i].id[0] = (std::uint8_t) (i + 1);
        rows[i].port = 4000;
        rows[i].fresh = true;
    }
    rows[1].port = 0;
    rows[2].fresh = false;

    shell::LanDialState dial;
    dial.mode = pair::lanBrowse;
    dial.lanConnectEnabled = true;
    // A default-constructed state is the hidden one, which is what the rows that cannot be dialled
    // must return.
    const shell::LanButtonState connect { true, "Connect", true }, hidden {};
    const auto dialing = utf8 ("Dialing\xe2\x80\xa6");

    EXPECT_EQ (shell::lanButtonState (0, rows, dial), connect);
    EXPECT_EQ (shell::lanButtonState (1, rows, dial), hidden) << "no signalling port";
    EXPECT_EQ (shell::lanButtonState (2, rows, dial), hidden) << "not heard recently";
    EXPECT_EQ (shell::lanButtonState (4, rows, dial), connect);
    EXPECT_EQ (shell::lanButtonState (5, rows, dial), hidden) << "only the first five rows have buttons";

    auto otherMode = dial;
    otherMode.mode = pair::solo;
    EXPECT_EQ (shell::lanButtonState (0, rows, otherMode), hidden);
    auto disabled = dial;
    disabled.lanConnectEnabled = false;
    EXPECT_EQ (shell::lanButtonState (0, rows, disabled), hidden);

    // While one dial is pending, the buttons stay visible but are disabled; only the target's
    // wording changes.
    auto pending = dial;
    pending.dialing = true;
    pending.dialTarget = rows[3].id;
    EXPECT_EQ (shell::lanButtonState (3, rows, pending), (shell::LanButtonState { true, dialing, false }));
    EXPECT_EQ (shell::lanButtonState (0, rows, pending), (shell::LanButtonState { true, "Connect", false }));

    // A full session outranks a pending dial: row 3 is still the dial target but reads "Session
    // full". With all lanes in use the wording changes once more.
    auto full = pending;
    full.canAddPeer = false;
    EXPECT_EQ (shell::lanButtonState (3, rows, full), (shell::LanButtonState { true, "Session full", false }));
    full.allLanesInUse = true;
    EXPECT_EQ (shell::lanButtonState (0, rows, full), (shell::LanButtonState { true, "All lanes in use", false }));
}

TEST (PairPopover, SetModeRunsTheTimersOfTheNewPageAndClearsTheExchange)
{
    PairPopover popover;
    popover.setVisible (true);
    popover.setBounds (0, 0, 900, 720);
    popover.setLastSubmittedCode ("  Quiet Azure Oter ");

    // The order matters, as each mode must also stop what the previous one started: solo ends the
    // pulse and the connect hint of connecting, and lanBrowse ends the LAN hint of solo while
    // still wanting peers.
    const struct
    {
        int mode;
        bool pulse, connectHint, lanHint, wantsLan;
    } cases[] = {
        { pair::invited, true, false, false, false },
        { pair::connecting, true, true, false, false },
        { pair::solo, false, false, true, true },
        { pair::lanBrowse, false, false, false, true },
        { pair::paired, false, false, false, false },
        { pair::joiningInvalid, false, false, false, false },
    };
    for (const auto& c : cases)
    {
        popover.setMode (c.mode);
        EXPECT_EQ (popover.pulseTimer().isTimerRunning(), c.pulse) << c.mode;
        EXPECT_EQ (popover.connectHintTimer().isTimerRunning(), c.connectHint) << c.mode;
        EXPECT_EQ (popover.lanHintTimer().isTimerRunning(), c.lanHint) << c.mode;
        EXPECT_EQ (popover.wantsLanPeers(), c.wantsLan) << c.mode;
    }
    // The table ends on joiningInvalid, the page whose field is filled from the last submitted
    // code.
    EXPECT_EQ (field (popover, "joiningCode").getText(), "quiet-azure-oter") << "the rejected code comes back normalised";

    // Opening direct connect enters the paste page by itself, so the later setMode to paste finds
    // the mode unchanged and must leave lane 7 and the typed link alone.
    popover.openDirectConnect (7);
    popover.setLinkText ("own-link");
    field (popover, "theirLink").setText ("their-link");
    popover.setMode (pair::paste);
    EXPECT_EQ (popover.getReinviteLane(), 7) << "the same mode changes nothing";
    EXPECT_EQ (field (popover, "theirLink").getText(), "their-link");

    // Unlike setMode, this starts a new exchange even when the paste page is already open, so both
    // links of the old one are cleared.
    popover.openDirectConnect (9);
    EXPECT_EQ (popover.getReinviteLane(), 9);
    EXPECT_TRUE (field (popover, "ownLink").isEmpty());
    EXPECT_TRUE (field (popover, "theirLink").isEmpty());

    popover.setIdleChoice (pair::hostChoice); // remembered while not on the idle page
    // Entering the idle page resets both the choice and the lane, so neither the host choice set
    // just before nor lane 9 survives.
    popover.setMode (pair::solo);
    EXPECT_EQ (popover.getIdleChoice(), pair::noChoice);
    EXPECT_EQ (popover.getReinviteLane(), 0);

    popover.setVisible (false);
    EXPECT_FALSE (popover.wantsLanPeers());
    EXPECT_FALSE (popover.lanHintTimer().isTimerRunning());

    // The popover is still hidden here, so the pulse timer follows the mode and the motion
    // setting, whereas the LAN hint above stopped with visibility.
    popover.setReduceMotion (true);
    popover.setMode (pair::connecting);
    EXPECT_FALSE (popover.pulseTimer().isTimerRunning()) << "no pulse while motion is reduced";
    popover.setReduceMotion (false);
    EXPECT_TRUE (popover.pulseTimer().isTimerRunning());
}

TEST (PairPopover, TimersSwitchTheWordingAndThePulseTakesFiftyTicks)
{
    PairPopover popover;
    popover.setVisible (true);
    popover.beginConnecting();
    // Each tick adds 1/50 of a cycle, so 25 ticks reach 0.5.
    for (int i = 0; i < 25; ++i)
        popover.pulseTimer().timerCallback();
    EXPECT_NEAR (popover.getPulsePhase(), 0.5f, 1.0e-3f);
    for (int i = 0; i < 25; ++i)
        popover.pulseTimer().timerCallback();
    const auto phase = popover.getPulsePhase();
    // Rounding can leave the phase just below 1 or just past 0, so the distance to the nearer end
    // is measured: 0.9999 counts as 0.0001.
    EXPECT_LT (juce::jmin (phase, 1.0f - phase), 1.0e-3f) << "one cycle in fifty ticks";

    popover.connectHintTimer().timerCallback();
    EXPECT_TRUE (popover.isConnectHintShown());
    EXPECT_FALSE (popover.connectHintTimer().isTimerRunning());
    // The mode is already connecting, yet a new attempt must clear the hint and restart its timer.
    popover.beginConnecting();
    EXPECT_FALSE (popover.isConnectHintShown()) << "a new attempt starts with the usual wording";
    EXPECT_TRUE (popover.connectHintTimer().isTimerRunning());

    popover.setMode (pair::solo);
    popover.lanHintTimer().timerCallback();
    EXPECT_TRUE (popover.isLanHintShown());
    // With a limit of 0 the peer heard at 100 counts as fresh, and a filled list takes the hint
    // away.
    popover.setLanPeers ({ discovered (1, "Studio", 4000, 100) }, 0);
    EXPECT_FALSE (popover.isLanHintShown());
    popover.setLanPeers ({}, 0);
    EXPECT_TRUE (popover.lanHintTimer().isTimerRunning()) << "an emptied list waits again before advising";
}

TEST (PairPopover, APressOutsideThePanelDismissesAndOneInsideDoesNot)
{
    PopoverRig rig;
    int dismissed = 0;
    rig.popover.onDismiss = [&] { ++dismissed; };
    rig.popover.setMode (pair::relayRequired);
    const auto panel = rig.popover.panelBounds();
    ASSERT_EQ (panel, juce::Rectangle<int> (170, 60, 560, 380));

    // The panel covers x 170 to 729 and y 60 to 439. Right and bottom are exclusive, so 729 is
    // inside while 730 and 440 are outside.
    const struct
    {
        juce::Point<float> at;
        bool dismisses;
    } presses[] = {
        { { 200.0f, 300.0f }, false },
        { { (float) panel.getRight() - 1.0f, 300.0f }, false },
        { { (float) panel.getRight(), 300.0f }, true },
        { { 400.0f, (float) panel.getBottom() }, true },
        { { 400.0f, (float) panel.getY() - 1.0f }, true },
        { { 10.0f, 10.0f }, true },
    };
    for (const auto& press : presses)
    {
        const auto before = dismissed;
        rig.window.click (press.at);
        EXPECT_EQ (dismissed - before, press.dismisses ? 1 : 0) << press.at.x << "," << press.at.y;
    }
    rig.click (child (rig.popover, "close"));
    // Four outside presses and the close button make five.
    EXPECT_EQ (dismissed, 5);
}

TEST (PairPopover, PasteAndUseTakesTheReplyFieldFirstAndNeverTheOwnLink)
{
    // The trimmed reply field comes first, then the trimmed clipboard; when both are blank the
    // result is empty.
    EXPECT_EQ (shell::pastedLinkToUse ("  theirs ", "own"), "theirs");
    EXPECT_EQ (shell::pastedLinkToUse (" \n ", " clip "), "clip");
    EXPECT_EQ (shell::pastedLinkToUse ({}, {}), "");
    EXPECT_TRUE (shell::isOwnLink (" own-link\n", "own-link"));
    // Two empty texts must not match, or a blank field would be taken for the own link before one
    // has been made.
    EXPECT_FALSE (shell::isOwnLink ("", ""));

    PopoverRig rig;
    juce::StringArray used;
    rig.popover.onUsePastedLink = [&] (juce::String text) { used.add (text); };
    rig.popover.openDirectConnect (0);
    rig.popover.setLinkText ("vantrope:own-offer");

    // The user copies the own link for the collaborator and presses Paste & use too early.
    rig.click (button (rig.popover, "copyLink"));
    // Stops the test if the copy failed, because the next check means something only while the
    // clipboard holds the own link.
    ASSERT_EQ (juce::SystemClipboard::getTextFromClipboard(), "vantrope:own-offer");
    rig.click (button (rig.popover, "pasteUse"));
    EXPECT_TRUE (used.isEmpty()) << "the own link is never applied as the peer's";
    EXPECT_TRUE (rig.popover.getHintText().contains ("your own link"));

    // The reply pasted into the field wins over the clipboard that still holds the own link.
    field (rig.popover, "theirLink").setText ("  vantrope:their-answer ");
    rig.click (button (rig.popover, "pasteUse"));
    ASSERT_EQ (used.size(), 1);
    EXPECT_EQ (used[0], "vantrope:their-answer");

    // With the field empty the clipboard is used.
    field (rig.popover, "theirLink").clear();
    juce::SystemClipboard::copyTextToClipboard ("vantrope:their-offer");
    rig.click (button (rig.popover, "pasteUse"));
    ASSERT_EQ (used.size(), 2);
    EXPECT_EQ (used[1], "vantrope:their-offer");
    // The link taken from the clipboard is also written into the reply field, so the user sees
    // what was applied.
    EXPECT_EQ (field (rig.popover, "theirLink").getText(), "vantrope:their-offer");
}

TEST (PairPopover, StreamerModeMasksUntilRevealedAndCopiesTheRealCode)
{
    PopoverRig rig;
    auto& popover = rig.popover;
    popover.setServerPairingAvailable (true);
    popover.setCode ("quiet-azure-otter");
    popover.setStreamerMode (true);
    popover.setMode (pair::invited);
    // The mask is the same for every code, so the mask of an empty one serves as the expected
    // text.
    EXPECT_EQ (popover.displayedCodeText(), shell::maskPairingCode ({}));

    auto& reveal = button (popover, "reveal");
    ASSERT_TRUE (reveal.isVisible());
    EXPECT_TRUE (popover.revealCode());
    EXPECT_EQ (popover.displayedCodeText(), "quiet-azure-otter");
    EXPECT_EQ (reveal.getText(), "Hide");

    popover.setCode ("brisk-amber-heron");
    EXPECT_EQ (popover.displayedCodeText(), shell::maskPairingCode ({})) << "a new code ends the reveal";
    EXPECT_EQ (reveal.getText(), "Reveal");
    rig.click (reveal);
    EXPECT_EQ (popover.displayedCodeText(), "brisk-amber-heron");
    popover.setMode (pair::paired);
    EXPECT_NE (popover.displayedCodeText(), "brisk-amber-heron") << "a new page ends the reveal";

    popover.setMode (pair::invited);
    auto& copy = button (popover, "copyCode");
    // The code is masked again at this point, since the mode changes ended the reveal; the
    // clipboard must still receive the real words.
    rig.click (copy);
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), "brisk-amber-heron");
    EXPECT_EQ (copy.getText(), "Copied");
    ASSERT_EQ (rig.delayed.size(), 1u);
    EXPECT_EQ (rig.delayed[0].ms, 4000);
    // Runs the stored call in place of the 4000 ms wait, which puts the button's usual text back.
    rig.delayed[0].call();
    EXPECT_EQ (copy.getText(), "Copy code");

    popover.setMode (pair::relayRequired);
    EXPECT_FALSE (popover.revealCode()) << "no code card on this page";
    popover.setStreamerMode (false);
    EXPECT_FALSE (reveal.isVisible());
    EXPECT_EQ (popover.displayedCodeText(), "brisk-amber-heron");

    // With no code to show or mask, the status decides the text.
    popover.setCode ({});
    popover.setCodeStatus (pair::codeLapsed);
    EXPECT_EQ (popover.displayedCodeText(), "code expired");
}

TEST (PairPopover, ACopiedLookRestoreFindsADestroyedPopoverGone)
{
    // Lives outside the inner scope so that the delayed call outlasts the popover it was made by.
    std::function<void()> restore;
    {
        PairPopover popover;
        popover.setCode ("quiet-azure-otter");
        popover.setMode (pair::invited);
        popover.callAfterDelay = [&] (int, std::function<void()> call) { restore = std::move (call); };
        popover.setPalette (&vantrope());
        button (popover, "copyCode").onClick();
    }
    // Makes sure the click did schedule a call; otherwise the step below would prove nothing.
    ASSERT_TRUE (restore != nullptr);
    restore(); // must do nothing: under AddressSanitizer a touch of the freed popover fails here
}

TEST (PairPopover, LanConnectDialsOneRowUntilTheEditorClearsIt)
{
    PopoverRig rig;
    auto& popover = rig.popover;
    popover.setLanConnectEnabled (true);
    std::vector<engine::DiscoveredPeer> peers;
    const auto now = juce::Time::currentTimeMillis();
    // Seven peers are more than there are row buttons. The second has an empty name, to show which
    // name is passed on when it is dialled.
    for (std::uint8_t i = 1; i <= 7; ++i)
        peers.push_back (discovered (i, i == 2 ? juce::String() : "Peer " + juce::String (i), 4000, now));
    // All peers were heard at now, 10 seconds after the freshness limit, so no button is hidden as
    // stale.
    popover.setLanPeers (peers, now - 10000);
    popover.setMode (pair::lanBrowse);
    EXPECT_EQ (popover.panelBounds().getHeight(), 504);

    juce::StringArray dialled;
    popover.onLanConnect = [&] (juce::String name, juce::String address, int port, shell::PeerInstanceId id) {
        dialled.add (name + "@" + address + ":" + juce::String (port) + "#" + juce::String (id[0]));
    };
    for (int i = 0; i < PairPopover::rowButtonCount; ++i)
        EXPECT_TRUE (button (popover, "lan" + juce::String (i)).isVisible()) << i;

    // The button ids count from 0, so lan1 belongs to peer 2.
    rig.click (button (popover, "lan1"));
    rig.click (button (popover, "lan3"));
    ASSERT_EQ (dialled.size(), 1) << "a second row cannot be dialled while one dial is pending";
    EXPECT_EQ (dialled[0], "Unnamed peer@10.0.0.2:4000#2");
    EXPECT_EQ (button (popover, "lan1").getText(), utf8 ("Dialing\xe2\x80\xa6"));
    EXPECT_FALSE (button (popover, "lan3").isEnabled());

    // The pending dial ends only when the owner calls this; after that another row can be dialled.
    popover.clearDialing();
    EXPECT_TRUE (button (popover, "lan3").isEnabled());
    rig.click (button (popover, "lan3"));
    EXPECT_EQ (dialled.size(), 2);

    popover.setAddPeerState (false, true);
    EXPECT_EQ (button (popover, "lan0").getText(), "All lanes in use");
    EXPECT_EQ (button (popover, "addPeer").getText(), "All lanes in use");
    // The second argument matters only when the first is false: with room for a peer the usual
    // wording returns although it is still true.
    popover.setAddPeerState (true, true);
    EXPECT_EQ (button (popover, "addPeer").getText(), "Add another peer");
}

TEST (PairPopover, OfflineRosterRowsCarryTheirActionsAtTheirRow)
{
    PopoverRig rig;
    auto& popover = rig.popover;
    // Two live rows are followed by two offline ones. The last field is the lane, and its 0 for
    // Jun means that there is none.
    std::vector<PairPopover::RosterRow> roster {
        { "Sam", 0, 0, 10.0, false, false, 1 },
        { "Mia", 1, 0, 12.0, false, false, 2 },
        { "Ezra", 2, 0, 0.0, true, true, 3 },
        { "Jun", 3, 0, 0.0, true, false, 0 },
    };
    popover.setRoster (roster);
    popover.setMode (pair::paired);
    const auto rosterTop = popover.panelBounds().getY() + 152;
    auto& reconnect = button (popover, "rosterAction0");
    // Action buttons are numbered by offline row, so number 0 belongs to the third roster row. Two
    // rows of 60 make 120, and the button sits 36 further down.
    EXPECT_EQ (reconnect.getY(), rosterTop + 156) << "the offline row after two live rows";
    EXPECT_EQ (reconnect.getText(), "Reconnect");
    EXPECT_EQ (button (popover, "rosterAction1").getText(), "Re-invite");
    EXPECT_FALSE (button (popover, "rosterAction2").isVisible());

    juce::Array<int> reconnected, removed;
    popover.onReconnectLane = [&] (int lane) { reconnected.add (lane); };
    popover.onRemoveLane = [&] (int lane) { removed.add (lane); };
    rig.click (reconnect);
    rig.click (button (popover, "rosterRemove0"));
    rig.click (button (popover, "rosterRemove1"));
    // The callback receives Ezra's lane, 3, not the index of the button or the row.
    EXPECT_EQ (reconnected, juce::Array<int> { 3 });
    EXPECT_EQ (removed, juce::Array<int> { 3 }) << "a row without a lane cannot be removed";

    popover.setMode (pair::lanBrowse);
    EXPECT_FALSE (reconnect.isVisible());
}

TEST (PairPopover, BackFromARejectedCodeLandsOnTheJoinChoice)
{
    PopoverRig rig;
    auto& popover = rig.popover;
    popover.setServerPairingAvailable (true);
    juce::StringArray codes;
    popover.onJoinWithCode = [&] (juce::String code) { codes.add (code); };
    popover.setMode (pair::joining);
    // The typed text is normalised before it reaches the callback and before it is remembered as
    // the last submitted code.
    field (popover, "joiningCode").setText ("Quiet Azure Otter");
    rig.click (button (popover, "connectJoining"));
    ASSERT_EQ (codes, juce::StringArray { "quiet-azure-otter" });
    EXPECT_EQ (popover.getLastSubmittedCode(), "quiet-azure-otter");

    popover.setMode (pair::joiningInvalid);
    rig.click (button (popover, "back"));
    EXPECT_EQ (popover.getMode(), pair::solo);
    // Back sets the join choice itself; a plain change to the idle page would have left no choice.
    EXPECT_EQ (popover.getIdleChoice(), pair::joinChoice);
    EXPECT_TRUE (field (popover, "choiceCode").isVisible());
    EXPECT_FALSE (popover.isDisclosureOpen()) << "server pairing: the direct-connect section starts closed";
    EXPECT_EQ (popover.panelBounds().getHeight(), 246);
    rig.click (button (popover, "disclosure"));
    // Opening the section adds the 326 seen in the height table: 246 + 326 = 572.
    EXPECT_EQ (popover.panelBounds().getHeight(), 572);
}

TEST (PairPopover, DrawsNothingWithoutAPaletteAndShrinksLongCodesDownToElevenPixels)
{
    PairPopover popover;
    popover.setBounds (0, 0, 900, 720);
    EXPECT_EQ (gui_test::render (popover).getPixelAt (5, 5).getAlpha(), 0);
    popover.setPalette (&vantrope());
    // The pixel lies outside the panel, which starts at x 170, so it shows the translucent
    // backdrop alone.
    EXPECT_EQ (gui_test::render (popover).getPixelAt (5, 5), juce::Colour (0xad04070a));

    EXPECT_EQ (shell::pairpaint::codeFont ("quiet-azure-otter", 24.0f, 350.0f).getHeight(), 24.0f);
    const auto shrunk = shell::pairpaint::codeFont ("extraordinary-magnificent-hippopotamus", 24.0f, 350.0f);
    EXPECT_LT (shrunk.getHeight(), 24.0f);
    EXPECT_GT (shrunk.getHeight(), 11.0f);
    // At 240 characters the shrinking stops at exactly 11 instead of going on until the text fits
    // the 350 px.
    EXPECT_EQ (shell::pairpaint::codeFont (juce::String::repeatedString ("otter-", 40), 24.0f, 350.0f).getHeight(), 11.0f);
}
