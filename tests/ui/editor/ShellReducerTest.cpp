// Which body the editor shows, what the footer's session line says, and the session's toasts, as
// pure functions. No window.
#include <ui/editor/SessionNotices.h>
#include <ui/editor/ShellReducer.h>

#include <gtest/gtest.h>

namespace
{
using namespace gantrook::rewrite;

// The facts go in as 3, 1, 2 and come out by number, so the order they were collected in cannot
// look like a change. Only the signature carries playing or silent, so a lane that falls silent
// changes the signature and leaves the description as it was.
TEST (LaneFacts, DescriptionsAndSignaturesAreSorted)
{
    const std::vector<LaneFact> facts { { 3, "Bo", true }, { 1, "Peer 1", false }, { 2, "Ann", true } };
    EXPECT_EQ (shell::describeLaneFacts (facts).joinIntoString (" "), "1:Peer 1 2:Ann 3:Bo");
    EXPECT_EQ (laneFactsSignature (facts), "1:Peer 1:silent|2:Ann:playing|3:Bo:playing");
    EXPECT_EQ (laneFactsSignature ({}), "");
}

// Fills the inputs for one table row. The defaults stand for no choice, no ended session and no
// track role, so a row names just what it is about.
shell::ShellInputs inputs (bool live, juce::StringArray facts, bool inSession, int viewChoice = noViewChoice, bool ended = false,
                           juce::StringArray endedFacts = {}, bool trackRole = false)
{
    shell::ShellInputs in;
    in.livePeers = live;
    // Derived from the facts, so a row cannot claim lanes without listing them or the other way
    // round.
    in.hasLanes = ! facts.isEmpty();
    in.inSession = inSession;
    in.trackRole = trackRole;
    in.viewChoice = viewChoice;
    in.sessionEnded = ended;
    in.endedLaneFacts = endedFacts;
    in.laneFacts = facts;
    return in;
}

TEST (ShellReducer, ChoosesTheBodyFromFactsFlagsAndTheUsersChoice)
{
    // Serves as the current lanes and as those of the ended session. The ended state lasts while
    // no peer is live and each current lane is among the ended ones: "2:Bo" alone keeps it and
    // shrinks the ended list to "2:Bo", while "1:Ann" with "3:Cy" ends it, since "3:Cy" is new,
    // and empties the list.
    const juce::StringArray two { "1:Ann", "2:Bo" };
    const struct
    {
        const char* what;
        shell::ShellInputs in;
        // The expected results. In the table the user's choice survives only with body state 0 and
        // without the track role; a live peer, lanes in a session or the track role reset it to
        // noViewChoice. The track role also fixes the view in both body states.
        int bodyState, bodyView, viewChoice;
        bool ended;
        const char* endedFacts;
        // True in just those rows that have neither a live peer nor a session, whatever lanes or
        // view they have.
        bool workingAlone;
    } cases[] = {
        { "fresh editor", inputs (false, {}, false), 0, sessionStartView, noViewChoice, false, "", true },
        { "work solo", inputs (false, {}, true, soloViewChoice), 0, soloPlaylistView, soloViewChoice, false, "", false },
        { "sessions chosen", inputs (false, { "1:Ann" }, false, sessionsViewChoice), 0, sessionStartView, sessionsViewChoice, false, "", true },
        { "kept lanes, no choice", inputs (false, { "1:Ann" }, false), 0, soloPlaylistView, noViewChoice, false, "", true },
        { "live peer clears the choice", inputs (true, {}, false, soloViewChoice), 1, sessionPlaylistView, noViewChoice, false, "", false },
        { "lanes in a session", inputs (false, two, true, sessionsViewChoice), 1, sessionPlaylistView, noViewChoice, false, "", false },
        { "ended keeps its lanes", inputs (false, two, true, noViewChoice, true, two), 0, soloPlaylistView, noViewChoice, true, "1:Ann 2:Bo", false },
        { "a removed lane drops out", inputs (false, { "2:Bo" }, false, noViewChoice, true, two), 0, soloPlaylistView, noViewChoice, true, "2:Bo", true },
        { "a new lane ends the ended state", inputs (false, { "1:Ann", "3:Cy" }, true, noViewChoice, true, two), 1, sessionPlaylistView, noViewChoice, false, "", false },
        { "a live peer ends it too", inputs (true, two, false, noViewChoice, true, two), 1, sessionPlaylistView, noViewChoice, false, "", false },
        { "ended with no lanes left", inputs (false, {}, false, noViewChoice, true, two), 0, sessionStartView, noViewChoice, true, "", true },
        { "track role whatever the lanes", inputs (true, two, true, soloViewChoice, false, {}, true), 1, trackRoleView, noViewChoice, false, "", false },
        { "track role alone", inputs (false, {}, false, noViewChoice, false, {}, true), 0, trackRoleView, noViewChoice, false, "", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto out = shell::diffLaneFacts (c.in);
        EXPECT_EQ (out.bodyState, c.bodyState);
        // Follows from the body state, so the table has no column for it.
        EXPECT_EQ (out.sessionShown, c.bodyState == 1);
        EXPECT_EQ (out.bodyView, c.bodyView);
        EXPECT_EQ (out.viewChoice, c.viewChoice);
        EXPECT_EQ (out.sessionEnded, c.ended);
        EXPECT_EQ (out.endedLaneFacts.joinIntoString (" "), c.endedFacts);
        EXPECT_EQ (out.workingAlone, c.workingAlone);
    }
}

TEST (ShellReducer, StatusLineFollowsTheBodyAndTheLanes)
{
    // The middle dot is two bytes in UTF-8, and a juce::String made from a plain literal expects
    // ASCII, hence fromUTF8.
    const auto dot = juce::String::fromUTF8 (" \xc2\xb7 ");
    const struct
    {
        // Filled by position, so adding or reordering fields in StatusLineInputs changes what the
        // rows below mean.
        shell::StatusLineInputs in;
        juce::String text;
        int pairState;
    } cases[] = {
        { { 1, 1, 1, false, false, false }, "Synced" + dot + "1 peer", 3 },
        { { 1, 2, 2, false, false, false }, "Synced" + dot + "2 peers", 3 },
        { { 1, 0, 2, false, false, false }, "Offline" + dot + "playing from cache", 3 },
        { { 0, 0, 2, true, true, false }, "Session ended" + dot + "playing from cache", 0 },
        { { 0, 0, 1, false, true, false }, "Solo" + dot + "playing from cache", 0 },
        { { 0, 0, 0, true, true, true }, "Solo" + dot + "no peers", 0 },
        { { 0, 0, 0, false, false, true }, "Hosting" + dot + "waiting for peers" + dot + "capturing", 0 },
        { { 0, 0, 0, false, false, false }, "Solo" + dot + "capturing", 0 },
    };
    for (const auto& c : cases)
    {
        const auto line = shell::statusLineFor (c.in);
        EXPECT_EQ (line.text, c.text);
        // The pair state is 3 in the rows whose first input is 1, the offline one included, and 0
        // in the others; it does not follow the number of peers.
        EXPECT_EQ (line.pairState, c.pairState) << c.text;
    }
    // The argument decides the wording: with 0 there is nothing to go back to, with 2 the button
    // offers the way back to the lanes.
    EXPECT_EQ (shell::soloButtonCaption (0), "Work solo");
    EXPECT_EQ (shell::soloButtonCaption (2), "Back to your lanes");
}

TEST (SessionNotices, SessionEndedSaysWhatIsLeft)
{
    // With two lanes left the toast explains what can be done with them and offers no button.
    auto toast = sessionNotices::sessionEnded (2, soloPlaylistView);
    EXPECT_EQ (toast.title, "Session ended");
    EXPECT_EQ (toast.body, "Their cached audio keeps playing. Click a lane to reconnect or remove it.");
    EXPECT_TRUE (toast.actionLabel.isEmpty());

    // With no lanes left the advice changes, and the button appears because the playlist view does
    // not list recent sessions.
    toast = sessionNotices::sessionEnded (0, soloPlaylistView);
    EXPECT_EQ (toast.body, "Resume a recent session or start a new one.");
    EXPECT_EQ (toast.actionLabel, "Recent sessions");
    // Checked beside the toast so that the predicate and the button agree for the same arguments.
    EXPECT_TRUE (sessionNotices::sessionEndedOffersRecentSessions (0, soloPlaylistView));

    toast = sessionNotices::sessionEnded (0, sessionStartView);
    EXPECT_EQ (toast.body, "Resume a recent session or start a new one.");
    EXPECT_TRUE (toast.actionLabel.isEmpty()) << "the start screen already shows them";
    EXPECT_FALSE (toast.sticky);
}

TEST (SessionNotices, ResumeOutcomes)
{
    const struct
    {
        // cloned picks the title and the kind; reconnecting picks how the body ends. With 2 peers
        // the text speaks of reconnecting, with 0 of a fresh invite.
        bool cloned;
        int reconnecting;
        const char* title;
        const char* body;
        int kind;
    } cases[] = {
        { true, 2, "Session cache cloned", "Cached audio was copied into this project. Reconnecting when possible.", widgets::GKToast::accent },
        { true, 0, "Session cache cloned", "Cached audio was copied into this project. Opening a fresh invite for the session.", widgets::GKToast::accent },
        { false, 1, "Session cache unavailable", "That cache folder was not found, but the session reconnected.", widgets::GKToast::info },
        { false, 0, "Session cache unavailable", "That cache folder was not found; opening a fresh invite for the session.", widgets::GKToast::info },
    };
    for (const auto& c : cases)
    {
        const auto toast = sessionNotices::resumedFromOtherProject (c.cloned, c.reconnecting);
        EXPECT_EQ (toast.title, c.title);
        EXPECT_EQ (toast.body, c.body);
        EXPECT_EQ (toast.kind, c.kind);
    }
    // Nobody to reconnect to means no toast at all, which is why the result is optional. The
    // assert that follows guards the dereference after it.
    EXPECT_FALSE (sessionNotices::resumedHere (0).has_value());
    ASSERT_TRUE (sessionNotices::resumedHere (2).has_value());
    EXPECT_EQ (sessionNotices::resumedHere (2)->title, juce::String::fromUTF8 ("Reconnecting\xe2\x80\xa6"));
}

TEST (RecentSessionRows, TheSignatureMovesWithWhatTheRowsShow)
{
    engine::RecentSessionEntry entry;
    entry.sessionId = "quiet-azure-otter";
    entry.lastOpenedMs = 1000;
    entry.peers = { "Ann", "Bo" };
    const auto base = recentSessionsSignature ({ entry }, "p1", "Friday");
    // The exact text is pinned: the session id stands before the @, the time 1000 after it and the
    // peers after the &, while "p1" and "Friday" close the line after all entries.
    EXPECT_EQ (base, "quiet-azure-otter@1000#0$0&Ann,Bo!|~p1LFriday");
    // Equal input must give equal text, or whoever compares signatures would see a change each
    // time.
    EXPECT_EQ (recentSessionsSignature ({ entry }, "p1", "Friday"), base);

    // Each change is made on a new copy of the entry, so the changes do not add up and each check
    // shows that its one field alone moves the signature.
    auto changed = [&] (auto change) {
        auto copy = entry;
        change (copy);
        return recentSessionsSignature ({ copy }, "p1", "Friday") != base;
    };
    EXPECT_TRUE (changed ([] (auto& e) { e.lastOpenedMs = 2000; }));
    EXPECT_TRUE (changed ([] (auto& e) { e.cachedBytes = 5; }));
    EXPECT_TRUE (changed ([] (auto& e) { e.inCloud = true; }));
    EXPECT_TRUE (changed ([] (auto& e) { e.peers.add ("Cy"); }));
    EXPECT_TRUE (changed ([] (auto& e) { e.label = "renamed elsewhere"; }));
    // The entry is the same here, so this difference can come only from the second argument.
    EXPECT_NE (recentSessionsSignature ({ entry }, "p2", "Friday"), base);
    EXPECT_NE (recentSessionsSignature ({ entry }, "p1", "Friday mix"), base) << "renaming the current session rebuilds the rows";
}
} // namespace
