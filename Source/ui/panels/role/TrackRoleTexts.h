#pragma once

// What the track-role screen says, computed from the processor's facts by the editor: the link to
// the Hub, the Hub choices, the MIDI routing hint, the contributing note, the Hub's stream rows
// and the transfer status line. Pure functions.

#include "RoleModel.h"
#include "TrackRoleBody.h"

#include <cstdint>
#include <vector>

namespace gantrook::rewrite::shell
{
/** "Master" for stream 0, else "Stream " and its number. */
juce::String streamLabel (int streamId);

/** The host families whose MIDI routing differs. */
enum class HostKind
{
    other = 0,
    flStudio = 1,
    abletonLive = 2,
    cubase = 3,
    reaper = 4,
    bitwig = 5,
    studioOne = 6,
};

/** How a captured MIDI track (role 1) or a peer's MIDI (any other role) is routed in this host. */
juce::String midiRoutingHint (HostKind host, int role);

/** A Contribute track's note, with how many chunks it encoded and whether the host is playing. */
juce::String contributeNote (int encodedChunks, bool transportPlaying);

/** The transfer status line: active while items moved in the last 2 s. */
TrackRoleBody::Status transferStateText (bool transmitting, int itemsPerSecond, std::int64_t msSinceActivity, const juce::String& peer);

namespace rolemodel
{
/** What the Hub link view is built from. */
struct HubLinkFacts
{
    int role = 0;
    int linkStatus = 0;   // the processor's Hub link status
    juce::String hubLabel;
    int receivedChunks = 0;
    int sendStreamId = 0;
    int liveHubCount = 0;
    juce::String streamName, streamOwner; // the chosen stream's, when it is listed
    int receiveType = 0;  // 1: the chosen stream is MIDI
    bool midiBuild = false;
    int shareStatus = 0;  // the session registry's sharing status
    juce::String mismatchText;
};

HubLinkView describeHubLink (const HubLinkFacts& facts);

/** One choice per live Hub of the registry (project id, instance label), the bound one selected. */
std::vector<HubChoice> hubChoices (const std::vector<std::pair<juce::String, juce::String>>& entries, const juce::String& hubProjectId);

/** A stream of the Hub as the processor lists it. */
struct HubStreamFacts
{
    int slot = 0;
    int streamId = 0;
    int type = 0;
    juce::String owner; // the slot's name; empty: "Hub" or "Peer <n>"
    juce::String name;  // the stream's label; empty: streamLabel
    bool hasContent = false;
    std::int64_t coveredTicks = 0;
};

/** The Playback track's stream rows, the selected one marked. */
std::vector<StreamRowVM> streamRows (const std::vector<HubStreamFacts>& streams, int selectedSlot, int selectedStream, int selectedType);
} // namespace rolemodel
} // namespace gantrook::rewrite::shell
