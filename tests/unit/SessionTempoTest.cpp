// The session's tempo: what the host played, what peers sent, who is the authority, and the
// effective tempo that follows from them.
#include <engine/session/EffectiveTempo.h>
#include <engine/session/SessionTempo.h>
#include <engine/session/SessionTempoState.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace gantrook::rewrite::engine;
using gantrook::rewrite::snapshotTempoMaps;

namespace
{
// Writes a map as its change points: { 0, 90.0 }, { 3840, 120.0 } means 90 BPM from tick 0 and 120
// from tick 3840 on.
TempoMap mapOf (std::initializer_list<TempoMap::Entry> entries)
{
    TempoMap map;
    for (const auto& entry : entries)
        map.set (entry.tick, entry.bpm);
    return map;
}

// In these tests peer 0 stands for this instance, a positive number for a peer's slot and -1 for a
// holder that was not found. autoApply keeps its default.
TempoAuthority named (const juce::String& holder, int32_t peer, uint32_t epoch)
{
    TempoAuthority authority;
    authority.kind = TempoAuthority::namedHolder;
    authority.holderName = holder;
    authority.peer = peer;
    authority.epoch = epoch;
    return authority;
}
} // namespace

TEST (SessionTempo, AFreshRecordKnowsNoTempoAndComparesAt120)
{
    SessionTempo tempo;
    EXPECT_TRUE (tempo.tempoMap().isEmpty());
    EXPECT_EQ (tempo.authority(), TempoAuthority {});
    // The fallback of 120 appears only in the rows used for comparison. The map itself stays
    // empty, which keeps "nothing known" apart from a host that really plays 120.
    EXPECT_EQ (tempo.comparisonRows(), mapOf ({ { 0, 120.0 } }));
}

TEST (SessionTempo, TheHostsTempoBecomesTheSharedMapOnlyWhenItChanges)
{
    SessionTempo tempo;
    TempoMap sent;
    EXPECT_TRUE (tempo.observeHostTempo (0, 128.0));
    EXPECT_TRUE (tempo.takeSessionMapChange (sent));
    EXPECT_EQ (sent, mapOf ({ { 0, 128.0 } }));

    // The tempo is compared with the one already in force at that tick: 128.0005 is 0.0005 away
    // from 128, so no row is added at 3840 and nothing is left to send.
    EXPECT_FALSE (tempo.observeHostTempo (3840, 128.0005)) << "within 0.001 is the same tempo";
    EXPECT_FALSE (tempo.takeSessionMapChange (sent));

    EXPECT_TRUE (tempo.observeHostTempo (7680, 90.0));
    EXPECT_TRUE (tempo.takeSessionMapChange (sent));
    EXPECT_FALSE (tempo.takeSessionMapChange (sent)) << "one send per change";
    EXPECT_EQ (tempo.tempoMap(), mapOf ({ { 0, 128.0 }, { 7680, 90.0 } }));

    // A value that is not a number becomes 120, and the others are limited to 20 to 300 BPM. Each
    // value gets a fresh record so that no earlier row at tick 0 affects the result.
    for (const auto& [reported, kept] : { std::pair<double, double> { std::nan (""), 120.0 }, { 500.0, 300.0 }, { 5.0, 20.0 } })
    {
        SessionTempo fresh;
        fresh.observeHostTempo (0, reported);
        EXPECT_EQ (fresh.tempoMap(), mapOf ({ { 0, kept } })) << reported;
    }

    tempo.clearCapturedTempo();
    // Clearing counts as a change too; otherwise peers would go on using the old map.
    EXPECT_TRUE (tempo.takeSessionMapChange (sent));
    EXPECT_TRUE (sent.isEmpty()) << "every peer receives the empty map";
}

