// A project open twice in one process, and a loaded project state held back while peers are live:
// what the user is told, once per occurrence, and what each answer does on real processors.
#include "MessagePump.h"

#include <engine/cache/ProjectCacheFolders.h>
#include <processor/HostState.h>
#include <ui/editor/ProjectStateFlows.h>
#include <ui/editor/RoleFlows.h>
#include <ui/widgets/GKToast.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace gantrook::rewrite;
using Toast = shell::ToastStack::Request;

namespace
{
// Several processors restore this same id within one test, which is what makes their claims to the
// identity collide.
const juce::String projectX = "7c1d2e3f-4a5b-4c6d-8e7f-0a1b2c3d4e5f";

// The audio variant is written because the processors that load these blobs are built with the
// default variant, not the MIDI one.
juce::MemoryBlock stateBlob (const SavedInstanceState& state)
{
    return encodeStateBlob (*writeHostState (state, DeliverableVariant::audio));
}

// Only the project id and the role differ between the states of these tests. The one remembered
// peer is just a saved entry: no slot becomes live through it, and the tests set live slots
// themselves.
SavedInstanceState projectState (const juce::String& projectId, int role)
{
    SavedInstanceState state;
    state.projectCacheId = projectId;
    state.instanceRole = role;
    state.peers = { { 2, "Bo", 1700000000123 } };
    return state;
}

bool restore (PluginProcessor& processor, const juce::MemoryBlock& blob)
{
    return processor.restoreHostState (blob.getData(), blob.getSize());
}

// Stands in for the editor's toast stack: it records each request with its callbacks, so a test
// can press a button by calling onAction. The lambda holds this, so a log must stay where it is
// and outlive the flows that were given its ports.
struct ToastLog
{
    ToastLog() { ports.pushToast = [this] (const Toast& toast) { toasts.push_back (toast); }; }

    juce::StringArray titles() const
    {
        juce::StringArray result;
        for (const auto& toast : toasts)
            result.add (toast.title);
        return result;
    }

    editor::FlowPorts ports;
    std::vector<Toast> toasts;
};
} // namespace

