// Whole-lane actions in a real editor on a real processor: removing a kept lane after the user
// confirms it (or at once from the script, logged as such), resync, the lane mix and the per-peer
// sync popover opened from a peer's colour swatch and closed when its lane goes.
#include "EditorFixture.h"
#include "CacheTestChunks.h"

#include <base/SettingsKeys.h>
#include <base/SettingsStore.h>

#include <gtest/gtest.h>

using namespace editor_test;
using namespace gantrook::rewrite;

namespace
{
// A shown editor on its own processor, driven by a held clock, so time passes for it only through
// tick(). The members are declared in the order they depend on each other: the editor is built
// from the processor and is destroyed before it.
struct LanesEditor
{
    LanesEditor()
    {
        // Written before show(), so the editor already finds the tour marked as seen when it
        // appears.
        writeSetting (appSettings(), settings::firstRunTourSeen, true);
        editor.show();
        tick (600);
    }

    void tick (juce::uint32 ms = 50) { tickAt (clock, ms, { &*editor }); }
    juce::String run (const juce::String& command) { return EditorTestSeams::runScriptVerb (*editor, command); }
    shell::ToastStack& toasts() { return EditorTestSeams::toasts (*editor); }
    shell::PlaylistView& playlist() { return EditorTestSeams::activeBody (*editor).playlist(); }

    /** A peer slot whose store holds a chunk: a lane named "Peer <n>" until the peer says more. */
    void keepLane (int slot)
    {
        // The slot is claimed before its store is filled. The slot number also goes into the
        // chunk's key, so lanes kept in one test hold different keys.
        processor.getPeerSlots().claim (slot);
        processor.getPeerSlots().withStore (slot, [&] (engine::ChunkStore& store) {
            store.put (cache_test::audioChunk (cache_test::audioKey (0, (uint32_t) slot), 3), true);
        });
        // The snapshot's count is set by hand to match the one chunk put in the store.
        processor.getTransportSnapshot().slotEntry (slot)->cachedKeys = 1;
    }

    gui_test::HeldUiClock clock { 700000 };
    PluginProcessor processor;
    OpenEditor editor { processor };
};
} // namespace

TEST (EditorLaneActions, RemovingALaneAsksFirstAndTheScriptRemovesAtOnceButSaysSo)
{
    LanesEditor session;
    session.keepLane (2);
    session.keepLane (3);
    session.tick();

    auto& pair = EditorTestSeams::pairPopover (*session.editor);
    ASSERT_TRUE (pair.onRemoveLane != nullptr);
    // Called directly, as the popover would call it. It may only raise the question; the removal
    // hangs on the card's action below.
    pair.onRemoveLane (2);
    EXPECT_EQ (session.toasts().visibleTitles(), juce::StringArray { "Remove this collaborator's lane?" });
    EXPECT_TRUE (session.processor.peerSlotDisplayName (2).isNotEmpty()) << "nothing happens before the answer";

    // The question is the first toast of this editor and is looked up under id 1.
    auto* question = session.toasts().cardFor (1);
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (session.toasts().remainingMsOf (1), shell::ToastStack::never) << "a question stays";
    question->onAction();
    EXPECT_TRUE (session.processor.peerSlotDisplayName (2).isEmpty());
    EXPECT_TRUE (session.toasts().visibleTitles().contains ("The lane was removed"));

    // Started after the first removal, so the lines it collects come from the script's removals
    // alone.
    const LogSince log;
    EXPECT_EQ (session.run ("remove-lane 3"), "ok");
    EXPECT_TRUE (session.processor.peerSlotDisplayName (3).isEmpty()) << "the script's verb asks nothing";
    EXPECT_EQ (log.containing ("LANES: lane 3"), juce::StringArray { "LANES: lane 3 removed by script" });
    EXPECT_EQ (session.run ("remove-lane 9"), "err bad-slot");
}

TEST (EditorLaneActions, ResyncWithoutALiveLinkSaysSo)
{
    LanesEditor session;
    // The lane has a stored chunk but no connection behind it, which is the state the resync must
    // refuse, both in the verb's answer and in a toast.
    session.keepLane (1);
    session.tick();

    EXPECT_EQ (session.run ("resync-peer 1"), "err no-live-link");
    EXPECT_TRUE (session.toasts().visibleTitles().contains ("Nothing to resync"));
}