TEST (SessionTempo, AHolderIsFoundByNameOnlyWhenExactlyOneInstanceCarriesIt)
{
    const std::vector<TempoAuthority::NamedPeer> peers { { 1, "Ada" }, { 3, "Bo" }, { 4, "Bo" } };
    struct Case
    {
        const char* what;
        TempoAuthority authority;
        int32_t sender;
        juce::String ownName;
        int32_t expected;
    };
    // Starts from slot 4 so that the expected 0 proves rebinding clears a leftover slot when no
    // holder is named.
    TempoAuthority hostDefault;
    hostDefault.peer = 4;
    // A name outranks the slot that came with it: "Me" with slot 3 resolves to 0, this instance. A
    // name carried twice gives -1 instead of a pick, also when one of the two is this instance.
    // Without a name only peer 0 can be resolved: it means the sender itself, which is slot 2
    // here, while 5 gives -1.
    const std::vector<Case> cases {
        { "host default", hostDefault, 2, "Me", 0 },
        { "one peer", named ("Ada", 0, 1), 2, "Me", 1 },
        { "this instance", named ("Me", 3, 1), 2, "Me", 0 },
        { "two peers", named ("Bo", 0, 1), 2, "Me", -1 },
        { "this instance and a peer", named ("Ada", 0, 1), 2, "Ada", -1 },
        { "nobody", named ("Cy", 0, 1), 2, "Me", -1 },
        { "no name, the sender holds it", named ("", 0, 1), 2, "Me", 2 },
        { "no name, someone else", named ("", 5, 1), 2, "Me", -1 },
    };
    // Copied, because rebindPeer() writes into the authority and the table is const.
    for (auto c : cases)
    {
        c.authority.rebindPeer (c.sender, c.ownName, peers);
        EXPECT_EQ (c.authority.peer, c.expected) << c.what;
    }
}

TEST (SessionTempo, EpochsDecideWhichAuthorityHolds)
{
    SessionTempo tempo;
    // Switched on before the remote authority arrives with autoApply off, so taking the peer's
    // value over would show.
    tempo.setAutoApply (true);
    // The authority arrives with peer 0 and leaves with 2, the slot under which "Ada" is listed
    // here.
    EXPECT_TRUE (tempo.applyRemote (2, named ("Ada", 0, 7), "Me", { { 2, "Ada" } }));
    EXPECT_EQ (tempo.authority().peer, 2);
    EXPECT_TRUE (tempo.authority().autoApply) << "a local preference, never taken from a peer";
    EXPECT_FALSE (tempo.isEpochMine());

    EXPECT_TRUE (tempo.applyRemote (2, named ("Me", 0, 7), "Me", { { 2, "Ada" } })) << "an equal epoch is applied";
    EXPECT_EQ (tempo.authority().peer, 0);
    // Epoch 6 is below the 7 already seen, so the call changes neither the holder nor the highest
    // epoch.
    EXPECT_FALSE (tempo.applyRemote (2, named ("Ada", 0, 6), "Me", { { 2, "Ada" } }));
    EXPECT_EQ (tempo.authority().holderName, "Me");
    EXPECT_EQ (tempo.highestEpoch(), 7u);

    // Ending the session forgets the epochs but keeps the preference; a choice after epoch 7
    // was seen issues 8 all the same.
    SessionTempo hub;
    hub.applyRemote (1, named ("Ada", 0, 7), "Hub", { { 1, "Ada" } });
    hub.applyRemote (1, TempoAuthority {}, "Hub", {}); // a lower epoch, ignored
    // A local choice issues the highest epoch seen plus one, here 7 + 1 = 8, so that peers which
    // know epoch 7 accept it.
    EXPECT_TRUE (hub.choose (SessionTempo::chooseThisInstance, "Hub", {}));
    EXPECT_EQ (hub.authority().epoch, 8u);
    EXPECT_TRUE (hub.isEpochMine());
    TempoAuthority sent;
    // Hands out a pending change once; the second call finds nothing left to send.
    EXPECT_TRUE (hub.takeAuthorityChange (sent));
    EXPECT_EQ (sent.holderName, "Hub");
    EXPECT_FALSE (hub.takeAuthorityChange (sent));
    // Peer choices count on from chooseFirstListedPeer, so + 1 points past the end of a list of
    // one. The refused choice uses up no epoch, which is why the next one gets 9 and not 10.
    EXPECT_FALSE (hub.choose (SessionTempo::chooseFirstListedPeer + 1, "Hub", { { 3, "Bo" } })) << "no second listed peer";
    EXPECT_TRUE (hub.choose (SessionTempo::chooseFirstListedPeer, "Hub", { { 3, "Bo" } }));
    // The holder's slot is 3, taken from the list entry and not from its position in the list.
    EXPECT_EQ (hub.authority(), named ("Bo", 3, 9));

    hub.setAutoApply (true);
    hub.resetSession();
    TempoAuthority expected;
    expected.autoApply = true;
    EXPECT_EQ (hub.authority(), expected);
    EXPECT_EQ (hub.highestEpoch(), 0u);
}

