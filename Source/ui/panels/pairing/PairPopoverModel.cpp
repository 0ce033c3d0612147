/*
 * Turns the pairing state into card geometry, wording and button states, using free functions that
 * keep no state of their own. The current time and the freshness limit are passed in, so equal
 * input gives equal output. A page's height starts in pairPanelHeight() and becomes a rectangle in
 * pairPanelBounds(); discovered peers become rows in makeLanRows(), and lanButtonState() then
 * judges those rows against the dialing state. The pixel constants here are matched by offsets in
 * the popover's layout code and have to change together with them.
 */
#include "PairPopoverModel.h"

#include <cmath>

namespace gantrook::rewrite::shell
{
namespace pair
{
juce::String modeName (int mode)
{
    // Indexed by the mode's value, so the order must follow pair::Mode. A mode added after
    // pairedMulti needs a name here and a new upper limit in the check below, or it yields an
    // empty string.
    static const char* const names[] = { "solo", "invited", "joining", "paired", "paste", "connecting",
                                         "lan-browse", "relay-required", "joining-invalid", "paired-vault", "paired-multi" };
    return mode >= 0 && mode <= pairedMulti ? juce::String (names[mode]) : juce::String();
}
} // namespace pair

// Keeps one row for each peer in the given order. Peers not heard from lately are not dropped but
// marked as not fresh, which costs them their button in lanButtonState().
std::vector<PairLanPeerRow> makeLanRows (const std::vector<engine::DiscoveredPeer>& peers, std::int64_t freshSinceMs)
{
    std::vector<PairLanPeerRow> rows;
    rows.reserve (peers.size());
    for (const auto& peer : peers)
    {
        PairLanPeerRow row;
        row.name = peer.name.isEmpty() ? juce::String ("Unnamed peer") : peer.name;
        row.address = peer.address;
        row.port = peer.port;
        row.id = peer.instanceId;
        // The limit itself counts as fresh: with freshSinceMs at 10000, a peer heard at 10000
        // passes and one heard at 9999 does not.
        row.fresh = peer.lastHeardMs >= freshSinceMs;
        rows.push_back (row);
    }
    return rows;
}

// Height of the part of the host or join page above the disclosure. Without server pairing the
// choice makes no difference. The page with no choice made would get 76 too, but its height and
// layout are settled without this value.
int pairChoiceBlockHeight (const PairPanelShape& shape)
{
    if (! shape.serverPairingAvailable)
        return 56;
    return shape.idleChoice == pair::joinChoice ? 36 : 76;
}

int pairPanelHeight (const PairPanelShape& shape)
{
    const auto n = shape.rosterRows;
    switch (shape.mode)
    {
        case pair::solo:
        {
            const auto pj = shape.pendingJoin ? pairPendingBannerHeight : 0;
            if (shape.idleChoice != pair::hostChoice && shape.idleChoice != pair::joinChoice)
                return 340 + pj;
            // 536 already includes the open disclosure, so closing it subtracts 326. With server
            // pairing and no banner, the join page is 536 + 36 = 572 px open and 246 px closed.
            return 536 + pj + pairChoiceBlockHeight (shape) - (shape.disclosureOpen ? 0 : 326);
        }
        // The first peer adds 100 px and not 60, since the roster brings 40 px of its own besides
        // the row.
        case pair::invited: return n == 0 ? 300 : 340 + 60 * n;
        case pair::joining: return 220;
        // An empty roster keeps the height of one row, so the card is 352 px high with no peer and
        // with one.
        case pair::paired: return 292 + 60 * juce::jmax (n, 1);
        case pair::paste: return 360;
        case pair::connecting: return 200;
        // The empty page is higher than the page with one row, 290 against 264 px. Rows past
        // pairLanRowsShown do not make the card grow.
        case pair::lanBrowse: return shape.lanRows == 0 ? 290 : 204 + 60 * juce::jmin (shape.lanRows, pairLanRowsShown);
        case pair::relayRequired: return 380;
        case pair::joiningInvalid: return 240;
        case pair::pairedVault: return 412 + 60 * n;
        case pair::pairedMulti: return 332 + 60 * juce::jmax (n, 1);
        default: return 320;
    }
}

// The card keeps its full size whatever the editor's. In a smaller editor it overflows: a width of
// 500 gives x0 = -30, cutting off 30 px on each side.
juce::Rectangle<int> pairPanelBounds (int editorWidth, int editorHeight, const PairPanelShape& shape)
{
    const auto h = pairPanelHeight (shape);
    const auto x0 = (editorWidth - pairPanelWidth) / 2; // C++ division truncates toward zero
    // Prefers 60 px from the top and moves up to keep 12 px free below. A 612 px card sits at 60
    // in an editor 800 px high; at 640 px the result is 16, and at 600 px it would be -24, which
    // the next check raises to 4.
    auto top = juce::jmin (editorHeight - h - 12, 60);
    if (top < 5)
        top = 4;
    return { x0, top, pairPanelWidth, h };
}

// The idle choice counts only in solo mode. Titles with a non-ASCII separator go through
// fromUTF8(), because juce::String's plain char constructor expects ASCII.
juce::String pairTitle (int mode, int idleChoice)
{
    switch (mode)
    {
        case pair::solo:
            return idleChoice == pair::hostChoice   ? juce::String::fromUTF8 ("Pair \xc2\xb7 host a session")
                 : idleChoice == pair::joinChoice ? juce::String::fromUTF8 ("Pair \xc2\xb7 join a session")
                                                  : juce::String ("Pair");
        case pair::invited: return juce::String::fromUTF8 ("Pair \xc2\xb7 invited");
        case pair::joining:
        case pair::joiningInvalid: return juce::String::fromUTF8 ("Pair \xc2\xb7 joining");
        case pair::paired:
        case pair::pairedVault: return "Paired";
        case pair::paste: return juce::String::fromUTF8 ("Pair \xc2\xb7 direct connect");
        case pair::connecting: return juce::String::fromUTF8 ("Pair \xc2\xb7 connecting");
        case pair::lanBrowse: return juce::String::fromUTF8 ("Pair \xc2\xb7 LAN browse");
        case pair::relayRequired: return juce::String::fromUTF8 ("Pair \xc2\xb7 relay required");
        case pair::pairedMulti: return juce::String::fromUTF8 ("Paired \xc2\xb7 multi-peer");
        default: return "Pair";
    }
}

namespace
{
juce::String livePeersText (int livePeers)
{
    return juce::String (livePeers) + (livePeers == 1 ? " peer connected" : " peers connected")
         + ". Share your code or make a new one to invite more.";
}
} // namespace

// livePeers is used only by the paired and pairedVault pages; the multi-peer page has a fixed
// sentence.
juce::String pairSubtitle (int mode, int idleChoice, int livePeers)
{
    switch (mode)
    {
        case pair::solo:
            if (idleChoice == pair::hostChoice)
                return "Connect via server and share your code, or open Direct connect if they're on a locked-down network.";
            if (idleChoice == pair::joinChoice)
                return "Connect via server with a code they sent you, or open Direct connect below.";
            return "Your session is live. Host to invite someone, or join a session they started.";
        case pair::invited: return "Send this code to your collaborator. They'll appear once they've pasted it.";
        case pair::joining: return "Paste a session code to join.";
        case pair::paired: return livePeersText (livePeers);
        case pair::paste: return "Direct connect, for locked-down networks. Generate a connection link, share it, paste their reply.";
        case pair::connecting:
            // The literal is split because a hex escape takes in all hex digits that follow.
            // Joined up, the "5" would become part of the last escape.
            return juce::String::fromUTF8 ("Negotiating connection with your collaborator. Should take 1\xe2\x80\x93" "5 seconds.");
        case pair::lanBrowse: return "Nearby Vantrope instances on this Wi-Fi. Each side stays discoverable whenever its session is live.";
        case pair::relayRequired: return "Direct P2P isn't possible from this network. Relay (Cloud) or paste-link instead.";
        case pair::joiningInvalid: return "That code doesn't look right.";
        case pair::pairedVault: return livePeersText (livePeers) + juce::String::fromUTF8 (" \xc2\xb7 Vault archival peer present.");
        case pair::pairedMulti: return "Each extra peer pairs with a fresh code.";
        default: return {};
    }
}

// 0 means the page has no code to reveal. Going from the host page to the invited page changes the
// result from 1 to 2, while moving between modes accepted by isPairedMode() leaves it at 3.
int pairRevealKind (int mode, int idleChoice)
{
    if (mode == pair::solo)
        return idleChoice == pair::hostChoice ? 1 : 0;
    if (mode == pair::invited)
        return 2;
    return pair::isPairedMode (mode) ? 3 : 0;
}

juce::String codeStatusText (int codeStatus)
{
    if (codeStatus == pair::codeLapsed)
        return "code expired";
    if (codeStatus == pair::codeUnavailable)
        return "no code available";
    // Any status other than the two above ends up here, so a newly added one would read as still
    // waiting.
    return "getting your code...";
}

juce::String rosterStatusText (const PairRosterRow& row, std::int64_t nowMs)
{
    // Whole minutes, rounded down: 59999 ms gives 0 and reads as "just now", 150000 ms gives 2. A
    // start time slightly ahead of nowMs gives 0 or less and also reads as "just now".
    const auto minutes = (nowMs - row.since) / 60000;
    if (! row.offline)
    {
        // Zero or less stands for an unknown time, so the text leaves the age out. For a live row
        // the time is read as when the peer joined, for an offline row as when it was last seen.
        if (row.since <= 0)
            return "connected";
        return minutes > 0 ? "joined " + juce::String (minutes) + " min ago" : juce::String ("joined just now");
    }
    const auto cache = juce::String::fromUTF8 (" \xc2\xb7 playing from cache");
    if (row.since <= 0)
        return "offline" + cache;
    return (minutes > 0 ? "last seen " + juce::String (minutes) + " min ago" : juce::String ("offline just now")) + cache;
}

juce::String latencyPillText (double latencyMs)
{
    if (latencyMs <= 0.0)
        return "live";
    // A measured latency below half a millisecond would round to 0, so it is raised to 1: 0.3
    // reads "1ms", 12.5 reads "13ms". Zero or less has already returned plain "live".
    const auto whole = juce::jmax (1.0, std::round (latencyMs));
    return juce::String::fromUTF8 ("live \xc2\xb7 ") + juce::String ((juce::int64) whole) + "ms";
}

juce::String addPeerCaption (bool canAddPeer, bool allLanesInUse)
{
    if (canAddPeer)
        return "Add another peer";
    return allLanesInUse ? "All lanes in use" : "Session full";
}

juce::String lanStripText (int rows)
{
    // Zero or fewer rows reads as a search in progress and not as a count; "0 nearby peers" is not
    // shown.
    if (rows <= 0)
        return juce::String::fromUTF8 ("Listening for nearby peers on your Wi-Fi\xe2\x80\xa6");
    return juce::String (rows) + (rows == 1 ? " nearby peer on your Wi-Fi" : " nearby peers on your Wi-Fi");
}

juce::String lanSectionLabel (int rows)
{
    if (rows <= 0)
        return juce::String::fromUTF8 ("SCANNING THIS WI-FI\xe2\x80\xa6");
    return juce::String (rows) + (rows == 1 ? " PEER FOUND ON THIS WI-FI" : " PEERS FOUND ON THIS WI-FI");
}

// The checks run from the strongest reason to the weakest. A session that cannot take another peer
// therefore shows its caption even on the row being dialed, and "Dialing…" comes before "Connect".
LanButtonState lanButtonState (int rowIndex, const std::vector<PairLanPeerRow>& rows, const LanDialState& dial)
{
    const auto shownRows = juce::jmin ((int) rows.size(), pairLanRowsShown);
    if (dial.mode != pair::lanBrowse || ! dial.lanConnectEnabled || rowIndex < 0 || rowIndex >= shownRows)
        return {};
    const auto& row = rows[(size_t) rowIndex];
    // Port 0 gives nothing to connect to, so such a row gets the default state, as does one whose
    // peer has gone quiet.
    if (row.port == 0 || ! row.fresh)
        return {};
    if (! dial.canAddPeer)
        return { true, addPeerCaption (false, dial.allLanesInUse), false };
    if (dial.dialing && row.id == dial.dialTarget)
        return { true, juce::String::fromUTF8 ("Dialing\xe2\x80\xa6"), false };
    // While another row is being dialed, this one keeps its "Connect" caption but the last value
    // turns false, which holds the list to one dial at a time.
    return { true, "Connect", ! dial.dialing };
}

// Text in the field wins over the clipboard, and a field with only spaces counts as empty. If both
// are blank the result is an empty string, which the caller has to handle.
juce::String pastedLinkToUse (const juce::String& fieldText, const juce::String& clipboardText)
{
    const auto typed = fieldText.trim();
    return typed.isNotEmpty() ? typed : clipboardText.trim();
}

// Detects a user pasting back the link they created themselves. Both sides are trimmed, so stray
// spaces or line ends from copying do not hide a match. Without the check for an empty own link, a
// blank paste would count as a match before any link exists.
bool isOwnLink (const juce::String& pasted, const juce::String& ownLink)
{
    const auto own = ownLink.trim();
    return own.isNotEmpty() && pasted.trim() == own;
}

} // namespace gantrook::rewrite::shell
