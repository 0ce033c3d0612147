#pragma once

// What the track-role screen shows, as the editor computes it, and the screen's pure rules:
// list signatures, which children show, and how tall the stream list is.

#include <juce_core/juce_core.h>

#include <vector>

namespace gantrook::rewrite::shell
{
namespace rolemodel
{
/** One stream of the Hub as a row shows it. */
struct StreamRowVM
{
    int slot = 0;     // 0: the Hub's own captures, 1..5 a peer
    int streamId = 0;
    int type = 0;     // 0 audio, 1 MIDI, 2 file
    juce::String name;
    juce::String label;  // "AUDIO", "MIDI" or "FILE"
    juce::String detail; // a short figure, right-aligned
    int colourIndex = -1; // lane colour 0..11, or -1 for the accent
    bool selected = false;
    bool active = false;
};

/** The state of this track's link to the Hub. */
struct HubLinkView
{
    juce::String title;
    juce::String detail;
    int tone = 0; // 1 success, 2 warning, else neutral
    bool offerMakeHub = false;
    bool showStreams = false;
    bool titleAsHeading = false;
    bool multipleHubs = false;
    juce::String action; // the action button's caption; empty hides it
};

/** One Hub the track can link to. */
struct HubChoice
{
    juce::String id;
    juce::String label;
    bool selected = false;
};

/** What the screen says about the capture mode of this build. */
struct CaptureModeInfo
{
    bool audio = true;
    bool midi = false;
    int index = 0;
    bool selectable = false;
    juce::String label;
    juce::String hint;
};

CaptureModeInfo captureModeInfo (bool midi);

/** Signatures that tell a pushed list from the one shown; fields they leave out do not refresh the rows. */
juce::String streamsSignature (const std::vector<StreamRowVM>& streams);
juce::String hubChoicesSignature (const std::vector<HubChoice>& choices);

enum Role : int
{
    hub = 0,
    contribute = 1,
    playback = 2,
};

/** Clamps a role into 0..2. */
inline int clampRole (int role) { return role < hub ? hub : role > playback ? playback : role; }

/** The role's name as headings show it. */
juce::String roleName (int role);

/** Which of the screen's children show. */
struct RoleVisibility
{
    bool streams = false;
    bool streamName = false;
    bool streamType = false;
    bool contribute = false;
    bool makeHub = false;
    bool action = false;
    bool hubChoice = false;

    bool operator== (const RoleVisibility& o) const
    {
        return streams == o.streams && streamName == o.streamName && streamType == o.streamType && contribute == o.contribute
               && makeHub == o.makeHub && action == o.action && hubChoice == o.hubChoice;
    }
};

RoleVisibility roleVisibility (int role, const HubLinkView& link, bool midiCapture, int hubChoiceCount);

/** The stream list's viewport height for a row count and the room the content box leaves:
    44 px at least, 250 px at most, 50 px a row. */
int streamsViewportHeight (int rows, int available);

/** Whether the role guide fits: its top O = Y + H - 166 must leave 34 px below the texts above (L). */
inline bool roleGuideFits (int contentTop, int contentHeight, int textsBottom) { return contentTop + contentHeight - 166 - 34 >= textsBottom; }

} // namespace rolemodel
} // namespace gantrook::rewrite::shell
