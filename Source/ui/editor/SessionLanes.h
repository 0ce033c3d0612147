#pragma once

// The lanes of a session as the panels show them: display names, colours and lane descriptions built from
// the peer slots, as pure functions of plain values.

#include <ui/shell/LaneFacts.h>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace gantrook::rewrite
{
/** A lane owner's name and colour: slot 0 is the user, 1..5 a peer. */
struct LaneName
{
    int slot = 0;
    juce::String name;
    int colour = 0;
};

/** Tells apart owners that share a name, in input order: peers sharing a name get " (2)", " (3)",
    ... and the user " (you)". A peer keeps its number (in laneNameNumbers, slot to number) while
    its name stays shared; numbers of names no longer shared are dropped. Colours repeated inside
    a shared name move on to the next free index. */
std::vector<LaneName> disambiguateLaneNames (std::map<int, int>& laneNameNumbers, const std::vector<LaneName>& entries);

/** The entry of the slot, or an empty one (slot 0, no name, colour 0). */
const LaneName& findLaneName (const std::vector<LaneName>& list, int slot);

/** The user's own lane. */
struct OwnLaneInfo
{
    juce::String name;
    int colourIndex = -1;
    float gain = 1.0f;
    bool mute = false;
    bool solo = false;
    juce::String roleLabel;
    int captureState = 0;  // 0 none, 1 capturing, 2 paused
};

/** A peer's main lane. */
struct PeerLaneRow
{
    int slot = 0;
    juce::String name;
    int colourIndex = 0;
    bool offline = false;
    float gain = 0.8f;
    bool mute = false;
    bool solo = false;
};

/** A further, labelled stream of the user (slot 0) or of a peer. */
struct StreamLaneRow
{
    int slot = 0;
    std::uint16_t streamId = 0;
    int kind = 0;  // 0 audio, 1 MIDI
    juce::String streamName;
    juce::String peerName;
    int colourIndex = -1;
    bool offline = false;
    bool audible = false;
    bool muted = false;
    float gain = 0.8f;
    int captureState = 0;
};

/** The own lane, then one lane per peer row. */
juce::Array<shell::LaneSpec> buildMasterLaneSpecs (const OwnLaneInfo& own, const std::vector<PeerLaneRow>& peers);
/** One lane per stream row, appended. */
void appendStreamLaneSpecs (juce::Array<shell::LaneSpec>& lanes, const std::vector<StreamLaneRow>& streams);
juce::Array<shell::LaneSpec> buildLaneSpecs (const OwnLaneInfo& own, const std::vector<PeerLaneRow>& peers,
                                             const std::vector<StreamLaneRow>& streams);

/** A peer's lane whose store holds no audio chunk of that stream yet (stream state 0). */
bool isAwaitingAudio (int slot, int streamState);

/** The lanes whose id is not in the set. */
juce::Array<shell::LaneSpec> filterHiddenLanes (const juce::Array<shell::LaneSpec>& lanes, const std::set<int>& hidden);

/** Hub (0): 1 while it captures its master, else 2; Contribute (1): 1 while contributing, else 2;
    any other role 0. */
int ownCaptureState (int role, bool hubCapturesMaster, bool contributeOn);

/** "Hub", "Contribute" or "Playback"; empty for another role. */
juce::String roleLabel (int role);

/** How much of the editor's timeline a peer's chunks cover, 0..1. */
float laneCoverageFraction (double chunkBeats, int chunkCount, float timelineSpanBeats);
} // namespace gantrook::rewrite
