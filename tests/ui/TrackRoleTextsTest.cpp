// What the track-role screen says for each role and link status, its stream rows, the MIDI
// routing hints and the transfer status line.
#include "Utf8Text.h"

#include <ui/panels/role/TrackRoleTexts.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite::shell;
using namespace gantrook::rewrite::shell::rolemodel;

namespace
{
using test_text::utf8;

// Leaves the other facts at their defaults, so each case below differs only in the fields it sets
// itself.
HubLinkFacts factsOf (int role, int linkStatus)
{
    HubLinkFacts facts;
    facts.role = role;
    facts.linkStatus = linkStatus;
    return facts;
}
} // namespace

// The same status number is read differently by role: 2 asks a Playback track to pick a stream but
// says nothing on a Contribute track. Further facts then refine the wording within a status.
TEST (TrackRoleTexts, TheHubLinkSaysWhatThisTrackDoesForEachStatus)
{
    EXPECT_TRUE (describeHubLink (factsOf (hub, 1)).title.isEmpty()) << "the Hub shows no link";

    // Only the start of the detail is compared, since the sentences are long; the endings that
    // matter are checked after the loop. Tone is 1 for a working link, 2 where something needs
    // attention and 0 where nothing is shown or sending is switched off.
    struct Case
    {
        const char* what;
        HubLinkFacts facts;
        const char* title;
        const char* detailStart;
        int tone;
        bool makeHub, streams, heading, chooseHub;
        const char* action;
    };
    // The next three cases are copies of this one, so each shows what a single further fact
    // changes when there is no Hub. Share status 4 or 5 changes the reason and adds the retry
    // action, while a MIDI build loses the offer to become the Hub.
    auto noHub = factsOf (contribute, 1);
    auto versions = noHub;
    versions.shareStatus = 5;
    versions.mismatchText = "This copy is 1.4.0, the other 1.3.2.";
    auto blocked = noHub;
    blocked.shareStatus = 4;
    auto midiNoHub = noHub;
    midiNoHub.midiBuild = true;
    auto twoHubs = factsOf (playback, 1);
    // With two live Hubs, the same status that otherwise means no Hub turns into a request to
    // choose one.
    twoHubs.liveHubCount = 2;
    auto playingOn = factsOf (playback, 1);
    // Chunks already received do not change the title, but they add a closing line saying that the
    // track keeps playing that audio.
    playingOn.receivedChunks = 3;
    auto receiving = factsOf (playback, 5);
    // The Hub's label goes into the title, and the stream and its owner into the detail. The MIDI
    // case below leaves all three empty and gets the general wording instead.
    receiving.hubLabel = "Ana's master";
    receiving.streamName = "Bass";
    receiving.streamOwner = "Bo";
    auto receivingMidi = factsOf (playback, 5);
    receivingMidi.receiveType = 1;
    auto gone = factsOf (playback, 3);
    // One chunk received earlier separates a stream that has gone from one that was empty from the
    // start, though both have status 3.
    gone.receivedChunks = 1;
    auto emptyMidi = factsOf (playback, 3);
    emptyMidi.receiveType = 1;
    auto named = factsOf (contribute, 5);
    // A stream id without a name still appears in the title, as "Stream 3". The plain contributing
    // case has no id and gets the shorter title.
    named.sendStreamId = 3;

    const std::vector<Case> cases {
        { "no Hub", noHub, "No Hub in this project", "Add Vantrope to your master bus and set it as the Hub, or make", 2, true, false, false, false, "" },
        { "another version", versions, "No Hub in this project", "Another version of Vantrope is loaded", 2, true, false, false, false, "Retry Hub search" },
        { "blocked", blocked, "No Hub in this project", "Windows would not let", 2, true, false, false, false, "Retry Hub search" },
        { "MIDI build, no Hub", midiNoHub, "No Hub in this project", "Add Vantrope to your master bus and set it as the Hub, then this MIDI", 2, false, false, false, false, "" },
        { "two Hubs", twoHubs, "Multiple Hubs available: pick one", "This project has more than one Hub.", 2, false, false, false, true, "" },
        { "Hub lost while playing", playingOn, "No Hub in this project", "Add Vantrope", 2, true, false, false, false, "" },
        { "nothing chosen", factsOf (playback, 2), "Linked to the Hub in this project", "Pick which hub stream", 1, false, true, true, false, "" },
        { "chosen stream gone", gone, "Linked to the Hub in this project", "This stream is no longer on the Hub.", 2, false, true, true, false, "" },
        { "empty MIDI stream", emptyMidi, "Linked to the Hub in this project", "The selected stream is empty. Pick a stream with MIDI", 2, false, true, true, false, "" },
        { "empty audio stream", factsOf (playback, 3), "Linked to the Hub in this project", "The selected stream is empty. Pick a stream with audio", 2, false, true, true, false, "" },
        { "receiving", receiving, "Linked to Ana's master", "Receiving Bass from Bo", 1, false, true, true, false, "" },
        { "receiving MIDI, unnamed", receivingMidi, "Linked to the Hub in this project", "Receiving from the Hub.\nRoute this track's MIDI", 1, false, true, true, false, "" },
        { "playback, other status", factsOf (playback, 7), "", "", 0, false, true, false, false, "" },
        { "contributing", factsOf (contribute, 5), "Contributing to the Hub", "Linked to the Hub in this project.", 1, false, false, false, false, "" },
        { "Hub paused", factsOf (contribute, 6), "Hub paused new captures", "The Hub has turned off capturing", 2, false, false, false, false, "" },
        { "no stream id", factsOf (contribute, 7), "Waiting for a hub stream id", "The Hub has not given this track", 2, false, false, false, false, "" },
        { "switched off", factsOf (contribute, 8), "Not contributing", "Turn on \"Contribute to session\"", 0, false, false, false, false, "" },
        { "contribute, other status", factsOf (contribute, 2), "", "", 0, false, false, false, false, "" },
    };

    for (const auto& c : cases)
    {
        const auto view = describeHubLink (c.facts);
        EXPECT_EQ (view.title, c.title) << c.what;
        EXPECT_TRUE (view.detail.startsWith (c.detailStart)) << c.what << ": " << view.detail;
        EXPECT_EQ (view.tone, c.tone) << c.what;
        EXPECT_EQ (view.offerMakeHub, c.makeHub) << c.what;
        EXPECT_EQ (view.showStreams, c.streams) << c.what;
        EXPECT_EQ (view.titleAsHeading, c.heading) << c.what;
        EXPECT_EQ (view.multipleHubs, c.chooseHub) << c.what;
        EXPECT_EQ (view.action, c.action) << c.what;
    }

    // The mismatch text follows the general advice on a line of its own, so both have to be
    // present, in that order.
    EXPECT_TRUE (describeHubLink (versions).detail.endsWith ("reopen the host.\nThis copy is 1.4.0, the other 1.3.2."));
    EXPECT_TRUE (describeHubLink (playingOn).detail.endsWith (
        "reopening the project.\nThis track keeps playing the audio it already received; reconnecting the Hub resumes new audio."));
    EXPECT_EQ (describeHubLink (named).title, utf8 ("Contributing to the Hub as \xe2\x80\x9cStream 3\xe2\x80\x9d"));
}

