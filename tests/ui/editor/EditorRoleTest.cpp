// The instance role in a real editor on real processors: the role switch and the About tab's
// choice go through one request, a Hub with a live peer keeps its role and says so once per
// locked period, the MIDI build is never the Hub, the track-role screen says what each role and
// link state means, and a project opened twice is told and answered through the editor's toasts.
#include "EditorFixture.h"
#include "CacheTestChunks.h"
#include "MessagePump.h"

#include <base/SettingsKeys.h>
#include <base/SettingsStore.h>
#include <processor/HostState.h>

#include <gtest/gtest.h>

using namespace editor_test;
using namespace gantrook::rewrite;

namespace
{
// The copy test restores this one id into several processors. A second processor restoring an id
// that an open one already holds is what raises the claim.
const juce::String projectX = "3f2e1d0c-9b8a-4c7d-8e6f-5a4b3c2d1e0f";

// An open editor on a processor that the test owns. The processor comes in by reference, so a test
// can prepare it before the editor exists and check it after the editor has closed, and it must
// outlive this object.
struct RoleEditor
{
    // The settings, scale and window size are written before the editor is built, which is why the
    // editor sits in an optional. The closing tick gives the editor a first status pass, so tests
    // start from refreshed views.
    explicit RoleEditor (PluginProcessor& owner) : processor (owner)
    {
        writeSetting (appSettings(), settings::firstRunTourSeen, true);
        // Earlier tests in this process leave their scale and window size in the shared settings;
        // the presses here are placed for the editor as it first opens.
        processor.setUiScale (1.0);
        processor.setUiWindowSize (1056, 984);
        editor.emplace (processor);
        (*editor).show();
        tick (600);
    }

    // Each call moves the held clock on and runs the editor's status tick. Nothing else in these
    // tests refreshes the editor on that clock, so whatever depends on a refresh needs an explicit
    // call.
    void tick (juce::uint32 ms = 500) { tickAt (clock, ms, { &ui() }); }
    juce::String run (const juce::String& command) { return EditorTestSeams::runScriptVerb (ui(), command); }
    PluginEditor& ui() { return **editor; }
    widgets::GKSegmented& roleSwitch() { return EditorTestSeams::roleSwitch (ui()); }
    shell::TrackRoleBody& screen() { return EditorTestSeams::trackRole (ui()); }
    shell::SettingsDialog& dialog() { return EditorTestSeams::settingsDialog (ui()); }

    /** A press on a role-switch item where a user would put it: in the middle of its card. */
    void clickRoleItem (int item)
    {
        auto& strip = roleSwitch();
        // The items share what is left after a 12 px inset on both sides. In a strip 324 px wide
        // with three items each gets 100 px, and item 1 is pressed at 12 + 100 + 50 = 162. The
        // item count comes from the strip, so the two-item MIDI switch works too.
        const int inset = 12;
        const int width = (strip.getWidth() - 2 * inset) / strip.getItems().size();
        const juce::Point<int> inStrip (inset + width * item + width / 2, strip.getHeight() / 2);
        // Checks the arithmetic above against the strip's own hit test, so a changed layout fails
        // here and not as a role that did not change. A failed ASSERT leaves only this helper: the
        // press is skipped and the test goes on.
        ASSERT_EQ (strip.indexAt (inStrip.x), item);
        (*editor).shown().click (ui().getLocalPoint (&strip, inStrip).toFloat());
    }

    // Counts equal titles instead of asking whether one is there, because several tests hinge on a
    // notice being shown exactly once, or a second time.
    int toastsTitled (const juce::String& title)
    {
        int count = 0;
        for (const auto& shown : EditorTestSeams::toasts (ui()).visibleTitles())
            count += shown == title ? 1 : 0;
        return count;
    }

