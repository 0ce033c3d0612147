// The tempo checks on real processors: two paired instances whose hosts play different tempi,
// lanes captured at a tempo the session does not play, and the Display tab's tempo section.
#include "PastedLinkExchange.h"
#include "GuiFixture.h"
#include "LinkedTransports.h"
#include "MessagePump.h"

#include <engine/connectivity/ConnectivityService.h>
#include <ui/editor/TempoChecks.h>
#include <ui/tokens/Palette.h>
#include <ui/widgets/GKToast.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

using namespace gantrook::rewrite;
using Toast = shell::ToastStack::Request;

namespace
{
// Lets a test write a tempo map as a literal: { { 0, 124.0 } } is 124 BPM from tick 0 on.
engine::TempoMap mapOf (std::initializer_list<engine::TempoMap::Entry> entries)
{
    engine::TempoMap map;
    for (const auto& entry : entries)
        map.set (entry.tick, entry.bpm);
    return map;
}

/** What the block callback publishes when the host reports a tempo (0: it reports none). */
void hostPlays (PluginProcessor& processor, double bpm)
{
    auto& transport = processor.getTransportSnapshot();
    // Without a host tempo the number published is still 120, so tempoKnown is what tells a
    // fallback from a real 120.
    transport.publishTransport ({ bpm > 0.0 ? bpm : 120.0, 0.0, true });
    transport.tempoKnown = bpm > 0.0;
}

// Runs the checks against a real processor but records what they send out: toasts in the order
// they came, and for each lane the latest mark, since a later call overwrites the earlier one. The
// ports capture this, so a rig has to stay where it was built.
struct TempoRig
{
    explicit TempoRig (PluginProcessor& p) : processor (p)
    {
        ports.pushToast = [this] (const Toast& toast) { toasts.push_back (toast); };
        checks.setLaneTempoMismatch = [this] (int lane, bool mismatch) { marked[lane] = mismatch; };
        dialog.setPalette (&tokens::paletteFor (tokens::ThemeId::vantrope));
    }

    PluginProcessor& processor;
    shell::SettingsDialog dialog;
    editor::FlowPorts ports;
    // Initialised from processor, dialog and ports, so it must stay declared below them: members
    // are built in declaration order.
    editor::TempoChecks checks { processor, dialog, ports };
    std::vector<Toast> toasts;
    std::map<int, bool> marked;
};
} // namespace

