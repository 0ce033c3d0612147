#pragma once

// Which body the editor shows and what the footer's session line says, as pure functions of the
// lane facts and a few flags.

#include <juce_core/juce_core.h>

#include <vector>

namespace gantrook::rewrite
{
/** One peer lane as the editor sees it. */
struct LaneFact
{
    int slot = 0;  // 1..5
    juce::String name;
    bool playing = false;  // the slot's main mixer exists and is enabled
};

/** The bodies the editor can show. */
enum BodyView : int
{
    sessionStartView = 0,
    soloPlaylistView = 1,
    sessionPlaylistView = 2,
    trackRoleView = 4,
};

/** What the user last asked to see while no session shows. */
enum ViewChoice : int
{
    noViewChoice = 0,
    soloViewChoice = 1,      // "Work solo"
    sessionsViewChoice = 2,  // "Sessions"
};

/** The lane facts' log signature: "slot:name:playing" or ":silent" per fact, sorted, "|" between. */
juce::String laneFactsSignature (const std::vector<LaneFact>& facts);
} // namespace gantrook::rewrite

namespace gantrook::rewrite::shell
{
/** "slot:name" per fact, sorted. */
juce::StringArray describeLaneFacts (const std::vector<LaneFact>& facts);

struct ShellInputs
{
    bool livePeers = false;
    bool hasLanes = false;
    bool inSession = false;  // the capture gate is open
    bool trackRole = false;  // the instance is not the Hub
    int viewChoice = noViewChoice;
    bool sessionEnded = false;
    juce::StringArray endedLaneFacts;
    juce::StringArray laneFacts;
};

struct ShellOutcome
{
    int bodyState = 0;  // 1 while a session playlist shows
    int bodyView = sessionStartView;
    int viewChoice = noViewChoice;
    bool sessionEnded = false;
    juce::StringArray endedLaneFacts;
    bool sessionShown = false;
    bool workingAlone = true;
};

/** The shell's next state. An ended session stays ended while no peer is live and no lane has
    appeared since it ended; a shown session clears the user's view choice. */
ShellOutcome diffLaneFacts (const ShellInputs& inputs);

/** What refreshStatusLine shows and which pairing state goes with it. */
struct StatusLine
{
    juce::String text;
    int pairState = 0;
};

struct StatusLineInputs
{
    int bodyState = 0;
    int livePeers = 0;
    int laneCount = 0;
    bool sessionEnded = false;
    bool workingAlone = true;
    bool hasShareCode = false;
};

StatusLine statusLineFor (const StatusLineInputs& inputs);

/** The start screen's solo button: "Back to your lanes" while lanes exist, else "Work solo". */
juce::String soloButtonCaption (int laneCount);
} // namespace gantrook::rewrite::shell