    /** The newest card with the title, or null. */
    widgets::GKToast* newestCard (const juce::String& title)
    {
        auto& stack = EditorTestSeams::toasts (ui());
        widgets::GKToast* found = nullptr;
        // Ids are tried upwards and a later match replaces an earlier one, so the highest id with
        // the title wins. Ids without a card give null and are passed over. A card with an id of
        // 200 or more would not be found.
        for (int id = 1; id < 200; ++id)
            if (auto* card = stack.cardFor (id); card != nullptr && card->getTitle() == title)
                found = card;
        return found;
    }

    void saveShot (const juce::String& name)
    {
        // Pictures are written only when the variable names a folder; an ordinary run returns here
        // without rendering or touching the disk.
        const auto shots = juce::SystemStats::getEnvironmentVariable ("VANTROPE_SHOTS_DIR", {});
        if (shots.isEmpty())
            return;
        juce::FileOutputStream out (juce::File (shots).getChildFile (name));
        // A JUCE file stream opens an existing file at its end. Going back to the start and
        // truncating replaces an earlier picture instead of appending to it.
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (gui_test::render (ui()), out);
    }

    // Declared before the editor, so it is destroyed after it and the editor has its held clock
    // for its whole life.
    gui_test::HeldUiClock clock { 900000 };
    PluginProcessor& processor;
    std::optional<OpenEditor> editor;
};

// A saved state as a host would hand it back: the given project id, the Hub role, and defaults for
// everything else, encoded for the audio build.
juce::MemoryBlock projectBlob (const juce::String& projectId)
{
    SavedInstanceState state;
    state.projectCacheId = projectId;
    state.instanceRole = role::hub;
    return encodeStateBlob (*writeHostState (state, DeliverableVariant::audio));
}

// True means that the blob was accepted, not that the project is in place. The id changes hands
// later on the message loop, so callers pump messages until they see the outcome they need.
bool restoreProject (PluginProcessor& processor, const juce::String& projectId)
{
    const auto blob = projectBlob (projectId);
    return processor.restoreHostState (blob.getData(), blob.getSize());
}

// The cache finishes loading while messages are pumped. On a timeout the ASSERT records the
// failure but returns only from this helper, not from the calling test.
void waitForCache (PluginProcessor& processor)
{
    ASSERT_TRUE (pumpMessagesUntil ([&] { return processor.isCacheLoaded(); }));
}
} // namespace

// Nothing here ticks the editor after a press, so the checks also prove that the processor and all
// the views change within the request itself, not at the next refresh.
TEST (EditorRole, TheSwitchMovesThisInstanceBetweenTheThreeRolesAndTheViewsFollow)
{
    PluginProcessor processor;
    ASSERT_EQ (processor.getInstanceRole(), role::hub) << "alone in the process, an instance is the Hub";
    RoleEditor session (processor);
    ASSERT_TRUE (session.roleSwitch().isEnabled());

    struct Step
    {
        int item;
        int role;
        // The track-role screen belongs to the two roles that are not the Hub; as the Hub it is
        // hidden.
        bool trackRoleShown;
    };
    // The instance starts as the Hub and the steps end there, so each step is a real change and
    // the About tab's part below also begins from the Hub.
    for (const auto& step : { Step { 1, role::contribute, true }, Step { 2, role::playback, true }, Step { 0, role::hub, false } })
    {
        session.clickRoleItem (step.item);
        EXPECT_EQ (processor.getInstanceRole(), step.role);
        EXPECT_EQ (session.roleSwitch().getSelectedIndex(), step.item);
        EXPECT_EQ (session.screen().getRole(), step.role);
        EXPECT_EQ (session.dialog().about().getRole(), step.role) << "the About tab shows the same role";
        EXPECT_EQ (session.screen().isVisible(), step.trackRoleShown);
    }

    // The About tab's choice is the same request.
    auto& choice = session.dialog().about().getRoleChoice();
    // Item ids are the role plus one, since a JUCE combo box keeps id 0 for "nothing selected".
    // The synchronous notification has the change handled before the next line reads the role.
    choice.setSelectedId (role::playback + 1, juce::sendNotificationSync);
    EXPECT_EQ (processor.getInstanceRole(), role::playback);
    EXPECT_EQ (session.roleSwitch().getSelectedIndex(), 2);
    choice.setSelectedId (role::hub + 1, juce::sendNotificationSync);
    EXPECT_EQ (processor.getInstanceRole(), role::hub);
    EXPECT_EQ (session.roleSwitch().getSelectedIndex(), 0);
}

