/*
 * Exercises the card that controls syncing with one peer, both through its free functions and as a
 * live component. The functions for byte sizes, offset stepping, offset text, row layout, quota
 * and card placement are checked against tables of literal results. Most component tests build a
 * PopoverRig, open the popover with a set of lane facts, and either read its controls or send
 * mouse events through a test window and compare the callbacks recorded in heard, in order. The
 * popover must be open before updateFacts, because a hidden one ignores new facts. The last test
 * renders the card and samples pixels of the cloud bar.
 */
#include "GuiFixture.h"
#include "PixelMatch.h"

#include <ui/panels/peer/PeerSyncPopover.h>
#include <ui/tokens/Palette.h>
#include <ui/widgets/Fonts.h>
#include <ui/widgets/GKButton.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace gantrook::rewrite;
using shell::PeerSyncPopover;
using Facts = shell::PeerSyncPopover::LaneFacts;

namespace
{
using gui_test::vantrope;

// With the origin at zero and the popover filling the editor, bounds reported by the popover can
// be used unchanged as mouse positions in the window.
const juce::Rectangle<int> editorArea { 0, 0, 1056, 700 };
const juce::Point<int> laneAnchor { 180, 140 };
// The offset text uses U+2212, the true minus sign, so a plain hyphen in an expected string would
// not match.
const juce::String minus = juce::String::charToString ((juce::juce_wchar) 0x2212);

Facts liveLane()
{
    // Slot 2 cannot be mistaken for the 0 of a popover that has taken no facts. The cloud figures
    // are 1.5 GB used of 5 GB, which is 30 percent.
    Facts facts;
    facts.slot = 2;
    facts.peerName = "Ben";
    facts.colourIndex = 1;
    facts.linkOpen = true;
    facts.reconnectable = true;
    facts.sessionBytes = 1610612736;
    facts.cloudUsedBytes = 1610612736;
    facts.cloudQuotaBytes = 5368709120;
    return facts;
}

Facts offlineLane()
{
    auto facts = liveLane();
    facts.offline = true;
    facts.linkOpen = false;
    return facts;
}

/** The popover over a patch of editor, recording what it reports. */
struct PopoverRig
{
    PopoverRig()
    {
        editor.addAndMakeVisible (popover);
        // The popover covers the whole editor, not just the card, so it receives presses beside
        // the card and can close on them.
        popover.setBounds (editorArea);
        popover.setPalette (&vantrope());
        popover.onSendChanged = [this] (int slot, bool on) { heard.add ("send " + juce::String (slot) + (on ? " on" : " off")); };
        popover.onReceiveChanged = [this] (int slot, bool on) { heard.add ("receive " + juce::String (slot) + (on ? " on" : " off")); };
        popover.onOffsetChanged = [this] (int slot, double beats) { heard.add ("offset " + juce::String (slot) + " " + juce::String (juce::roundToInt (beats))); };
        popover.onReconnect = [this] (int slot) { heard.add ("reconnect " + juce::String (slot)); };
        popover.onEndWithPeer = [this] (int slot) { heard.add ("end " + juce::String (slot)); };
        popover.onResync = [this] (int slot) { heard.add ("resync " + juce::String (slot)); };
        popover.onRemoveLane = [this] (int slot) { heard.add ("remove " + juce::String (slot)); };
        popover.onClosed = [this] { heard.add ("closed"); };
    }

    juce::String heardSoFar() const { return heard.joinIntoString (", "); }

    struct Editor : juce::Component
    {
        void mouseDown (const juce::MouseEvent&) override { ++presses; }
        int presses = 0;
    } editor;
    PeerSyncPopover popover;
    juce::StringArray heard;
};

juce::Point<float> centreOf (juce::Rectangle<int> area) { return area.getCentre().toFloat(); }
} // namespace

