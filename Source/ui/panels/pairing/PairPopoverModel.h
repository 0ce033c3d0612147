#pragma once

// The pairing panel's rules as plain values and pure functions: its modes, its lists, the panel's
// size and place for a mode, and the texts its pages show. The component applies them.

#include <engine/lan/LanPeerTable.h>

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <vector>

namespace gantrook::rewrite::shell
{
namespace pair
{
/** The pages of the pairing panel; the numbers are what the editor's script reports. */
enum Mode : int
{
    solo = 0,
    invited = 1,
    joining = 2,
    paired = 3,
    paste = 4,
    connecting = 5,
    lanBrowse = 6,
    relayRequired = 7,
    joiningInvalid = 8,
    pairedVault = 9,
    pairedMulti = 10,
};

/** What the idle page (mode 0) shows. */
enum IdleChoice : int
{
    noChoice = 0,
    hostChoice = 1,
    joinChoice = 2,
};

/** Why there is no share code yet. */
enum CodeStatus : int
{
    codeWaiting = 0,
    codeLapsed = 1,
    codeUnavailable = 2,
};

inline bool isPairedMode (int mode) { return mode == paired || mode == pairedVault || mode == pairedMulti; }

/** The modes' names as the editor's script reports them; empty outside 0..10. */
juce::String modeName (int mode);
} // namespace pair

using PeerInstanceId = std::array<std::uint8_t, 16>;

/** One session peer as the editor hands it over. */
struct PairRosterRow
{
    juce::String name;
    int colourIndex = 0;     // lane colour 0..11, clamped when drawn
    std::int64_t since = 0;  // wall-clock ms: joined (live) or last seen (offline); <= 0: unknown
    double latencyMs = 0.0;  // round trip of a live peer; <= 0: none to show
    bool offline = false;    // the lane stays, the peer is gone
    bool canReconnect = false;
    int laneId = 0;          // what the row actions refer to; 0: none
};

/** One nearby instance as the LAN list shows it. */
struct PairLanPeerRow
{
    juce::String name;
    juce::String address;
    std::uint16_t port = 0; // signalling port; 0: cannot be dialled
    PeerInstanceId id {};
    bool fresh = false;     // heard within the freshness window

    bool operator== (const PairLanPeerRow& other) const
    {
        return name == other.name && address == other.address && port == other.port && id == other.id && fresh == other.fresh;
    }
    bool operator!= (const PairLanPeerRow& other) const { return ! operator== (other); }
};

/** The LAN rows for discovered peers in discovery order; a peer heard at or after freshSinceMs is fresh. */
std::vector<PairLanPeerRow> makeLanRows (const std::vector<engine::DiscoveredPeer>& peers, std::int64_t freshSinceMs);

/** What decides the panel's height. */
struct PairPanelShape
{
    int mode = pair::solo;
    int idleChoice = pair::noChoice;
    bool pendingJoin = false;
    bool serverPairingAvailable = false;
    bool disclosureOpen = true;
    int rosterRows = 0;
    int lanRows = 0;
};

inline constexpr int pairPanelWidth = 560;
inline constexpr int pairContentWidth = 516;
inline constexpr int pairPendingBannerHeight = 46;
inline constexpr int pairLanRowsShown = 5;

/** The height of the code, notice or field block of the host and join choices. */
int pairChoiceBlockHeight (const PairPanelShape& shape);

int pairPanelHeight (const PairPanelShape& shape);

/** The panel within an editor of the given size: centred (truncating), 60 px down when there is
    room, else 12 px clear of the bottom, never above y = 4. */
juce::Rectangle<int> pairPanelBounds (int editorWidth, int editorHeight, const PairPanelShape& shape);

/** The header title and the subtitle (before the second-session note) of a mode. */
juce::String pairTitle (int mode, int idleChoice);
juce::String pairSubtitle (int mode, int idleChoice, int livePeers);

/** Which share-code card a page shows, for the temporary reveal: 1 host choice, 2 invited, 3 paired, 0 none. */
int pairRevealKind (int mode, int idleChoice);

/** The code card's text when there is no share code. */
juce::String codeStatusText (int codeStatus);

/** The status line of a roster row at a wall-clock time. */
juce::String rosterStatusText (const PairRosterRow& row, std::int64_t nowMs);

/** The latency pill of a live roster row: "live · Nms" (at least 1) or "live". */
juce::String latencyPillText (double latencyMs);

/** The caption of "Add another peer" and of blocked LAN rows. */
juce::String addPeerCaption (bool canAddPeer, bool allLanesInUse);

/** The idle page's LAN strip line and the LAN page's section label for a number of rows. */
juce::String lanStripText (int rows);
juce::String lanSectionLabel (int rows);

/** The state of one LAN row's button. */
struct LanButtonState
{
    bool visible = false;
    juce::String caption;
    bool enabled = false;

    bool operator== (const LanButtonState& other) const { return visible == other.visible && caption == other.caption && enabled == other.enabled; }
};

struct LanDialState
{
    int mode = pair::solo;
    bool lanConnectEnabled = false;
    bool canAddPeer = true;
    bool allLanesInUse = false;
    bool dialing = false;
    PeerInstanceId dialTarget {};
};

LanButtonState lanButtonState (int rowIndex, const std::vector<PairLanPeerRow>& rows, const LanDialState& dial);

/** What "Paste & use" submits: the reply field when the user put something there, else the
    clipboard, both trimmed. */
juce::String pastedLinkToUse (const juce::String& fieldText, const juce::String& clipboardText);

/** True when a pasted link is this side's own link, which must never be applied as the peer's. */
bool isOwnLink (const juce::String& pasted, const juce::String& ownLink);

} // namespace gantrook::rewrite::shell
