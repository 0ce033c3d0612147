#pragma once

#include <processor/DiagnosticsCounters.h>

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

// What the diagnostics drawer writes, from one reading of the processor's counters.
namespace gantrook::rewrite::shell::diagnostics
{
/** One reading: the counters as copied at one moment, and the rate the host prepared the
    processor with (48000 before it did), which turns captured samples into seconds. */
struct Reading
{
    DiagnosticsCounters counters;
    double sampleRate = 48000.0;
};

struct Card
{
    juce::String label, value, detail;
};

/** The six cards; without a reading, the placeholders that wait for audio. */
std::array<Card, 6> cards (const Reading* reading);

struct PeerLinkRow
{
    int slot = 0;          // 1..5
    juce::String route;    // "LAN", "DIRECT", "RELAY" or "…"
    bool relayed = false;  // drawn in the warning colour
};

/** The connected peer slots, in slot order. */
std::vector<PeerLinkRow> peerLinkRows (const DiagnosticsCounters& counters);

/** The word for a route kind: 1 LAN, 2 and 3 direct, 4 relay, anything else "…". */
juce::String routeName (int routeKind);

/** The status strip's line after the version; "-" without a reading. */
juce::String statusLine (const Reading* reading);

/** The 800 by 560 panel centred in a drawer of the size (integer division). */
juce::Rectangle<int> panelIn (int drawerWidth, int drawerHeight) noexcept;

/** The height of the peer-links box for a number of rows (at least one line). */
int peerLinksBoxHeight (int rows) noexcept;

} // namespace gantrook::rewrite::shell::diagnostics