TEST (PeerSyncRules, ByteSizesReadAsThePanelsShowThem)
{
    // The unit is picked before rounding, so one byte under 1 MB reads 1024 KB. Sizes from 1 byte
    // up show at least 1 KB, zero and negative sizes read 0 MB, and gigabytes carry a decimal only
    // when it is not zero.
    const std::pair<std::int64_t, const char*> cases[] = {
        { 0, "0 MB" },          { -5, "0 MB" },          { 1, "1 KB" },           { 511, "1 KB" },
        { 1536, "2 KB" },       { 1048575, "1024 KB" },  { 1048576, "1 MB" },     { 1073741823, "1024 MB" },
        { 1073741824, "1 GB" }, { 5368709120, "5 GB" },  { 1610612736, "1.5 GB" }, { 1181116006, "1.1 GB" },
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ (shell::formatByteSize (bytes), text) << bytes;
}

TEST (PeerSyncRules, OffsetsStepInWholeBarsWithinTwoHundredFiftySixAndReadAsBars)
{
    struct Step
    {
        double beats;
        int step;
        double after;
    };
    // The offset is divided by 4 beats, rounded to a bar, stepped and only then clamped: 1200 with
    // step -1 goes 300, 299, 256 bars, which is 1024 beats. Clamping first would give 1020. A step
    // of 0 resets, and NaN counts as 0, so one step up gives 4.
    const Step steps[] = {
        { 1200.0, 1, 1024.0 },   { 1200.0, -1, 1024.0 }, // 300 bars: both clamp to 256
        { -1024.0, -1, -1024.0 }, { 6.0, 1, 12.0 }, { 6.0, -1, 4.0 }, // 1.5 bars snap to whole bars first
        { 2.0, -1, 0.0 },         { -2.0, 1, 0.0 },                   // halves round away from zero
        { 8.0, 0, 0.0 },          { std::numeric_limits<double>::quiet_NaN(), 1, 4.0 },
    };
    for (const auto& s : steps)
        EXPECT_EQ (shell::peersync::steppedOffsetBeats (s.beats, s.step), s.after) << s.beats << " " << s.step;

    // Whole bars have no decimals and fractions have two. A tiny remainder such as 1e-12 and NaN
    // both read as in sync, so neither shows up as a signed zero.
    const std::pair<double, juce::String> texts[] = {
        { 0.0, "in sync" },       { 1e-12, "in sync" },         { 4.0, "+1 bar" },         { -4.0, minus + "1 bar" },
        { -8.0, minus + "2 bars" }, { 2.0, "+0.50 bars" },      { 6.0, "+1.50 bars" },     { 1024.0, "+256 bars" },
        { -1.0, minus + "0.25 bars" }, { std::numeric_limits<double>::quiet_NaN(), "in sync" },
    };
    for (const auto& [beats, text] : texts)
        EXPECT_EQ (shell::peersync::offsetText (beats), text) << beats;

    // The offset text is what the user reads: it is never cut while the label can give way.
    const juce::Rectangle<int> card (100, 50, 252, 292);
    const auto minusX = 243; // reset at card x + 240 - 47, minus 50 px left of it
    // The value ends 6 px left of the minus button, at 237. Text 20 px wide keeps the usual 27 px
    // field from 210, and the label stops 4 px before it, at 206.
    const auto narrow = shell::peersync::offsetRow (card, minusX, 20);
    EXPECT_EQ (narrow.value, juce::Rectangle<int> (210, 156, 27, 22)) << "its usual place when it fits";
    EXPECT_EQ (narrow.label, juce::Rectangle<int> (112, 156, 94, 22));
    const auto wide = shell::peersync::offsetRow (card, minusX, 59); // "+0.50 bars"
    EXPECT_EQ (wide.value, juce::Rectangle<int> (178, 156, 59, 22));
    EXPECT_EQ (wide.label.getRight(), wide.value.getX() - 4);
    // A width of 400 would start at -163, so the left edge is held at 112, 12 px inside the card,
    // and nothing remains for the label.
    const auto huge = shell::peersync::offsetRow (card, minusX, 400);
    EXPECT_EQ (huge.value.getX(), 112);
    EXPECT_EQ (huge.label.getWidth(), 0);

    EXPECT_EQ (shell::peersync::quotaPercent (0, 5368709120), 0);
    EXPECT_EQ (shell::peersync::quotaPercent (1610612736, 5368709120), 30);
    // Results stay within 0 to 100: a huge use over a quota of 1 gives 100, a quota of 0 gives 0
    // instead of dividing, and negative use counts as none.
    EXPECT_EQ (shell::peersync::quotaPercent (std::numeric_limits<std::int64_t>::max(), 1), 100);
    EXPECT_EQ (shell::peersync::quotaPercent (12, 0), 0);
    EXPECT_EQ (shell::peersync::quotaRatio (-3, 100), 0.0);
}

TEST (PeerSyncPopover, TheCardKeepsEightPixelsFromEveryEdge)
{
    struct Case
    {
        juce::Point<int> anchor;
        int width, height;
        juce::Rectangle<int> card;
    };
    // The card starts 24 px left of the anchor and 12 px below it: 180, 140 gives 156, 152. Near
    // the far corner it is pushed back to 1056 - 252 - 8 = 796 and 700 - 292 - 8 = 400. When the
    // limits cross, the left and top margins win.
    const Case cases[] = {
        { laneAnchor, 1056, 700, { 156, 152, 252, 292 } },
        { { 1050, 690 }, 1056, 700, { 796, 400, 252, 292 } },
        { { 10, 0 }, 1056, 700, { 8, 12, 252, 292 } },
        { { 500, 500 }, 200, 150, { 8, 8, 252, 292 } }, // a popover smaller than the card
    };
    for (const auto& c : cases)
        EXPECT_EQ (shell::peersync::cardBounds (c.anchor, c.width, c.height), c.card) << c.anchor.toString();
}

TEST (PeerSyncPopover, ControlsFollowALiveOrAnOfflineLane)
{
    PopoverRig rig;
    auto& popover = rig.popover;
    popover.openAt (laneAnchor, liveLane());
    const auto card = popover.cardBounds();
    // The chips are as wide as their captions.
    EXPECT_EQ (popover.sendChip().getWidth(), widgets::textWidth (widgets::bodyFont(), "Send to Ben") + 35);
    EXPECT_EQ (popover.receiveChip().getWidth(), widgets::textWidth (widgets::bodyFont(), "Receive from Ben") + 35);
    EXPECT_EQ (popover.sendChip().getBounds(), juce::Rectangle<int> (card.getX() + 12, card.getY() + 40, popover.sendChip().getIdealWidth(), 26));
    EXPECT_EQ (popover.reconnectButton().getText(), "Reconnect");
    EXPECT_FALSE (popover.reconnectButton().isEnabled());
    EXPECT_TRUE (popover.endButton().isEnabled());
    EXPECT_EQ (popover.endButton().getX(), popover.reconnectButton().getRight() + 8);
    EXPECT_TRUE (popover.resyncButton().isVisible());
    EXPECT_TRUE (popover.resyncButton().isEnabled());
    // Resync and remove share the place 170 px down the card, so only the one that fits the lane's
    // state may be visible.
    EXPECT_EQ (popover.resyncButton().getY(), card.getY() + 170);
    EXPECT_FALSE (popover.removeButton().isVisible());
    EXPECT_EQ (popover.statusLine(), "Already connected");
    EXPECT_EQ (popover.endButton().getVariant(), widgets::GKButton::danger);
    EXPECT_EQ (popover.removeButton().getVariant(), widgets::GKButton::danger);

    auto noLink = liveLane();
    noLink.linkOpen = false;
    popover.updateFacts (noLink);
    EXPECT_FALSE (popover.resyncButton().isEnabled());

    auto offline = offlineLane();
    offline.reconnectable = false;
    popover.updateFacts (offline);
    EXPECT_EQ (popover.reconnectButton().getText(), "Re-invite");
    EXPECT_TRUE (popover.reconnectButton().isEnabled());
    EXPECT_FALSE (popover.endButton().isEnabled());
    EXPECT_FALSE (popover.resyncButton().isVisible());
    EXPECT_TRUE (popover.removeButton().isVisible());
    EXPECT_EQ (popover.removeButton().getPosition(), juce::Point<int> (card.getX() + 12, card.getY() + 170));
    EXPECT_EQ (popover.statusLine(), "This lane is offline");
    popover.updateFacts (offlineLane());
    EXPECT_EQ (popover.reconnectButton().getText(), "Reconnect");
}

TEST (PeerSyncPopover, EndingTheLinkAndRemovingTheLaneActOnlyOnReleaseOverTheirButton)
{
    for (const bool offline : { false, true })
    {
        SCOPED_TRACE (offline ? "Remove lane" : "End with peer");
        PopoverRig rig;
        auto& popover = rig.popover;
        gui_test::TestWindow window (rig.editor, editorArea);
        popover.openAt (laneAnchor, offline ? offlineLane() : liveLane());
        auto& button = offline ? popover.removeButton() : popover.endButton();
        const auto on = centreOf (button.getBounds());
        // Staying on the card matters, because a press outside it closes the popover and would
        // hide the cancelling that is tested here.
        const auto off = on.translated (0.0f, 60.0f); // still on the card

        window.moveTo (on);
        window.press (on);
        EXPECT_TRUE (rig.heard.isEmpty()) << "a press alone does nothing";
        window.press (off); // dragged away with the button held
        window.release (off);
        EXPECT_TRUE (rig.heard.isEmpty()) << "dragging off cancels";
        EXPECT_TRUE (popover.isVisible());

        window.moveTo (on);
        window.press (on);
        window.release (on);
        EXPECT_EQ (rig.heardSoFar(), offline ? "remove 2, closed" : "end 2, closed");
        EXPECT_FALSE (popover.isVisible());
    }

    PopoverRig rig;
    gui_test::TestWindow window (rig.editor, editorArea);
    rig.popover.openAt (laneAnchor, offlineLane());
    const auto reconnect = centreOf (rig.popover.reconnectButton().getBounds());
    window.moveTo (reconnect);
    window.press (reconnect);
    // Checking before the release proves that the press alone was enough; the release then only
    // ends the gesture.
    EXPECT_EQ (rig.heardSoFar(), "reconnect 2, closed") << "reconnecting is harmless and acts on the press";
    window.release (reconnect);
}

TEST (PeerSyncPopover, OffsetButtonsAndChipsReportAndLeaveTheCardOpen)
{
    PopoverRig rig;
    auto& popover = rig.popover;
    gui_test::TestWindow window (rig.editor, editorArea);
    auto facts = liveLane();
    // This is 300 bars, beyond the limit of 256, so the first plus lands on 1024. Later clicks
    // start from the value the popover kept itself, since no updateFacts comes between them: 1020,
    // 1016, then 0 on reset.
    facts.offsetBeats = 1200.0;
    popover.openAt (laneAnchor, facts);
    const auto card = popover.cardBounds();
    EXPECT_EQ (popover.resetBounds().getRight(), card.getX() + 240);
    EXPECT_EQ (popover.plusBounds().getX(), popover.resetBounds().getX() - 26);
    EXPECT_EQ (popover.minusBounds().getX(), popover.resetBounds().getX() - 50);

    window.click (centreOf (popover.plusBounds()));
    window.click (centreOf (popover.minusBounds()));
    window.click (centreOf (popover.minusBounds()));
    window.click (centreOf (popover.resetBounds()));
    window.click (centreOf (popover.sendChip().getBounds()));
    window.click (centreOf (popover.receiveChip().getBounds()));
    EXPECT_EQ (rig.heardSoFar(), "offset 2 1024, offset 2 1020, offset 2 1016, offset 2 0, send 2 off, receive 2 off");
    EXPECT_FALSE (popover.facts().sendOn);
    EXPECT_FALSE (popover.facts().receiveOn);
    EXPECT_EQ (popover.facts().offsetBeats, 0.0);
    EXPECT_TRUE (popover.isVisible());

    window.click ({ (float) card.getX() + 200.0f, (float) card.getY() + 20.0f });
    EXPECT_TRUE (popover.isVisible()) << "elsewhere on the card nothing happens";
    window.click ({ 900.0f, 650.0f });
    EXPECT_FALSE (popover.isVisible());
    EXPECT_TRUE (rig.heard.contains ("closed"));
    EXPECT_EQ (rig.editor.presses, 0) << "the press that closed it reached nothing behind";
}

TEST (PeerSyncPopover, TakesNewerFactsOnlyForTheShownLaneWhileOpen)
{
    PopoverRig rig;
    auto& popover = rig.popover;
    popover.updateFacts (liveLane());
    EXPECT_EQ (popover.facts().slot, 0) << "hidden: nothing taken";

    popover.openAt (laneAnchor, liveLane());
    auto other = liveLane();
    // Facts for slot 3 are dropped while slot 2 is shown, so updates for other lanes do not change
    // the open card.
    other.slot = 3;
    other.peerName = "Cleo";
    popover.updateFacts (other);
    EXPECT_EQ (popover.facts().peerName, "Ben");

    auto noted = liveLane();
    noted.note = "Sync is paused - nothing is sent to any peer. Click SEND in the header to resume.";
    popover.updateFacts (noted);
    EXPECT_EQ (popover.statusLine(), noted.note) << "a record differing only in its note is shown";

    auto unknownOffset = liveLane();
    unknownOffset.offsetBeats = std::numeric_limits<double>::quiet_NaN();
    // NaN is unequal to itself and the comparison of facts takes that over, so this record does
    // not equal even itself.
    EXPECT_NE (unknownOffset, unknownOffset) << "an offset that is not a number always counts as a change";
    EXPECT_EQ (liveLane(), liveLane());
}

TEST (PeerSyncPopover, TheCloudBarShowsASliverForAFewBytesAndSaysWhenCloudIsNotSetUp)
{
    const auto& p = vantrope();
    PeerSyncPopover popover;
    popover.setBounds (editorArea);
    popover.setPalette (&p);
    auto facts = liveLane();
    // 12 bytes of 5 GB would be far less than a pixel wide, so the bar needs a minimum width to
    // show that something is stored.
    facts.cloudUsedBytes = 12;
    popover.openAt (laneAnchor, facts);
    const auto card = popover.cardBounds();
    const auto barY = card.getY() + 260;
    auto image = gui_test::render (popover);
    EXPECT_TRUE (gui_test::coloursNear (image.getPixelAt (card.getX() + 15, barY), p[tokens::colour::warning], 4)) << "6 px sliver";
    EXPECT_TRUE (gui_test::coloursNear (image.getPixelAt (card.getX() + 30, barY), p[tokens::colour::border], 4)) << "the rest is track";

    // A quota of 0 means that cloud is not set up: at a spot that was track before, the plain
    // surface colour shows.
    facts.cloudQuotaBytes = 0;
    popover.updateFacts (facts);
    image = gui_test::render (popover);
    EXPECT_TRUE (gui_test::coloursNear (image.getPixelAt (card.getX() + 30, barY), p[tokens::colour::surface], 4)) << "no bar without cloud";
}