// Who sets the tempo at each position: the host where this instance captured, the session's
// named holder everywhere it has a map, else the peer that captured there.
TEST (SessionTempo, TheEffectiveTempoFollowsTheAuthorityTable)
{
    // Three different tempos, so each row of a result tells whose map it came from.
    const auto own = mapOf ({ { 0, 120.0 } });
    const auto peer2 = mapOf ({ { 0, 90.0 } });
    const auto peer3 = mapOf ({ { 0, 140.0 } });

    struct Case
    {
        const char* what;
        TempoAuthority authority;
        // Ranges include their start and exclude their end: with { 0, 3840 } the tempo already
        // changes back at tick 3840.
        std::vector<SessionTempo::TickRange> ownRanges;
        // Sorted by slot, so the order in which a case lists its peers has no influence on who
        // wins.
        std::map<int32_t, SessionTempo::PeerTempo> peers;
        TempoMap expected;
    };
    // In the overlap case slot 3 covers 0 to 7680 and slot 2 covers 3840 to 7680. Slot 3 is alone
    // up to 3840 and gives 140, slot 2 wins from there with 90, and past 7680 nobody captured, so
    // this instance's 120 returns. A peer named as holder ignores ranges altogether: its 90 holds
    // from tick 0 on, although it captured only up to 1920 and this instance up to 3840.
    const std::vector<Case> cases {
        { "host default: a peer's capture sets its own stretch", {}, {},
          { { 2, { peer2, { { 0, 3840 } } } } }, mapOf ({ { 0, 90.0 }, { 3840, 120.0 } }) },
        { "host default: this instance wins where it captured", {}, { { 0, 1920 } },
          { { 2, { peer2, { { 0, 3840 } } } } }, mapOf ({ { 0, 120.0 }, { 1920, 90.0 }, { 3840, 120.0 } }) },
        { "host default: the lowest slot wins an overlap", {}, {},
          { { 3, { peer3, { { 0, 7680 } } } }, { 2, { peer2, { { 3840, 7680 } } } } },
          mapOf ({ { 0, 140.0 }, { 3840, 90.0 }, { 7680, 120.0 } }) },
        { "host default: a peer without a map takes no part", {}, {},
          { { 2, { {}, { { 0, 3840 } } } } }, mapOf ({ { 0, 120.0 } }) },
        { "session holder: this instance everywhere", named ("Me", 0, 1), {},
          { { 2, { peer2, { { 0, 3840 } } } } }, mapOf ({ { 0, 120.0 } }) },
        { "peer holder: its map everywhere", named ("Bo", 2, 1), { { 0, 3840 } },
          { { 2, { peer2, { { 0, 1920 } } } } }, mapOf ({ { 0, 90.0 } }) },
        { "peer holder without a map: as host default", named ("Bo", 4, 1), {},
          { { 2, { peer2, { { 0, 3840 } } } } }, mapOf ({ { 0, 90.0 }, { 3840, 120.0 } }) },
        { "holder not found: as host default", named ("Bo", -1, 1), { { 0, 3840 } },
          { { 2, { peer2, { { 0, 7680 } } } } }, mapOf ({ { 0, 120.0 }, { 3840, 90.0 }, { 7680, 120.0 } }) },
    };

    for (const auto& c : cases)
    {
        // Filled in by hand, so the table tests the rule alone, without the calls that normally
        // build up a state.
        SessionTempo::State state;
        state.sessionTempoMap = own;
        state.authority = c.authority;
        state.ownRanges = c.ownRanges;
        state.peers = c.peers;
        EXPECT_EQ (snapshotTempoMaps (state), c.expected) << c.what;
    }
}

