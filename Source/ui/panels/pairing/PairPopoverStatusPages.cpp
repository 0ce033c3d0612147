// The pairing panel's status pages: waiting for the collaborator, paired with its roster,
// connecting, and the list of nearby instances.

#include "PairPopover.h"
#include "PairPopoverPaint.h"

#include <cmath>

namespace gantrook::rewrite::shell
{
using namespace pairpaint;
namespace col = tokens::colour;
using widgets::monoFont;
using widgets::sansFont;

namespace
{
const auto topLeft = juce::Justification::topLeft;
const auto leftCentred = juce::Justification::centredLeft;
const auto centred = juce::Justification::centred;

juce::String utf8 (const char* s) { return juce::String::fromUTF8 (s); }

// Lane colours lie side by side in the palette from firstLane on. Clamping keeps a bad index from
// reading a neighbouring entry: -3 gives the first lane, and too large a number gives the last.
juce::Colour laneColour (const tokens::Palette& p, int index) { return p[col::firstLane + juce::jlimit (0, tokens::laneColourCount - 1, index)]; }

void dashedCard (juce::Graphics& g, const tokens::Palette& p, juce::Rectangle<float> r)
{
    g.setColour (p[col::raisedBackground]);
    g.fillRoundedRectangle (r, 8.0f);
    dashedOutline (g, r, 8.0f, p[col::borderStrong]);
}
} // namespace

// Paints the share code, a strip with the state of the invitation and one line of advice. Peers
// already in the session are listed below.
void PairPopover::paintInvited (juce::Graphics& g, int x0, int top) const
{
    const auto& p = *palette;
    const auto left = x0 + 22;
    card (g, rect (left, top + 84, 516, 60), 10.0f, p[col::raisedBackground], at (p[col::accent], 0.35f));
    const auto code = displayedCodeText();
    text (g, code, codeFont (code, 22.0f, 350.0f), p[col::accentBright], rect (x0 + 40, top + 84, 350, 60), leftCentred);

    card (g, rect (left, top + 160, 516, 44), 8.0f, p[col::windowBackground], p[col::border]);
    // An existing share code counts as waiting whatever codeStatus says. Without one, codeStatus
    // decides between waiting, lapsed and, for the rest, unavailable. The dot, the status line and
    // the advice all use this result, so they can't disagree.
    const auto waiting = shareCode.isNotEmpty() || codeStatus == pair::codeWaiting;
    // The sine is mapped to 0..1 and then to an alpha of 0.55..0.95, so the dot never fades out.
    // Phase 0 gives 0.75, phase 0.25 the peak of 0.95 and phase 0.75 the low of 0.55.
    const auto pulseAlpha = (std::sin (juce::MathConstants<float>::twoPi * pulsePhase) * 0.5f + 0.5f) * 0.4f + 0.55f;
    g.setColour (waiting ? at (p[col::accent], pulseAlpha) : at (p[col::danger], 0.75f));
    g.fillEllipse (rect (left + 14, top + 177, 10, 10));
    const auto lapsed = ! waiting && codeStatus == pair::codeLapsed;
    text (g,
          waiting  ? utf8 ("Waiting for your collaborator to paste this code\xe2\x80\xa6")
          : lapsed ? juce::String ("That code expired at the pairing service.")
                   : juce::String ("This build has no pairing service configured."),
          sansFont (13.0f), p[col::textSecondary], rect (x0 + 56, top + 160, 466, 44), leftCentred);
    fitted (g,
            waiting  ? juce::String ("This code keeps working until you pick New code.")
            : lapsed ? juce::String ("Pick New code to mint a fresh one, then send that instead.")
                     : juce::String ("Close this and use Direct connect to pair by link."),
            sansFont (12.0f), p[col::textMuted], rect (x0 + 24, top + 208, 512, 16), topLeft, 1);

    // Tested here because paintRoster draws a "No peers connected." card for an empty list, which
    // would be out of place while still inviting.
    if (! roster.empty())
        paintRoster (g, left, top + 272);
}

// Serves the three paired modes. The vault variant differs only inside paintRoster; the multi
// variant adds a strip about inviting more peers.
void PairPopover::paintPaired (juce::Graphics& g, int x0, int top) const
{
    const auto& p = *palette;
    const auto left = x0 + 22;
    card (g, rect (left, top + 84, 516, 52), 10.0f, p[col::raisedBackground], at (p[col::accent], 0.35f));
    const auto code = displayedCodeText();
    text (g, code, codeFont (code, 18.0f, 320.0f), p[col::accentBright], rect (x0 + 40, top + 84, 320, 52), leftCentred);

    if (mode == pair::pairedMulti)
    {
        const auto strip = rect (left, top + 152, 516, 36);
        g.setColour (at (p[col::accent], 0.06f));
        g.fillRoundedRectangle (strip, 6.0f);
        dashedOutline (g, strip, 6.0f, at (p[col::accent], 0.25f));
        icon (g, widgets::icon::info, p[col::accentBright], rect (left + 12, top + 163, 12, 12));
        text (g, utf8 ("Add another peer mints a fresh code. Share it to invite a 3rd, 4th\xe2\x80\xa6"), sansFont (11.0f), p[col::textSecondary],
              rect (x0 + 54, top + 152, 476, 36), leftCentred);
    }
    // In the multi mode the roster makes room for the strip: 152 + 36 px strip + 16 px gap = 204.
    paintRoster (g, left, top + (mode == pair::pairedMulti ? 204 : 152));
}

// Lists the peers from rosterTop down, for the invited page and the paired pages alike. Row
// positions follow from the index alone, so any controls laid over the rows have to use the same
// 24 px start and 60 px pitch.
void PairPopover::paintRoster (juce::Graphics& g, int left, int rosterTop) const
{
    const auto& p = *palette;
    sectionLabel (g, p, "SESSION PEERS", rect (left, rosterTop, 516, 16));
    const auto withVault = mode == pair::pairedVault;
    // The vault has no entry in roster; it is counted as one extra row at the end. With the vault
    // present the count is at least 1, so the empty card is not shown even when no other peer is
    // there.
    const auto rows = (int) roster.size() + (withVault ? 1 : 0);
    if (rows == 0)
    {
        const auto empty = rect (left, rosterTop + 24, 516, 52);
        dashedCard (g, p, empty);
        text (g, "No peers connected.", sansFont (12.0f), p[col::textMuted], empty, centred);
        return;
    }

    // Read once before the loop, so that all rows measure their times against the same moment.
    const auto nowMs = juce::Time::currentTimeMillis();
    for (int k = 0; k < rows; ++k)
    {
        // Rows are 52 px tall with 8 px between them; the third row (k = 2) starts at rosterTop +
        // 144.
        const auto y = rosterTop + 24 + 60 * k;
        const auto rowRect = rect (left, y, 516, 52);
        const auto avatar = rect (left + 14, y + 14, 24, 24);
        // This index is one past the end of roster. The branch must come before the lookup below
        // and must leave with continue.
        if (k == (int) roster.size()) // the vault row
        {
            g.setColour (p[col::raisedBackground].interpolatedWith (p[col::info], 0.06f));
            g.fillRoundedRectangle (rowRect, 8.0f);
            dashedOutline (g, rowRect, 8.0f, at (p[col::info], 0.35f));
            g.setColour (at (p[col::info], 0.18f));
            g.fillEllipse (avatar);
            g.setColour (at (p[col::info], 0.4f));
            g.drawEllipse ((float) left + 14.5f, (float) y + 14.5f, 23.0f, 23.0f, 1.0f);
            text (g, "V", monoFont (11.0f, true), p[col::info], avatar, centred);
            text (g, "Vault", sansFont (13.0f, true), p[col::textPrimary], rect (left + 48, y + 8, 200, 16), topLeft);
            text (g, "always-on archival peer", monoFont (10.0f), p[col::textMuted], rect (left + 48, y + 26, 240, 16), topLeft);
            g.setColour (atByte (p[col::info], 0x2e));
            g.fillRoundedRectangle (rect (left + 368, y + 15, 56, 20), 5.0f);
            text (g, "Vault", sansFont (10.0f, true), p[col::info], rect (left + 368, y + 15, 56, 20), centred);
            text (g, "archiving", sansFont (11.0f), p[col::textMuted], rect (left + 436, y, 70, 52), juce::Justification::centredRight);
            continue;
        }

        const auto& row = roster[(size_t) k];
        card (g, rowRect, 8.0f, p[col::raisedBackground], p[col::border]);
        laneAvatar (g, laneColour (p, row.colourIndex), 0x80, 8, row.name, avatar);
        // An offline peer's name is dimmed to 60 per cent (0x99 of 255), while its avatar keeps
        // the full lane colour.
        text (g, row.name, sansFont (13.0f, true), row.offline ? atByte (p[col::textPrimary], 0x99) : p[col::textPrimary],
              rect (left + 48, y + 8, 200, 16), topLeft);
        text (g, rosterStatusText (row, nowMs), monoFont (10.0f), p[col::textMuted], rect (left + 48, y + 26, 240, 16), topLeft);
        // The latency pill is for live peers; an offline row is complete at this point.
        if (row.offline)
            continue;

        const auto pill = latencyPillText (row.latencyMs);
        const auto font = monoFont (10.5f);
        // The 30 px hold the dot and the margins, and the pill grows to the left from a fixed
        // right edge at left + 504. Text 60 px wide gives pw = 90: the pill starts at left + 414,
        // the dot at left + 422 and the text at left + 434 with 66 px of room.
        const auto pw = widgets::textWidth (font, pill) + 30;
        g.setColour (at (p[col::success], 0.18f));
        g.fillRoundedRectangle (rect (left + 504 - pw, y + 14, pw, 22), 5.0f);
        g.setColour (p[col::success]);
        g.fillEllipse (rect (left + 512 - pw, y + 22, 6, 6));
        text (g, pill, font, p[col::success], rect (left + 524 - pw, y + 14, pw - 24, 22), leftCentred);
    }
}

// Shows a spinner card and an explanation below it. connectHintShown swaps both the small status
// line and the explanation for wording that suits a long wait.
void PairPopover::paintConnecting (juce::Graphics& g, int x0, int top) const
{
    const auto& p = *palette;
    const auto left = x0 + 22;
    card (g, rect (left, top + 84, 516, 62), 10.0f, p[col::raisedBackground].interpolatedWith (p[col::accent], 0.08f), at (p[col::accent], 0.35f));

    // One unit of pulsePhase is a full turn. The arc spans 270 degrees from there, so the quarter
    // left open travels round the circle as the phase advances.
    const auto start = juce::MathConstants<float>::twoPi * pulsePhase;
    juce::Path arc;
    arc.addCentredArc ((float) left + 25.0f, (float) top + 115.0f, 9.0f, 9.0f, 0.0f, start, start + juce::MathConstants<float>::pi * 1.5f, true);
    g.setColour (p[col::accent]);
    g.strokePath (arc, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    text (g, utf8 ("Connecting to your collaborator\xe2\x80\xa6"), sansFont (13.0f, true), p[col::textPrimary], rect (x0 + 70, top + 94, 396, 18), topLeft);
    text (g, connectHintShown ? utf8 ("still negotiating\xe2\x80\xa6") : utf8 ("negotiating the connection\xe2\x80\xa6"), monoFont (10.0f),
          p[col::textMuted], rect (x0 + 70, top + 116, 454, 14), topLeft);
    fitted (g,
            connectHintShown ? "This is taking longer than usual. If the host asks to approve joins, they may not have admitted you yet. You can keep working; you will be told either way."
                             : "Resolving the handshake. The peer animates into the list below as soon as the channel opens.",
            sansFont (11.0f), p[col::textMuted], rect (left, top + 158, 516, 46), juce::Justification::centredTop, 3);
}

// Stacks its parts with a running y: the empty card or up to five rows, the count of further peers
// and the closing note. With 7 peers the rows start at top + 126, "+2 more" sits at top + 426 and
// the note at top + 450.
void PairPopover::paintLanBrowse (juce::Graphics& g, int x0, int top) const
{
    const auto& p = *palette;
    const auto left = x0 + 22;
    const auto m = (int) lanRows.size();
    // The label gets the full count, including peers beyond the rows shown.
    sectionLabel (g, p, lanSectionLabel (m), rect (left, top + 84, 516, 18));

    auto y = top + 126;
    if (m == 0)
    {
        dashedCard (g, p, rect (left, y, 516, 78));
        fitted (g,
                "No nearby peers yet. Any Vantrope instance with a live session on this network shows up here. The other side doesn't need this panel open. A VPN or guest/public Wi-Fi can block LAN discovery; if so, use a pairing code instead.",
                sansFont (12.0f), p[col::textMuted], rect (left + 14, y + 8, 488, 62), topLeft, 4);
        // The 78 px card plus an 8 px gap; with no rows to add, the closing note then lands at top
        // + 218.
        y += 86;
    }

    // Caps the rows, and with them the index into lanButtons below, which needs a button for each
    // row shown.
    const auto shown = juce::jmin (m, pairLanRowsShown);
    for (int i = 0; i < shown; ++i)
    {
        const auto yi = y + 60 * i;
        const auto& row = lanRows[(size_t) i];
        card (g, rect (left, yi, 516, 52), 8.0f, p[col::raisedBackground], p[col::border]);
        // These peers have no lane yet, so the colour comes from the position in the list and
        // wraps round after the last lane. A peer that moves in the list changes colour.
        laneAvatar (g, laneColour (p, i % tokens::laneColourCount), 0x73, 6, row.name, rect (left + 14, yi + 14, 24, 24));
        text (g, row.name, sansFont (13.0f, true), p[col::textPrimary], rect (left + 48, yi + 8, 200, 16), topLeft);
        text (g, row.address, monoFont (10.0f), p[col::textMuted], rect (left + 48, yi + 26, 200, 16), topLeft);
        // The space at the right of the row belongs to the connect button. When that is hidden, a
        // painted label takes its place and points to pairing by code.
        if (! lanButtons[(size_t) i]->isVisible())
        {
            card (g, rect (left + 380, yi + 15, 124, 22), 5.0f, p[col::surface], p[col::border]);
            text (g, utf8 ("pair via code \xe2\x86\x92"), monoFont (10.0f), p[col::textMuted], rect (left + 380, yi + 15, 124, 22), centred);
        }
    }
    y += 60 * shown;
    if (m > pairLanRowsShown)
    {
        text (g, "+" + juce::String (m - pairLanRowsShown) + " more", monoFont (10.0f), p[col::textMuted], rect (left, y, 516, 14), topLeft);
        y += 18;
    }
    // The wording follows lanConnectEnabled, so the note mentions Connect only while dialling from
    // this list is enabled.
    fitted (g,
            lanConnectEnabled ? "Discovery beacons are visible only to peers on this network, while your session is live. Connect asks the other side to accept. Nothing auto-joins."
                              : "Discovery beacons are visible only to peers on this network, while your session is live. Pair with the session code or paste-link.",
            sansFont (11.0f), p[col::textMuted], rect (left, y + 6, 516, 32), topLeft, 2);
}

} // namespace gantrook::rewrite::shell
