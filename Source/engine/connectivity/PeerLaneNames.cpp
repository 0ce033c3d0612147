/*
 * Looks up a lane by peer name and refuses to choose between namesakes.
 */
#include "PeerLaneNames.h"

namespace gantrook::rewrite
{
uint32_t uniqueSlotForPeerName (const std::vector<NamedLane>& lanes, const juce::String& name)
{
    const auto wanted = name.trim();
    if (wanted.isEmpty())
        return 0;

    uint32_t found = 0;
    for (const auto& lane : lanes)
    {
        if (lane.slot == 0 || ! lane.name.trim().equalsIgnoreCase (wanted))
            continue;
        // With slots 2 and 5 both matching, the second match returns 0.
        if (found != 0)
            return 0;
        found = lane.slot;
    }
    return found;
}
} // namespace gantrook::rewrite
