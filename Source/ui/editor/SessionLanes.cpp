/*
 * Turns plain values about the user and the peers into the session's lane list. Names and colours
 * are to be settled with disambiguateLaneNames first, because the builders print what the rows
 * give them. The list starts with the own lane, then the peers' main lanes, then the further
 * streams, and filterHiddenLanes can take lanes out once it is complete. The caller's number map
 * is the only state carried from one call to the next.
 */
#include "SessionLanes.h"

#include <processor/LaneId.h>

#include <algorithm>

namespace gantrook::rewrite
{
namespace
{
const juce::String middleDot = juce::String::fromUTF8 (" \xc2\xb7 ");
const juce::String fromCache = juce::String::fromUTF8 ("offline \xc2\xb7 playing from cache");

// Numbering starts at 2, so no peer is shown with a 1; with 2 and 4 taken the result is 3.
int smallestFreeNumber (const std::set<int>& used)
{
    int number = 2;
    while (used.count (number) > 0)
        ++number;
    return number;
}
} // namespace

std::vector<LaneName> disambiguateLaneNames (std::map<int, int>& laneNameNumbers, const std::vector<LaneName>& entries)
{
    // The groups hold indices, not copies, so the result keeps the input order although the map
    // sorts by name. Names must match exactly: "Ann" and "ann" are not shared.
    std::map<juce::String, std::vector<size_t>> groups;
    for (size_t i = 0; i < entries.size(); ++i)
        groups[entries[i].name].push_back (i);

    std::map<int, int> numbers;
    std::vector<LaneName> shown = entries;
    for (const auto& [name, members] : groups)
    {
        if (members.size() < 2)
            continue;

        std::set<int> used;
        // Remembered numbers are claimed before new ones are given out, so a newcomer earlier in
        // the list cannot take one. With slot 3 remembered as 2, Anns in slots 1 and 3 become "Ann
        // (3)" and "Ann (2)". If two members remember the same number, the failed insert leaves
        // the later one to the next loop.
        for (const auto i : members)
            if (const auto slot = entries[i].slot; slot != 0)
                if (const auto kept = laneNameNumbers.find (slot); kept != laneNameNumbers.end() && used.insert (kept->second).second)
                    numbers[slot] = kept->second;
        for (const auto i : members)
            if (const auto slot = entries[i].slot; slot != 0 && numbers.count (slot) == 0)
                used.insert (numbers[slot] = smallestFreeNumber (used));

        std::set<int> colours;
        for (const auto i : members)
        {
            auto& entry = shown[i];
            entry.name = entry.slot == 0 ? name + " (you)" : name + " (" + juce::String (numbers[entry.slot]) + ")";
            // The first member keeps its colour and later ones step on, wrapping after 11: two
            // members with colour 11 end up with 11 and 0. The limit of 12 steps ends the search
            // when every index is taken.
            for (int step = 0; step < 12 && colours.count (entry.colour) > 0; ++step)
                entry.colour = (entry.colour + 1) % 12;
            colours.insert (entry.colour);
        }
    }
    laneNameNumbers = std::move (numbers);
    return shown;
}

// The reference points into the list, so it holds only while the list lives unchanged. Without a
// match it is a shared static entry whose slot 0 equals the user's, so the slot alone does not
// tell a miss.
const LaneName& findLaneName (const std::vector<LaneName>& list, int slot)
{
    static const LaneName none;
    const auto found = std::find_if (list.begin(), list.end(), [slot] (const LaneName& entry) { return entry.slot == slot; });
    return found != list.end() ? *found : none;
}

juce::Array<shell::LaneSpec> buildMasterLaneSpecs (const OwnLaneInfo& own, const std::vector<PeerLaneRow>& peers)
{
    juce::Array<shell::LaneSpec> lanes;

    shell::LaneSpec mine;
    const auto name = own.name.isNotEmpty() ? own.name : juce::String ("You");
    const auto role = own.roleLabel.isNotEmpty() ? own.roleLabel : juce::String ("Master");
    mine.kind = 0;
    mine.captureState = own.captureState;
    mine.peer = 0;
    mine.sub = 0;
    mine.name = name + middleDot + role;
    mine.subtitle = juce::String::fromUTF8 ("host \xc2\xb7 stream 0 \xc2\xb7 dry passthrough");
    mine.label = role;
    mine.owner = name;
    // The own lane lets -1 through, the default of OwnLaneInfo, while peer lanes are raised to at
    // least 0.
    mine.colourIndex = juce::jlimit (-1, 11, own.colourIndex);
    mine.offline = false;
    mine.gain = own.gain;
    mine.mute = own.mute;
    mine.solo = own.solo;
    lanes.add (mine);

    for (const auto& row : peers)
    {
        shell::LaneSpec lane;
        lane.kind = 0;
        lane.captureState = 0;
        lane.peer = (std::uint32_t) row.slot;
        lane.sub = 0;
        lane.name = row.name + middleDot + "Master";
        lane.subtitle = row.offline ? fromCache : juce::String ("online");
        lane.label = row.name;
        lane.owner = "Master";
        lane.colourIndex = juce::jlimit (0, 11, row.colourIndex);
        lane.offline = row.offline;
        lane.gain = row.gain;
        lane.mute = row.mute;
        lane.solo = row.solo;
        lanes.add (lane);
    }
    return lanes;
}

void appendStreamLaneSpecs (juce::Array<shell::LaneSpec>& lanes, const std::vector<StreamLaneRow>& streams)
{
    for (const auto& row : streams)
    {
        const bool own = row.slot == 0;
        const auto owner = row.peerName.isNotEmpty() ? row.peerName : juce::String (own ? "You" : "Peer");
        const auto label = row.streamName.isNotEmpty() ? row.streamName : "Stream " + juce::String (row.streamId);

        shell::LaneSpec lane;
        lane.kind = row.kind;
        lane.captureState = row.captureState;
        lane.peer = (std::uint32_t) row.slot;
        lane.sub = row.streamId;
        lane.name = owner + middleDot + label;
        lane.subtitle = row.offline ? fromCache : "stream " + juce::String (row.streamId);
        lane.label = label;
        lane.owner = owner;
        lane.colourIndex = own ? juce::jlimit (-1, 11, row.colourIndex) : juce::jlimit (0, 11, row.colourIndex);
        lane.offline = row.offline;
        // Own streams get a fixed gain and are never shown muted, whatever the row says. A peer's
        // stream that is not audible shows as muted even when its muted flag is off.
        lane.gain = own ? 0.8f : row.gain;
        lane.mute = ! own && (! row.audible || row.muted);
        lane.solo = false;
        lanes.add (lane);
    }
}

juce::Array<shell::LaneSpec> buildLaneSpecs (const OwnLaneInfo& own, const std::vector<PeerLaneRow>& peers,
                                             const std::vector<StreamLaneRow>& streams)
{
    auto lanes = buildMasterLaneSpecs (own, peers);
    appendStreamLaneSpecs (lanes, streams);
    return lanes;
}

bool isAwaitingAudio (int slot, int streamState)
{
    return slot != 0 && streamState == 0;
}

juce::Array<shell::LaneSpec> filterHiddenLanes (const juce::Array<shell::LaneSpec>& lanes, const std::set<int>& hidden)
{
    if (hidden.empty())
        return lanes;
    juce::Array<shell::LaneSpec> shown;
    // The set has to hold ids in the form laneKeyOf returns; planSessionLanes fills it through
    // laneId.
    for (const auto& lane : lanes)
        if (hidden.count (shell::laneKeyOf (lane)) == 0)
            shown.add (lane);
    return shown;
}

int ownCaptureState (int role, bool hubCapturesMaster, bool contributeOn)
{
    if (role == 0)
        return hubCapturesMaster ? 1 : 2;
    if (role == 1)
        return contributeOn ? 1 : 2;
    return 0;
}

juce::String roleLabel (int role)
{
    switch (role)
    {
        case 0: return "Hub";
        case 1: return "Contribute";
        case 2: return "Playback";
        default: return {};
    }
}

float laneCoverageFraction (double chunkBeats, int chunkCount, float timelineSpanBeats)
{
    // The floor of 16 beats rules out a division by zero and keeps a short timeline from looking
    // full early: two chunks of 4 beats on an 8-beat timeline give 8 / 16 = 0.5, not 1.
    const auto span = std::max (16.0, (double) timelineSpanBeats);
    return (float) juce::jlimit (0.0, 1.0, chunkBeats * (double) std::max (0, chunkCount) / span);
}
} // namespace gantrook::rewrite