// Each verb is checked in three places: its reply, the processor and the switch on the About tab.
// The verbs take on and off as well as 1 and 0, and the views follow without a tick.
TEST (EditorRole, TheHubsCaptureSwitchesFollowTheScriptInTheProcessorAndTheAboutTab)
{
    PluginProcessor processor;
    ASSERT_EQ (processor.getInstanceRole(), role::hub);
    RoleEditor session (processor);
    auto& about = session.dialog().about();

    EXPECT_EQ (session.run ("hub-capture"), "ok hub-capture=on") << "without an argument it only reports";
    EXPECT_EQ (session.run ("hub-capture off"), "ok hub-capture=off");
    EXPECT_FALSE (processor.isHubCaptureMaster());
    EXPECT_FALSE (about.getHubCaptureSwitch().isOn());
    EXPECT_EQ (session.run ("hub-capture 1"), "ok hub-capture=on");
    EXPECT_TRUE (processor.isHubCaptureMaster());
    EXPECT_TRUE (about.getHubCaptureSwitch().isOn());

    // The starting value is read, not assumed, and the last line of the test puts it back, so the
    // test passes with either and leaves it as it was.
    const auto accepting = processor.acceptsSpokeCaptures();
    EXPECT_EQ (session.run ("accept-spoke"), juce::String ("ok accept-spoke=") + (accepting ? "on" : "off"));
    EXPECT_EQ (session.run ("accept-spoke 0"), "ok accept-spoke=off");
    EXPECT_FALSE (processor.acceptsSpokeCaptures());
    EXPECT_FALSE (about.getAcceptCapturesSwitch().isOn());
    EXPECT_EQ (session.run ("accept-spoke on"), "ok accept-spoke=on");
    EXPECT_TRUE (processor.acceptsSpokeCaptures());
    EXPECT_TRUE (about.getAcceptCapturesSwitch().isOn());
    session.run (accepting ? "accept-spoke on" : "accept-spoke off");
}

// The editor learns of a live peer on its tick, while the processor refuses the role at once. The
// test covers the gap between the two first, then two full locked periods, then the free switch.
TEST (EditorRole, AHubWithALivePeerKeepsItsRoleAndSaysSoOncePerLockedPeriod)
{
    PluginProcessor processor;
    ASSERT_EQ (processor.getInstanceRole(), role::hub);
    RoleEditor session (processor);
    const juce::String refused = "Can't switch role yet";

    // A peer arrives between two refreshes: the switch still looks usable, the request is refused
    // and the switch goes back to Hub without a word.
    processor.getTransportSnapshot().setSlotLive (1, true);
    session.clickRoleItem (1);
    EXPECT_EQ (processor.getInstanceRole(), role::hub);
    EXPECT_EQ (session.roleSwitch().getSelectedIndex(), 0);
    EXPECT_EQ (session.toastsTitled (refused), 0);

    // This refresh starts the locked period: the switch, the track-role screen and the About tab's
    // choice all take the lock from it.
    session.tick();
    EXPECT_FALSE (session.roleSwitch().isEnabled());
    EXPECT_TRUE (session.screen().isRoleLocked());
    EXPECT_FALSE (session.dialog().about().getRoleChoice().isEnabled());
    // Two presses on different items in the same period. The first brings the notice and the
    // second adds none, which the count of 1 below shows.
    session.clickRoleItem (2);
    session.clickRoleItem (1);
    EXPECT_EQ (processor.getInstanceRole(), role::hub);
    EXPECT_EQ (session.roleSwitch().getSelectedIndex(), 0);
    EXPECT_EQ (session.toastsTitled (refused), 1) << "once per locked period";
    const auto* notice = session.newestCard (refused);
    ASSERT_NE (notice, nullptr);
    EXPECT_EQ (notice->getBody(), "Session live. The Hub can't leave its role mid-session. Disconnect peers (or end the session) first.");

    // The peer leaves: the lock ends; it comes back: a new period, told again.
    processor.getTransportSnapshot().setSlotLive (1, false);
    // The refresh between the peer's leaving and its return is needed: without it the editor would
    // never see the slot empty, and no new period would begin.
    session.tick();
    EXPECT_TRUE (session.roleSwitch().isEnabled());
    processor.getTransportSnapshot().setSlotLive (1, true);
    session.tick();
    session.clickRoleItem (1);
    // Both notices are counted. The first is still up, as the held clock has moved only 1000 ms
    // since it appeared.
    EXPECT_EQ (session.toastsTitled (refused), 2);

    processor.getTransportSnapshot().setSlotLive (1, false);
    session.tick();
    session.clickRoleItem (1);
    EXPECT_EQ (processor.getInstanceRole(), role::contribute) << "with no peer live the Hub may leave its role";
}

