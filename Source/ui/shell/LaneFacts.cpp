/*
 * Reduces a lane to an integer key, and a list of lanes to one string that differs when their
 * order or a recorded field does.
 */
#include "LaneFacts.h"

#include <processor/LaneId.h>

namespace gantrook::rewrite::shell
{
int laneKeyOf (const LaneSpec& laneSpec) noexcept
{
    return laneId ((int) laneSpec.peer, laneSpec.sub, laneSpec.kind);
}

juce::String laneSignature (const juce::Array<LaneSpec>& laneSpecs)
{
    juce::String signature;
    for (const auto& laneSpec : laneSpecs)
    {
        // An offline lane named Bass with colour 3 ends in "Bass#3~off|".
        signature << (juce::int64) laneSpec.peer << ":" << (int) laneSpec.sub << ":" << laneSpec.kind << ":" << laneSpec.name << "#"
                  << laneSpec.colourIndex;
        if (laneSpec.offline)
            signature << "~off";
        signature << "|";
    }
    return signature;
}

} // namespace gantrook::rewrite::shell