TEST (ProjectStateFlows, ACopyOfAnOpenProjectIsToldOnceThenOfferedTheSavedProjectOrKeptAsItsOwn)
{
    // Held by pointer so that the test can close this instance halfway through and release the
    // identity.
    auto original = std::make_unique<PluginProcessor>();
    ASSERT_TRUE (restore (*original, stateBlob (projectState (projectX, role::hub))));
    // The restored id is taken over through the message loop, so it has to be pumped before the
    // copy is loaded. Otherwise the original might not hold the identity yet and there would be
    // nothing to collide with.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return original->getProjectCacheId() == projectX; }));

    PluginProcessor copy;
    // Remembered to show later that a refused take-back leaves the copy's own id in place.
    const auto ownProject = copy.getProjectCacheId();
    ASSERT_TRUE (restore (copy, stateBlob (projectState (projectX, role::hub))));
    // There is no new id to wait for, since the copy keeps its own, so the loop is pumped for a
    // fixed time and the pending claim is checked afterwards.
    pumpMessagesFor (std::chrono::milliseconds (20));
    ASSERT_TRUE (copy.identityClaimSnapshot().pending);

    ToastLog log;
    editor::ProjectStateFlows flows (copy, log.ports);
    // The editor's refresh calls this again and again. The second call stands for the next refresh
    // and must add nothing.
    flows.noticeIdentityClaim();
    flows.noticeIdentityClaim();
    ASSERT_EQ (log.toasts.size(), 1u) << "once per claim";
    const auto first = log.toasts[0];
    EXPECT_EQ (first.kind, widgets::GKToast::warning);
    EXPECT_EQ (first.title, "Copy of an open project");
    EXPECT_TRUE (first.sticky);
    EXPECT_TRUE (first.actionLabel.isEmpty()) << "nothing to take back while the original is open";
    EXPECT_TRUE (first.body.endsWith ("Close the original to be offered the saved project back, or dismiss to keep this as a separate copy."));

    // Asked for anyway (the script's identity-reclaim): the original still holds the identity.
    flows.useSavedProject();
    EXPECT_EQ (log.toasts.back().title, "The original is still open");
    flows.noticeIdentityClaim();
    EXPECT_EQ (log.toasts.back().title, "Copy of an open project") << "raised again by the next refresh";
    EXPECT_EQ (log.toasts.size(), 3u);

    // The original closes: the notice comes once more, now with the way back.
    original.reset();
    flows.noticeIdentityClaim();
    flows.noticeIdentityClaim();
    ASSERT_EQ (log.toasts.size(), 4u);
    const auto offer = log.toasts.back();
    EXPECT_EQ (offer.actionLabel, "Use saved project");
    EXPECT_TRUE (offer.body.endsWith ("Take the saved project back, or dismiss to keep this as a separate copy."));

    // A live slot blocks the change of identity even though the original is gone. The press is
    // answered with a refusal, the id stays, and the refresh after it brings the offer back.
    copy.getTransportSnapshot().setSlotLive (3, true);
    offer.onAction();
    EXPECT_EQ (log.toasts.back().title, "A collaborator is connected");
    EXPECT_EQ (copy.getProjectCacheId(), ownProject);
    flows.noticeIdentityClaim();
    EXPECT_EQ (log.toasts.back().actionLabel, "Use saved project") << "the notice comes back within the next refresh";
    copy.getTransportSnapshot().setSlotLive (3, false);

    log.toasts.back().onAction();
    EXPECT_EQ (log.toasts.back().title, "Saved project restored");
    EXPECT_EQ (log.toasts.back().kind, widgets::GKToast::success);
    // The success toast is there at once, while the new id shows only after messages have run,
    // hence the wait.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return copy.getProjectCacheId() == projectX; }));
    EXPECT_FALSE (copy.identityClaimSnapshot().pending);
    const auto told = log.toasts.size();
    flows.noticeIdentityClaim();
    EXPECT_EQ (log.toasts.size(), told) << "no claim, no notice";

    // A third instance opens the same project and keeps itself as a separate copy.
    PluginProcessor third;
    const auto thirdOwn = third.getProjectCacheId();
    ASSERT_TRUE (restore (third, stateBlob (projectState (projectX, role::hub))));
    pumpMessagesFor (std::chrono::milliseconds (20));
    ToastLog thirdLog;
    editor::ProjectStateFlows thirdFlows (third, thirdLog.ports);
    thirdFlows.noticeIdentityClaim();
    ASSERT_EQ (thirdLog.toasts.size(), 1u);
    // Closing the notice by hand counts as the answer to keep the copy: the claim is dropped, the
    // own id stays, and later refreshes find nothing to report.
    thirdLog.toasts[0].onDismiss (shell::ToastStack::DismissCause::closedByUser);
    EXPECT_EQ (thirdLog.titles(), (juce::StringArray { "Copy of an open project", "Kept as a separate copy" }));
    EXPECT_FALSE (third.identityClaimSnapshot().pending);
    EXPECT_EQ (third.getProjectCacheId(), thirdOwn);
    thirdFlows.noticeIdentityClaim();
    EXPECT_EQ (thirdLog.toasts.size(), 2u);
}