TEST (SessionTempo, PeerMapsAndRangesAreKeptAndForgottenBySlot)
{
    SessionTempo tempo;
    tempo.observeHostTempo (0, 120.0);
    tempo.setPeerTempoMap (2, mapOf ({ { 0, 90.0 } }));
    // Slot 3 has a range but no map, so it adds no row to the result below.
    tempo.setCoveredRanges ({}, { { 2, { { 0, 3840 } } }, { 3, { { 0, 960 } } } });
    EXPECT_EQ (tempo.comparisonRows(), mapOf ({ { 0, 90.0 }, { 3840, 120.0 } }));

    tempo.setPeerTempoMaps ({});
    EXPECT_EQ (tempo.comparisonRows(), mapOf ({ { 0, 120.0 } })) << "maps emptied, ranges kept";
    // Only the map is sent again. The rows come back in full because the range of slot 2 survived
    // the emptying.
    tempo.setPeerTempoMap (2, mapOf ({ { 0, 90.0 } }));
    EXPECT_EQ (tempo.comparisonRows(), mapOf ({ { 0, 90.0 }, { 3840, 120.0 } }));

    // Unlike emptying the maps, this forgets each slot that is not listed.
    tempo.retainPeers ({});
    EXPECT_EQ (tempo.comparisonRows(), mapOf ({ { 0, 120.0 } }));
}