// This build's switch has two items, so the indices shift: item 0 is Contribute and item 1 is
// Playback, one lower than in the audio build.
TEST (EditorRole, TheMidiBuildIsNeverTheHub)
{
    PluginProcessor processor (DeliverableVariant::midi);
    ASSERT_EQ (processor.getInstanceRole(), role::contribute);
    RoleEditor session (processor);
    ASSERT_EQ (session.roleSwitch().getItems(), juce::StringArray ({ "Contribute", "Playback" }));

    session.clickRoleItem (1);
    EXPECT_EQ (processor.getInstanceRole(), role::playback);
    session.clickRoleItem (0);
    EXPECT_EQ (processor.getInstanceRole(), role::contribute);

    auto& about = session.dialog().about();
    EXPECT_EQ (about.getRoleChoice().indexOfItemId (role::hub + 1), -1) << "the About tab offers no Hub";
    // The list has no entry that could ask for the Hub, so the callback is called directly. It
    // must refuse by returning false and leave the role alone.
    ASSERT_TRUE (about.onRoleChanged);
    EXPECT_FALSE (about.onRoleChanged (role::hub));
    EXPECT_EQ (processor.getInstanceRole(), role::contribute);

    // With no Hub in the project the screen says how to add one and offers no button for it.
    const auto& link = session.screen().getHubLink();
    EXPECT_EQ (link.title, "No Hub in this project");
    EXPECT_FALSE (link.offerMakeHub);
    EXPECT_TRUE (link.detail.startsWith ("Add Vantrope to your master bus and set it as the Hub, then this MIDI track joins it automatically."));
    EXPECT_FALSE (session.screen().makeHubButton.isVisible());
    EXPECT_EQ (session.screen().getMidiRoutingHint(),
               "Captures this track's MIDI automatically. A peer's Playback instance does the one-time routing to play it on their instrument.");
    session.tick();
    session.tick();
    session.saveShot ("track-role-midi-contribute-no-hub.png");
}

