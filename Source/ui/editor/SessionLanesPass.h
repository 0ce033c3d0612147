#pragma once

// One tick of the session lanes and roster step as a pure function: what the peer slots look like
// now, and what the editor remembers from earlier ticks, give the lane lists, the roster, the log
// lines and the session notices the editor then hands to its panels.

#include "SessionLanes.h"

#include <ui/panels/pairing/PairPopoverModel.h>
#include <ui/panels/session/CoverageBlock.h>
#include <ui/shell/ToastStack.h>

#include <array>

namespace gantrook::rewrite
{
/** What the step reads of the processor on one tick. */
struct SessionLanesInputs
{
    struct Peer
    {
        int slot = 0;
        juce::String name;  // the display name before disambiguation; never empty
        bool hasSnapshotEntry = false;
        bool live = false;
        int chunkCount = 0;
        float gain = 0.8f;
        bool mute = false;
        bool solo = false;
        std::int64_t lastSeenMs = 0;
        std::int64_t joinedMs = 0;  // 0 when not known
        int laneStatus = 0;         // 1 re-dialable on the LAN, 3 re-invitable through the pairing service
        int mainStreamState = 0;    // 1 when the slot's store holds an audio chunk of stream 0
    };

    struct Stream
    {
        int slot = 0;
        std::uint16_t streamId = 0;  // never 0
        int kind = 0;
        juce::String name;
        bool audible = false;
        bool muted = false;
        float gain = 0.8f;
        int streamState = 0;
        bool captureEnabled = false;  // the own stream's capture switch
    };

    juce::String ownName;
    int selfColourSetting = -1;  // -1: by name
    float ownGain = 1.0f;
    bool ownMute = false;
    bool ownSolo = false;
    int role = 0;
    bool hubCapturesMaster = true;
    bool contributeOn = false;
    bool acceptSpokeCaptures = true;
    std::vector<Peer> peers;      // slots 1..5 in order with a display name
    std::vector<Stream> streams;  // labelled streams other than 0, in label order
    std::uint64_t streamLabelGeneration = 0;
    double chunkBeats = 4.0;
    float timelineSpanBeats = 16.0f;
    std::int64_t wallClockMs = 0;
    bool playlistGateOpen = false;
};

/** What the step remembers between ticks; the editor owns it. */
struct SessionLanesMemory
{
    struct SlotState
    {
        int lastChunkCount = -1;
        float lastPlayheadFraction = -1.0f;
        bool wasLive = false;
    };

    std::map<int, int> laneNameNumbers;
    juce::String laneSignature;
    std::set<int> hiddenLanes;
    juce::String lanesPassText;
    bool hadPeers = false;
    juce::String lastPeerName;
    bool connectNoticeShown = false;
    bool suppressPeerNotice = false;  // set by a lane removal: its leave notice is not shown
    std::array<SlotState, 6> slots {};
};

/** What the editor does with one tick's result. */
struct SessionLanesPass
{
    enum class Roster
    {
        unchanged,
        set,      // streams and roster rows handed over
        cleared,  // the last peer left: empty roster, capture shown again
    };

    std::vector<LaneName> displayNames;  // every peer slot with its shown name and colour
    std::vector<shell::ToastStack::Request> notices;
    juce::StringArray logLines;

    bool rebuilt = false;
    juce::Array<shell::LaneSpec> lanes;       // for the playlist, lanes waiting for audio left out
    juce::Array<shell::LaneSpec> extraLanes;  // for the coverage header; empty without further streams
    Roster roster = Roster::unchanged;
    std::vector<shell::CoverageBlock::StreamItem> streamRows;
    std::vector<shell::PairRosterRow> rosterRows;

    struct CoverageRefresh
    {
        int row = 0;
        int slot = 0;
    };
    std::vector<CoverageRefresh> coverageRefreshes;  // rows whose chunk count moved
};

SessionLanesPass planSessionLanes (const SessionLanesInputs& inputs, SessionLanesMemory& memory);

namespace laneNotices
{
shell::ToastStack::Request dropped (const juce::String& name);
shell::ToastStack::Request connected (const juce::String& name, int colour);
shell::ToastStack::Request left (const juce::String& name);
} // namespace laneNotices
} // namespace gantrook::rewrite
