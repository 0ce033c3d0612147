/*
 * Compares tempi and turns differences into lane marks, toasts and the tempo panel's contents. The
 * captured check works on tempo maps, the live check on current readings, and both remember what
 * they last warned about so that a repeated check stays quiet until a tempo changes or the
 * mismatch has gone and come back.
 */
#include "TempoChecks.h"

#include <engine/session/EffectiveTempo.h>
#include <ui/settings_tabs/TempoTexts.h>

#include <cmath>

namespace gantrook::rewrite::editor
{
TempoChecks::TempoChecks (PluginProcessor& processorToUse, shell::SettingsDialog& dialogToUse, FlowPorts& portsToUse)
    : processor (processorToUse), dialog (dialogToUse), ports (portsToUse)
{
}

void TempoChecks::markLane (int lane, bool mismatch)
{
    if (setLaneTempoMismatch)
        setLaneTempoMismatch (lane, mismatch);
}

void TempoChecks::checkCapturedTempoMismatch (bool settingsOpen)
{
    // One copy of the state, taken in one lock, serves the own check and every slot's.
    const auto state = processor.getSessionTempo().currentState();
    const bool warn = state.authority.warnOnMismatch;
    const auto effective = snapshotTempoMaps (state);

    // With warnings switched off no comparison is made and a default result stands in for it.
    const auto own = warn ? compareTempoMaps (state.sessionTempoMap, effective, state.ownRanges) : TempoComparison {};
    markLane (0, own.mismatch);

    for (int slot = 1; slot <= 5; ++slot)
    {
        const auto peer = state.peers.find (slot);
        // A peer without an entry or with an empty map has nothing to compare and is left
        // unmarked. The end() test must come before the entry is read.
        const bool mismatch = warn && peer != state.peers.end() && ! peer->second.map.isEmpty()
                              && compareTempoMaps (peer->second.map, effective, peer->second.ranges).mismatch;
        // Called for matching slots as well, which is what clears a mark set by an earlier check.
        markLane (slot, mismatch);
    }

    if (settingsOpen)
        refreshTempoPanel();

    // Once the mismatch is gone the memory of the toast goes too, so the same tempo can warn again
    // if it returns.
    if (! own.mismatch)
    {
        tempoToastShown = false;
        tempoToastBpm = 0;
        return;
    }

    // The rounded tempo decides whether a warning is new: 119.8 and 120.2 both give 120 and share
    // one toast, while 121 brings another.
    const auto bpm = (int) std::lround (own.bpm);
    if (tempoToastShown && bpm == tempoToastBpm)
        return;
    tempoToastShown = true;
    tempoToastBpm = bpm;
    ports.pushToast (shell::capturedTempoToast (own.tick, bpm));
}

void TempoChecks::checkLiveTempoMismatch()
{
    auto& transport = processor.getTransportSnapshot();
    // Zero stands for an unknown tempo, on this side and on the peer's, and rules out a comparison
    // below.
    const auto own = transport.tempoKnown.load() ? shell::centiBpmOf (transport.read().bpm) : 0;

    for (int slot = 1; slot <= 5; ++slot)
    {
        const auto* entry = transport.slotEntry (slot);
        const auto peer = entry != nullptr && entry->isLive() ? shell::centiBpmOf (entry->peerBpm.load()) : 0;
        auto& alert = liveTempoAlerts[(size_t) slot - 1];

        // An unknown or equal tempo resets the slot's alert, so the same pair of tempi warns
        // afresh after the peer drops out and returns.
        if (own == 0 || peer == 0 || own == peer)
        {
            alert = {};
            continue;
        }

        // Both values must match the last warning to stay quiet; a change on either side that
        // still leaves a difference warns again.
        if (alert.shown && alert.own == own && alert.peer == peer)
            continue;
        alert = { true, own, peer };

        auto name = processor.peerSlotName (slot);
        if (name.isEmpty())
            name = "Peer " + juce::String (slot);
        ports.pushToast (shell::liveTempoToast (own, name, peer));
    }
}

// Takes its own copy of the state because it is also called outside the captured check, as after a
// change in the settings rows.
void TempoChecks::refreshTempoPanel()
{
    const auto state = processor.getSessionTempo().currentState();
    const juce::PluginHostType host;

    shell::TempoPanelFacts facts;
    facts.effective = snapshotTempoMaps (state);
    facts.playheadBeats = processor.getTransportSnapshot().read().ppq;
    facts.authority = state.authority;
    facts.peers = processor.snapshotPeerSlots();
    facts.isHub = processor.getInstanceRole() == role::hub;
    facts.hostDescription = host.getHostDescription();
    facts.hostIsReaper = host.isReaper();
    facts.ownMapHasPoints = ! state.sessionTempoMap.isEmpty();
    dialog.setTempoState (shell::tempoPanelState (facts));
}

} // namespace gantrook::rewrite::editor
