/*
 * Turns the role, the link state and the capture mode into plain answers for the role screen:
 * texts, list signatures, visibility flags and a height. The functions keep no state, so equal
 * arguments give equal results. roleVisibility takes its capture rules from captureModeInfo.
 */
#include "RoleModel.h"

namespace gantrook::rewrite::shell::rolemodel
{
CaptureModeInfo captureModeInfo (bool midi)
{
    if (midi)
        return { false, true, 1, false, "MIDI", "Vantrope MIDI captures MIDI. Load the audio effect to send audio." };
    return { true, false, 0, false, "AUDIO", "Audio effect - load Vantrope MIDI on an instrument/generator channel to capture MIDI." };
}

juce::String streamsSignature (const std::vector<StreamRowVM>& streams)
{
    juce::String signature;
    // The selection mark is part of the signature, so moving the selection alone also counts as a
    // new list.
    for (const auto& s : streams)
        signature << s.slot << ":" << s.streamId << ":" << s.type << ":" << (s.selected ? "*" : ".") << "|" << s.name << "|" << s.detail << ";";
    return signature;
}

juce::String hubChoicesSignature (const std::vector<HubChoice>& choices)
{
    juce::String signature;
    for (const auto& c : choices)
        signature << c.id << "|" << c.label << "|" << (c.selected ? "*" : ".") << ";";
    return signature;
}

juce::String roleName (int role)
{
    switch (clampRole (role))
    {
        case contribute: return "Contribute";
        case playback: return "Playback";
        default: return "Hub";
    }
}

RoleVisibility roleVisibility (int role, const HubLinkView& link, bool midiCapture, int hubChoiceCount)
{
    RoleVisibility v;
    const auto selectable = captureModeInfo (midiCapture).selectable;
    v.streams = role == playback && link.showStreams;
    v.streamName = role == contribute;
    v.streamType = role == contribute && selectable;
    v.contribute = role == contribute;
    v.makeHub = role != hub && link.offerMakeHub && ! midiCapture;
    // Depends on makeHub set just above: both buttons use the same place, so at most one may show.
    v.action = role != hub && link.action.isNotEmpty() && ! v.makeHub;
    v.hubChoice = (role == contribute || role == playback) && hubChoiceCount >= 2;
    return v;
}

int streamsViewportHeight (int rows, int available)
{
    // The outer limit wins: 3 rows with 400 px free give 150, 10 rows with 200 free give 200, and
    // no rows give 44.
    return juce::jmax (44, juce::jmin (50 * rows, juce::jmin (250, juce::jmax (44, available))));
}

} // namespace gantrook::rewrite::shell::rolemodel
