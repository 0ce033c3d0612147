/*
 * Turns one reading of the counters into the words and box sizes that the drawer paints. The
 * functions keep no state, so the same reading gives the same result. A null reading is a normal
 * input for the cards and the status line, which then answer with placeholders.
 */
#include "DiagnosticsTexts.h"

namespace gantrook::rewrite::shell::diagnostics
{
namespace
{
juce::String oneDecimal (double value) { return juce::String (value, 1); }
} // namespace

std::array<Card, 6> cards (const Reading* reading)
{
    if (reading == nullptr)
    {
        const juce::String dash = juce::CharPointer_UTF8 ("\xe2\x80\x94");
        const juce::String waiting = "Waiting for audio";
        return { { { "CAPTURED", dash, waiting },
                   { "ENCODED", dash, waiting },
                   { "CACHE", dash, waiting },
                   { juce::CharPointer_UTF8 ("NETWORK \xe2\x86\x91"), dash, waiting },
                   { juce::CharPointer_UTF8 ("NETWORK \xe2\x86\x93"), dash, waiting },
                   { "PLAYBACK", dash, waiting } } };
    }

    const auto& c = reading->counters;
    // A rate of zero or below falls back to 48000, which keeps the division valid. At that rate
    // 72000 captured samples read as 1.5s.
    const auto rate = reading->sampleRate > 0.0 ? reading->sampleRate : 48000.0;
    const auto capturedSeconds = (double) c.capturedSamples / rate;
    // Counts in units of 1024: 1572864 bytes become 1536, then 1.5 MB.
    const auto cacheMegabytes = (double) (c.cacheBytes / 1024) / 1024.0;
    const juce::String dot = juce::CharPointer_UTF8 (" \xc2\xb7 ");

    return { { { "CAPTURED", juce::String (c.capturedSamples), oneDecimal (capturedSeconds) + "s" + dot + juce::String (c.droppedSamples) + " dropped" },
               { "ENCODED", juce::String (c.encodedChunks), "chunks" + dot + juce::String (c.skippedChunks) + " skipped" },
               { "CACHE", oneDecimal (cacheMegabytes) + " MB", juce::String (c.cacheChunks) + " chunks" },
               { "TRANSPORT", c.playing ? "PLAYING" : "STOPPED", oneDecimal (c.bpm) + " BPM" },
               { "POSITION", juce::String (c.positionPpq, 2), "ppq (beats)" },
               { "PLAYBACK", juce::String (c.decoded), "decoded" + dot + juce::String (c.decodeErrors) + " errors" } } };
}

juce::String routeName (int routeKind)
{
    switch (routeKind)
    {
        case 1: return "LAN";
        case 2:
        case 3: return "DIRECT";
        case 4: return "RELAY";
        default: return juce::CharPointer_UTF8 ("\xe2\x80\xa6");
    }
}

std::vector<PeerLinkRow> peerLinkRows (const DiagnosticsCounters& counters)
{
    std::vector<PeerLinkRow> rows;
    // The slot number comes from the array position, not from the row position, so gaps stay
    // visible: with slots 1 and 3 connected the rows read Peer 1 and Peer 3.
    for (size_t i = 0; i < counters.peerLinks.size(); ++i)
        if (const auto& link = counters.peerLinks[i]; link.connected)
            rows.push_back ({ (int) i + 1, routeName (link.routeKind), link.routeKind == 4 });
    return rows;
}

juce::String statusLine (const Reading* reading)
{
    if (reading == nullptr)
        return "-";

    const auto& c = reading->counters;
    const juce::String dot = juce::CharPointer_UTF8 (" \xc2\xb7 ");
    auto line = "NaN scrubbed: " + juce::String (c.nanScrubbed) + dot + "silent gated: " + juce::String (c.silentGated);

    // An unavailable codec takes precedence, and prepare failures are then left out of the line.
    if (! c.codecAvailable)
        line << dot << "capture: OFF (codec unavailable)";
    else if (c.prepareFailures != 0)
        line << dot << "prepare failures: " << juce::String (c.prepareFailures);

    // Both counts are added into one figure, so 1 and 2 read as 3 take(s). A sum of zero adds
    // nothing.
    if (const auto notPersisted = c.notPersistedA + c.notPersistedB; notPersisted > 0)
        line << dot << "NOT PERSISTED: " << juce::String (notPersisted) << " take(s)";
    return line;
}

juce::Rectangle<int> panelIn (int drawerWidth, int drawerHeight) noexcept
{
    // A 1200 by 700 drawer puts the panel at 200, 70. In a drawer smaller than the panel the
    // origin turns negative and the panel overhangs the edges.
    return { (drawerWidth - 800) / 2, (drawerHeight - 560) / 2, 800, 560 };
}

int peerLinksBoxHeight (int rows) noexcept
{
    // Each row takes 18 pixels; the other 38 are the 30 above the first row, caption included, and
    // 8 below the last. Zero rows still leave room for the one-line message.
    return juce::jmax (rows, 1) * 18 + 38;
}

} // namespace gantrook::rewrite::shell::diagnostics
