/*
 * Exercises the track-role panel and the first-run overlay, both through their pure layout and
 * visibility rules and through live components. Role, link, streams and status are pushed into the
 * body, and the tests then read which parts show, how they are laid out and which row objects
 * survived. User input goes through a test window. Stream clicks and committed stream names reach
 * their callbacks through the message loop, so those tests pump messages before checking.
 */
#include "GuiFixture.h"

#include <ui/panels/pairing/ShareCode.h>
#include <ui/panels/role/TrackRoleBody.h>
#include <ui/panels/start/FirstRunOverlay.h>
#include <ui/tokens/Palette.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;
using shell::TrackRoleBody;
using namespace shell::rolemodel;

namespace
{
using gui_test::vantrope;

// Builds predictable rows: even ones are AUDIO, odd ones MIDI, and every third is active. Slot and
// stream id are equal for the first six rows, and the colour is one less than the row number, so
// row 0 has -1. The default of -1 matches no row and leaves nothing selected.
std::vector<StreamRowVM> streamsOf (int count, int selected = -1)
{
    std::vector<StreamRowVM> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back ({ i % 6, i, i % 2, "Stream " + juce::String (i), i % 2 == 1 ? "MIDI" : "AUDIO", juce::String (i) + ":00", i - 1, i == selected, i % 3 == 0 });
    return rows;
}

// The least a Playback screen needs to show its stream list: showStreams is what turns the list
// on.
HubLinkView playbackLink()
{
    HubLinkView link;
    link.title = "Linked to the Hub in this project";
    link.showStreams = true;
    return link;
}
} // namespace

TEST (TrackRole, RoleClampAndWhatEachRoleShows)
{
    HubLinkView offer;
    offer.offerMakeHub = true;
    offer.action = "Reconnect";
    HubLinkView actionOnly;
    actionOnly.action = "Reconnect";
    // The hub role shows none of the parts, whatever the link says. For Contribute, the same offer
    // sets the fifth flag on an audio build but the sixth, for the action, on a MIDI build. The
    // seventh needs more than one Hub: it is set with two and clear with one or none.
    const struct
    {
        int role;
        HubLinkView link;
        bool midi;
        int hubs;
        RoleVisibility expected;
    } cases[] = {
        { hub, offer, false, 3, {} },
        { contribute, {}, false, 0, { false, true, false, true, false, false, false } },
        { contribute, offer, false, 2, { false, true, false, true, true, false, true } },
        { contribute, offer, true, 1, { false, true, false, true, false, true, false } },
        { playback, playbackLink(), false, 2, { true, false, false, false, false, false, true } },
        { playback, actionOnly, false, 0, { false, false, false, false, false, true, false } },
    };
    for (const auto& c : cases)
        EXPECT_TRUE (roleVisibility (c.role, c.link, c.midi, c.hubs) == c.expected) << "role " << c.role << " midi " << c.midi;

    TrackRoleBody body;
    // Roles outside 0..2 are pulled to the nearest end. Naming std::pair on the first entry fixes
    // the element type for the bare braces after it.
    for (const auto& [given, clamped] : { std::pair { 7, 2 }, { -1, 0 }, { 1, 1 } })
    {
        body.setRole (given);
        EXPECT_EQ (body.getRole(), clamped) << given;
    }
    EXPECT_EQ (captureModeInfo (true).label, "MIDI");
    EXPECT_FALSE (captureModeInfo (false).selectable);
}

