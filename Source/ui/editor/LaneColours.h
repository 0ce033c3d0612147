#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

namespace gantrook::rewrite::shell
{
/** A lane colour from a name, 0..11: the 32-bit FNV-1a hash of its UTF-8 bytes, modulo 12. */
int autoColourIndexForName (const juce::String& name);

/** One lane asking for a colour: slot 0 is the user's own lane, 1..5 a peer. */
struct ColourItem
{
    int slot = 0;
    juce::String name;
    int preferred = 0;
};

/** Distinct colours for the lanes: peers first in slot order, then the own lane, each taking its
    preferred index (brought into 0..11) unless an earlier lane has it, else the lowest free one.
    Peers keep their name colours; the own lane yields. */
std::map<int, int> assignPeerColours (const std::vector<ColourItem>& items);
} // namespace gantrook::rewrite::shell