TEST (ProjectStateFlows, AHeldBackStateIsOfferedOncePerStateAndApplyNowReportsOnlyWhatHappened)
{
    PluginProcessor processor;
    auto& transport = processor.getTransportSnapshot();
    // The cases below depend on starting as Hub, since a role that stays Hub is their proof that
    // nothing was applied.
    ASSERT_EQ (processor.getInstanceRole(), role::hub);
    ToastLog log;
    editor::ProjectStateFlows flows (processor, log.ports);
    int trackRoleRefreshes = 0, sessionNameRefreshes = 0;
    flows.refreshTrackRole = [&] { ++trackRoleRefreshes; };
    flows.refreshSessionName = [&] { ++sessionNameRefreshes; };

    flows.offerApplyLoadedSession();
    EXPECT_TRUE (log.toasts.empty()) << "nothing held back";

    // Loaded while two peers are live: offered once, and once more when both have gone.
    transport.setSlotLive (1, true);
    transport.setSlotLive (2, true);
    ASSERT_TRUE (restore (processor, stateBlob (projectState ({}, role::playback))));
    for (int tick = 0; tick < 3; ++tick)
        flows.offerApplyLoadedSession();
    ASSERT_EQ (log.toasts.size(), 1u);
    // Kept as a copy because this first offer's button is pressed again at the end, long after
    // other toasts have followed it.
    const auto offer = log.toasts[0];
    EXPECT_EQ (offer.kind, widgets::GKToast::warning);
    EXPECT_EQ (offer.title, "Loaded project kept its own session");
    EXPECT_EQ (offer.body, processor.describeHeldBackProjectState());
    EXPECT_EQ (offer.actionLabel, "Apply now");
    EXPECT_TRUE (offer.sticky);

    // The state stays held back after this refusal. Only the toast is added, and the views are not
    // refreshed.
    offer.onAction();
    EXPECT_EQ (log.toasts.back().title, "A session is still running");
    EXPECT_EQ (processor.getInstanceRole(), role::hub) << "nothing applied";
    EXPECT_EQ (trackRoleRefreshes, 0);

    // The offer was made while peers were live, so it returns once, and only when the last of them
    // has gone: the count stays at 2 with one peer left and goes to 3 without any.
    transport.setSlotLive (1, false);
    flows.offerApplyLoadedSession();
    EXPECT_EQ (log.toasts.size(), 2u) << "one peer is still live";
    transport.setSlotLive (2, false);
    flows.offerApplyLoadedSession();
    flows.offerApplyLoadedSession();
    ASSERT_EQ (log.toasts.size(), 3u);
    EXPECT_EQ (log.toasts.back().title, "Loaded project kept its own session");

    // Now nothing is live, so the held-back role is applied and both views are refreshed once.
    log.toasts.back().onAction();
    EXPECT_EQ (log.toasts.back().title, "Project session applied");
    EXPECT_EQ (log.toasts.back().kind, widgets::GKToast::success);
    EXPECT_EQ (processor.getInstanceRole(), role::playback);
    EXPECT_EQ (trackRoleRefreshes, 1);
    EXPECT_EQ (sessionNameRefreshes, 1);

    // The first offer's button pressed again: nothing is pending, and it is not called applied.
    offer.onAction();
    EXPECT_EQ (log.toasts.back().title, "Nothing to apply");
    EXPECT_EQ (log.toasts.back().kind, widgets::GKToast::info);
    EXPECT_EQ (trackRoleRefreshes, 2) << "the views still refresh";
    flows.offerApplyLoadedSession();
    EXPECT_EQ (log.toasts.size(), 5u);
    EXPECT_FALSE (flows.isApplyOfferShown());

    // Offered while no peer was live, pressed after one joined: refused, and not offered again
    // until a newer state is held back.
    ASSERT_TRUE (processor.setRole (role::hub));
    transport.setSlotLive (4, true);
    ASSERT_TRUE (restore (processor, stateBlob (projectState ({}, role::contribute))));
    // The peer leaves before the first offer, so this offer is made in a quiet moment. That is the
    // difference from the earlier part, where the offer appeared while peers were live and was due
    // a second showing.
    transport.setSlotLive (4, false);
    flows.offerApplyLoadedSession();
    ASSERT_EQ (log.toasts.size(), 6u);
    const auto quietOffer = log.toasts.back();
    transport.setSlotLive (4, true);
    quietOffer.onAction();
    EXPECT_EQ (log.toasts.back().title, "A session is still running");
    // The peer has gone again, yet the count stays at 7: a quiet offer has already had its single
    // showing for this state.
    transport.setSlotLive (4, false);
    flows.offerApplyLoadedSession();
    EXPECT_EQ (log.toasts.size(), 7u) << "its peers were not live when it was made";
    transport.setSlotLive (4, true);
    // A newly held-back state starts its own count of offers, so it is shown at once even though a
    // peer is live.
    ASSERT_TRUE (restore (processor, stateBlob (projectState ({}, role::playback))));
    flows.offerApplyLoadedSession();
    EXPECT_EQ (log.toasts.size(), 8u) << "a newer state is offered";
    EXPECT_EQ (log.toasts.back().title, "Loaded project kept its own session");
    transport.setSlotLive (4, false);
}