TEST (TrackRole, SixStreamsScrollInA250PixelListAndUnchangedSignaturesKeepTheRows)
{
    // Each row takes 50 px, and the height is limited to 250, or to the available space if that is
    // less, but never drops below 44. Two rows give 100, six give 250, six in 120 px give 120, and
    // six in 10 px still give 44.
    EXPECT_EQ (streamsViewportHeight (0, 300), 44);
    EXPECT_EQ (streamsViewportHeight (6, 400), 250);
    EXPECT_EQ (streamsViewportHeight (6, 120), 120);
    EXPECT_EQ (streamsViewportHeight (6, 10), 44);
    EXPECT_EQ (streamsViewportHeight (2, 400), 100);

    TrackRoleBody body;
    body.setPalette (&vantrope());
    body.setBounds (0, 0, 760, 720);
    body.setRole (playback);
    body.setHubLink (playbackLink());
    body.setStreams ({});
    EXPECT_EQ (body.streamsViewport.getHeight(), 44);

    body.setStreams (streamsOf (6, 1));
    ASSERT_EQ (body.streamRows().size(), 6u);
    // The content box is 560 high at most, so a Playback screen leaves 224 px for the list.
    EXPECT_EQ (body.streamsViewport.getHeight(), 224);
    // The holder keeps its full height of 6 * 50 = 300 inside the 224 px viewport, and that
    // difference is what scrolls. The last row starts at 5 * 50 = 250 and is 44 high, leaving a 6
    // px gap in its slot.
    EXPECT_EQ (body.streamsHolder.getHeight(), 300);
    EXPECT_EQ (body.streamRows()[0]->getWidth(), body.streamsViewport.getWidth() - 10);
    EXPECT_EQ (body.streamRows()[5]->getBounds(), juce::Rectangle<int> (0, 250, body.streamsViewport.getWidth() - 10, 44));

    // Object identity is the test here: the same pointer means the row was kept, a different one
    // that the list was rebuilt.
    const auto* first = body.streamRows()[0].get();
    auto flipped = streamsOf (6, 1);
    flipped[2].active = ! flipped[2].active;
    flipped[3].colourIndex = 9;
    body.setStreams (flipped);
    EXPECT_EQ (body.streamRows()[0].get(), first) << "activity and colour alone do not rebuild the rows";
    body.setStreams (streamsOf (6, 2));
    EXPECT_NE (body.streamRows()[0].get(), first) << "a new selection does";
}

TEST (TrackRole, HubChoicesKeepOrTakeTheLastSelected)
{
    TrackRoleBody body;
    body.setBounds (0, 0, 760, 720);
    body.setRole (contribute);
    // Two choices are enough to make the selector visible on the Contribute screen.
    body.setHubChoices ({ { "a", "Master", false }, { "b", "Drums", false } });
    EXPECT_TRUE (body.hubChoiceSelector.isVisible());
    body.hubChoiceSelector.setSelectedIndex (1);
    // A renamed choice updates the list without moving the user's pick, because no entry claims to
    // be selected.
    body.setHubChoices ({ { "a", "Master", false }, { "b", "Drums bus", false } });
    EXPECT_EQ (body.hubChoiceSelector.getSelectedIndex(), 1) << "none selected: the index stays";
    body.setHubChoices ({ { "a", "Master", true }, { "b", "Drums bus", true }, { "c", "Keys", false } });
    EXPECT_EQ (body.hubChoiceSelector.getSelectedIndex(), 1) << "the later of two selected";

    juce::StringArray chosen;
    body.onHubChoiceSelected = [&] (juce::String id) { chosen.add (id); };
    gui_test::TestWindow window (body, { 0, 0, 760, 720 });
    const auto selector = body.hubChoiceSelector.getBounds();
    // The selector is on index 1, so a press 10 px inside its left edge is a real change to the
    // first choice. The callback receives that choice's id, not its index or label.
    window.click ({ (float) selector.getX() + 10.0f, (float) selector.getCentreY() });
    EXPECT_EQ (chosen, juce::StringArray { "a" });
}

TEST (TrackRole, TheRoleGuideShowsOnlyFromA472PixelContentBox)
{
    TrackRoleBody body;
    body.setPalette (&vantrope());
    body.setRole (contribute);
    // The box is 48 px shorter than the body and at most 560. Heights of 520 and 519 give 472 and
    // 471, one on each side of the limit, while 700 would give 652 and is capped.
    for (const auto& [height, shows] : { std::pair { 520, true }, { 519, false }, { 700, true } })
    {
        body.setBounds (0, 0, 760, height);
        EXPECT_EQ (body.contentBox().getHeight(), juce::jmin (height - 48, 560));
        EXPECT_EQ (body.showsRoleGuide(), shows) << height;
    }
    // Puts the same 472 and 471 edge directly to the rule, so a failure here points at its
    // arithmetic and not at the panel's layout.
    EXPECT_TRUE (roleGuideFits (24, 472, 24 + 136 + 136));
    EXPECT_FALSE (roleGuideFits (24, 471, 24 + 136 + 136));
}