// One track is taken through four link states in a row. The Hub has to be created first: the track
// starts as a contributor only because a Hub already exists in the process.
TEST (EditorRole, TheTrackRoleScreenSaysWhatEachRoleAndLinkMeans)
{
    auto hub = std::make_unique<PluginProcessor>();
    ASSERT_EQ (hub->getInstanceRole(), role::hub);
    waitForCache (*hub);
    // Gives the Hub's own stream some content. The playback case needs it, since the track picks
    // the first stream with content by itself.
    hub->getOwnStore().put (cache_test::audioChunk (cache_test::audioKey (0), 1), true);

    PluginProcessor track;
    ASSERT_EQ (track.getInstanceRole(), role::contribute) << "a Hub is in the project";
    RoleEditor session (track);

    // One state of the link and what the screen must show for it. The cases are not independent:
    // each starts from what the one before left, and the last takes the Hub away, so their order
    // matters.
    struct Case
    {
        const char* what;
        std::function<void()> arrange;
        juce::String title;    // the start of the title
        juce::String detail;   // the start of the detail
        // In this table 1 goes with a working link, 0 with contribution switched off and 2 with no
        // Hub.
        int tone;
        bool streams;
        bool makeHub;
    };
    // The lambdas hold references and run one at a time in the loop below, not while the table is
    // built.
    const Case cases[] = {
        { "contributing", [&] { track.setContributeEnabled (true); }, juce::String (juce::CharPointer_UTF8 ("Contributing to the Hub as \xe2\x80\x9cStream ")),
          "Linked to ", 1, false, false },
        { "contribution off", [&] { track.setContributeEnabled (false); }, "Not contributing", "Turn on \"Contribute to session\"", 0,
          false, false },
        { "playing the Hub's stream", [&] { session.clickRoleItem (2); }, "Linked to ", "Receiving ", 1, true, false },
        { "no Hub left", [&] { hub->setRole (role::contribute); }, "No Hub in this project", "Add Vantrope to your master bus", 2,
          false, true },
    };

    for (const auto& c : cases)
    {
        c.arrange();
        // The screen reads the link of the previous pass; a pass of its own, then two refreshes,
        // the first of which may choose the stream to play.
        track.syncWithHub();
        session.tick();
        track.syncWithHub();
        session.tick();

        const auto& link = session.screen().getHubLink();
        EXPECT_TRUE (link.title.startsWith (c.title)) << c.what << ": " << link.title;
        EXPECT_TRUE (link.detail.startsWith (c.detail)) << c.what << ": " << link.detail;
        EXPECT_EQ (link.tone, c.tone) << c.what;
        EXPECT_EQ (link.showStreams, c.streams) << c.what;
        EXPECT_EQ (session.screen().makeHubButton.isVisible(), c.makeHub) << c.what;
        // Compared with the processor, not with a value in the table, because only the first two
        // cases set the toggle and the later ones inherit it.
        EXPECT_EQ (session.screen().contributeToggle.isOn(), track.isContributeEnabled()) << c.what << ": the toggle follows";
        if (juce::String (c.what) == "contributing")
        {
            EXPECT_TRUE (session.screen().getContributeNote().startsWith ("This track is being captured and sent to the Hub."));
            EXPECT_TRUE (session.screen().getMidiRoutingHint().isEmpty()) << "no hint for an audio contributor";
            session.saveShot ("track-role-contribute.png");
        }
        if (c.streams)
        {
            ASSERT_EQ (session.screen().streamRows().size(), 1u) << "the Hub's own stream";
            EXPECT_TRUE (session.screen().streamRows()[0]->viewModel().selected) << "chosen by itself: the first with content";
            EXPECT_EQ (track.receiveSelection().slot, 0);
            session.saveShot ("track-role-playback.png");

            // Another stream on the Hub, pressed in the list: the track plays that one instead.
            hub->getOwnStore().put (cache_test::audioChunk (cache_test::audioKey (0, 0, 3), 2), true);
            // The new stream gets its row at this refresh, so the row is looked up only
            // afterwards. The pressed row is the second one, with stream id 3.
            session.tick();
            ASSERT_EQ (session.screen().streamRows().size(), 2u);
            auto& second = *session.screen().streamRows()[1];
            ASSERT_EQ (second.viewModel().streamId, 3);
            (*session.editor).shown().click (session.ui().getLocalPoint (&second, second.getLocalBounds().getCentre()).toFloat());
            // The selection may reach the track only after messages have run, so it is waited for.
            // The row is then fetched from the list again.
            EXPECT_TRUE (pumpMessagesUntil ([&] { return track.receiveSelection().streamId == 3; }));
            EXPECT_TRUE (session.screen().streamRows()[1]->viewModel().selected);
        }
    }

    // The way out of a project with no Hub: this track becomes it.
    session.screen().makeHubButton.onClick();
    // The role, the switch and the hidden screen are checked before the next tick: taking over as
    // Hub updates the views at once.
    EXPECT_EQ (track.getInstanceRole(), role::hub);
    EXPECT_EQ (session.roleSwitch().getSelectedIndex(), 0);
    EXPECT_FALSE (session.screen().isVisible());
    session.tick();
    session.saveShot ("track-role-hub.png");
}