// The peer's tempo takes the real path: hostPlays on b, over the link, into the peerBpm of a's
// slot entry, where the check on a finds it. The tests therefore wait for that value before each
// check that depends on it.
TEST (TempoChecks, TwoPairedInstancesAtDifferentTempiAreWarnedOncePerPairOfTempi)
{
    // Declared before the processors, so it is destroyed after them and outlives the transports
    // they got from it.
    connectivity_test::LinkSwitchboard board;
    auto a = std::make_unique<PluginProcessor>();
    auto b = std::make_unique<PluginProcessor>();
    for (auto* processor : { a.get(), b.get() })
        processor->setLinkTransportFactory (board.factory());
    b->setDisplayName ("Bo");

    ASSERT_TRUE (exchangePastedLinks (a->getConnectivity(), b->getConnectivity()));
    const auto slot = a->getPrimaryPeerSlot();
    auto* entry = a->getTransportSnapshot().slotEntry (slot);
    ASSERT_NE (entry, nullptr);
    // Being live is not enough. The toast names the peer, so the name must have arrived as well
    // before its wording can be compared.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return entry->isLive() && a->peerSlotName (slot) == "Bo"; }));

    TempoRig rig (*a);
    // The wire carries a tempo in hundredths of a BPM.
    const auto peerReports = [&] (double bpm) {
        hostPlays (*b, bpm);
        // For 120.004 this gives 12000.4, rounded to 12000, so the value to wait for is 120.0. For
        // 0 it is 0 itself, although hostPlays then publishes 120 as a fallback.
        const auto sent = (float) (std::round (bpm * 100.0) / 100.0);
        return pumpMessagesUntil ([&] { return std::abs (entry->peerBpm.load() - sent) < 1.0e-4f; }, std::chrono::seconds (20));
    };

    hostPlays (*a, 120.0);
    ASSERT_TRUE (peerReports (124.5));
    // Two checks in a row with nothing changed between them: the second must add no toast.
    rig.checks.checkLiveTempoMismatch();
    rig.checks.checkLiveTempoMismatch();
    ASSERT_EQ (rig.toasts.size(), 1u) << "once for this pair of tempi";
    EXPECT_EQ (rig.toasts[0].kind, widgets::GKToast::warning);
    EXPECT_EQ (rig.toasts[0].title, "Tempo mismatch");
    EXPECT_EQ (rig.toasts[0].body, "You are at 120 BPM, Bo is at 124.5. Lanes will not line up until you match tempos.");

    // Changing one side is enough to make a new pair. The text also shows the number format: 120
    // has no decimals, 97.25 keeps both.
    hostPlays (*a, 97.25);
    rig.checks.checkLiveTempoMismatch();
    ASSERT_EQ (rig.toasts.size(), 2u) << "a changed tempo is told again";
    EXPECT_EQ (rig.toasts[1].body, "You are at 97.25 BPM, Bo is at 124.5. Lanes will not line up until you match tempos.");

    // 120 and 120.004 round to the same hundredths; a peer without a tempo says nothing either.
    hostPlays (*a, 120.0);
    ASSERT_TRUE (peerReports (120.004));
    rig.checks.checkLiveTempoMismatch();
    ASSERT_TRUE (peerReports (0.0));
    rig.checks.checkLiveTempoMismatch();
    EXPECT_EQ (rig.toasts.size(), 2u);

    // After a period without a mismatch the same pair is told again.
    ASSERT_TRUE (peerReports (124.5));
    rig.checks.checkLiveTempoMismatch();
    ASSERT_EQ (rig.toasts.size(), 3u);
    EXPECT_EQ (rig.toasts[2].body, rig.toasts[0].body);

    // A host that reports no tempo of its own compares nothing.
    hostPlays (*a, 0.0);
    // The transport still holds the number 120 here and the peer still plays 124.5, so a check
    // that ignored tempoKnown would warn again.
    rig.checks.checkLiveTempoMismatch();
    EXPECT_EQ (rig.toasts.size(), 3u);

    // The entry belongs to a's transport snapshot, so it can still be read once b is gone; the
    // slot has to stop being live by itself.
    b.reset();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! entry->isLive(); }));
}

