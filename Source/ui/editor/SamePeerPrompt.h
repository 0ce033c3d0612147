#pragma once

// The question asked before a new pairing that could be the same person as a kept lane: put them
// back into that lane, or give them a new one.

#include <engine/connectivity/ConnectivityService.h>

#include <juce_core/juce_core.h>

#include <vector>

namespace gantrook::rewrite
{
/** The one offline kept lane whose trimmed name equals the trimmed name, ignoring case; 0 when
    the name is empty, or no lane or more than one matches. Live and connecting lanes never count. */
std::uint32_t uniqueSlotForPeerName (const std::vector<ConnectivityService::PeerLane>& lanes, const juce::String& name);
} // namespace gantrook::rewrite

namespace gantrook::rewrite::shell
{
struct SamePeerPrompt
{
    int active = 0; // 1 when the question is to be asked
    int slot = 0;   // the kept lane the new peer may belong to
    juce::String title, body, joinLabel, addNewLabel;
};

/** The question about the kept lane in slot, named name; empty for slot 0 or a blank name.
    forCode: the new peer comes with a pairing code (else through a LAN request). */
SamePeerPrompt makeSamePeerPrompt (int slot, const juce::String& name, bool forCode);

/** For a code join: asks about the one offline lane with a name; empty with none or several. */
SamePeerPrompt samePeerPromptForLanes (const std::vector<ConnectivityService::PeerLane>& lanes);
} // namespace gantrook::rewrite::shell
