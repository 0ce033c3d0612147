/*
 * Works out which seat a named tempo holder occupies as seen from this instance, and cleans holder
 * names that come from outside.
 */
#include "TempoAuthority.h"

#include <base/Utf8.h>

namespace gantrook::rewrite::engine
{
void TempoAuthority::rebindPeer (int32_t senderSlot, const juce::String& ownName, const std::vector<NamedPeer>& peers)
{
    if (! hasNamedHolder())
    {
        peer = 0;
        return;
    }

    if (holderName.isEmpty())
    {
        peer = peer == 0 ? senderSlot : holderNotFound;
        return;
    }

    int matches = 0;
    int32_t candidate = holderNotFound;
    if (ownName.isNotEmpty() && ownName == holderName)
    {
        ++matches;
        candidate = 0;
    }
    // The loop runs to the end because a second match matters: if this instance and slot 3 are
    // both called Drums, matches is 2 and the holder stays not found.
    for (const auto& [slot, name] : peers)
    {
        if (name.isNotEmpty() && name == holderName)
        {
            ++matches;
            candidate = slot;
        }
    }

    peer = matches == 1 ? candidate : holderNotFound;
}

juce::String cleanHolderName (const void* utf8, size_t size)
{
    return sanitizeUtf8 (utf8, size).substring (0, TempoAuthority::maxHolderCharacters);
}
} // namespace gantrook::rewrite::engine