TEST (EditorLaneActions, LaneMixReachesTheProcessorAndTheMixers)
{
    LanesEditor session;
    session.keepLane (1);
    auto& playlist = session.playlist();
    auto& mixer = session.processor.getPeerSlots().get (1)->mainMixer;

    // Gains are clamped to 0..1 before they are stored: 1.7 becomes 1.0, -0.2 becomes 0.0 and 0.4
    // passes unchanged. The same values go through the own lane and a peer's lane.
    const struct
    {
        float asked, stored;
    } gains[] = { { 1.7f, 1.0f }, { -0.2f, 0.0f }, { 0.4f, 0.4f } };
    for (const auto& g : gains)
    {
        // The first argument picks the lane: 0 is the own lane, which lands in selfDryGain, and 1
        // is peer slot 1, which lands in that slot's mainMixer.
        playlist.onLaneGainChanged (0, 0, 0, g.asked);
        playlist.onLaneGainChanged (1, 0, 0, g.asked);
        EXPECT_EQ (session.processor.selfDryGain.load(), g.stored);
        EXPECT_EQ (mixer.gain.load(), g.stored);
    }

    playlist.onLaneMuteChanged (1, 0, 0, true);
    EXPECT_TRUE (mixer.muted.load());
    playlist.onLaneSoloChanged (0, 0, 0, true);
    EXPECT_TRUE (session.processor.selfSolo.load());
    // Being silenced by another lane's solo has its own flag beside the mute, so ending the solo
    // can clear it without touching the mute set above.
    EXPECT_TRUE (mixer.soloSilenced.load()) << "a soloed lane silences the others";
    playlist.onLaneSoloChanged (0, 0, 0, false);
    EXPECT_FALSE (mixer.soloSilenced.load());
    playlist.onLaneSoloChanged (1, 7, 0, true);
    EXPECT_FALSE (mixer.soloed.load()) << "a further stream cannot be soloed";

    // The own capture switch: the Hub's capture outside the Contribute role.
    const bool capturing = session.processor.isHubCaptureMaster();
    // Asks for the opposite of the current value, so the check holds whichever way the switch
    // starts.
    playlist.onLaneCaptureChanged (0, 0, 0, ! capturing);
    EXPECT_EQ (session.processor.isHubCaptureMaster(), ! capturing);
}

TEST (EditorLaneActions, PeerSwatchOpensTheSyncPopoverThatClosesWhenTheLaneGoes)
{
    LanesEditor session;
    session.keepLane (2);
    session.keepLane (4);
    session.tick();

    auto& popover = EditorTestSeams::peerSync (*session.editor);
    session.playlist().onLaneHeaderClicked (4, { 20, 30 });
    ASSERT_TRUE (popover.isVisible());
    EXPECT_EQ (popover.facts().slot, 4);
    EXPECT_EQ (popover.facts().peerName, "Peer 4");
    // Slot 4 is expected to have colour 1 here, so the colour index is not the slot number.
    EXPECT_EQ (popover.facts().colourIndex, 1);
    EXPECT_TRUE (popover.facts().offline);
    EXPECT_FALSE (popover.facts().linkOpen);
    EXPECT_EQ (popover.facts().offsetBeats, 0.0);

    ASSERT_TRUE (popover.onOffsetChanged != nullptr);
    popover.onOffsetChanged (4, 8.0);
    // Offsets are indexed from zero while lanes use slot numbers from 1, so slot 4 is read back at
    // index 3.
    EXPECT_EQ (session.processor.peerOffset (3), 8.0);
    // The processor has the new offset at once, but the popover's facts are read again only after
    // time has passed. Closing after the removal below is likewise checked after a tick.
    session.tick (250);
    EXPECT_EQ (popover.facts().offsetBeats, 8.0);

    EXPECT_EQ (session.run ("remove-lane 4"), "ok");
    session.tick (250);
    EXPECT_FALSE (popover.isVisible()) << "the lane is gone";
}
