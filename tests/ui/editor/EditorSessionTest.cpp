// The session's life in a real editor on a real processor: working solo, peers' lanes coming and
// going with their notices, ending a session, and the remembered sessions with a resume that
// copies another project's cache while the editor keeps ticking.
#include "EditorFixture.h"
#include "CacheTestChunks.h"

#include <base/SettingsKeys.h>
#include <base/SettingsStore.h>
#include <engine/cache/ProjectCacheFolders.h>

#include <gtest/gtest.h>

using namespace editor_test;
using namespace gantrook::rewrite;

namespace
{
// Written as UTF-8 bytes and decoded explicitly, because juce::String's plain char constructor
// expects ASCII. The status texts are compared whole, so this separator has to match to the byte.
const auto dot = juce::String::fromUTF8 (" \xc2\xb7 ");

// Members are destroyed in reverse order of declaration: the editor goes first, while the
// processor it was built on and the held clock are still alive. Keep that order when adding
// members.
struct SessionEditor
{
    SessionEditor()
    {
        // Has to come before show(): with the setting at false, an editor opens on the first step
        // of its tour, which would lie over the screens these tests read.
        writeSetting (appSettings(), settings::firstRunTourSeen, true);
        editor.show();
        tick (600);
    }

    // Moves the editor's time by ms on the held clock. Work on another thread does not follow this
    // clock, so a test that waits for such work has to pump messages in real time as well.
    void tick (juce::uint32 ms = 50) { tickAt (clock, ms, { &*editor }); }
    juce::String run (const juce::String& command) { return EditorTestSeams::runScriptVerb (*editor, command); }
    juce::String status() { return EditorTestSeams::footer (*editor).statusTextShown(); }
    juce::StringArray toastTitles() { return EditorTestSeams::toasts (*editor).visibleTitles(); }

    /** A peer slot whose store holds a chunk: a lane, named "Peer <n>" until the peer says more. */
    void keepLane (int slot)
    {
        // The slot is claimed before its store is used. The editor is not told directly: what is
        // set up here shows after the next tick.
        processor.getPeerSlots().claim (slot);
        processor.getPeerSlots().withStore (slot, [&] (engine::ChunkStore& store) {
            store.put (cache_test::audioChunk (cache_test::audioKey (0, (uint32_t) slot), 3), true);
        });
        // The snapshot's count is set by hand, so it has to equal the one chunk put above. The
        // entry is dereferenced unchecked, so the slot must be one the snapshot knows.
        processor.getTransportSnapshot().slotEntry (slot)->cachedKeys = 1;
    }

    // Changes the snapshot alone. The connected and dropped notices come from the editor comparing
    // on its next tick, so a tick() has to follow before anything is expected.
    void setLive (int slot, bool live) { processor.getTransportSnapshot().setSlotLive (slot, live); }

