/*
 * Chooses lane colours out of twelve, from a name alone or across a whole set of lanes, so that
 * lanes differ while a free colour remains.
 */
#include "LaneColours.h"

#include <ui/panels/start/RecentSessionView.h>

#include <algorithm>
#include <array>

namespace gantrook::rewrite::shell
{
int autoColourIndexForName (const juce::String& name)
{
    // The same rule gives a remembered session's avatars their colours.
    return peerAvatarColour (name);
}

std::map<int, int> assignPeerColours (const std::vector<ColourItem>& items)
{
    std::vector<const ColourItem*> order;
    for (const auto& item : items)
        if (item.slot != 0)
            order.push_back (&item);
    std::stable_sort (order.begin(), order.end(), [] (const ColourItem* a, const ColourItem* b) { return a->slot < b->slot; });
    for (const auto& item : items)
        if (item.slot == 0)
            order.push_back (&item);

    std::array<bool, 12> taken {};
    std::map<int, int> colours;
    for (const auto* item : order)
    {
        // The second modulo is for negative input, whose remainder is negative in C++: -1 becomes
        // 11, while 14 becomes 2.
        int colour = ((item->preferred % 12) + 12) % 12;
        // Once all twelve are taken the search finds nothing, and the lane shares its preferred
        // colour.
        if (taken[(size_t) colour])
            if (const auto free = std::find (taken.begin(), taken.end(), false); free != taken.end())
                colour = (int) (free - taken.begin());
        taken[(size_t) colour] = true;
        colours[item->slot] = colour;
    }
    return colours;
}
} // namespace gantrook::rewrite::shell
