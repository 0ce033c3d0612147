// A whole session between two copies of the shipped standalone program, driven only through their
// UI script channels: the host meets the first-run tour and works solo, the joiner comes in by the
// host's code once the host admits it, each hears the other, they chat, share a file and mark the
// playlist, the host deletes a take and restores it, exports the mix to FLAC, ends the session and
// resumes it from its recent sessions, which opens a fresh invite the joiner comes back through.
#include "PairedStandalones.h"

#include <base/SettingsKeys.h>
#include <base/SettingsStore.h>

namespace
{
using namespace standalone_rig;
using namespace gantrook::rewrite;

class StandaloneSessionFlowTest : public PairedStandalonesTest
{
protected:
    /** The joiner types the code the host's invite shows, once it is not the earlier one. */
    void joinerTypesTheHostsCode (const juce::String& earlier = {})
    {
        const auto code = inviteCodeOf (*host.program, earlier);
        ASSERT_TRUE (code.isNotEmpty()) << "no new invite code" << host.program->linkLog() << host.program->logs();
        EXPECT_EQ (joiner.program->send ("join-code " + code), "ok");
    }

    /** The host is asked whether to let the joiner in; nothing is live until it answers. */
    void hostIsAskedAboutTheJoiner()
    {
        auto& a = *host.program;
        ASSERT_TRUE (a.replyContains ("toasts", admitQuestion, pairingLimit)) << a.linkLog() << joiner.program->linkLog() << a.logs();
        EXPECT_TRUE (a.send ("shell-state").contains ("live=0"));
    }

    /** Every peer lane a "peer-audio" reply lists, whether it holds chunks yet or only a name. */
    static std::vector<int> peerLanesListed (const juce::String& reply)
    {
        std::vector<int> slots;
        juce::StringArray words;
        words.addTokens (reply.upToFirstOccurrenceOf ("|", false, false), " ", {});
        for (const auto& word : words)
            if (word.startsWith ("slot"))
                slots.push_back (word.fromFirstOccurrenceOf ("slot", false, false).getIntValue());
        return slots;
    }

    /** What the lane of the peer (0 one's own) offers to restore, from a "lanes" reply; -1 without the lane. */
    static int removedOnLane (const juce::String& reply, int peer)
    {
        juce::StringArray lanes;
        lanes.addTokens (reply.fromFirstOccurrenceOf ("ok ", false, false), "|", {});
        for (const auto& lane : lanes)
            if (lane.trim().startsWith (juce::String (peer) + ":"))
                return lane.fromFirstOccurrenceOf ("removed=", false, false).getIntValue();
        return -1;
    }

    /** The first id of a "shared-files" reply whose file is whole, or 0. */
    static int completeFileId (const juce::String& reply)
    {
        juce::StringArray files;
        files.addTokens (reply.fromFirstOccurrenceOf ("ok ", false, false), "|", {});
        for (const auto& file : files)
            if (file.contains ("complete=1"))
                return file.trim().upToFirstOccurrenceOf ("=", false, false).getIntValue();
        return 0;
    }

