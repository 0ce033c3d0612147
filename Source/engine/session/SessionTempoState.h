#pragma once

#include "SessionTempo.h"

#include <juce_core/juce_core.h>

namespace gantrook::rewrite::engine
{
/** Writes the session tempo onto the instance's saved-state element: "tempoMap" when the map is
    not empty, the seven authority attributes when there is an authority to keep, and a
    "TempoPeers" child with every peer map that is not empty. */
void writeTempoState (const SessionTempo& tempo, juce::XmlElement& state);

/** Reads it back from a host's file, where nothing is trusted: a map that does not decode is
    empty, numbers are clamped, the holder name is cleaned and cut like any peer's. Peer maps are
    restored only when applyPeerMaps (no peer is live to contradict them). */
void readTempoState (SessionTempo& tempo, const juce::XmlElement& state, bool applyPeerMaps);
} // namespace gantrook::rewrite::engine
