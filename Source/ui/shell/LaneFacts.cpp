#include "LaneFacts.h"

#include <processor/LaneId.h>

namespace gantrook::rewrite::shell
{
int laneKeyOf (const LaneSpec& spec) noexcept
{
    return laneId ((int) spec.peer, spec.sub, spec.kind);
}

juce::String laneSignature (const juce::Array<LaneSpec>& specs)
{
    juce::String signature;
    for (const auto& spec : specs)
    {
        signature << (juce::int64) spec.peer << ":" << (int) spec.sub << ":" << spec.kind << ":" << spec.name << "#"
                  << spec.colourIndex;
        if (spec.offline)
            signature << "~off";
        signature << "|";
    }
    return signature;
}

} // namespace gantrook::rewrite::shell
