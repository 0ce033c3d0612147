/*
 * Decides what the editor shows from plain inputs, without keeping state of its own. The caller
 * feeds the outcome's view choice, ended flag and ended facts into the next call, which is how an
 * ended session is remembered. The status line is worked out separately, from counts and flags.
 */
#include "ShellReducer.h"

namespace gantrook::rewrite
{
juce::String laneFactsSignature (const std::vector<LaneFact>& facts)
{
    juce::StringArray parts;
    for (const auto& fact : facts)
        parts.add (juce::String (fact.slot) + ":" + fact.name + (fact.playing ? ":playing" : ":silent"));
    // Sorting makes the signature independent of the order of the facts: slot 2 "B" playing and
    // slot 1 "A" silent give "1:A:silent|2:B:playing" either way round.
    parts.sort (false);
    return parts.joinIntoString ("|");
}
} // namespace gantrook::rewrite

namespace gantrook::rewrite::shell
{
// Playing is left out on purpose of comparison: a lane that starts or stops keeps its description,
// while a renamed one counts as a different lane.
juce::StringArray describeLaneFacts (const std::vector<LaneFact>& facts)
{
    juce::StringArray described;
    for (const auto& fact : facts)
        described.add (juce::String (fact.slot) + ":" + fact.name);
    described.sort (false);
    return described;
}

ShellOutcome diffLaneFacts (const ShellInputs& inputs)
{
    // Stays true for an empty list, so an ended session that has lost its lanes is still ended.
    bool everyFactWasThere = true;
    for (const auto& fact : inputs.laneFacts)
        everyFactWasThere = everyFactWasThere && inputs.endedLaneFacts.contains (fact);
    const bool stillEnded = inputs.sessionEnded && ! inputs.livePeers && everyFactWasThere;

    ShellOutcome outcome;
    outcome.sessionEnded = stillEnded;
    // Keeps only the ended facts still present. If "1:A" and "2:B" ended and "2:B" goes away,
    // "1:A" alone is carried on, so a later return of "2:B" counts as a new lane and lifts the
    // ended state.
    if (stillEnded)
        for (const auto& fact : inputs.endedLaneFacts)
            if (inputs.laneFacts.contains (fact))
                outcome.endedLaneFacts.add (fact);

    // A live peer is enough by itself. Without one, lanes show as a session only while the gate is
    // open and the session has not ended.
    outcome.sessionShown = inputs.livePeers || (inputs.hasLanes && inputs.inSession && ! stillEnded);
    outcome.bodyState = outcome.sessionShown ? 1 : 0;
    outcome.viewChoice = outcome.sessionShown ? noViewChoice : inputs.viewChoice;

    // The order is the priority. The track role wins over a shown session, and the "Sessions"
    // choice is tested before hasLanes so that the start screen can be reached while lanes exist.
    if (inputs.trackRole)
        outcome.bodyView = trackRoleView;
    else if (outcome.sessionShown)
        outcome.bodyView = sessionPlaylistView;
    else if (outcome.viewChoice == sessionsViewChoice)
        outcome.bodyView = sessionStartView;
    else if (outcome.viewChoice == soloViewChoice || inputs.hasLanes)
        outcome.bodyView = soloPlaylistView;
    else
        outcome.bodyView = sessionStartView;

    outcome.workingAlone = ! inputs.inSession && ! inputs.livePeers;
    return outcome;
}

StatusLine statusLineFor (const StatusLineInputs& inputs)
{
    const auto dot = juce::String::fromUTF8 (" \xc2\xb7 ");
    if (inputs.bodyState == 1)
    {
        if (inputs.livePeers > 0)
            return { "Synced" + dot + juce::String (inputs.livePeers) + (inputs.livePeers == 1 ? " peer" : " peers"), 3 };
        return { "Offline" + dot + "playing from cache", 3 };
    }
    // Tested before workingAlone, so cached lanes are mentioned even when nobody is connected.
    if (inputs.laneCount > 0)
        return { (inputs.sessionEnded ? "Session ended" : "Solo") + dot + "playing from cache", 0 };
    if (inputs.workingAlone)
        return { "Solo" + dot + "no peers", 0 };
    if (inputs.hasShareCode)
        return { "Hosting" + dot + "waiting for peers" + dot + "capturing", 0 };
    return { "Solo" + dot + "capturing", 0 };
}

juce::String soloButtonCaption (int laneCount)
{
    return laneCount > 0 ? "Back to your lanes" : "Work solo";
}
} // namespace gantrook::rewrite::shell