TEST (EditorRole, ACopyOfAnOpenProjectIsToldAndAnsweredThroughTheEditorsToasts)
{
    // Held by pointer so that the test can close it halfway. Its closing is what makes the saved
    // project free to take back.
    auto original = std::make_unique<PluginProcessor>();
    ASSERT_TRUE (restoreProject (*original, projectX));
    // The original must hold the id before the copy asks for it; otherwise there would be no clash
    // and no claim to tell of.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return original->getProjectCacheId() == projectX; }));

    PluginProcessor copy;
    const auto ownProject = copy.getProjectCacheId();
    ASSERT_TRUE (restoreProject (copy, projectX));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return copy.identityClaimSnapshot().pending; }));

    const juce::String claimTitle = "Copy of an open project";
    {
        RoleEditor session (copy);
        EXPECT_EQ (session.toastsTitled (claimTitle), 1) << "told as the editor opens";
        auto* first = session.newestCard (claimTitle);
        ASSERT_NE (first, nullptr);
        EXPECT_FALSE (first->actionButton().isVisible()) << "nothing to take back while the original is open";
        session.tick();
        EXPECT_EQ (session.toastsTitled (claimTitle), 1) << "once per claim";

        // The original closes: told again, now with the way back, which is taken.
        original.reset();
        session.tick();
        // Both cards have the same title, and the newest one is the offer. The old pointer is only
        // compared below, never followed, as its card may be gone.
        auto* offer = session.newestCard (claimTitle);
        ASSERT_NE (offer, first);
        ASSERT_NE (offer, nullptr);
        EXPECT_EQ (offer->actionButton().getText(), "Use saved project");
        offer->onAction();
        EXPECT_EQ (session.toastsTitled ("Saved project restored"), 1);
        // The notice of the restored project comes at once, but the id itself changes on the
        // message loop.
        EXPECT_TRUE (pumpMessagesUntil ([&] { return copy.getProjectCacheId() == projectX; }));
        EXPECT_NE (copy.getProjectCacheId(), ownProject);
        EXPECT_FALSE (copy.identityClaimSnapshot().pending);
    }

    // Another instance opens the same project and is kept as a copy of its own.
    PluginProcessor third;
    // By now the first copy has taken the project back and is still open, so this instance runs
    // into that one, not into the original. Its own id is kept to show later that it never
    // changed.
    const auto thirdOwn = third.getProjectCacheId();
    ASSERT_TRUE (restoreProject (third, projectX));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return third.identityClaimSnapshot().pending; }));
    RoleEditor session (third);
    auto* notice = session.newestCard (claimTitle);
    ASSERT_NE (notice, nullptr);
    // Closing the card is an answer too: it settles the claim in favour of a separate copy,
    // without a press on any action button.
    notice->onClose();
    EXPECT_EQ (session.toastsTitled ("Kept as a separate copy"), 1);
    EXPECT_FALSE (third.identityClaimSnapshot().pending);
    EXPECT_EQ (third.getProjectCacheId(), thirdOwn);
    session.tick();
    EXPECT_EQ (session.toastsTitled (claimTitle), 0) << "the claim is settled: nothing is told again";
}

