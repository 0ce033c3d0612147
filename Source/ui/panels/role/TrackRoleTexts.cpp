/*
 * Turns plain facts about a track's role, its Hub link and the Hub's streams into the wording,
 * tones and flags that the role screen shows. The link text starts in describeHubLink, which
 * settles the hub role and a missing Hub first and then passes the facts to one of two
 * role-specific builders. The list functions map their input one to one and in order, and the
 * remaining ones yield a single label, note or status. Nothing is kept between calls, so they can
 * run in any order.
 */
#include "TrackRoleTexts.h"

#include <cmath>

namespace gantrook::rewrite::shell
{
namespace
{
// The same numbers as TrackRoleBody::Status::tone, repeated here by value, so both places have to
// change together.
constexpr int toneMuted = 0, toneSuccess = 1, toneWarning = 2;

// The processor's Hub link statuses this screen tells apart.
enum LinkStatus
{
    // The incoming linkStatus is compared with these numbers, so they cannot be renumbered here
    // alone. A value without a name, such as 4, ends in the default branch of the view builders.
    noHub = 1,
    nothingSelected = 2,
    selectionEmpty = 3,
    // One status with two meanings: the role decides whether it reads as receiving or as
    // contributing.
    receivingOrContributing = 5,
    hubPausedCaptures = 6,
    waitingForStreamId = 7,
    contributionOff = 8,
};

// For literals with non-ASCII bytes, because juce::String's plain const char* constructor expects
// ASCII.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

juce::String lengthText (const rolemodel::HubStreamFacts& stream)
{
    // A stream flagged as having content but covering less than one tick still counts as empty
    // here. Type 1 has its own wording, and the other types share "no audio".
    if (! stream.hasContent || stream.coveredTicks < 1)
        return stream.type == 1 ? "no events" : "no audio";

    // 960 ticks make a beat and a bar is always four beats, whatever the project's time signature:
    // 3840 ticks are 4 beats, or 1 bar.
    const auto beats = (double) stream.coveredTicks / 960.0;
    const auto bars = beats * 0.25;
    // The limit is tested before rounding, so 3839 ticks stay in beats and read "4 beats", while
    // 5760 ticks are 1.5 bars and read "2 bars".
    if (bars >= 1.0)
    {
        const auto whole = (juce::int64) std::round (bars);
        return juce::String (whole) + (whole == 1 ? " bar" : " bars");
    }
    const auto n = (juce::int64) std::round (beats);
    // Very short content can round to zero, so that is lifted to one: 100 ticks are about 0.1
    // beats and read "1 beat".
    return n < 2 ? juce::String ("1 beat") : juce::String (n) + " beats";
}

rolemodel::HubLinkView noHubView (const rolemodel::HubLinkFacts& f)
{
    rolemodel::HubLinkView view;
    view.tone = toneWarning;

    // With several live Hubs the user only has to choose, so shareStatus is not consulted and
    // making another Hub is not offered.
    if (f.liveHubCount >= 2)
    {
        view.title = "Multiple Hubs available: pick one";
        view.detail = "This project has more than one Hub. Choose which one this track links to.";
        view.multipleHubs = true;
    }
    else
    {
        view.title = "No Hub in this project";
        // The general advice further down mentions "the button below" only for builds that are not
        // MIDI, so this condition and that wording must stay in step.
        view.offerMakeHub = ! f.midiBuild;
        // Only share statuses 1, 4 and 5 bring the retry action and the mismatch text; any other
        // value gets the general setup advice.
        const bool versionsDiffer = f.shareStatus == 1 || f.shareStatus == 5;
        if (versionsDiffer || f.shareStatus == 4)
        {
            view.detail = versionsDiffer ? "Another version of Vantrope is loaded in this project, so the two copies cannot see each other. "
                                           "Update both to the same version and reopen the host."
                                         : "Windows would not let the two Vantrope copies find each other in this project. Try again, or "
                                           "reopen the host.";
            view.action = "Retry Hub search";
            if (f.mismatchText.isNotEmpty())
                view.detail << "\n" << f.mismatchText;
        }
        else
            view.detail = f.midiBuild ? "Add Vantrope to your master bus and set it as the Hub, then this MIDI track joins it automatically. "
                                        "If you just did and it still isn't found, the two copies aren't reaching each other -- try "
                                        "reopening the project."
                                      : "Add Vantrope to your master bus and set it as the Hub, or make this instance the Hub with the "
                                        "button below. If you just did and it still isn't found, the two copies aren't reaching each "
                                        "other -- try reopening the project.";
    }

    // Added after the branches so that it follows either explanation, and only once this playback
    // track has received something.
    if (f.role == rolemodel::playback && f.receivedChunks > 0)
    {
        const juce::String keepPlaying ("This track keeps playing the audio it already received; reconnecting the Hub resumes new audio.");
        view.detail = view.detail.isEmpty() ? keepPlaying : view.detail + "\n" + keepPlaying;
    }
    return view;
}

rolemodel::HubLinkView playbackView (const rolemodel::HubLinkFacts& f, const juce::String& linked)
{
    rolemodel::HubLinkView view;
    // Set before the switch so that the early return for an unhandled status still shows the
    // stream list.
    view.showStreams = true;

    switch (f.linkStatus)
    {
        case nothingSelected:
            view.detail = "Pick which hub stream this track outputs.";
            view.tone = toneSuccess;
            break;
        case selectionEmpty:
            view.tone = toneWarning;
            // Received chunks are tested before the type, so the two "selected stream is empty"
            // texts appear only when nothing has arrived yet.
            if (f.receivedChunks > 0)
                view.detail = "This stream is no longer on the Hub. This track keeps playing the audio it already received; pick a "
                              "different stream below to replace it.";
            else if (f.receiveType == 1)
                view.detail = "The selected stream is empty. Pick a stream with MIDI below (look for the green dot). Output starts "
                              "automatically once it holds events.";
            else
                view.detail = "The selected stream is empty. Pick a stream with audio below (look for the green dot). Playback "
                              "starts automatically once it holds audio.";
            break;
        case receivingOrContributing:
            view.tone = toneSuccess;
            // The owner is named only together with a stream name: "Drums" owned by "Peer 2" gives
            // "Receiving Drums from Peer 2", but an owner alone gives the general sentence.
            view.detail = f.streamName.isEmpty() ? juce::String ("Receiving from the Hub.")
                                                 : "Receiving " + f.streamName + (f.streamOwner.isEmpty() ? juce::String() : " from " + f.streamOwner);
            if (f.receiveType == 1)
                view.detail << "\nRoute this track's MIDI output to an instrument.";
            break;
        default:
            // Skips the heading below, leaving a view without title or detail, for example for
            // status 8, which has wording only on the contribute side.
            return view;
    }

    view.title = linked;
    view.titleAsHeading = true;
    return view;
}

rolemodel::HubLinkView contributeView (const rolemodel::HubLinkFacts& f, const juce::String& linked)
{
    rolemodel::HubLinkView view;
    switch (f.linkStatus)
    {
        case receivingOrContributing:
            // An id below 1 is left out of the title; without this test, id 0 would be shown as
            // "Master" by streamLabel. Id 3 gives "Stream 3" in curly quotes.
            view.title = f.sendStreamId < 1 ? juce::String ("Contributing to the Hub")
                                            : "Contributing to the Hub as " + utf8 ("\xe2\x80\x9c") + streamLabel (f.sendStreamId) + utf8 ("\xe2\x80\x9d");
            view.detail = linked + ".";
            view.tone = toneSuccess;
            break;
        case hubPausedCaptures:
            view.title = "Hub paused new captures";
            view.detail = "The Hub has turned off capturing from contributing tracks. Anything you already shared stays available; "
                          "nothing new is captured until the Hub turns it back on.";
            view.tone = toneWarning;
            break;
        case waitingForStreamId:
            view.title = "Waiting for a hub stream id";
            view.detail = "The Hub has not given this track its own stream yet. That happens while the Hub finishes opening its cache, "
                          "or when a copy of this track is still using the stream it saved. Nothing is shared until the Hub hands one "
                          "over, which it does on its own.";
            view.tone = toneWarning;
            break;
        case contributionOff:
            view.title = "Not contributing";
            view.detail = "Turn on \"Contribute to session\" to share this track's audio with the Hub. Nothing is sent, and no lane "
                          "appears for it, until you do.";
            view.tone = toneMuted;
            break;
        default:
            break;
    }
    return view;
}
} // namespace

// Also the fallback name for unnamed streams in streamRows. Only id 0 is special; every other id
// is printed as it is.
juce::String streamLabel (int streamId)
{
    return streamId == 0 ? juce::String ("Master") : "Stream " + juce::String (streamId);
}

// The contribute role is answered before the host is looked at, so the host-specific routing steps
// reach only the other roles.
juce::String midiRoutingHint (HostKind host, int role)
{
    if (role == rolemodel::contribute)
        return "Captures this track's MIDI automatically. A peer's Playback instance does the one-time routing to play it on their "
               "instrument.";

    switch (host)
    {
        case HostKind::flStudio:
            return "Load Vantrope MIDI as a Generator (Channel Rack) to capture the piano roll. To play a peer's MIDI: set this "
                   "plugin's wrapper MIDI Output port = N, and the target synth's Input port = N (same number).";
        case HostKind::abletonLive:
            return "Use the VST3 build on a MIDI track. To play a peer's MIDI: on the target instrument's track set MIDI From -> (this "
                   "Vantrope track) and the lower chooser to the Vantrope plugin; Monitor = In. (AU can't route MIDI out in Live.)";
        case HostKind::cubase:
            return "Instrument Track captures MIDI. To play a peer's MIDI: on the target track's Input Routing, pick Vantrope - MIDI "
                   "Out; enable Monitor. (Notes/CC only.)";
        case HostKind::reaper:
            return "Instrument track captures MIDI. To play a peer's MIDI: add a track MIDI send to the target instrument track (or "
                   "route via the FX-chain MIDI bus). Routing is flexible here.";
        case HostKind::bitwig:
            return "Captures MIDI on an instrument track. To play a peer's MIDI: put a Note Receiver on the target instrument track "
                   "pointed at the Vantrope track (a track output is Audio or Notes, not both). CLAP recommended.";
        case HostKind::studioOne:
            return "Instrument track captures MIDI. To play a peer's MIDI: on the target track set Instrument Input -> Vantrope MIDI; "
                   "enable Monitor.";
        // Leaves the switch for the general hint below. Without a default label, compilers can
        // warn when a new HostKind has no case here.
        case HostKind::other:
            break;
    }
    return "To play a peer's MIDI, route this plugin's MIDI output to your target instrument's track input (see your DAW's "
           "MIDI-routing docs).";
}

// Builds one line from a fixed sentence and optional parts: one chunk with the transport playing
// adds "1 chunk encoded" and "transport rolling", each after a middle dot. A count below 1 is left
// out.
juce::String contributeNote (int encodedChunks, bool transportPlaying)
{
    const auto dot = utf8 (" \xc2\xb7 ");
    juce::String note ("This track is being captured and sent to the Hub. Nothing else to do here - leave Vantrope on this track and "
                       "keep working.");
    if (encodedChunks >= 1)
        note << dot << encodedChunks << (encodedChunks == 1 ? " chunk encoded" : " chunks encoded");
    if (transportPlaying)
        note << dot << "transport rolling";
    return note;
}

TrackRoleBody::Status transferStateText (bool transmitting, int itemsPerSecond, std::int64_t msSinceActivity, const juce::String& peer)
{
    TrackRoleBody::Status status;
    // Recent activity bridges short gaps in the rate: 0 items per second with activity 500 ms ago
    // is still active, just without a rate, while at 2000 ms it turns idle.
    if (itemsPerSecond > 0 || msSinceActivity < 2000)
    {
        // The peer is used only when receiving; a transmitting track ignores it.
        status.text = transmitting ? juce::String ("Transmitting") : peer.isEmpty() ? juce::String ("Receiving") : "Receiving from " + peer;
        status.tone = toneSuccess;
        status.detail = itemsPerSecond > 0 ? "~" + juce::String (itemsPerSecond) + "/s" : juce::String();
        status.active = true;
        return status;
    }
    status.text = "idle";
    status.tone = toneWarning;
    return status;
}

namespace rolemodel
{
HubLinkView describeHubLink (const HubLinkFacts& f)
{
    if (f.role == hub)
        return {};
    // Tested before the role split because both remaining roles share this view, which looks at
    // the role itself for its playback addition.
    if (f.linkStatus == noHub)
        return noHubView (f);

    const auto linked = f.hubLabel.isEmpty() ? juce::String ("Linked to the Hub in this project") : "Linked to " + f.hubLabel;
    // Any role other than hub and playback is described as contributing.
    return f.role == playback ? playbackView (f, linked) : contributeView (f, linked);
}

std::vector<HubChoice> hubChoices (const std::vector<std::pair<juce::String, juce::String>>& entries, const juce::String& hubProjectId)
{
    std::vector<HubChoice> choices;
    // An entry without a label shows its name. The last value marks the entry matching
    // hubProjectId; the non-empty test keeps an unset id from matching an entry with an empty
    // name.
    for (const auto& [name, label] : entries)
        choices.push_back ({ name, label.isEmpty() ? name : label, hubProjectId.isNotEmpty() && hubProjectId == name });
    return choices;
}

std::vector<StreamRowVM> streamRows (const std::vector<HubStreamFacts>& streams, int selectedSlot, int selectedStream, int selectedType)
{
    std::vector<StreamRowVM> rows;
    for (const auto& s : streams)
    {
        StreamRowVM row;
        row.slot = s.slot;
        row.streamId = s.streamId;
        row.type = s.type;
        // A missing owner is derived from the slot: slot 0 is "Hub" and slot 3 is "Peer 3". With
        // an unnamed stream 0, slot 0 reads "Hub", a middle dot, then "Master".
        const auto owner = s.owner.isNotEmpty() ? s.owner : s.slot == 0 ? juce::String ("Hub") : "Peer " + juce::String (s.slot);
        row.name = owner + utf8 (" \xc2\xb7 ") + (s.name.isNotEmpty() ? s.name : streamLabel (s.streamId));
        row.label = s.type == 1 ? "MIDI" : s.type == 2 ? "FILE" : "AUDIO";
        row.detail = lengthText (s);
        // Twelve colours repeat over the peer slots: slot 1 gives 0, slot 12 gives 11 and slot 13
        // gives 0 again. Slot 0 gets -1, outside that range.
        row.colourIndex = s.slot > 0 ? (s.slot - 1) % 12 : -1;
        // Slot, stream id and type must all match, so a row that shares only the stream id with
        // the selection stays unmarked.
        row.selected = s.slot == selectedSlot && s.streamId == selectedStream && s.type == selectedType;
        row.active = s.hasContent;
        rows.push_back (row);
    }
    return rows;
}
} // namespace rolemodel
} // namespace gantrook::rewrite::shell