TEST (TrackRole, TheStatusDotPulsesOnlyWhileActiveAndMotionIsAllowed)
{
    TrackRoleBody body;
    body.setRole (playback);
    body.setStatus ({ "Playing", "", 1, true });
    // Twelve steps make half a cycle, so each step is 1/24. The steps are added up as floats,
    // hence the tolerance.
    for (int i = 0; i < 12; ++i)
        body.advanceStatusPulse();
    EXPECT_NEAR (body.getPulsePhase(), 0.5f, 1.0e-4f);
    EXPECT_NEAR (body.statusDotAlpha(), 0.45f, 1.0e-4f);
    body.setStatus ({ "Playing", "", 1, true });
    EXPECT_NEAR (body.getPulsePhase(), 0.5f, 1.0e-4f) << "an unchanged status keeps the phase";
    // Reducing motion resets the phase to 0, not just pauses it, so the dot is left fully opaque
    // and not stuck half faded.
    body.setReduceMotion (true);
    EXPECT_EQ (body.getPulsePhase(), 0.0f);
    EXPECT_EQ (body.statusDotAlpha(), 1.0f);
    body.advanceStatusPulse();
    EXPECT_EQ (body.getPulsePhase(), 0.0f);
    // The role changes before motion is allowed again, so the last check depends on the role alone
    // and not on reduced motion.
    body.setRole (hub);
    body.setReduceMotion (false);
    body.advanceStatusPulse();
    EXPECT_EQ (body.getPulsePhase(), 0.0f) << "the Hub's screen has no status line";
}

// A click leads the owner to replace the list, which destroys the row that was clicked. The row
// must therefore not call the owner from its own mouse handler, and the selection arrives later
// from the message loop.
TEST (TrackRole, AStreamRowClickThatRebuildsTheListNeverTouchesTheDeletedRow)
{
    TrackRoleBody body;
    body.setPalette (&vantrope());
    gui_test::TestWindow window (body, { 0, 0, 760, 720 });
    body.setRole (playback);
    body.setHubLink (playbackLink());
    auto streams = streamsOf (3, 0);
    body.setStreams (streams);

    juce::Array<int> selected;
    body.onStreamSelected = [&] (int slot, int streamId, int) {
        selected.add (slot * 100 + streamId);
        // The editor's answer moves the selection, which rebuilds every row.
        for (auto& s : streams)
            s.selected = s.streamId == streamId;
        body.setStreams (streams);
    };
    // Looks the row up by index on each call, since rebuilding replaces the row objects. Going
    // through screen positions gives a point relative to the body even though the rows sit inside
    // the scrolling holder.
    const auto rowCentre = [&] (size_t i) {
        const auto& row = *body.streamRows()[i];
        return (row.getScreenPosition() - body.getScreenPosition() + row.getLocalBounds().getCentre()).toFloat();
    };
    const auto* before = body.streamRows()[2].get();
    window.moveTo (rowCentre (2));
    window.press (rowCentre (2));
    EXPECT_TRUE (selected.isEmpty()) << "never from inside the row's own handler";
    window.release (rowCentre (2));
    // Pumps messages until the deferred callback has run, giving up after 20 seconds.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! selected.isEmpty(); }, std::chrono::seconds (20)));
    // Slot 2 and stream id 2 encode as 2 * 100 + 2 = 202.
    EXPECT_EQ (selected, juce::Array<int> { 202 });
    EXPECT_NE (body.streamRows()[2].get(), before);
    EXPECT_TRUE (body.streamRows()[2]->viewModel().selected);

    // Clicks a row created by the rebuild, which shows that new rows are wired to the callback
    // too.
    window.click (rowCentre (1));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return selected.size() == 2; }, std::chrono::seconds (20)));
    EXPECT_EQ (selected[1], 101);
}