TEST (TrackRoleTexts, StreamRowsChoicesHintsAndTheStatusLine)
{
    // Lengths fit 960 units to a beat and four beats to a bar. 3840 is one bar and 1920 two beats;
    // 480 is half a beat and shows as 1, and 3 * 3840 + 1920 is three and a half bars and shows as
    // 4. The 9999 belongs to a stream without content, so its length must be ignored.
    const std::vector<HubStreamFacts> streams {
        { 0, 0, 0, "", "", true, 3840 },
        { 2, 1, 0, "Bo", "Bass", true, 1920 },
        { 2, 4, 1, "Bo", "", true, 480 },
        { 13, 2, 1, "", "", false, 0 },
        { 1, 3, 2, "Cy", "Stems", false, 9999 },
        { 3, 5, 0, "Di", "", true, 3 * 3840 + 1920 },
    };
    // Selection needs slot 2, stream 4 and type 1 to match together. The second row shares the
    // slot but not the rest, so it stays unselected.
    const auto rows = streamRows (streams, 2, 4, 1);
    ASSERT_EQ (rows.size(), 6u);
    // A missing owner becomes "Peer" with the slot number, and a missing name becomes "Stream"
    // with its id. Colour is the slot less one, so slot 0 gives -1, and slot 13 wraps round to 0.
    // Empty streams say "no events" for MIDI and "no audio" for files.
    const std::vector<std::tuple<const char*, const char*, const char*, int, bool>> expected {
        { "Hub · Master", "AUDIO", "1 bar", -1, false },
        { "Bo · Bass", "AUDIO", "2 beats", 1, false },
        { "Bo · Stream 4", "MIDI", "1 beat", 1, true },
        { "Peer 13 · Stream 2", "MIDI", "no events", 0, false },
        { "Cy · Stems", "FILE", "no audio", 0, false },
        { "Di · Stream 5", "AUDIO", "4 bars", 2, false },
    };
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& [name, kind, length, colour, selected] = expected[i];
        EXPECT_EQ (rows[i].name, utf8 (name)) << i;
        EXPECT_EQ (rows[i].label, kind) << i;
        EXPECT_EQ (rows[i].detail, length) << i;
        EXPECT_EQ (rows[i].colourIndex, colour) << i;
        EXPECT_EQ (rows[i].selected, selected) << i;
        EXPECT_EQ (rows[i].active, streams[i].hasContent) << i;
    }

    // Matching is by id, and a Hub without a label shows its id instead.
    const auto choices = hubChoices ({ { "p-1", "Ana's master" }, { "p-2", "" } }, "p-2");
    ASSERT_EQ (choices.size(), 2u);
    EXPECT_EQ (choices[0].label, "Ana's master");
    EXPECT_FALSE (choices[0].selected);
    EXPECT_EQ (choices[1].label, "p-2");
    EXPECT_TRUE (choices[1].selected);
    // Both ids are empty and therefore equal, so a plain comparison would wrongly mark this choice
    // as selected.
    EXPECT_FALSE (hubChoices ({ { "", "" } }, "")[0].selected) << "no bound Hub selects nothing";

    // Stream 0 has a name of its own; other ids are numbered.
    EXPECT_EQ (streamLabel (0), "Master");
    EXPECT_EQ (streamLabel (7), "Stream 7");
    // The second argument switches between capturing a track's MIDI (1) and playing a peer's (2).
    // For playing, the advice names the routing control of the given host, with general wording
    // for other hosts.
    EXPECT_TRUE (midiRoutingHint (HostKind::bitwig, 1).startsWith ("Captures this track's MIDI automatically."));
    EXPECT_TRUE (midiRoutingHint (HostKind::bitwig, 2).contains ("Note Receiver"));
    EXPECT_TRUE (midiRoutingHint (HostKind::abletonLive, 2).contains ("MIDI From"));
    EXPECT_TRUE (midiRoutingHint (HostKind::other, 2).startsWith ("To play a peer's MIDI, route"));

    const juce::String note ("This track is being captured and sent to the Hub. Nothing else to do here - leave Vantrope on this track and keep working.");
    // A count of zero adds nothing, 1 uses the singular, and the transport part comes last.
    EXPECT_EQ (contributeNote (0, false), note);
    EXPECT_EQ (contributeNote (1, false), note + utf8 (" \xc2\xb7 1 chunk encoded"));
    EXPECT_EQ (contributeNote (12, true), note + utf8 (" \xc2\xb7 12 chunks encoded \xc2\xb7 transport rolling"));

    // A rate of 3 is reported as sending, with the rate as the detail.
    const auto sending = transferStateText (true, 3, 0, {});
    EXPECT_EQ (sending.text, "Transmitting");
    EXPECT_EQ (sending.detail, "~3/s");
    EXPECT_TRUE (sending.active);
    // At 1999 the last arrival still counts as receiving, and the peer is named only if a name is
    // given.
    EXPECT_EQ (transferStateText (false, 0, 1999, "Bo").text, "Receiving from Bo");
    EXPECT_EQ (transferStateText (false, 0, 1999, "").text, "Receiving");
    EXPECT_TRUE (transferStateText (false, 0, 1999, "").detail.isEmpty());
    // Nothing sent and a last arrival 2000 ago counts as idle, even with the first argument true.
    const auto idle = transferStateText (true, 0, 2000, {});
    EXPECT_EQ (idle.text, "idle");
    EXPECT_EQ (idle.tone, 2);
    EXPECT_FALSE (idle.active);
}