// The same claim as in the toast test, answered by verbs. Taking back is refused for three
// different reasons in turn: the original is open, a peer is live, and no claim is left.
TEST (EditorRole, ACopyOfAnOpenProjectIsAnsweredThroughTheScript)
{
    const juce::String projectY = "5d4c3b2a-1f0e-4d9c-8b7a-6f5e4d3c2b1a";
    auto original = std::make_unique<PluginProcessor>();
    ASSERT_TRUE (restoreProject (*original, projectY));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return original->getProjectCacheId() == projectY; }));

    PluginProcessor copy;
    ASSERT_TRUE (restoreProject (copy, projectY));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return copy.identityClaimSnapshot().pending; }));
    {
        RoleEditor session (copy);
        EXPECT_EQ (session.run ("identity-fork"), "ok active=1 reclaimable=0 saved=" + projectY);
        EXPECT_EQ (session.run ("identity-reclaim"), "err still-claimed");

        original.reset();
        // No tick comes between the closing and this command, so the verb reports the claim as it
        // stands now and not as the last refresh saw it.
        EXPECT_EQ (session.run ("identity-fork"), "ok active=1 reclaimable=1 saved=" + projectY);
        // The project is free by now, yet a live peer still blocks the change of identity. Once
        // the slot is cleared the same command succeeds.
        copy.getTransportSnapshot().setSlotLive (3, true);
        EXPECT_EQ (session.run ("identity-reclaim"), "err session-live");
        copy.getTransportSnapshot().setSlotLive (3, false);
        EXPECT_EQ (session.run ("identity-reclaim"), "ok reclaimed");
        EXPECT_TRUE (pumpMessagesUntil ([&] { return copy.getProjectCacheId() == projectY; }));
        EXPECT_TRUE (session.run ("identity-fork").startsWith ("ok active=0"));
        EXPECT_EQ (session.run ("identity-reclaim"), "err no-fork");
    }

    // Another instance opens the same project and keeps itself as a separate copy.
    PluginProcessor third;
    const auto thirdOwn = third.getProjectCacheId();
    ASSERT_TRUE (restoreProject (third, projectY));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return third.identityClaimSnapshot().pending; }));
    RoleEditor session (third);
    EXPECT_EQ (session.run ("identity-keep-copy"), "ok kept-copy");
    EXPECT_FALSE (third.identityClaimSnapshot().pending);
    EXPECT_EQ (third.getProjectCacheId(), thirdOwn);
    EXPECT_TRUE (session.run ("identity-fork").startsWith ("ok active=0"));
}

// A restored state that arrives during a session is accepted but not applied. The editor offers
// it, and the offer survives being taken too early.
TEST (EditorRole, AStateHeldBackWhilePeersAreLiveIsOfferedByTheTickAndAppliedOnceTheyHaveGone)
{
    PluginProcessor processor;
    ASSERT_EQ (processor.getInstanceRole(), role::hub);
    RoleEditor session (processor);
    const juce::String offerTitle = "Loaded project kept its own session";

    auto& transport = processor.getTransportSnapshot();
    transport.setSlotLive (1, true);
    SavedInstanceState playing;
    // Differs from the current Hub role, so the role alone shows whether the state has been
    // applied.
    playing.instanceRole = role::playback;
    const auto blob = encodeStateBlob (*writeHostState (playing, DeliverableVariant::audio));
    ASSERT_TRUE (processor.restoreHostState (blob.getData(), blob.getSize()));
    // Two refreshes and one card: the offer is made once for the state and not again on each tick.
    session.tick (50);
    session.tick (50);
    ASSERT_EQ (session.toastsTitled (offerTitle), 1) << "offered once for the state";

    // Taken while the peer is still live, so it only brings the explanation. The state stays held
    // back and the role stays Hub.
    session.newestCard (offerTitle)->onAction();
    EXPECT_EQ (session.toastsTitled ("A session is still running"), 1);
    EXPECT_EQ (processor.getInstanceRole(), role::hub);

    transport.setSlotLive (1, false);
    // With the peer gone, this refresh has to leave an offer on show. The card is looked up again
    // and not kept from before.
    session.tick (50);
    auto* again = session.newestCard (offerTitle);
    ASSERT_NE (again, nullptr);
    again->onAction();
    EXPECT_EQ (session.toastsTitled ("Project session applied"), 1);
    EXPECT_EQ (processor.getInstanceRole(), role::playback);
    EXPECT_EQ (session.roleSwitch().getSelectedIndex(), 2) << "the views follow at once";
    EXPECT_EQ (session.screen().getRole(), role::playback);
    EXPECT_TRUE (session.screen().isVisible());
}