TEST (SessionTempoState, TheTempoComesBackFromTheProjectAndNothingInTheFileIsTrusted)
{
    SessionTempo tempo;
    // Different from the fallback of 120, so a map lost on the way through the file cannot pass
    // for a restored one.
    tempo.observeHostTempo (0, 97.0);
    tempo.setPeerTempoMap (2, mapOf ({ { 0, 90.0 } }));
    tempo.choose (SessionTempo::chooseFirstListedPeer, "Me", { { 2, "Ada" } });
    tempo.setAutoApply (true);
    juce::XmlElement state ("Vantrope");
    writeTempoState (tempo, state);
    EXPECT_EQ (state.getIntAttribute ("tempoEpoch"), 1);
    EXPECT_EQ (state.getIntAttribute ("tempoEpochMine"), 1);

    SessionTempo reopened;
    readTempoState (reopened, state, true);
    EXPECT_EQ (reopened.tempoMap(), mapOf ({ { 0, 97.0 } }));
    EXPECT_EQ (reopened.authority().holderName, "Ada");
    EXPECT_EQ (reopened.authority().peer, -1) << "found again by name once peers are back";
    EXPECT_EQ (reopened.authority().epoch, 1u);
    EXPECT_TRUE (reopened.authority().autoApply);
    EXPECT_TRUE (reopened.isEpochMine());
    TempoMap sent;
    EXPECT_TRUE (reopened.takeSessionMapChange (sent)) << "a restored map that differs is sent again";
    reopened.setCoveredRanges ({}, { { 2, { { 0, 3840 } } } });
    // Until this call the holder is -1 and the session is treated as host default. Once "Ada" is
    // found in slot 2, her map applies everywhere, so the result is a single row of 90 although
    // her range ends at 3840. That also shows the peer's map came back from the file.
    reopened.rebindHolder ("Me", { { 2, "Ada" } });
    EXPECT_EQ (reopened.comparisonRows(), mapOf ({ { 0, 90.0 } }));

    // A file written by hand: a name with line breaks, a direction override and no end, numbers
    // out of range, a map that does not decode.
    juce::XmlElement hostile ("Vantrope");
    hostile.setAttribute ("tempoMap", "not base64 at all");
    hostile.setAttribute ("tempoAuthority", 9);
    hostile.setAttribute ("tempoAuthPeer", -4);
    hostile.setAttribute ("tempoAuthName", juce::String (juce::CharPointer_UTF8 ("Ada\r\n\xe2\x80\xae")) + juce::String::repeatedString ("x", 5000));
    // Written as text because the number does not fit in an int. Reading limits it to the largest
    // 32-bit value, 0xffffffff, instead of letting it wrap around to some smaller epoch.
    hostile.setAttribute ("tempoEpoch", "99999999999");
    hostile.setAttribute ("tempoEpochMine", 1);
    auto* peers = hostile.createNewChildElement ("TempoPeers");
    auto* peer = peers->createNewChildElement ("Peer");
    peer->setAttribute ("slot", 9);
    // The well-formed map saved above, so the slot number is the only unusual thing about this
    // entry.
    peer->setAttribute ("map", state.getStringAttribute ("tempoMap"));

    SessionTempo restored;
    readTempoState (restored, hostile, true);
    const auto authority = restored.authority();
    EXPECT_TRUE (restored.tempoMap().isEmpty());
    EXPECT_EQ (authority.kind, 2);
    EXPECT_EQ (authority.peer, 0);
    // The line breaks and the direction override are dropped and the rest is cut to 64 characters:
    // 3 for "Ada" and 61 of the 5000 x's.
    EXPECT_EQ (authority.holderName, "Ada" + juce::String::repeatedString ("x", 61));
    EXPECT_EQ (authority.epoch, 0xffffffffu);
    EXPECT_EQ (restored.comparisonRows(), mapOf ({ { 0, 120.0 } })) << "a peer map for slot 9 is not taken";

    // An epoch this instance did not issue is not kept.
    hostile.setAttribute ("tempoEpochMine", 0);
    SessionTempo follower;
    readTempoState (follower, hostile, false);
    EXPECT_EQ (follower.authority().epoch, 0u);
    EXPECT_FALSE (follower.isEpochMine());
}

// Where two maps part inside captured ranges: only range starts and change points are looked at,
// and the earliest parting gives the tick and the second map's tempo there.
TEST (SessionTempo, MapsAreComparedAtRangeStartsAndChangePointsOnly)
{
    using gantrook::rewrite::compareTempoMaps;
    using Ranges = std::vector<SessionTempo::TickRange>;
    const auto steady120 = mapOf ({ { 0, 120.0 } });

    // Without a mismatch, tick and bpm stay at 0 and 120.
    struct Case
    {
        const char* what;
        TempoMap a, b;
        Ranges ranges;
        bool mismatch;
        int64_t tick;
        double bpm;
    };
    // Where b changes at 2000, the ticks looked at are 0, where both have 120, and 2000, where 96
    // meets 120. The reported tempo is b's even when a is the map that changes: at 960 it is 120,
    // not 140. With unordered ranges the maps already differ at 8000, the start of the range
    // listed first, but the parting at 1000 in the second range is earlier and wins.
    const std::vector<Case> cases {
        { "no ranges compare nothing", steady120, mapOf ({ { 0, 90.0 } }), {}, false, 0, 120.0 },
        { "an empty and a reversed range compare nothing", steady120, mapOf ({ { 0, 90.0 } }),
          { { 3840, 3840 }, { 7680, 3840 } }, false, 0, 120.0 },
        { "same tempo", steady120, mapOf ({ { 0, 120.0 } }), { { 0, 3840 } }, false, 0, 120.0 },
        { "under 0.001 BPM is the same tempo", steady120, mapOf ({ { 0, 120.0009 } }), { { 0, 3840 } }, false, 0, 120.0 },
        { "a whole map apart, at the range start", steady120, mapOf ({ { 0, 124.0 } }), { { 1920, 3840 } }, true, 1920, 124.0 },
        { "b changes inside the range", steady120, mapOf ({ { 0, 120.0 }, { 2000, 96.0 } }), { { 0, 3840 } }, true, 2000, 96.0 },
        { "a changes inside the range", mapOf ({ { 0, 120.0 }, { 960, 140.0 } }), steady120, { { 0, 3840 } }, true, 960, 120.0 },
        { "a change after the range's end is not seen", steady120, mapOf ({ { 0, 120.0 }, { 3840, 96.0 } }),
          { { 0, 3840 } }, false, 0, 120.0 },
        { "an empty map counts as 120", TempoMap {}, steady120, { { 0, 3840 } }, false, 0, 120.0 },
        { "the earliest parting of unordered ranges", steady120, mapOf ({ { 0, 120.0 }, { 1000, 100.0 }, { 9000, 80.0 } }),
          { { 8000, 9600 }, { 0, 3840 } }, true, 1000, 100.0 },
    };

    for (const auto& c : cases)
    {
        const auto found = compareTempoMaps (c.a, c.b, c.ranges);
        EXPECT_EQ (found.mismatch, c.mismatch) << c.what;
        EXPECT_EQ (found.tick, c.tick) << c.what;
        EXPECT_DOUBLE_EQ (found.bpm, c.bpm) << c.what;
    }
}

