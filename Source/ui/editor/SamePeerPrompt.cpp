/*
 * Narrows the session's lanes to the offline ones, picks from them the lane a new peer may belong
 * to, and words the question about it. A default-constructed prompt, with active 0, stands for no
 * question.
 */
#include "SamePeerPrompt.h"

#include <engine/connectivity/PeerLaneNames.h>

namespace gantrook::rewrite
{
std::uint32_t uniqueSlotForPeerName (const std::vector<ConnectivityService::PeerLane>& lanes, const juce::String& name)
{
    std::vector<NamedLane> keptLanes;
    // A live lane is dropped here, so one with the same name neither matches nor makes an offline
    // match ambiguous.
    for (const auto& lane : lanes)
        if (lane.offline)
            keptLanes.push_back ({ lane.slot, lane.name });
    return uniqueSlotForPeerName (keptLanes, name);
}
} // namespace gantrook::rewrite

namespace gantrook::rewrite::shell
{
SamePeerPrompt makeSamePeerPrompt (int slot, const juce::String& name, bool forCode)
{
    SamePeerPrompt prompt;
    const auto trimmed = name.trim();
    if (slot == 0 || trimmed.isEmpty())
        return prompt;

    prompt.active = 1;
    prompt.slot = slot;
    prompt.title = forCode ? "Is this code from " + trimmed + "?" : "Is this the same " + trimmed + " as before?";
    prompt.body = "A lane named " + trimmed
                + " is already here with the audio you received from them. Put them back in it, or add this person as a new collaborator.";
    prompt.joinLabel = "Join as " + trimmed;
    prompt.addNewLabel = "Add as new";
    return prompt;
}

SamePeerPrompt samePeerPromptForLanes (const std::vector<ConnectivityService::PeerLane>& lanes)
{
    const ConnectivityService::PeerLane* only = nullptr;
    for (const auto& lane : lanes)
    {
        if (lane.slot == 0 || ! lane.offline || lane.name.trim().isEmpty())
            continue;
        // A second candidate ends the search with an empty prompt, as there is no name of the new
        // peer to choose by. Offline Ann and Ben ask nothing; offline Ann beside a live Ben asks
        // about Ann.
        if (only != nullptr)
            return {};
        only = &lane;
    }
    return only == nullptr ? SamePeerPrompt {} : makeSamePeerPrompt ((int) only->slot, only->name, true);
}
} // namespace gantrook::rewrite::shell
