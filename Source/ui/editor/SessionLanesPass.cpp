/*
 * Plans one tick of the lanes and the roster. It settles names and colours, gathers a row per peer
 * and per further stream, and writes what matters about them into a text signature. While that
 * equals the remembered signature, the pass ends early with at most drop notices and coverage
 * refreshes to act on; otherwise lanes, log lines, roster state and the connect or leave notice
 * are worked out anew. SessionLanesMemory carries everything between ticks, so the same object has
 * to be passed each time.
 */
#include "SessionLanesPass.h"

#include "LaneColours.h"

#include <processor/LaneId.h>

namespace gantrook::rewrite
{
namespace laneNotices
{
shell::ToastStack::Request dropped (const juce::String& name)
{
    shell::ToastStack::Request request;
    request.kind = widgets::GKToast::info;
    request.title = name + " dropped";
    request.body = "Playing from cache. Reconnect to resume their live audio.";
    return request;
}

shell::ToastStack::Request connected (const juce::String& name, int colour)
{
    shell::ToastStack::Request request;
    request.kind = widgets::GKToast::accent;
    request.title = name + " connected";
    request.body = "Their audio is mixing into your output.";
    request.avatarName = name;
    request.avatarColour = colour;
    return request;
}

shell::ToastStack::Request left (const juce::String& name)
{
    shell::ToastStack::Request request;
    request.kind = widgets::GKToast::info;
    request.title = name + " left";
    request.body = "Back to solo.";
    return request;
}
} // namespace laneNotices

namespace
{
struct SlotRecord
{
    juce::String name;
    int colour = -1;
    bool offline = false;
};

// Puts the user first, which lets the user's colour stand when disambiguateLaneNames moves
// repeated colours on. An owner missing from the result of assignPeerColours keeps the colour it
// started with.
std::vector<LaneName> ownerEntries (const SessionLanesInputs& inputs)
{
    std::vector<LaneName> entries;
    const auto ownColour = inputs.selfColourSetting >= 0 ? inputs.selfColourSetting : shell::autoColourIndexForName (inputs.ownName);
    entries.push_back ({ 0, inputs.ownName, ownColour });
    for (const auto& peer : inputs.peers)
        entries.push_back ({ peer.slot, peer.name, shell::autoColourIndexForName (peer.name) });

    std::vector<shell::ColourItem> items;
    for (const auto& entry : entries)
        items.push_back ({ entry.slot, entry.name, entry.colour });
    const auto colours = shell::assignPeerColours (items);
    for (auto& entry : entries)
        if (const auto found = colours.find (entry.slot); found != colours.end())
            entry.colour = found->second;
    return entries;
}

juce::String joinIds (const std::set<int>& ids)
{
    juce::StringArray texts;
    for (const auto id : ids)
        texts.add (juce::String (id));
    return texts.joinIntoString (",");
}
} // namespace

SessionLanesPass planSessionLanes (const SessionLanesInputs& inputs, SessionLanesMemory& memory)
{
    SessionLanesPass pass;
    const auto entries = ownerEntries (inputs);
    // own and each display below are references into this vector, so it must stay alive and
    // unchanged until the function returns.
    const auto shown = disambiguateLaneNames (memory.laneNameNumbers, entries);
    const auto& own = findLaneName (shown, 0);

    std::vector<PeerLaneRow> peerRows;
    std::map<int, SlotRecord> records;
    std::set<int> waiting;
    juce::String signature;
    juce::String firstPeerName, firstLiveName;
    int firstLiveColour = 0;
    bool anyLive = false;

    for (const auto& peer : inputs.peers)
    {
        const auto& display = findLaneName (shown, peer.slot);
        const bool offline = ! peer.live;
        // The array has six entries indexed by slot; the clamp keeps an odd slot number from
        // reaching outside it.
        auto& slotState = memory.slots[(size_t) juce::jlimit (0, 5, peer.slot)];
        // Only the change from live to offline is told. wasLive starts false, so a peer first seen
        // offline gives no notice, and it is updated before the signature test so that it follows
        // every tick.
        if (offline && slotState.wasLive)
            pass.notices.push_back (laneNotices::dropped (display.name));
        slotState.wasLive = ! offline;

        const auto fraction = laneCoverageFraction (inputs.chunkBeats, peer.hasSnapshotEntry ? peer.chunkCount : 0, inputs.timelineSpanBeats);
        pass.streamRows.push_back ({ display.name, display.colour, fraction, peer.slot, 0, 0 });
        peerRows.push_back ({ peer.slot, display.name, display.colour, offline, peer.gain, peer.mute, peer.solo });
        records[peer.slot] = { display.name, display.colour, offline };
        pass.displayNames.push_back (display);

        shell::PairRosterRow roster;
        roster.name = display.name;
        roster.colourIndex = display.colour;
        roster.since = offline ? peer.lastSeenMs : peer.joinedMs;
        roster.offline = offline;
        roster.canReconnect = offline && (peer.laneStatus == 1 || peer.laneStatus == 3);
        roster.laneId = peer.slot;
        pass.rosterRows.push_back (roster);

        if (firstPeerName.isEmpty())
            firstPeerName = display.name;
        // Peers arrive in slot order, so the connect notice names the live peer in the lowest
        // slot. firstPeerName above ignores liveness and serves as the fallback for the leave
        // notice.
        if (! offline && ! anyLive)
        {
            anyLive = true;
            firstLiveName = display.name;
            firstLiveColour = display.colour;
        }

        const bool awaiting = isAwaitingAudio (peer.slot, peer.mainStreamState);
        if (awaiting)
            waiting.insert (laneId (peer.slot, 0, 0));
        // Only what is written into the signature can cause a rebuild; a changed gain, mute, solo
        // or chunk count alone does not. An offline Ann with colour 4 and no audio yet adds
        // "Ann#4~off~mkr|".
        signature << display.name << "#" << display.colour << (offline ? "~off" : "") << (awaiting ? "~mkr" : "") << "|";
    }

    std::vector<StreamLaneRow> streamRows;
    for (const auto& stream : inputs.streams)
    {
        // The count test keeps operator[] from adding a record. The user's streams, and those of a
        // slot without a peer, get the empty record: no name, colour -1, online.
        // appendStreamLaneSpecs then falls back to "You" or "Peer".
        const auto record = records.count (stream.slot) > 0 ? records[stream.slot] : SlotRecord {};
        StreamLaneRow row;
        row.slot = stream.slot;
        row.streamId = stream.streamId;
        row.kind = stream.kind;
        row.streamName = stream.name;
        row.peerName = record.name;
        row.colourIndex = record.colour;
        row.offline = record.offline;
        if (stream.slot != 0)
        {
            row.audible = stream.audible;
            row.muted = stream.muted;
            row.gain = stream.audible ? stream.gain : 0.8f;
            row.captureState = 0;
            if (isAwaitingAudio (stream.slot, stream.streamState))
            {
                const auto id = laneId (stream.slot, stream.streamId, stream.kind);
                waiting.insert (id);
                // hiddenLanes is updated only in a rebuild, so the waiting state has to be part of
                // the signature: the first audio chunk removes this mark, which forces the rebuild
                // that shows the lane.
                signature << "~mkr" << id;
            }
        }
        else
        {
            const bool capturing = inputs.acceptSpokeCaptures && stream.captureEnabled;
            row.captureState = capturing ? 1 : 2;
            signature << (capturing ? "c" : "p") << (int) stream.streamId;
        }
        streamRows.push_back (row);
    }

    const auto captureState = ownCaptureState (inputs.role, inputs.hubCapturesMaster, inputs.contributeOn);
    // Stream names are not written into the signature, so the label generation is what brings a
    // rebuild on their account.
    signature << "S" << (juce::int64) inputs.streamLabelGeneration << "|M" << inputs.role
              << (captureState == 1 ? "c" : captureState == 2 ? "p" : "n") << "|";

    const bool namedPeers = ! inputs.peers.empty();
    // On this path rebuilt stays false and lanes stays empty, which means keep the present lanes,
    // not show none.
    if (signature == memory.laneSignature)
    {
        // lastChunkCount does not move while the gate is closed, so a change in that time is
        // reported on the first unchanged tick after it opens.
        if (namedPeers && inputs.playlistGateOpen)
        {
            int row = 0;
            for (const auto& peer : inputs.peers)
            {
                // Rows follow the coverage header's order: every named peer has one.
                const int index = row++;
                // The row index has already advanced, so a skipped peer still takes up its row:
                // with three peers and no entry for the second, refreshes can go to rows 0 and 2.
                if (! peer.hasSnapshotEntry)
                    continue;
                auto& state = memory.slots[(size_t) juce::jlimit (0, 5, peer.slot)];
                if (peer.chunkCount != state.lastChunkCount)
                {
                    state.lastChunkCount = peer.chunkCount;
                    pass.coverageRefreshes.push_back ({ index, peer.slot });
                }
            }
        }
        return pass;
    }

    memory.laneSignature = signature;
    pass.rebuilt = true;
    const OwnLaneInfo ownLane { own.name, own.colour, inputs.ownGain, inputs.ownMute, inputs.ownSolo, roleLabel (inputs.role), captureState };
    const auto lanes = buildLaneSpecs (ownLane, peerRows, streamRows);

    if (waiting != memory.hiddenLanes)
    {
        pass.logLines.add ("LANES: hide-until-audio set now [" + joinIds (waiting)
                           + "] (store-truth: these lanes' stores hold no audio chunk)");
        memory.hiddenLanes = waiting;
    }
    pass.lanes = filterHiddenLanes (lanes, memory.hiddenLanes);

    juce::String names;
    for (const auto& entry : entries)
        names << entry.slot << ":" << entry.name << ",";
    // raw counts the user too, so two peers give raw=3 inputs=2. The names are those before
    // disambiguation, and the line is logged only when its text differs from the last one.
    const auto passText = "raw=" + juce::String ((int) entries.size()) + " inputs=" + juce::String ((int) peerRows.size())
                        + " streams=" + juce::String ((int) streamRows.size()) + " stack=" + juce::String (lanes.size())
                        + " filtered=" + juce::String (pass.lanes.size()) + " names=" + names;
    if (passText != memory.lanesPassText)
    {
        pass.logLines.add ("LANES: pass " + passText);
        memory.lanesPassText = passText;
    }
    // The coverage header gets the unfiltered list, including lanes the playlist hides until their
    // audio arrives.
    if (! streamRows.empty())
        pass.extraLanes = lanes;

    if (namedPeers)
    {
        pass.roster = SessionLanesPass::Roster::set;
        for (int slot = 1; slot <= 5; ++slot)
        {
            // No real count equals -1, so after a rebuild each peer with a snapshot entry is
            // refreshed once on the next unchanged tick with the gate open.
            memory.slots[(size_t) slot].lastChunkCount = -1;
            memory.slots[(size_t) slot].lastPlayheadFraction = -1.0f;
        }
        if (! memory.hadPeers)
        {
            memory.hadPeers = true;
            // The leave notice is built when the peers are already gone from the inputs, so a name
            // has to be kept now; a connect notice replaces it with the live peer's name.
            memory.lastPeerName = firstPeerName;
        }
        if (anyLive)
        {
            // One notice covers a whole stretch with somebody live: a second peer joining gives
            // none. The flag is reset once nobody is live, so the next connection is told again.
            if (! memory.connectNoticeShown)
            {
                memory.connectNoticeShown = true;
                memory.lastPeerName = firstLiveName;
                pass.notices.push_back (laneNotices::connected (firstLiveName, firstLiveColour));
            }
        }
        else
        {
            memory.connectNoticeShown = false;
        }
        // A rebuild with peers left ends the suppression; otherwise removing one of several lanes
        // would silence a later, unrelated leave notice.
        memory.suppressPeerNotice = false;
    }
    else
    {
        pass.streamRows.clear();
        pass.rosterRows.clear();
        // Without earlier peers the roster stays unchanged, so cleared and the leave notice come
        // once, on the tick the last peer goes.
        if (memory.hadPeers)
        {
            memory.hadPeers = false;
            memory.connectNoticeShown = false;
            pass.roster = SessionLanesPass::Roster::cleared;
            if (! memory.suppressPeerNotice)
                pass.notices.push_back (laneNotices::left (memory.lastPeerName));
            memory.suppressPeerNotice = false;
            memory.lastPeerName.clear();
        }
    }
    return pass;
}
} // namespace gantrook::rewrite
