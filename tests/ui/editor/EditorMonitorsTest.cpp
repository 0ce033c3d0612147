// The editor's periodic monitors as a step over what they read: each case runs a sequence of
// readings through one monitor state and checks what each run tells the user.
#include <ui/editor/EditorMonitors.h>

#include <base/SettingsStore.h>

#include <ScratchFolder.h>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <optional>
#include <vector>

using namespace gantrook::rewrite::editor;

namespace
{
using Edit = std::function<void (MonitorReadings&)>;

/** The toast titles of each run, starting from a new editor's state. */
std::vector<std::vector<juce::String>> titlesOfRuns (const std::vector<Edit>& runs, MonitorState state = {})
{
    // One set of readings lives through all the runs, so the edits add up: two failed (1) steps
    // leave notPersisted at 2. The state is carried along in the same way, which is what lets a
    // later run stay quiet about something already told.
    MonitorReadings readings;
    readings.ownVersion = "0.98.5";
    std::vector<std::vector<juce::String>> titles;
    for (const auto& edit : runs)
    {
        edit (readings);
        auto step = runMonitors (state, readings);
        state = step.state;
        // A run without toasts still gets its empty entry, so the position in the result is the
        // number of the run.
        titles.emplace_back();
        for (const auto& toast : step.notices.toasts)
            titles.back().push_back (toast.title);
    }
    return titles;
}

// The expected toast titles, compared word for word with what the monitors produce.
const juce::String capture = "Capture unavailable", disk = "Takes are not being saved to disk",
                   render = "Render filled your coverage", settings = "Settings are not being saved";
const Edit same = [] (MonitorReadings&) {};

Edit codec (bool ready) { return [=] (MonitorReadings& r) { r.codecReady = ready; }; }
// The persisted and notPersisted readings are running totals, so these helpers add to them, and a
// run has to work out what is new by comparing with the state it was given.
Edit failed (uint64_t more) { return [=] (MonitorReadings& r) { r.notPersisted += more; }; }
Edit written (uint64_t more) { return [=] (MonitorReadings& r) { r.persisted += more; }; }
Edit rendered() { return [] (MonitorReadings& r) { ++r.offlineCaptures; }; }
Edit saved (bool ok) { return [=] (MonitorReadings& r) { r.settingsSaved = ok; }; }
// Applies both edits before one run, so that several conditions fall on the same step.
Edit both (Edit a, Edit b) { return [=] (MonitorReadings& r) { a (r); b (r); }; }

using Runs = std::vector<std::vector<juce::String>>;

TEST (EditorMonitors, EachOutageIsToldOncePerOccurrence)
{
    struct Case
    {
        const char* name;
        std::vector<Edit> runs;
        Runs told;
    };
    // The disk toast re-arms after four good writes since the last failure, and they may be spread
    // over runs: 3 + 1 is enough. In the longest case each new failure restarts the count, so 3
    // and 3 do not add up to 4; only the final 4 re-arms it, and the failure after that is told.
    // Codec and settings re-arm as soon as one run reads them as good again.
    const std::vector<Case> cases = {
        { "a healthy engine says nothing", { same, same }, { {}, {} } },
        { "an editor opened during a codec outage tells it once", { codec (false), same, same }, { { capture }, {}, {} } },
        { "the codec must come back before a new outage is told",
          { codec (false), codec (true), codec (false) }, { { capture }, {}, { capture } } },
        { "three failures at once give one toast", { failed (3), same }, { { disk }, {} } },
        { "a failure before four good writes stays quiet",
          { failed (1), written (3), failed (1) }, { { disk }, {}, {} } },
        { "four good writes after the last failure re-arm the toast",
          { failed (1), written (3), written (1), failed (1) }, { { disk }, {}, {}, { disk } } },
        { "good writes counted from the last failure, not the first",
          { failed (1), written (3), failed (1), written (3), failed (1), written (4), failed (1) },
          { { disk }, {}, {}, {}, {}, {}, { disk } } },
        { "every offline render that stored takes is told", { rendered(), same, rendered() }, { { render }, {}, { render } } },
        { "a settings save that keeps failing is told once, again after a success",
          { saved (false), saved (false), saved (true), saved (false) }, { { settings }, {}, {}, { settings } } },
        { "several conditions on one run are told in a fixed order",
          { both (both (rendered(), codec (false)), both (failed (1), saved (false))) },
          { { render, capture, disk, settings } } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (titlesOfRuns (c.runs), c.told) << c.name;
}

TEST (EditorMonitors, TheSettingsToastStaysAndOpensSettings)
{
    MonitorReadings readings;
    readings.settingsSaved = false;
    const auto step = runMonitors ({}, readings);
    // An assertion rather than an expectation, because the next line indexes the first toast.
    ASSERT_EQ (step.notices.toasts.size(), 1u);
    const auto& toast = step.notices.toasts[0];
    EXPECT_EQ (toast.kind, 3);
    EXPECT_TRUE (toast.sticky);
    EXPECT_TRUE (toast.opensSettings);
    EXPECT_EQ (toast.actionLabel, "Open settings");
    EXPECT_TRUE (toast.body.endsWith ("Settings shows where the file is and can try the save again."));

    // Resets the failed save as well, so that the codec toast is the one at index 0.
    readings = {};
    readings.codecReady = false;
    // This has to be a copy: the step it comes from is a temporary that is gone after this
    // statement. The toast above can be a reference because its step is a named local.
    const auto codecToast = runMonitors ({}, readings).notices.toasts.at (0);
    EXPECT_EQ (codecToast.kind, 3);
    EXPECT_FALSE (codecToast.sticky);
}

/** A peer live on both ends with a version and a record understood. */
MonitorReadings::PeerBuild peerOn (const juce::String& version)
{
    // The fields in order: the peer is live, the owner sees it, a record of it was once
    // understood, the number of refusals, and its version.
    return { true, true, true, 0, version };
}

/** Slots 1, 2... as listed, the rest without a peer. */
std::array<MonitorReadings::PeerBuild, 5> slots (std::initializer_list<MonitorReadings::PeerBuild> listed)
{
    // Value-initialised, so slots that are not listed read as not live. At most five may be
    // listed, since the copy below does not check the array's end.
    std::array<MonitorReadings::PeerBuild, 5> peers {};
    std::copy (listed.begin(), listed.end(), peers.begin());
    return peers;
}

TEST (EditorMonitors, TheBuildNoticeFollowsThePeersVersions)
{
    const juce::String mismatchText = "For best performance and reliability, download the same version.";
    const juce::String incompatibleText = "A collaborator is on an incompatible build - nothing can transfer. You both need the same version.";
    // Twenty refusals with nothing ever understood is the smallest count that makes a peer
    // incompatible; the case with 19 sits just below it.
    const auto refused = MonitorReadings::PeerBuild { true, true, false, 20, "" };

    struct Case
    {
        const char* name;
        std::array<MonitorReadings::PeerBuild, 5> peers;
        std::optional<juce::String> notice;
    };
    const auto off = MonitorReadings::PeerBuild {};
    // The walk over the slots cannot stop at a version mismatch, because an incompatible peer in a
    // later slot overrides it; both orders are covered. Versions are compared without surrounding
    // white space, and a peer whose version is empty gives no mismatch.
    const std::vector<Case> cases = {
        { "the same version around white space", slots ({ peerOn (" 0.98.5\n") }), std::nullopt },
        { "an empty version never counts", slots ({ peerOn ("") }), std::nullopt },
        { "another version", slots ({ off, peerOn ("0.97.0") }), mismatchText },
        { "a peer no longer live is not read", slots ({ MonitorReadings::PeerBuild { false, true, true, 0, "0.97.0" } }), std::nullopt },
        { "the incompatible peer wins and ends the walk", slots ({ refused, peerOn ("0.97.0") }), incompatibleText },
        { "a mismatch before the incompatible peer still gives the incompatible text", slots ({ peerOn ("0.97.0"), refused }), incompatibleText },
        { "nineteen refusals are not yet incompatible", slots ({ MonitorReadings::PeerBuild { true, true, false, 19, "" } }), std::nullopt },
        { "a peer understood once is never incompatible", slots ({ MonitorReadings::PeerBuild { true, true, true, 500, "" } }), std::nullopt },
        { "refusals count only where the owner sees the peer", slots ({ MonitorReadings::PeerBuild { true, false, false, 500, "" } }), std::nullopt },
    };
    for (const auto& c : cases)
    {
        MonitorReadings readings;
        readings.ownVersion = "0.98.5";
        readings.peers = c.peers;
        const auto first = runMonitors ({}, readings);
        EXPECT_EQ (first.notices.buildNoticeText, c.notice) << c.name;
        // Nothing changed: the footer is left alone.
        EXPECT_FALSE (runMonitors (first.state, readings).notices.buildNoticeText.has_value()) << c.name;
    }

    // The peer updates: the notice goes away.
    MonitorReadings readings;
    readings.ownVersion = "0.98.5";
    readings.peers[0] = peerOn ("0.97.0");
    auto state = runMonitors ({}, readings).state;
    readings.peers[0] = peerOn ("0.98.5");
    // An empty string tells the footer to clear its notice, unlike no value, which would leave the
    // old text standing.
    EXPECT_EQ (runMonitors (state, readings).notices.buildNoticeText, juce::String());
}

// The card may come in on the first run, or later on a run where a peer turns from not live to
// live. While it is shown, a changed signature refreshes it and an empty one hides it. Once the
// user has closed it, a peer's arrival gives only the offer in the footer.
TEST (EditorMonitors, TheDigestCardComesInWhenAPeerArrivesAndFollowsTheEntries)
{
    // One step: the readings to set, the move expected from them, and what the user does
    // afterwards. The two flags act after the move is checked, so their effect shows in the next
    // run.
    struct Run
    {
        bool peerLive;
        const char* signature;
        DigestMove move;
        bool closeAfter = false;
        bool footerButtonAfter = false;
    };
    struct Case
    {
        const char* name;
        std::vector<Run> runs;
    };
    // In the case of the peer staying live, the third run has entries again but the peer was live
    // on the run before, so there is no arrival and nothing shows. In the closed-card case the
    // peer does arrive on the third run, and the result is offerInFooter instead of show.
    const std::vector<Case> cases = {
        { "a new editor with something unseen shows it at once", { { false, "1:0|", DigestMove::show }, { false, "1:0|", DigestMove::none } } },
        { "nothing unseen: nothing shows", { { true, "", DigestMove::none }, { true, "", DigestMove::none } } },
        { "the card follows the entries and hides when they are gone",
          { { false, "1:0|", DigestMove::show }, { false, "1:0|2:0|", DigestMove::refresh }, { false, "", DigestMove::hide }, { false, "", DigestMove::none } } },
        { "after the first run only a peer going live brings the card in",
          { { false, "", DigestMove::none }, { false, "1:0|", DigestMove::none }, { true, "1:0|", DigestMove::show } } },
        { "a peer staying live does not bring it in again",
          { { true, "1:0|", DigestMove::show }, { true, "", DigestMove::hide }, { true, "1:0|", DigestMove::none } } },
        { "a closed card never comes in by itself: the footer offers it",
          { { false, "1:0|", DigestMove::show, true }, { false, "", DigestMove::none }, { true, "2:0|", DigestMove::offerInFooter } } },
        { "the footer button reopens a closed card, which then follows its entries",
          { { false, "1:0|", DigestMove::show, true, true }, { false, "1:0|2:0|", DigestMove::refresh }, { false, "", DigestMove::hide } } },
    };
    for (const auto& c : cases)
    {
        // Declared inside the loop, so that each case starts as a newly opened editor with no peer
        // live.
        MonitorState state;
        MonitorReadings readings;
        int index = 0;
        for (const auto& run : c.runs)
        {
            readings.peersLive[0] = run.peerLive;
            readings.digestSignature = run.signature;
            auto step = runMonitors (state, readings);
            // Compared as numbers, so a failure prints readable values for the two moves.
            EXPECT_EQ ((int) step.notices.digest, (int) run.move) << c.name << ", run " << index;
            state = step.state;
            if (run.closeAfter)
            {
                // Closing forgets the shown signature but has to leave a mark in the state, since
                // a later arrival must not bring the card back by itself.
                state = digestClosed (state);
                EXPECT_TRUE (state.digestShownSignature.isEmpty()) << c.name;
            }
            // Comes after the close, as the button reopens a closed card. The call changes the
            // state in place: the next run of this case expects a refresh, which needs the card to
            // count as shown with this signature.
            if (run.footerButtonAfter)
                EXPECT_TRUE (digestOpenedFromFooter (state, run.signature)) << c.name;
            ++index;
        }
    }

    MonitorState state;
    // With an empty signature there is nothing to open, so the button reports false and the state
    // stays as it was.
    EXPECT_FALSE (digestOpenedFromFooter (state, {}));
    EXPECT_TRUE (state.digestShownSignature.isEmpty());
}

/** Makes a folder read-only for real, root included: a private read-only tmpfs over it. */
class ReadOnlyFolder
{
public:
    // Returns false with the reason in why when the system does not allow it, so that the caller
    // can skip its test. What was changed is recorded only after it succeeded, and the destructor
    // undoes just that.
    bool make (const juce::File& folder, std::string& why)
    {
        if (! folder.createDirectory())
            return (why = "no folder", false);
        // Root normally passes over permission bits, so removing write permission is enough only
        // for other users. Root needs a file system that refuses writes itself.
        if (::geteuid() != 0)
        {
            if (! folder.setReadOnly (true))
                return (why = "chmod failed", false);
            chmodded = folder;
            return true;
        }
        // The order matters: the new mount namespace comes first, then all mounts in it are made
        // private, so that the tmpfs mounted below does not spread back to the rest of the system.
        if (::unshare (CLONE_NEWNS) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return (why = "no private mount namespace", false);
        const auto path = folder.getFullPathName().toRawUTF8();
        // The mount covers the folder without altering what lies under it, which is why the folder
        // had to be created first.
        if (::mount ("tmpfs", path, "tmpfs", MS_RDONLY, "size=64k") != 0)
            return (why = "no read-only tmpfs", false);
        mounted = folder;
        return true;
    }

    ~ReadOnlyFolder()
    {
        // A lazy unmount, so the folder is detached even if something still has it open.
        if (mounted != juce::File())
            ::umount2 (mounted.getFullPathName().toRawUTF8(), MNT_DETACH);
        if (chmodded != juce::File())
            chmodded.setReadOnly (false);
    }

private:
    juce::File mounted, chmodded;
};

TEST (EditorMonitors, AReadOnlySettingsFolderIsToldOnceWithTheStoresOwnReason)
{
    ScratchFolder scratch;
    const auto folder = scratch / "locked";
    std::string why;
    // Declared after the scratch folder, so it is destroyed first and the folder is writable again
    // before the scratch folder's own destructor runs.
    ReadOnlyFolder readOnly;
    // Depends on the rights of the process running the tests, so a refusal skips the test instead
    // of failing it.
    if (! readOnly.make (folder, why))
        GTEST_SKIP() << why;

    gantrook::rewrite::SettingsStore store (folder.getChildFile ("Vantrope.settings"));
    MonitorState state;
    MonitorReadings readings;
    // One round of the real path: change a setting, try to save, hand the store's result to the
    // monitors. The result is read after the save, and readings and state are captured by
    // reference, so the checks below see the last round and the second call remembers the first.
    const auto run = [&]
    {
        store.setValue ("uiScale", 1.25);
        store.saveIfNeeded();
        readings.settingsSaved = store.lastSaveSucceeded();
        readings.settingsSaveDetail = store.lastSaveMessage();
        auto step = runMonitors (state, readings);
        state = step.state;
        return step.notices.toasts;
    };

    const auto first = run();
    EXPECT_FALSE (readings.settingsSaved);
    // The reason comes from the store itself, so this checks that the save really failed on
    // writing.
    EXPECT_TRUE (readings.settingsSaveDetail.startsWith ("Could not write ")) << readings.settingsSaveDetail;
    ASSERT_EQ (first.size(), 1u);
    EXPECT_EQ (first[0].title, settings);
    EXPECT_TRUE (run().empty()) << "a save that keeps failing is told once";
}
} // namespace
