// The session's lanes as the editor builds them from the peer slots: names, colours, lane descriptions and
// one tick of the lanes step with its notices. Pure values, no window.
#include <ui/editor/LaneColours.h>
#include <ui/editor/SessionLanes.h>
#include <ui/editor/SessionLanesPass.h>

#include <processor/LaneId.h>

#include <gtest/gtest.h>

namespace
{
using namespace gantrook::rewrite;

// Writes each entry as slot=name, so that one string comparison covers slots, names and order.
juce::StringArray namesOf (const std::vector<LaneName>& list)
{
    juce::StringArray names;
    for (const auto& entry : list)
        names.add (juce::String (entry.slot) + "=" + entry.name);
    return names;
}

juce::StringArray titlesOf (const juce::Array<shell::LaneSpec>& lanes)
{
    juce::StringArray titles;
    for (const auto& lane : lanes)
        titles.add (lane.name);
    return titles;
}

// Reduces a pass to its notice titles in order; joined together they also show that no further
// notice was raised.
juce::StringArray noticeTitles (const SessionLanesPass& pass)
{
    juce::StringArray titles;
    for (const auto& notice : pass.notices)
        titles.add (notice.title);
    return titles;
}

TEST (LaneNames, SharedNamesAreToldApartAndKeepTheirNumbers)
{
    // The numbers live here from tick to tick, keyed by slot. This is what lets a peer keep its
    // number when another peer leaves.
    std::map<int, int> numbers;
    // The own Sam and a peer Sam; a second peer Sam arrives; the first peer leaves.
    const struct
    {
        // Each entry is slot, name and colour, with slot 0 for the user. The rows build on each
        // other: slot 4 gets 3 while slot 2 holds 2, keeps 3 after slot 2 leaves, and slot 1 then
        // takes the free 2. The user is marked (you) and takes no number, but numbering still
        // starts at 2.
        std::vector<LaneName> entries;
        const char* shown;
    } ticks[] = {
        { { { 0, "Sam", 1 }, { 2, "Ann", 2 } }, "0=Sam 2=Ann" },
        { { { 0, "Sam", 1 }, { 2, "Sam", 3 } }, "0=Sam (you) 2=Sam (2)" },
        { { { 0, "Sam", 1 }, { 2, "Sam", 3 }, { 4, "Sam", 5 } }, "0=Sam (you) 2=Sam (2) 4=Sam (3)" },
        { { { 0, "Sam", 1 }, { 4, "Sam", 5 } }, "0=Sam (you) 4=Sam (3)" },
        { { { 0, "Sam", 1 }, { 1, "Sam", 2 }, { 4, "Sam", 5 } }, "0=Sam (you) 1=Sam (2) 4=Sam (3)" },
        // Two peers without the user: both numbered.
        { { { 0, "Jo", 1 }, { 1, "Sam", 2 }, { 4, "Sam", 5 } }, "0=Jo 1=Sam (2) 4=Sam (3)" },
        // No longer shared: the number is dropped, and a later share starts afresh at 2.
        { { { 0, "Jo", 1 }, { 4, "Sam", 5 } }, "0=Jo 4=Sam" },
        { { { 0, "Jo", 1 }, { 4, "Sam", 5 }, { 5, "Sam", 6 } }, "0=Jo 4=Sam (2) 5=Sam (3)" },
    };
    for (const auto& tick : ticks)
        EXPECT_EQ (namesOf (disambiguateLaneNames (numbers, tick.entries)).joinIntoString (" "), tick.shown);
    // Only the peers of the last shared name are left. Slots that went away and names no longer
    // shared are dropped from the map, and the user's slot is not stored.
    EXPECT_EQ (numbers, (std::map<int, int> { { 4, 2 }, { 5, 3 } }));
}

TEST (LaneNames, ColoursRepeatedInsideASharedNameMoveOn)
{
    std::map<int, int> numbers;
    // Within a shared name a taken colour moves to the next index, wrapping after 11. The three
    // entries therefore go from 11, 11, 11 to 11, 0, 1.
    const auto shown = disambiguateLaneNames (numbers, { { 1, "Sam", 11 }, { 2, "Sam", 11 }, { 3, "Sam", 11 }, { 4, "Ann", 11 } });
    ASSERT_EQ (shown.size(), 4u);
    EXPECT_EQ (shown[0].colour, 11);
    EXPECT_EQ (shown[1].colour, 0) << "11 wraps to 0";
    EXPECT_EQ (shown[2].colour, 1);
    EXPECT_EQ (shown[3].colour, 11) << "another name keeps its colour";

    EXPECT_EQ (findLaneName (shown, 2).name, "Sam (3)");
    EXPECT_EQ (findLaneName (shown, 5).name, "");
    // A miss gives an entry with an empty name and slot 0. Slot 0 is also the user's own, so the
    // slot alone does not tell a miss.
    EXPECT_EQ (findLaneName (shown, 5).slot, 0);
}

TEST (LaneColours, NamesGiveColoursAndPeersKeepThem)
{
    // Fixed results for fixed names: changing the calculation would give people other colours than
    // before.
    EXPECT_EQ (shell::autoColourIndexForName (""), 1);
    EXPECT_EQ (shell::autoColourIndexForName ("abc"), 11);

    const struct
    {
        // An item is slot, name and preferred index. When two peers want 4, slot 1 keeps it and
        // slot 3 takes the lowest free index, 0. Slot 0 chooses last: with 0 and 1 taken by peers
        // it ends at 2. Preferences outside the range wrap by 12, so -1 becomes 11 and 13 becomes
        // 1.
        std::vector<shell::ColourItem> items;
        std::map<int, int> colours;
    } cases[] = {
        // Same preferred colour: the lower slot keeps it, whatever the list order.
        { { { 3, "b", 4 }, { 1, "a", 4 } }, { { 1, 4 }, { 3, 0 } } },
        // The own lane yields to a peer and takes the lowest free index.
        { { { 0, "me", 0 }, { 2, "p", 0 }, { 3, "q", 1 } }, { { 0, 2 }, { 2, 0 }, { 3, 1 } } },
        // Preferred indexes outside 0..11 are brought in first.
        { { { 1, "a", -1 }, { 2, "b", 13 } }, { { 1, 11 }, { 2, 1 } } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (shell::assignPeerColours (c.items), c.colours);
}

TEST (LaneSpecs, OwnPeerAndStreamLanesCarryTheirFields)
{
    // Out-of-range colours are used on purpose. Lanes clamp them instead of wrapping: 14 becomes
    // 11 here, and -4 becomes 0 for the peer in slot 3.
    const OwnLaneInfo own { "Sam", 14, 0.6f, true, false, "Hub", 1 };
    const std::vector<PeerLaneRow> peers { { 2, "Ann", 3, false, 0.5f, false, true }, { 3, "Bo", -4, true, 0.8f, true, false } };
    // The second row is a stream of the user's own, with slot 0 and no name. It falls back to
    // "Stream 9" and "You", and its colour of -1 is passed on unchanged.
    const std::vector<StreamLaneRow> streams {
        { 2, 7, 1, "Keys", "Ann", 3, false, false, false, 0.7f, 0 },
        { 0, 9, 0, "", "", -1, false, false, false, 0.3f, 2 },
        { 3, 4, 0, "Bass", "", 20, true, true, true, 0.4f, 0 },
    };
    // The order is fixed: the own lane, then the peers' main lanes, then the streams. The checks
    // below go by position.
    const auto lanes = buildLaneSpecs (own, peers, streams);
    ASSERT_EQ (lanes.size(), 6);

    // The middle dot is given as UTF-8 bytes and has to go through fromUTF8, because a plain
    // juce::String from a char pointer expects ASCII.
    const auto dot = juce::String::fromUTF8 (" \xc2\xb7 ");
    const auto cache = juce::String::fromUTF8 ("offline \xc2\xb7 playing from cache");
    const struct
    {
        // Label and owner do not follow one pattern. The own lane has the role as label and the
        // name as owner, a peer's main lane has the name as label and "Master" as owner, and a
        // stream lane has the stream's name as label and the person as owner. The own stream shows
        // gain 0.8 and no mute, although its row says 0.3.
        int kind, captureState;
        std::uint32_t peer;
        std::uint16_t sub;
        juce::String title, status, label, owner;
        int colour;
        bool off;
        float gain;
        bool mute, solo;
    } expected[] = {
        { 0, 1, 0, 0, "Sam" + dot + "Hub", juce::String::fromUTF8 ("host \xc2\xb7 stream 0 \xc2\xb7 dry passthrough"), "Hub", "Sam", 11, false, 0.6f, true, false },
        { 0, 0, 2, 0, "Ann" + dot + "Master", "online", "Ann", "Master", 3, false, 0.5f, false, true },
        { 0, 0, 3, 0, "Bo" + dot + "Master", cache, "Bo", "Master", 0, true, 0.8f, true, false },
        { 1, 0, 2, 7, "Ann" + dot + "Keys", "stream 7", "Keys", "Ann", 3, false, 0.7f, true, false },
        { 0, 2, 0, 9, "You" + dot + "Stream 9", "stream 9", "Stream 9", "You", -1, false, 0.8f, false, false },
    };
    // The sixth lane is checked separately below, so this loop stops at five.
    for (int i = 0; i < 5; ++i)
    {
        const auto& lane = lanes.getReference (i);
        const auto& want = expected[i];
        SCOPED_TRACE (i);
        EXPECT_EQ (lane.kind, want.kind);
        EXPECT_EQ (lane.captureState, want.captureState);
        EXPECT_EQ (lane.peer, want.peer);
        EXPECT_EQ (lane.sub, want.sub);
        EXPECT_EQ (lane.name, want.title);
        EXPECT_EQ (lane.subtitle, want.status);
        EXPECT_EQ (lane.label, want.label);
        EXPECT_EQ (lane.owner, want.owner);
        EXPECT_EQ (lane.colourIndex, want.colour);
        EXPECT_EQ (lane.offline, want.off);
        EXPECT_FLOAT_EQ (lane.gain, want.gain);
        EXPECT_EQ (lane.mute, want.mute);
        EXPECT_EQ (lane.solo, want.solo);
    }

    // The third stream row: a peer with no recorded name, offline, colour clamped to 0..11.
    const auto& bass = lanes.getReference (5);
    EXPECT_EQ (bass.name, "Peer" + dot + "Bass");
    EXPECT_EQ (bass.subtitle, cache);
    EXPECT_EQ (bass.colourIndex, 11);
    EXPECT_TRUE (bass.mute);

    // A stream lane built alone gets the same title as one built in the full list, so it does not
    // depend on the lanes before it.
    juce::Array<shell::LaneSpec> appended;
    appendStreamLaneSpecs (appended, { streams[2] });
    EXPECT_EQ (titlesOf (appended).joinIntoString ("|"), bass.name);

    // Nameless and roleless own lane.
    const auto bare = buildMasterLaneSpecs ({ "", -1, 1.0f, false, false, "", 0 }, {});
    EXPECT_EQ (bare[0].name, "You" + dot + "Master");
    // A colour of -1 survives the clamping of the own lane, unlike the peer's -4 above.
    EXPECT_EQ (bare[0].colourIndex, -1);
}

TEST (LaneSpecs, HiddenLanesCaptureStatesAndCoverage)
{
    const auto lanes = buildLaneSpecs ({ "Sam", 1, 1.0f, false, false, "Hub", 1 }, { { 2, "Ann", 3, false, 0.8f, false, false } },
                                       { { 2, 7, 1, "Keys", "Ann", 3, false, true, false, 0.8f, 0 } });
    EXPECT_EQ (filterHiddenLanes (lanes, {}).size(), 3);
    // Stream 0 with kind 0 addresses the peer's main lane. With that and the Keys lane hidden,
    // only the user's own lane is left.
    EXPECT_EQ (titlesOf (filterHiddenLanes (lanes, { laneId (2, 0, 0), laneId (2, 7, 1) })).size(), 1);
    EXPECT_EQ (filterHiddenLanes (lanes, { laneId (2, 7, 0) }).size(), 3) << "the audio id of a MIDI stream hides nothing";

    // The arguments are slot and stream state. State 0 means waiting only for a peer; the user's
    // own lane in slot 0 is not held back.
    EXPECT_FALSE (isAwaitingAudio (0, 0));
    EXPECT_TRUE (isAwaitingAudio (3, 0));
    EXPECT_FALSE (isAwaitingAudio (3, 1));

    const struct
    {
        // Role 0 follows the hub flag and ignores contribute, role 1 follows contribute, and other
        // roles, even an unknown 7, give state 0.
        int role;
        bool hub, contribute;
        int state;
    } states[] = { { 0, true, false, 1 }, { 0, false, true, 2 }, { 1, true, true, 1 }, { 1, true, false, 2 }, { 2, true, true, 0 }, { 7, true, true, 0 } };
    for (const auto& s : states)
        EXPECT_EQ (ownCaptureState (s.role, s.hub, s.contribute), s.state) << s.role;
    EXPECT_EQ (roleLabel (1), "Contribute");

    // The covered length is beats per chunk times chunks, divided by the span. 4 * 2 = 8 beats
    // over a span of 8 raised to 16 gives 0.5, over 32 gives 0.25, and 4 * 20 = 80 over 32 is cut
    // to 1.
    EXPECT_FLOAT_EQ (laneCoverageFraction (4.0, 2, 8.0f), 0.5f) << "the span is at least 16 beats";
    EXPECT_FLOAT_EQ (laneCoverageFraction (4.0, 2, 32.0f), 0.25f);
    EXPECT_FLOAT_EQ (laneCoverageFraction (4.0, 20, 32.0f), 1.0f);
}

// A peer whose main stream holds audio unless told otherwise, so its lane is not hidden. The
// joined and last-seen times differ so that a test can tell which one the roster shows.
SessionLanesInputs::Peer peer (int slot, const juce::String& name, bool live, int mainStreamState = 1)
{
    SessionLanesInputs::Peer p;
    p.slot = slot;
    p.name = name;
    p.live = live;
    p.hasSnapshotEntry = true;
    p.mainStreamState = mainStreamState;
    p.lastSeenMs = 1000;
    p.joinedMs = 500;
    p.laneStatus = 3;
    return p;
}

// A test changes inputs and calls tick(). What one tick remembers for the next is in memory, so
// notices, rebuilds and log lines depend on all the ticks before.
class SessionLanesTick : public testing::Test
{
protected:
    SessionLanesPass tick() { return planSessionLanes (inputs, memory); }

    // The playlist gate is open from the start, because coverage is refreshed only then; the other
    // fields keep their defaults.
    SessionLanesInputs inputs = [] {
        SessionLanesInputs i;
        i.ownName = "Sam";
        i.playlistGateOpen = true;
        return i;
    }();
    SessionLanesMemory memory;
};

TEST_F (SessionLanesTick, SoloThenAPeerConnectsDropsComesBackAndLeaves)
{
    auto pass = tick();
    EXPECT_TRUE (pass.rebuilt) << "the first tick always builds";
    EXPECT_EQ (titlesOf (pass.lanes).joinIntoString ("|"), juce::String::fromUTF8 ("Sam \xc2\xb7 Hub"));
    // A single line is logged: with no lane hidden on the first tick, the hidden set has not
    // changed and is not reported.
    EXPECT_EQ (pass.logLines.joinIntoString ("\n"), "LANES: pass raw=1 inputs=0 streams=0 stack=1 filtered=1 names=0:Sam,");
    EXPECT_EQ (pass.roster, SessionLanesPass::Roster::unchanged);
    EXPECT_FALSE (tick().rebuilt) << "nothing changed";

    inputs.peers = { peer (2, "Ann", true) };
    pass = tick();
    EXPECT_TRUE (pass.rebuilt);
    EXPECT_EQ (noticeTitles (pass).joinIntoString ("|"), "Ann connected");
    EXPECT_EQ (pass.notices[0].kind, widgets::GKToast::accent);
    EXPECT_EQ (pass.notices[0].avatarName, "Ann");
    EXPECT_EQ (pass.roster, SessionLanesPass::Roster::set);
    ASSERT_EQ (pass.rosterRows.size(), 1u);
    EXPECT_EQ (pass.rosterRows[0].since, 500) << "a live peer shows when it joined";
    EXPECT_FALSE (pass.rosterRows[0].canReconnect);
    ASSERT_EQ (pass.displayNames.size(), 1u);
    EXPECT_EQ (pass.displayNames[0].name, "Ann");
    EXPECT_TRUE (pass.extraLanes.isEmpty()) << "no further streams: the coverage header gets no extra lanes";

    // The peer is still listed, only no longer live. That makes it "dropped"; "left" is kept for a
    // peer whose entry is gone.
    inputs.peers[0].live = false;
    pass = tick();
    EXPECT_EQ (noticeTitles (pass).joinIntoString ("|"), "Ann dropped");
    EXPECT_EQ (pass.rosterRows[0].since, 1000) << "an offline peer shows when it was last seen";
    EXPECT_TRUE (pass.rosterRows[0].canReconnect);
    EXPECT_TRUE (tick().notices.empty()) << "one dropped notice per drop";

    inputs.peers[0].live = true;
    EXPECT_EQ (noticeTitles (tick()).joinIntoString ("|"), "Ann connected") << "a new live period is announced again";
    inputs.peers[0].live = false;
    EXPECT_EQ (noticeTitles (tick()).joinIntoString ("|"), "Ann dropped");

    // The entry disappears while the peer is already offline, so exactly one notice is due. With
    // no peer left, the roster is cleared instead of set to an empty list.
    inputs.peers.clear();
    pass = tick();
    EXPECT_EQ (noticeTitles (pass).joinIntoString ("|"), "Ann left");
    EXPECT_EQ (pass.notices[0].body, "Back to solo.");
    EXPECT_EQ (pass.roster, SessionLanesPass::Roster::cleared);
    EXPECT_TRUE (tick().notices.empty());
}

TEST_F (SessionLanesTick, ALaneRemovalLeavesWithoutALeaveNotice)
{
    // The peer starts offline so that no notice for a connection or a drop gets mixed in.
    inputs.peers = { peer (1, "Ann", false) };
    tick();
    // The flag works for one tick: it has to be set before the tick that finds the peer gone, and
    // that tick resets it. The roster is still cleared, as only the message is held back.
    memory.suppressPeerNotice = true;
    inputs.peers.clear();
    const auto pass = tick();
    EXPECT_TRUE (pass.notices.empty());
    EXPECT_EQ (pass.roster, SessionLanesPass::Roster::cleared);
    EXPECT_FALSE (memory.suppressPeerNotice);
}

TEST_F (SessionLanesTick, APeerWithoutAudioIsHiddenFromThePlaylistOnly)
{
    // The peer in slot 1 has no audio yet, while the one in slot 3 shares the user's name and has
    // audio. Hiding and numbering are thus tested in the same pass.
    inputs.peers = { peer (1, "Ann", true, 0), peer (3, "Sam", true) };
    SessionLanesInputs::Stream keys;
    keys.slot = 3;
    keys.streamId = 5;
    keys.kind = 1;
    keys.name = "Keys";
    // The stream state is left at its default, which counts as waiting for audio, so being audible
    // does not keep the lane visible.
    keys.audible = true;
    inputs.streams = { keys };

    auto pass = tick();
    const auto dot = juce::String::fromUTF8 (" \xc2\xb7 ");
    EXPECT_EQ (titlesOf (pass.lanes).joinIntoString ("|"),
               "Sam (you)" + dot + "Hub|Sam (2)" + dot + "Master") << "Ann is waiting for audio; so is Keys";
    EXPECT_TRUE (pass.logLines.contains ("LANES: hide-until-audio set now [1," + juce::String (laneId (3, 5, 1))
                                         + "] (store-truth: these lanes' stores hold no audio chunk)"))
        << pass.logLines.joinIntoString ("\n");
    EXPECT_EQ (pass.extraLanes.size(), 4) << "the coverage header gets every lane";
    EXPECT_EQ (pass.streamRows.size(), 2u) << "both peers keep their coverage rows";
    EXPECT_EQ (pass.rosterRows.size(), 2u);
    // The line about the hidden set comes first, hence index 1. raw=3 is the user and two peers,
    // stack=4 adds the stream, and filtered=2 is what remains after hiding. The names in the log
    // are the plain ones, without "(you)" or a number.
    EXPECT_TRUE (pass.logLines[1].startsWith ("LANES: pass raw=3 inputs=2 streams=1 stack=4 filtered=2 names=0:Sam,1:Ann,3:Sam,"));

    // Both lanes receive audio in the same tick, so the hidden set goes straight to empty and all
    // four lanes appear.
    inputs.peers[0].mainStreamState = 1;
    inputs.streams[0].streamState = 1;
    pass = tick();
    EXPECT_EQ (pass.lanes.size(), 4);
    EXPECT_TRUE (pass.logLines.contains ("LANES: hide-until-audio set now [] (store-truth: these lanes' stores hold no audio chunk)"));
    EXPECT_TRUE (tick().logLines.isEmpty()) << "logged once per change";
}

TEST_F (SessionLanesTick, CoverageIsRefreshedOnlyForRowsWhoseChunksMoved)
{
    inputs.peers = { peer (2, "Ann", true), peer (4, "Bo", true) };
    tick();
    // The first tick rebuilt the lanes and dropped the remembered counts, so this one refreshes
    // both rows although no chunk has arrived.
    auto pass = tick();
    ASSERT_FALSE (pass.rebuilt);
    ASSERT_EQ (pass.coverageRefreshes.size(), 2u) << "a rebuild forgets the counts";
    // The row is the position in the coverage list and the slot is the peer's number; the two
    // differ here, 1 and 4.
    EXPECT_EQ (pass.coverageRefreshes[1].row, 1);
    EXPECT_EQ (pass.coverageRefreshes[1].slot, 4);
    EXPECT_TRUE (tick().coverageRefreshes.empty());

    inputs.peers[1].chunkCount = 3;
    pass = tick();
    ASSERT_EQ (pass.coverageRefreshes.size(), 1u);
    EXPECT_EQ (pass.coverageRefreshes[0].slot, 4);

    // The count moves in the same step as the gate closes, so without the gate check this tick
    // would refresh the row.
    inputs.peers[1].chunkCount = 4;
    inputs.playlistGateOpen = false;
    EXPECT_TRUE (tick().coverageRefreshes.empty()) << "only while the playlist gate is open";
}

TEST_F (SessionLanesTick, OwnStreamsFollowTheirCaptureSwitches)
{
    SessionLanesInputs::Stream own;
    own.slot = 0;
    own.streamId = 2;
    own.captureEnabled = true;
    inputs.streams = { own };
    auto pass = tick();
    // Index 0 is the user's main lane, so the own stream is at index 1.
    EXPECT_EQ (pass.lanes[1].captureState, 1);
    EXPECT_FALSE (tick().rebuilt);

    // The stream's own switch stays on. Its capture state still goes from 1 to 2, because this
    // setting has a say in it too.
    inputs.acceptSpokeCaptures = false;
    pass = tick();
    ASSERT_TRUE (pass.rebuilt) << "the capture state is part of the signature";
    EXPECT_EQ (pass.lanes[1].captureState, 2);

    // Each of these inputs changes alone. If one were missing from the signature, the lanes would
    // keep showing the old role or the old labels.
    inputs.role = 1;
    EXPECT_TRUE (tick().rebuilt) << "so is the role";
    inputs.streamLabelGeneration = 9;
    EXPECT_TRUE (tick().rebuilt) << "and the stream labels";
}
} // namespace
