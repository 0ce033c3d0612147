/*
 * Shows the pairing panel in a chosen state, filled with invented peers, over rectangles that
 * imitate an editor. A page entry picks the mode and the amounts of sample data, and the page's
 * constructor feeds them to the popover it owns. The peers and roster go in before the mode is
 * opened, and settings that belong to a single mode follow it. Two entries fix the panel to its
 * solo mode with one idle choice each, while the general one takes the mode from the options.
 */
#include "GalleryFamilies.h"
#include "GalleryPageKit.h"

#include <ui/panels/pairing/PairPopover.h>

namespace gantrook::rewrite::gallery
{
namespace
{
using shell::PairPopover;
namespace pair = shell::pair;

constexpr int minuteMs = 60000;

std::vector<PairPopover::RosterRow> sampleRoster (int count)
{
    const auto now = juce::Time::currentTimeMillis();
    const std::vector<PairPopover::RosterRow> all {
        { "Sam Lee", 0, now - 12 * minuteMs, 23.6, false, false, 1 },
        { "maria", 3, now - 20000, 0.4, false, false, 2 },
        { "Ezra", 5, now - 4 * minuteMs, 0.0, true, true, 3 },
        { "Jun", 14, 0, 0.0, false, false, 4 },
        { "Odette", -3, now - 95 * minuteMs, 0.0, true, false, 5 },
    };
    // Clamped at the top, so asking for more than five rows gives five; 2 gives Sam Lee and maria.
    return { all.begin(), all.begin() + juce::jmin (count, (int) all.size()) };
}

std::vector<engine::DiscoveredPeer> sampleLanPeers (int count, juce::int64 now)
{
    const char* names[] = { "Studio B", "", "Mika's laptop", "Control room", "Rehearsal PC", "Attic", "Booth 2" };
    std::vector<engine::DiscoveredPeer> peers;
    for (int i = 0; i < count; ++i)
    {
        engine::DiscoveredPeer peer;
        peer.instanceId[0] = (std::uint8_t) (i + 1);
        peer.name = juce::String::fromUTF8 (names[i % 7]);
        peer.address = "192.168.1." + juce::String (20 + i * 7);
        peer.port = (std::uint16_t) (i == 2 ? 0 : 47800 + i);
        // Peer 4 was heard 30 s ago, before the now - 10000 that the page passes along with the
        // list; the others, at 1 s, come after it. A list of 2 has no such old peer.
        peer.lastHeardMs = i == 4 ? now - 30000 : now - 1000;
        peers.push_back (peer);
    }
    return peers;
}

/** The pairing panel over a sketch of the editor, in one mode with sample data. */
class PairingPage : public GalleryPage
{
public:
    PairingPage (int mode, int idleChoice, int rosterRows, int lanPeers, bool serverPairing = true)
    {
        popover.onRecentSessions = [] {};
        popover.setServerPairingAvailable (serverPairing);
        popover.setRecentAvailable (true);
        popover.setLanConnectEnabled (true);
        addAndMakeVisible (popover);
        popover.setBounds (preferredBounds().reduced (margin));

        const auto now = juce::Time::currentTimeMillis();
        popover.setLanPeers (sampleLanPeers (lanPeers, now), now - 10000);
        popover.setRoster (sampleRoster (rosterRows));
        if (mode != pair::joining)
            popover.setCode ("quiet-azure-otter");
        popover.setLastSubmittedCode ("Quiet Azure Oter");
        // Paste is entered through openDirectConnect in place of setMode, and the link text is
        // filled in after that.
        if (mode == pair::paste)
        {
            popover.openDirectConnect (3);
            popover.setLinkText ("vantrope:link/v1/eyJ0eXBlIjoib2ZmZXIiLCJzZHAiOiJ2PTBcclxubz0tIDQ2MTcz...");
        }
        else
            popover.setMode (mode);
        if (mode == pair::solo)
            popover.setIdleChoice (idleChoice);
        if (mode == pair::lanBrowse && lanPeers > 1)
            popover.setAddPeerState (true, false);
        popover.setReduceMotion (true); // a still picture: no pulse timers
    }

    juce::Rectangle<int> preferredBounds() const override { return { 0, 0, 900, 760 }; }

    void setPalette (const tokens::Palette* newPalette) override
    {
        GalleryPage::setPalette (newPalette);
        popover.setPalette (newPalette);
    }

    // A parent paints before its children, so these shapes end up behind the popover, whose bounds
    // they are measured from.
    void paint (juce::Graphics& g) override
    {
        GalleryPage::paint (g);
        if (palette == nullptr)
            return;
        // A stand-in for the editor behind the scrim: header, lanes and footer.
        const auto area = popover.getBounds();
        g.setColour ((*palette)[tokens::colour::surface]);
        g.fillRect (area.withHeight (48));
        g.fillRect (area.withTop (area.getBottom() - 32));
        for (int lane = 0; lane < 6; ++lane)
        {
            g.setColour ((*palette).lane (lane).withAlpha (0.5f));
            // The popover's area starts at y 16, so the lanes run from 80 in steps of 92, and the
            // last ends at 620, above the footer at 712.
            g.fillRect (area.getX() + 12, area.getY() + 64 + lane * 92, area.getWidth() - 24, 80);
        }
    }

private:
    static constexpr int margin = 16;
    PairPopover popover;
};

std::unique_ptr<GalleryPage> pageForMode (int mode)
{
    switch (mode)
    {
        case pair::invited: return std::make_unique<PairingPage> (mode, 0, 0, 0);
        case pair::paired: return std::make_unique<PairingPage> (mode, 0, 5, 0);
        case pair::lanBrowse: return std::make_unique<PairingPage> (mode, 0, 0, 7);
        case pair::pairedVault:
        case pair::pairedMulti: return std::make_unique<PairingPage> (mode, 0, 2, 0);
        // The options' default of -1 becomes mode 0 here. Modes without a case of their own get
        // two LAN peers and an empty roster.
        default: return std::make_unique<PairingPage> (juce::jmax (0, mode), 0, 0, 2);
    }
}
} // namespace

std::vector<GalleryPageEntry> pairingPages()
{
    return {
        { "pairing", [] (const GalleryOptions& options) { return pageForMode (options.mode); } },
        { "pairing-host", [] (const GalleryOptions&) { return std::make_unique<PairingPage> (pair::solo, pair::hostChoice, 0, 0); } },
        { "pairing-join", [] (const GalleryOptions&) { return std::make_unique<PairingPage> (pair::solo, pair::joinChoice, 0, 0, false); } },
    };
}

} // namespace gantrook::rewrite::gallery