TEST (RoleFlows, AHubWithALivePeerKeepsItsRoleAndTheSwitchSaysSoOncePerLockedPeriod)
{
    PluginProcessor processor;
    ToastLog log;
    editor::RoleFlows flows (processor, log.ports);
    std::vector<bool> refreshes;
    std::vector<int> switchShown;
    // The flag is recorded because a granted request, and a setting that was not accepted, must
    // both force the views to take the role from the processor again.
    flows.refreshTrackRole = [&] (bool forceRole) { refreshes.push_back (forceRole); };
    flows.showRoleSwitchIndex = [&] (int index) { switchShown.push_back (index); };

    EXPECT_TRUE (flows.requestRole (role::hub)) << "the current role is granted";
    EXPECT_EQ (refreshes, std::vector<bool> { true }) << "and every view is told again";

    processor.getTransportSnapshot().setSlotLive (1, true);
    // Starts a locked period. The slot is set live separately because the refusal and the
    // once-only message depend on different things: the processor's live slots and this call.
    flows.roleLockChanged (true);
    // Index 1 asks for Contribute. The switch has already moved under the user's hand, so on
    // refusal it is told to show index 0 again.
    flows.onRoleSwitch (1);
    EXPECT_EQ (processor.getInstanceRole(), role::hub);
    EXPECT_EQ (switchShown, std::vector<int> { 0 }) << "the switch snaps back to Hub";
    EXPECT_FALSE (flows.onRoleChoice (role::playback));
    EXPECT_TRUE (log.toasts.empty()) << "a refused request says nothing itself";

    flows.onRoleSwitchRefused();
    flows.onRoleSwitchRefused();
    ASSERT_EQ (log.toasts.size(), 1u);
    EXPECT_EQ (log.toasts[0].kind, widgets::GKToast::warning);
    EXPECT_EQ (log.toasts[0].title, "Can't switch role yet");
    EXPECT_EQ (log.toasts[0].body, "Session live. The Hub can't leave its role mid-session. Disconnect peers (or end the session) first.");
    // Repeating the same lock state does not begin a new period, so the message stays used up.
    flows.roleLockChanged (true);
    flows.onRoleSwitchRefused();
    EXPECT_EQ (log.toasts.size(), 1u) << "still the same locked period";

    processor.getTransportSnapshot().setSlotLive (1, false);
    // The lock has to go off and on again before the message can appear a second time.
    flows.roleLockChanged (false);
    processor.getTransportSnapshot().setSlotLive (1, true);
    flows.roleLockChanged (true);
    flows.onRoleSwitchRefused();
    EXPECT_EQ (log.toasts.size(), 2u) << "a later locked period is told again";
    processor.getTransportSnapshot().setSlotLive (1, false);

    flows.onRoleSwitch (2);
    EXPECT_EQ (processor.getInstanceRole(), role::playback);
    // A granted switch needs no correction, so the single entry is still the earlier snap back.
    EXPECT_EQ (switchShown.size(), 1u);

    // The track settings of the screen.
    flows.onSendStreamName ("  Bass DI \n");
    EXPECT_EQ (processor.sendStreamName(), "Bass DI");
    refreshes.clear();
    flows.onSendStreamType (1);
    EXPECT_EQ (processor.getSendStreamType(), 0) << "an audio build captures audio";
    EXPECT_EQ (refreshes, std::vector<bool> { true }) << "so the selector shows AUDIO again";
    flows.onContributeSwitch (true);
    EXPECT_TRUE (processor.isContributeEnabled());
}

TEST (RoleFlows, TheMidiBuildSwitchesBetweenContributeAndPlaybackAndIsNeverTheHub)
{
    PluginProcessor processor (DeliverableVariant::midi);
    ToastLog log;
    editor::RoleFlows flows (processor, log.ports);
    // The MIDI build has no Hub item, so its indexes are shifted by one: 0 is Contribute and 1 is
    // Playback.
    flows.roleSwitchItemCount = 2;
    std::vector<int> switchShown;
    flows.showRoleSwitchIndex = [&] (int index) { switchShown.push_back (index); };

    flows.onRoleSwitch (1);
    EXPECT_EQ (processor.getInstanceRole(), role::playback);
    // Leaves the role at Contribute, which the two refused Hub requests below must not change.
    flows.onRoleSwitch (0);
    EXPECT_EQ (processor.getInstanceRole(), role::contribute);
    EXPECT_TRUE (switchShown.empty());

    flows.onMakeHub();
    EXPECT_EQ (processor.getInstanceRole(), role::contribute);
    EXPECT_FALSE (flows.onRoleChoice (role::hub));
    EXPECT_TRUE (log.toasts.empty()) << "refused without a message";

    // The index is the role, or the role minus one in the MIDI build, held within the items there
    // are. Role 5 of 3 items gives 2, role 0 in the MIDI build would be -1 and gives 0, and a
    // switch without items gives 0.
    struct Case
    {
        int role;
        bool midi;
        int items;
        int index;
    };
    for (const auto& c : { Case { 0, false, 3, 0 }, Case { 2, false, 3, 2 }, Case { 1, true, 2, 0 }, Case { 2, true, 2, 1 },
                           Case { 0, true, 2, 0 }, Case { 5, false, 3, 2 }, Case { 1, false, 0, 0 } })
        EXPECT_EQ (editor::roleSwitchIndex (c.role, c.midi, c.items), c.index) << c.role << " " << c.midi << " " << c.items;
    EXPECT_EQ (editor::roleOfSwitchIndex (0, true), role::contribute);
    // The same index means different roles in the two builds, so the build has to be passed along
    // both ways.
    EXPECT_EQ (editor::roleOfSwitchIndex (1, true), role::playback);
    EXPECT_EQ (editor::roleOfSwitchIndex (1, false), role::contribute);
}