TEST (TrackRole, TheEditorDoesNotOverwriteAStreamNameBeingTyped)
{
    TrackRoleBody body;
    body.setPalette (&vantrope());
    gui_test::TestWindow window (body, { 0, 0, 760, 720 });
    body.setRole (contribute);
    body.setStreamName ("Bass");
    EXPECT_EQ (body.streamNameEditor.getText(), "Bass");
    juce::StringArray committed;
    body.onStreamNameCommitted = [&] (juce::String name) { committed.add (name); };
    // Focus decides who owns the text: before this click setStreamName fills the editor, and
    // afterwards it must leave it alone.
    window.click (body.streamNameEditor.getBounds().getCentre().toFloat());
    ASSERT_TRUE (body.streamNameEditor.hasKeyboardFocus (true));
    body.streamNameEditor.setText ("Bass DI ");
    body.setStreamName ("Something else");
    EXPECT_EQ (body.streamNameEditor.getText(), "Bass DI ");
    // Return commits through the message loop, so the result is waited for. The trailing space
    // survives because the name is not trimmed here.
    window.key (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! committed.isEmpty(); }, std::chrono::seconds (20)));
    EXPECT_EQ (committed, juce::StringArray { "Bass DI " }) << "sent as typed";
}

TEST (FirstRun, StepsClampAndTheButtonsFollowTheStep)
{
    shell::FirstRunOverlay overlay;
    overlay.setPalette (&vantrope());
    overlay.setBounds (0, 0, 760, 600);
    // Steps are held to 1..4. Back is hidden only on the first, the name editor shows only on the
    // second, and the last one renames the Next button.
    const struct
    {
        int given, step;
        const char* next;
        bool back, name;
    } cases[] = {
        { 0, 1, "Next", false, false }, { 1, 1, "Next", false, false }, { 2, 2, "Next", true, true },
        { 3, 3, "Next", true, false },  { 4, 4, "Get started", true, false }, { 7, 4, "Get started", true, false },
    };
    for (const auto& c : cases)
    {
        overlay.setStep (c.given);
        EXPECT_EQ (overlay.getStep(), c.step) << c.given;
        EXPECT_EQ (overlay.nextButton.getText(), c.next) << c.given;
        EXPECT_EQ (overlay.backButton.isVisible(), c.back) << c.given;
        EXPECT_EQ (overlay.nameEditor.isVisible(), c.name) << c.given;
    }
    // The loop ends on step 4, where all three buttons are laid out. They run leftwards from 244
    // px right of the centre of the 760 px width, with 8 px between them.
    EXPECT_EQ (overlay.nextButton.getRight(), 380 + 244);
    EXPECT_EQ (overlay.skipButton.getRight(), overlay.nextButton.getX() - 8);
    EXPECT_EQ (overlay.backButton.getRight(), overlay.skipButton.getX() - 8);
    // Even a corner point counts as a hit, so the overlay takes clicks there instead of what lies
    // beneath.
    EXPECT_TRUE (overlay.hitTest (1, 1));
}

TEST (FirstRun, TheNameIsCommittedTrimmedAndTheCodeMaskedInStreamerMode)
{
    shell::FirstRunOverlay overlay;
    juce::StringArray names;
    overlay.onNameCommitted = [&] (juce::String name) { names.add (name); };
    // A name of only spaces is dropped without a commit. The handlers are called directly, so no
    // window or focus is needed.
    overlay.nameEditor.setText ("   ");
    overlay.nameEditor.onReturnKey();
    overlay.nameEditor.setText ("  Sam Lee ");
    overlay.nameEditor.onReturnKey();
    // Losing focus commits again even though the text has not changed since Return, which is why
    // the trimmed name appears twice.
    overlay.nameEditor.onFocusLost();
    EXPECT_EQ (names, (juce::StringArray { "Sam Lee", "Sam Lee" }));

    const auto dash = juce::String::fromUTF8 ("\xe2\x80\x94");
    EXPECT_EQ (overlay.shownCodeText(), dash);
    overlay.setPairingCode ("quiet-azure-otter");
    EXPECT_EQ (overlay.shownCodeText(), "quiet-azure-otter");
    overlay.setStreamerMode (true);
    // The mask equals the one made from an empty code, so it gives away nothing about the real
    // code, including its length.
    EXPECT_EQ (overlay.shownCodeText(), shell::maskPairingCode ({}));
    // Having no code takes priority over streamer mode: the dash comes back and not the mask.
    overlay.setPairingCode ({});
    EXPECT_EQ (overlay.shownCodeText(), dash);
}