namespace
{
/** The pop-up menus open on the desktop. */
int openMenus()
{
    int menus = 0;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        menus += desktop.getComponent (i)->getName() == "menu" ? 1 : 0;
    return menus;
}
} // namespace

TEST (EditorRole, APlaybackTrackThatFindsSeveralHubsAsksOnceWhichToReceiveFromAndLinksToTheOneChosen)
{
    std::vector<std::unique_ptr<PluginProcessor>> hubs;
    for (int i = 0; i < 3; ++i)
    {
        hubs.push_back (std::make_unique<PluginProcessor>());
        // Set explicitly, because only the first instance becomes the Hub by itself; the later
        // ones would start as contributors.
        ASSERT_TRUE (hubs.back()->setRole (role::hub));
    }
    PluginProcessor track;
    ASSERT_TRUE (track.setRole (role::playback));
    // This pass runs before the editor opens, so the editor already finds the track facing several
    // Hubs and asks during its opening.
    track.syncWithHub();
    ASSERT_EQ (track.hubLinkStatus(), PluginProcessor::hubLinkNoHub) << "no single Hub to link to";

    RoleEditor session (track);
    EXPECT_EQ (openMenus(), 1) << "which session to receive from";
    const auto& link = session.screen().getHubLink();
    EXPECT_EQ (link.title, "Multiple Hubs available: pick one");
    EXPECT_TRUE (link.multipleHubs);
    EXPECT_EQ (session.screen().hubChoiceSelector.getItems().size(), 3);

    session.tick();
    EXPECT_EQ (openMenus(), 1) << "the same Hubs: not asked again";

    juce::PopupMenu::dismissAllActiveMenus();
    // Menus close on the message loop, not within the dismiss call. Waiting until none is left
    // makes the next count of 1 mean a new menu.
    pumpMessagesUntil ([] { return openMenus() == 0; }, std::chrono::seconds (10));
    hubs.push_back (std::make_unique<PluginProcessor>());
    ASSERT_TRUE (hubs.back()->setRole (role::hub));
    session.tick();
    EXPECT_EQ (openMenus(), 1) << "a fourth Hub: asked again";
    juce::PopupMenu::dismissAllActiveMenus();
    pumpMessagesUntil ([] { return openMenus() == 0; }, std::chrono::seconds (10));

    // A Hub chosen on the screen: the track links to it.
    auto& selector = session.screen().hubChoiceSelector;
    ASSERT_EQ (selector.getItems().size(), 4);
    // This selector is pressed by plain quarters of its width, without an inset. At 400 px each
    // item is 100 px wide, and item 2, the third, is pressed at 250.
    const int width = selector.getWidth() / 4;
    (*session.editor).shown().click (session.ui().getLocalPoint (&selector, juce::Point<int> (width * 2 + width / 2, selector.getHeight() / 2)).toFloat());
    // The choice becomes a link in the track's own pass, and the tick after it brings that link to
    // the screen, so the two go in this order.
    track.syncWithHub();
    session.tick();
    EXPECT_NE (track.hubProjectId(), juce::String());
    EXPECT_NE (track.hubLinkStatus(), PluginProcessor::hubLinkNoHub);
    EXPECT_EQ (session.screen().getHubLink().title.startsWith ("Linked to "), true) << session.screen().getHubLink().title;
}