    gui_test::HeldUiClock clock { 700000 };
    PluginProcessor processor;
    OpenEditor editor { processor };
};

TEST (EditorSession, WorkingSoloOpensCaptureAndShowsTheSoloPlaylistOnce)
{
    SessionEditor session;
    // In this reply, sessions goes with the footer's way back to the sessions and is no count of
    // them: it is 0 on the start screen and 1 on the solo playlist, even with nothing remembered.
    EXPECT_EQ (session.run ("shell-state"), "ok state=empty body=start lanes=0 live=0 ended=0 sessions=0");
    EXPECT_TRUE (EditorTestSeams::startScreen (*session.editor).isVisible());
    EXPECT_FALSE (EditorTestSeams::activeBody (*session.editor).isVisible());
    EXPECT_EQ (session.status(), "Solo" + dot + "no peers");
    EXPECT_EQ (session.run ("toasts"), "ok none");

    EXPECT_EQ (session.run ("work-solo"), "ok");
    EXPECT_TRUE (session.processor.isCaptureGateOpen());
    EXPECT_EQ (session.run ("shell-state"), "ok state=empty body=soloplaylist lanes=0 live=0 ended=0 sessions=1");
    EXPECT_TRUE (EditorTestSeams::activeBody (*session.editor).isVisible());
    EXPECT_FALSE (EditorTestSeams::startScreen (*session.editor).isVisible());
    EXPECT_TRUE (EditorTestSeams::footer (*session.editor).isSessionsVisible());
    EXPECT_EQ (session.status(), "Solo" + dot + "capturing");
    EXPECT_EQ (session.toastTitles(), juce::StringArray { "Working solo" });

    // The gate is closed on the processor itself, not through end-session, so the second work-solo
    // has a closed gate to open and no "Session ended" card joins the list compared below.
    session.processor.closeCaptureGate ("test");
    session.run ("work-solo");
    EXPECT_TRUE (session.processor.isCaptureGateOpen()) << "the gate opens every time";
    // No tick lies between the two commands, so the first card is still up and a repeated hint
    // would show as a second title in this exact comparison.
    EXPECT_EQ (session.toastTitles(), juce::StringArray { "Working solo" }) << "the hint only once per editor";

    EXPECT_EQ (session.run ("sessions-open"), "ok");
    EXPECT_EQ (session.run ("shell-state"), "ok state=empty body=start lanes=0 live=0 ended=0 sessions=0");
    EXPECT_FALSE (EditorTestSeams::footer (*session.editor).isSessionsVisible());
}

TEST (EditorSession, SessionEndedIsReportedOnlyWhenASessionRan)
{
    SessionEditor session;
    // Created before the command, so that only lines logged from here on are counted.
    const LogSince log;
    EXPECT_EQ (session.run ("end-session"), "ok");
    EXPECT_TRUE (session.toastTitles().isEmpty()) << "nothing was running";
    EXPECT_FALSE (EditorTestSeams::sessionEnded (*session.editor));
    EXPECT_EQ (log.containing ("EDITOR: End session with no session running").size(), 1);

    session.run ("work-solo");
    session.run ("end-session");
    EXPECT_FALSE (session.processor.isCaptureGateOpen());
    EXPECT_TRUE (session.toastTitles().contains ("Session ended"));
    EXPECT_TRUE (EditorTestSeams::sessionEnded (*session.editor));
    // Ending leaves the solo playlist in view: ended turns to 1 while body stays as it was.
    EXPECT_EQ (session.run ("shell-state"), "ok state=empty body=soloplaylist lanes=0 live=0 ended=1 sessions=1");
    // Cards are found by number, counted per editor: "Working solo" took 1 and "Session ended"
    // takes 2. The refused end-session above showed none. Another toast raised earlier in this
    // test would shift the number.
    auto* card = EditorTestSeams::toasts (*session.editor).cardFor (2);
    ASSERT_NE (card, nullptr);
    EXPECT_EQ (card->actionButton().getText(), "Recent sessions") << "from the solo playlist, the way back to the sessions";
    card->onAction();
    // Going back to the start screen changes body and sessions only; ended stays 1, so the way
    // back does not count as a new session.
    EXPECT_EQ (session.run ("shell-state"), "ok state=empty body=start lanes=0 live=0 ended=1 sessions=0");
}

TEST (EditorSession, PeersConnectDropAndEndWithTheirLanesKept)
{
    SessionEditor session;
    // Lane and live flag are both set before the one tick, so the editor meets the peer with its
    // cached chunk already in place.
    session.keepLane (2);
    session.setLive (2, true);
    session.tick();

    EXPECT_EQ (session.run ("shell-state"), "ok state=active body=sessionplaylist lanes=1 live=1 ended=0 sessions=0");
    EXPECT_TRUE (session.toastTitles().contains ("Peer 2 connected"));
    EXPECT_EQ (session.status(), "Synced" + dot + "1 peer");
    auto& playlist = EditorTestSeams::activeBody (*session.editor).playlist();
    // One more than the lanes=1 of the script reply, which counts peers' lanes only; the peer
    // therefore sits at index 1.
    ASSERT_EQ (playlist.laneCount(), 2);
    EXPECT_EQ (playlist.lane (1)->getSpec().name, "Peer 2" + dot + "Master");
    EXPECT_EQ (EditorTestSeams::pairPopover (*session.editor).getRoster().size(), 1u);
    // The reply goes on after " |" with details this test does not fix, so it is cut there. The 1
    // is the chunk that keepLane stored.
    EXPECT_EQ (session.run ("peer-audio").upToFirstOccurrenceOf (" |", false, false), "ok chunks slot2=1");

    session.setLive (2, false);
    session.tick();
    // A second tick with the peer still away: a notice raised on every tick instead of on the
    // change would now appear twice.
    session.tick();
    // First and last position agree when the text occurs once, but also when it is absent, as both
    // are then -1. The contains check that follows rules out the second case.
    EXPECT_EQ (session.toastTitles().joinIntoString ("|").indexOf ("Peer 2 dropped"),
               session.toastTitles().joinIntoString ("|").lastIndexOf ("Peer 2 dropped")) << "one notice per drop";
    EXPECT_TRUE (session.toastTitles().contains ("Peer 2 dropped"));
    // The lane is kept, yet state falls back to empty: it follows the live peers, not the lanes,
    // and the body changes to the solo playlist with it.
    EXPECT_EQ (session.run ("shell-state"), "ok state=empty body=soloplaylist lanes=1 live=0 ended=0 sessions=1");
    EXPECT_EQ (session.status(), "Solo" + dot + "playing from cache");

    session.setLive (2, true);
    session.tick();
    // Measures how much of the titles is this notice: the text has 14 bytes, so one card gives 14
    // and two give 28. A card left from the earlier drop may still be up, hence a comparison with
    // the value before rather than with zero.
    const auto droppedNotices = [&] { return session.toastTitles().joinIntoString ("|").getNumBytesAsUTF8() - session.toastTitles().joinIntoString ("|").replace ("Peer 2 dropped", "").getNumBytesAsUTF8(); };
    const auto droppedBefore = droppedNotices();
    session.run ("end-session");
    session.tick();
    session.tick();
    EXPECT_TRUE (session.toastTitles().contains ("Session ended"));
    EXPECT_EQ (droppedNotices(), droppedBefore) << "the peer this end disconnected is not reported as dropped";
    EXPECT_EQ (session.run ("shell-state"), "ok state=empty body=soloplaylist lanes=1 live=0 ended=1 sessions=1");
    EXPECT_EQ (session.status(), "Session ended" + dot + "playing from cache");
    EXPECT_NE (session.processor.getPeerSlots().get (2), nullptr) << "the lane stays with its cached audio";

    // The roster's Reconnect on the kept lane asks the pairing service for a new invite for it.
    EXPECT_EQ (session.run ("reconnect 2"), "ok");
    EXPECT_TRUE (session.run ("pair-mode").startsWith ("ok mode=invited")) << session.run ("pair-mode");
}

TEST (EditorSession, TheRecentSessionsFollowRenamesAndForgetting)
{
    SessionEditor session;
    // Earlier tests in this process share the settings folder and remembered sessions of their own.
    auto& remembered = session.processor.getRecentSessionList();
    for (const auto& entry : remembered.snapshot())
        remembered.remove (entry.sessionId);

    engine::RecentSessionEntry older;
    older.sessionId = "amber-river-fox";
    older.label = "Friday";
    // One hour is 3,600,000 ms. The age is taken from the wall clock, not from the held one, so
    // the few milliseconds until the row is read still leave "1 hour ago".
    older.lastOpenedMs = juce::Time::currentTimeMillis() - 3600000;
    session.processor.getRecentSessionList().putFirst (older);
    // The list was changed behind the editor's back, so its rows appear only after time has
    // passed. The rename and the forgetting below go through the start screen and need no tick.
    session.tick (2000);

    auto& start = EditorTestSeams::startScreen (*session.editor);
    ASSERT_EQ (start.recentRows().size(), 1u);
    EXPECT_EQ (start.recentRows()[0]->viewModel().age, "1 hour ago");
    EXPECT_EQ (session.run ("recent-sessions"), "ok amber-river-fox");

    start.onSessionNameCommitted ("  Sunday mix ");
    // The committed name arrives with spaces around it and is trimmed before it is stored, so the
    // same name typed without them counts as unchanged below.
    EXPECT_EQ (session.processor.getSessionLabel(), "Sunday mix");
    EXPECT_EQ (EditorTestSeams::header (*session.editor).shownStatusName(), "Sunday mix");
    ASSERT_EQ (start.recentRows().size(), 2u) << "a new name is remembered, and the rows are rebuilt at once";
    const auto rememberedBefore = session.processor.recentSessions().size();
    start.onSessionNameCommitted ("Sunday mix");
    EXPECT_EQ (session.processor.recentSessions().size(), rememberedBefore);

    start.onForget ("amber-river-fox");
    ASSERT_EQ (start.recentRows().size(), 1u);
    EXPECT_NE (start.recentRows()[0]->viewModel().sessionId, "amber-river-fox");
    EXPECT_EQ (session.run ("resume-session no-such-thing"), "err no-such-session");

    // Resumed here with no kept lane to re-dial, the session goes on through a fresh invite.
    EXPECT_TRUE (session.run ("pair-mode").contains (" open=0 "));
    EXPECT_EQ (session.run ("resume-session"), "ok");
    EXPECT_TRUE (session.run ("pair-mode").contains (" open=1 ")) << session.run ("pair-mode");
}

// A remembered session of another project brings its cache along. The copy of 200 MB runs on the
// processor's cache worker: the resume returns at once and the editor goes on ticking, showing
// the copy in the start screen, until the outcome arrives.
TEST (EditorSession, ResumingAnotherProjectCopiesItsCacheWhileTheEditorTicks)
{
    SessionEditor session;
    const auto here = session.processor.projectCacheDir();
    ASSERT_NE (here, juce::File());
    const auto otherId = juce::Uuid().toDashedString().toLowerCase();
    // The other project's cache is a sibling folder named by its id. The entry's projectId below
    // has to be the same string, or the resume would not find these files.
    const auto other = here.getSiblingFile (otherId);
    const auto otherOwn = engine::ownCacheFolder (other);
    ASSERT_TRUE (otherOwn.createDirectory());
    // The content is irrelevant, only the size is checked afterwards. Fifty files of 4 MiB make
    // 209,715,200 bytes, enough for the copy to be still running when the test looks.
    juce::MemoryBlock block (4 * 1024 * 1024);
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE (otherOwn.getChildFile ("mix-" + juce::String (i) + ".bin").replaceWithData (block.getData(), block.getSize()));

    engine::RecentSessionEntry entry;
    entry.sessionId = "copper-valley-owl";
    entry.label = "Demo night";
    entry.projectId = otherId;
    entry.cachedBytes = 50LL * 4 * 1024 * 1024;
    entry.lastOpenedMs = juce::Time::currentTimeMillis();
    session.processor.getRecentSessionList().putFirst (entry);
    session.tick (2000);

    EXPECT_EQ (session.run ("resume-session copper-valley-owl"), "ok");
    ASSERT_TRUE (session.processor.isCacheJobRunning()) << "the copy runs on the cache worker, not in the click";
    auto& start = EditorTestSeams::startScreen (*session.editor);
    EXPECT_TRUE (start.resumeProgress().startsWith ("Copying the cached audio of Demo night"));
    // One resume at a time: while the job runs, a second request is refused and the first goes on.
    EXPECT_EQ (session.run ("resume-session copper-valley-owl"), "err resume-running");

    int ticksDuringCopy = 0;
    // Measured in real time, as the held clock says nothing about the worker. A copy that hangs
    // ends the loop after two minutes instead of blocking the whole run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);
    while (session.processor.isCacheJobRunning() && std::chrono::steady_clock::now() < deadline)
    {
        session.tick (100);
        ++ticksDuringCopy;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (20);
        // Each round gives the message queue about 20 ms of real time, so messages posted by the
        // worker can arrive between ticks.
        pumpMessagesUntil ([&] { return std::chrono::steady_clock::now() >= until; }, std::chrono::seconds (1));
    }
    EXPECT_GE (ticksDuringCopy, 1);
    RecordProperty ("ticksDuringCopy", ticksDuringCopy);
    // The job being over does not mean the editor has heard of it: the outcome comes as a message,
    // so it is awaited separately.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return session.toastTitles().contains ("Session cache cloned"); }, std::chrono::seconds (60)))
        << session.toastTitles().joinIntoString ("|");
    session.tick();
    EXPECT_TRUE (start.resumeProgress().isEmpty());
    EXPECT_EQ (session.processor.getSessionId(), "copper-valley-owl");
    EXPECT_EQ (session.processor.getSessionLabel(), "Demo night");
    EXPECT_EQ (engine::ownCacheFolder (here).getChildFile ("mix-49.bin").getSize(), 4 * 1024 * 1024);
    EXPECT_TRUE (session.run ("pair-mode").contains (" open=1 ")) << "no kept lane to re-dial: a fresh invite opens";
    // This folder lies beside the processor's own one and was made by the test, so the test
    // removes it, all 200 MB.
    other.deleteRecursively();
}
} // namespace