    /** The number a "selected-clip" reply gives for a field such as "silent=". */
    static int fieldOf (const juce::String& reply, const juce::String& field)
    {
        return reply.fromFirstOccurrenceOf (" " + field, false, false).getIntValue();
    }
};

TEST_F (StandaloneSessionFlowTest, TwoMusiciansWalkASessionFromFirstRunToResumeThroughTheirScriptChannels)
{
    startWithPairingService (true, FirstRun::tourDue);
    ASSERT_FALSE (HasFatalFailure());
    auto& a = *host.program;
    auto& b = *joiner.program;

    // First run: the host walks the tour to its end; the joiner, a returning user, sees none.
    EXPECT_EQ (a.send ("tour-step"), "ok step=1");
    for (int step = 2; step <= 4; ++step)
    {
        EXPECT_EQ (a.send ("tour-next"), "ok");
        EXPECT_EQ (a.send ("tour-step"), "ok step=" + juce::String (step));
    }
    EXPECT_EQ (a.send ("tour-next"), "ok");
    EXPECT_EQ (a.send ("tour-step"), "ok step=0");
    EXPECT_EQ (a.send ("tour-next"), "err no-tour");
    EXPECT_EQ (b.send ("tour-step"), "ok step=0");

    // The host works solo until the joiner comes.
    EXPECT_EQ (a.send ("work-solo"), "ok");
    EXPECT_TRUE (a.send ("shell-state").contains ("body=soloplaylist"));

    // Pairing by code: the host's invite, shown masked while the host streams; the joiner's join
    // page; the host's admission.
    EXPECT_EQ (a.send ("registry-share"), "ok code=0 note=none") << "alone in its process, the program holds the registry";
    EXPECT_EQ (a.send ("registry-retry"), "ok unchanged");
    EXPECT_EQ (a.send ("streamer on"), "ok");
    EXPECT_EQ (a.send ("invite-open"), "ok");
    const auto code = inviteCodeOf (a);
    EXPECT_TRUE (a.send ("read-code").startsWith ("ok shown=")) << a.send ("read-code");
    EXPECT_NE (a.send ("read-code"), "ok shown=" + code) << "masked while streaming";
    EXPECT_EQ (a.send ("reveal-code"), "ok");
    EXPECT_EQ (a.send ("read-code"), "ok shown=" + code);
    EXPECT_EQ (a.send ("streamer off"), "ok");
    EXPECT_EQ (b.send ("join-open"), "ok");
    EXPECT_TRUE (b.send ("pair-mode").contains ("open=1"));
    joinerTypesTheHostsCode();
    hostIsAskedAboutTheJoiner();
    ASSERT_FALSE (HasFatalFailure());
    EXPECT_EQ (b.send ("pending-join"), "ok slot=1") << "the joiner waits at the door";
    EXPECT_EQ (a.send ("approve-join"), "ok");

    eachCachesTheOthersTone();
    ASSERT_FALSE (HasFatalFailure());
    const auto hostLane = juce::String (hostSlotAtJoiner);
    EXPECT_EQ (b.send ("pending-join"), "ok slot=0") << "the joiner is in";
    EXPECT_EQ (a.send ("resync-peer " + juce::String (joinerSlotAtHost)), "ok");

    // A chat line from the joiner reaches the host under the joiner's lane name.
    EXPECT_EQ (b.send ("chat-send can you hear the new bridge?"), "ok");
    EXPECT_TRUE (b.send ("chat-lines").contains ("You: can you hear the new bridge?"));
    ASSERT_TRUE (a.replyContains ("chat-lines", ": can you hear the new bridge?", pairingLimit)) << a.logs();
    EXPECT_FALSE (a.send ("chat-lines").contains ("You: can you hear")) << "the host did not write it";

    // A file the host shares arrives whole at the joiner, who saves it where the script says.
    juce::MemoryBlock stems (300 * 1000);
    juce::Random (56).fillBitsRandomly (stems.getData(), stems.getSize());
    const auto shared = host.program->folder.getChildFile ("bridge-stems.wav");
    ASSERT_TRUE (shared.replaceWithData (stems.getData(), stems.getSize()));
    EXPECT_EQ (a.send ("share-file " + shared.getFullPathName()), "ok");
    int fileId = 0;
    ASSERT_TRUE (b.waitFor ([&] { return (fileId = completeFileId (b.send ("shared-files"))) > 0; }, pairingLimit, 250ms))
        << b.send ("shared-files") << b.logs();
    EXPECT_TRUE (b.send ("shared-files").contains ("=bridge-stems.wav "));
    const auto saved = joiner.program->folder.getChildFile ("saved-stems.wav");
    EXPECT_EQ (b.send ("save-file " + juce::String (fileId) + " " + saved.getFullPathName()), "ok");
    ASSERT_TRUE (b.replyContains ("toasts", "Attachment saved", pairingLimit)) << b.logs();
    juce::MemoryBlock arrived;
    ASSERT_TRUE (saved.loadFileAsData (arrived));
    EXPECT_TRUE (arrived == stems) << "byte-identical";

    // A stroke the host draws on its own lane shows at the joiner on the host's lane.
    EXPECT_EQ (a.send ("pen on"), "ok pen=on");
    EXPECT_TRUE (a.send ("annotate 0 16 64").startsWith ("ok stroke="));
    EXPECT_EQ (a.send ("annotations"), "ok strokes=1 0@0");
    ASSERT_TRUE (b.replyContains ("annotations", "strokes=1 " + hostLane + "@" + hostLane, pairingLimit)) << b.logs();
    screenshot (*host.display, "standalone-flow-host-annotated.png");

    // The host deletes its first take: the lane offers the silenced take back; restored from
    // there, the take sounds again.
    ASSERT_TRUE (a.replyContains ("select-clip 0 1", "ok")) << a.logs();
    auto clip = a.send ("selected-clip");
    ASSERT_TRUE (clip.contains ("peer=0") && clip.contains ("delete=1")) << clip;
    EXPECT_EQ (fieldOf (clip, "silent="), 0) << clip;
    EXPECT_EQ (a.send ("clip-press delete"), "ok");
    ASSERT_TRUE (a.waitFor ([&] { return removedOnLane (a.send ("lanes"), 0) > 0; }, pairingLimit)) << a.send ("lanes");
    EXPECT_EQ (a.send ("restore-lane 0"), "ok");
    ASSERT_TRUE (a.waitFor ([&] { return removedOnLane (a.send ("lanes"), 0) == 0; }, pairingLimit)) << a.send ("lanes");
    EXPECT_EQ (a.send ("restore-lane 0"), "err nothing-to-restore");
    ASSERT_TRUE (a.replyContains ("select-clip 0 1", "ok")) << a.logs();
    clip = a.send ("selected-clip");
    EXPECT_EQ (fieldOf (clip, "silent="), 0) << clip;

    // The mix of both lanes goes to a FLAC file that the reference decoder reads back whole.
    const auto mix = host.program->folder.getChildFile ("session-mix.flac");
    EXPECT_EQ (a.send ("export-mix " + mix.getFullPathName()), "ok");
    ASSERT_TRUE (a.replyContains ("toasts", "Mix exported", pairingLimit)) << a.logs();
    EXPECT_TRUE (runsSuccessfully ({ { "flac", "-t", mix.getFullPathName().toStdString() }, {}, scratch / "flac.log" }, 60s))
        << logOf (scratch / "flac.log");

    // The host ends the session: both sides are left without a live peer.
    EXPECT_EQ (a.send ("end-session"), "ok");
    EXPECT_TRUE (a.replyContains ("toasts", "Session ended"));
    EXPECT_TRUE (a.replyContains ("shell-state", "live=0", pairingLimit));
    EXPECT_TRUE (b.replyContains ("shell-state", "live=0", pairingLimit));

    // Resumed from the recent sessions, the session opens a fresh invite; the joiner comes back
    // by its code into the host's old lane.
    EXPECT_EQ (a.send ("sessions-open"), "ok");
    EXPECT_TRUE (a.send ("shell-state").contains ("body=start"));
    const auto recent = a.send ("recent-sessions");
    ASSERT_TRUE (recent.startsWith ("ok ") && recent != "ok none") << recent;
    EXPECT_EQ (a.send ("resume-session " + recent.fromFirstOccurrenceOf ("ok ", false, false).upToFirstOccurrenceOf (" ", false, false)), "ok");
    EXPECT_TRUE (a.send ("pair-mode").contains ("open=1"));
    joinerTypesTheHostsCode (code);
    const auto samePeer = juce::String ("Is this code from");
    ASSERT_TRUE (b.replyContains ("toasts", samePeer, pairingLimit)) << b.logs();
    EXPECT_EQ (b.send ("toast-press action " + samePeer), "ok");
    hostIsAskedAboutTheJoiner();
    ASSERT_FALSE (HasFatalFailure());
    EXPECT_EQ (a.send ("approve-join"), "ok");
    EXPECT_TRUE (a.replyContains ("shell-state", "live=1", pairingLimit)) << a.linkLog() << b.linkLog();
    EXPECT_TRUE (b.replyContains ("shell-state", "live=1", pairingLimit)) << b.linkLog() << a.linkLog();
    EXPECT_EQ (peerLanesListed (b.send ("peer-audio")), std::vector<int> { hostSlotAtJoiner }) << "back in the host's old lane";

    a.quitsCleanly();
    b.quitsCleanly();
    const auto store = openSettingsStore (host.program->settingsFolder.getChildFile ("Vantrope.settings"));
    EXPECT_TRUE (readSetting (*store, settings::firstRunTourSeen)) << "the tour walked to its end is not shown again";
}
} // namespace