// Follows one session through changes of who sets its tempo. Lane 0 is this instance and lanes 1
// to 5 are the peer slots. Toasts and marks accumulate in the rig, so the counts below build on
// the earlier steps.
TEST (TempoChecks, ALaneCapturedOffTheSessionTempoIsMarkedAndTheCaptureWarnedOncePerSessionTempo)
{
    PluginProcessor processor;
    TempoRig rig (processor);
    auto& tempo = processor.getSessionTempo();

    // Own captures at 120 in bars 1-4; peer 2 captured bars 1-8 at 124 and holds the session tempo.
    tempo.observeHostTempo (0, 120.0);
    tempo.setPeerTempoMap (2, mapOf ({ { 0, 124.0 } }));
    tempo.setPeerTempoMap (3, mapOf ({ { 0, 90.0 } }));
    // A bar is 3840 ticks here, so this instance covers ticks 0 to 15360, peer 2 covers 0 to
    // 30720, and peer 3 covers 61440 to 76800, which is bars 17 to 20.
    tempo.setCoveredRanges ({ { 0, 4 * 3840 } }, { { 2, { { 0, 8 * 3840 } } }, { 3, { { 16 * 3840, 20 * 3840 } } } });
    ASSERT_TRUE (tempo.choose (engine::SessionTempo::chooseFirstListedPeer, "Me", { { 2, "Bo" } }));

    rig.checks.checkCapturedTempoMismatch (false);
    // The session plays 124: lane 0 at 120 and lane 3 at 90 part from it, lane 2 sets it, and
    // lanes 1, 4 and 5 hold no captures. Unmarked lanes are reported too, which is how an old mark
    // gets cleared. Two marked lanes still make one toast.
    EXPECT_EQ (rig.marked, (std::map<int, bool> { { 0, true }, { 1, false }, { 2, false }, { 3, true }, { 4, false }, { 5, false } }));
    ASSERT_EQ (rig.toasts.size(), 1u);
    EXPECT_EQ (rig.toasts[0].title, "Tempo mismatch");
    EXPECT_EQ (rig.toasts[0].body, "Session tempo near bar 1 is 124 BPM. Set your project to match. Captured audio is never time-stretched.");

    rig.checks.checkCapturedTempoMismatch (false);
    EXPECT_EQ (rig.toasts.size(), 1u) << "the same session tempo";

    // What was warned about is compared as a whole number: 124.4 rounds to 124 and stays quiet,
    // 126.4 rounds to 126 and is told.
    tempo.setPeerTempoMap (2, mapOf ({ { 0, 124.4 } }));
    rig.checks.checkCapturedTempoMismatch (false);
    EXPECT_EQ (rig.toasts.size(), 1u) << "the session tempo still rounds to 124";
    tempo.setPeerTempoMap (2, mapOf ({ { 0, 126.4 } }));
    rig.checks.checkCapturedTempoMismatch (false);
    ASSERT_EQ (rig.toasts.size(), 2u) << "another session tempo";
    EXPECT_TRUE (rig.toasts[1].body.contains ("bar 1 is 126 BPM"));

    // Back to the default merge: this instance's captures set the tempo where it captured.
    ASSERT_TRUE (tempo.choose (engine::SessionTempo::chooseHostDefault, "Me", { { 2, "Bo" } }));
    // Now 120 holds in bars 1 to 4, so lane 0 agrees and loses its mark, while peer 2's 126.4
    // differs there and gains one. The marked peer lane brings no further toast.
    rig.checks.checkCapturedTempoMismatch (false);
    EXPECT_FALSE (rig.marked[0]);
    EXPECT_TRUE (rig.marked[2]) << "peer 2's bars 1-4 part from this instance's";
    EXPECT_EQ (rig.toasts.size(), 2u);

    // With the warning off no lane is marked and nothing is told.
    ASSERT_TRUE (tempo.choose (engine::SessionTempo::chooseFirstListedPeer, "Me", { { 2, "Bo" } }));
    // A copy of the current authority with just the warning switched off, applied as if peer 2 had
    // sent it, so the choice of tempo itself stays the same.
    auto quiet = tempo.authority();
    quiet.warnOnMismatch = false;
    ASSERT_TRUE (tempo.applyRemote (2, quiet, "Me", { { 2, "Bo" } }));
    rig.checks.checkCapturedTempoMismatch (false);
    // Lane 2 was marked by the previous check, so this passes only if the check sends false for
    // it; returning early would leave the old mark standing.
    for (const auto& [lane, mismatch] : rig.marked)
        EXPECT_FALSE (mismatch) << lane;
    EXPECT_EQ (rig.toasts.size(), 2u);
}

// The panel is brought up to date by refreshTempoPanel, so each change to the session or role is
// followed by a call before the widgets are read.
TEST (TempoChecks, TheTempoSectionShowsTheEffectiveMapAndWhoChoosesIt)
{
    PluginProcessor processor;
    TempoRig rig (processor);
    auto& tempo = processor.getSessionTempo();
    auto& display = rig.dialog.display();

    rig.checks.refreshTempoPanel();
    EXPECT_EQ (display.getAuthorityChoice().getNumItems(), 2) << "no peers: the default and this host";
    EXPECT_EQ (display.getAuthorityIndex(), 0);
    EXPECT_TRUE (display.getAuthorityChoice().isEnabled()) << "a Hub chooses";
    EXPECT_FALSE (display.getClearButton().isEnabled()) << "nothing captured to clear";

    tempo.observeHostTempo (0, 120.0);
    // Tick 3840 is the start of bar 2, so the captured map holds 120 for one bar and 132 after it.
    // Having captures is what enables the clear button below.
    tempo.observeHostTempo (3840, 132.0);
    ASSERT_TRUE (tempo.choose (engine::SessionTempo::chooseThisInstance, "Me", {}));
    tempo.setAutoApply (true);
    rig.checks.refreshTempoPanel();
    EXPECT_EQ (display.getAuthorityIndex(), 1);
    EXPECT_TRUE (display.getClearButton().isEnabled());
    EXPECT_TRUE (display.getApplySwitch().isOn());

    // A new processor starts as the Hub, as the enabled choice above shows; giving up that role
    // must disable the control.
    ASSERT_TRUE (processor.setRole (role::playback));
    rig.checks.refreshTempoPanel();
    EXPECT_FALSE (display.getAuthorityChoice().isEnabled()) << "only the Hub chooses";
}
