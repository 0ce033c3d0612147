#pragma once

#include "SyncTab.h"

#include <engine/session/SessionTempo.h>
#include <ui/shell/ToastStack.h>

#include <cstdint>
#include <vector>

namespace gantrook::rewrite::shell
{
/** A tempo in hundredths of a BPM as text: "120" when whole, else up to two decimals without
    trailing zeros ("120.5", "97.25"). */
juce::String formatCentiBpm (std::int64_t centiBpm);

/** A tempo as text: the whole number when within 0.05 BPM of it, else one decimal. Not finite: "-". */
juce::String formatBpmShort (double bpm);

/** A reported tempo in hundredths of a BPM; 0 (no tempo) when it is not finite or outside 1..1000. */
std::int64_t centiBpmOf (double bpm);

/** The tempo-authority selector's choices and the one the authority record selects. */
struct TempoAuthorityChoices
{
    juce::StringArray texts;
    int selected = 0;
};

/** "Host-default · per-section merge", "This instance", then "Peer · <name>" for each listed peer
    ("Peer <slot>" when unnamed). A holder that is not listed, and a negotiated transfer, are
    appended and selected, so the selector never claims a choice the record does not hold. */
TempoAuthorityChoices tempoAuthorityChoices (const engine::TempoAuthority& authority,
                                             const std::vector<engine::TempoAuthority::NamedPeer>& peers);

/** What the Display tab's tempo section is built from. */
struct TempoPanelFacts
{
    engine::TempoMap effective;   // the session's effective map
    double playheadBeats = 0.0;   // the host transport's position
    engine::TempoAuthority authority;
    std::vector<engine::TempoAuthority::NamedPeer> peers;
    bool isHub = false;           // only the Hub chooses the authority
    juce::String hostDescription; // the framework's name for the host
    bool hostIsReaper = false;
    bool ownMapHasPoints = false; // there is a captured tempo to clear
};

settings_tabs::SyncTab::TempoState tempoPanelState (const TempoPanelFacts& facts);

/** "Beat 1 · 120 BPM" for the first six points of the map, then "+N more". */
juce::StringArray tempoStepLines (const engine::TempoMap& map);

/** Why this DAW does not take the session tempo, naming the host ("this host" when unknown). */
juce::String tempoSupportNote (const juce::String& hostDescription, bool hostIsReaper);

/** This instance's capture parts from the session tempo at tick, where the session plays bpm. */
ToastStack::Request capturedTempoToast (std::int64_t tick, int sessionBpm);

/** The host and a live peer report different tempi (hundredths of a BPM). */
ToastStack::Request liveTempoToast (std::int64_t ownCentiBpm, const juce::String& peerName, std::int64_t peerCentiBpm);

} // namespace gantrook::rewrite::shell