// A peer captured bars 1-8 at 124 BPM where this instance, at 120, captured nothing: the session
// follows the peer there, the peer's lane agrees with it and the own lane, captured later, too.
TEST (SessionTempo, APeerCaptureWhereThisInstanceHasNoneSetsTheTempoWithoutMarkingEitherLane)
{
    using gantrook::rewrite::compareTempoMaps;
    SessionTempo tempo;
    tempo.observeHostTempo (0, 120.0);
    tempo.setPeerTempoMap (2, mapOf ({ { 0, 124.0 } }));
    // A bar is 3840 ticks here, so the peer's bars 1-8 span 0 to 30720 and the own capture, bars
    // 9-12, spans 30720 to 46080. The two meet without overlapping.
    tempo.setCoveredRanges ({ { 8 * 3840, 12 * 3840 } }, { { 2, { { 0, 8 * 3840 } } } });

    const auto state = tempo.currentState();
    const auto effective = snapshotTempoMaps (state);
    EXPECT_EQ (effective, mapOf ({ { 0, 124.0 }, { 8 * 3840, 120.0 } }));
    // The own range starts exactly where the session returns to 120, so its first tick already
    // agrees.
    EXPECT_FALSE (compareTempoMaps (state.sessionTempoMap, effective, state.ownRanges).mismatch);
    EXPECT_FALSE (compareTempoMaps (state.peers.at (2).map, effective, state.peers.at (2).ranges).mismatch);

    // Had this instance captured bar 5 as well, its lane would part from the session there.
    tempo.setCoveredRanges ({ { 4 * 3840, 5 * 3840 } }, { { 2, { { 0, 8 * 3840 } } } });
    // Fetched again, because the first state is a copy made before the ranges changed.
    const auto overlapping = tempo.currentState();
    const auto found = compareTempoMaps (overlapping.sessionTempoMap, snapshotTempoMaps (overlapping), overlapping.ownRanges);
    EXPECT_FALSE (found.mismatch) << "where this instance captured, its own tempo is the session's";
    const auto peerFound = compareTempoMaps (overlapping.peers.at (2).map, snapshotTempoMaps (overlapping), overlapping.peers.at (2).ranges);
    EXPECT_TRUE (peerFound.mismatch);
    // From tick 15360 this instance sets the session to 120 while the peer's map still says 124.
    // The session's map is passed second, so its 120 is the tempo reported.
    EXPECT_EQ (peerFound.tick, 4 * 3840);
    EXPECT_DOUBLE_EQ (peerFound.bpm, 120.0);
}
