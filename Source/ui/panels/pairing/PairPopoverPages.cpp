// The pairing panel's scrim and frame, and the pages where a pairing starts: the idle page with
// its host and join choices, entering a code, direct connect and relay required.

#include "PairPopover.h"
#include "PairPopoverPaint.h"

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

// The literals carry characters beyond ASCII, such as the ellipsis and arrows, as UTF-8 bytes.
// Building a juce::String straight from a char pointer expects plain ASCII, so such text goes
// through here.
juce::String utf8 (const char* s) { return juce::String::fromUTF8 (s); }

// Draws the small "or" disc of the host and join choices, with x and y as its top-left corner. The
// outline is set in by half a pixel and is 27 wide instead of 28, so that its 1 px stroke falls on
// whole pixels inside the disc.
void orDivider (juce::Graphics& g, const tokens::Palette& p, int x, int y)
{
    g.setColour (p[col::surface]);
    g.fillEllipse (rect (x, y, 28, 28));
    g.setColour (p[col::border]);
    g.drawEllipse ((float) x + 0.5f, (float) y + 0.5f, 27.0f, 27.0f, 1.0f);
    text (g, "or", monoFont (12.32f, true), p[col::textMuted], rect (x, y, 28, 28), centred);
}

// Stands in for the code card or field while server pairing is unavailable. The text starts after
// the icon at 36 and is 468 wide, which leaves 12 px at the right edge of the 516 px card; it
// wraps to two lines at most.
void notice (juce::Graphics& g, const tokens::Palette& p, int left, int y, const juce::String& s)
{
    card (g, rect (left, y, 516, 56), 6.0f, atByte (p[col::windowBackground], 0x99), p[col::border]);
    icon (g, widgets::icon::info, p[col::textFaint], rect (left + 12, y + 12, 16, 16));
    fitted (g, s, sansFont (11.0f), p[col::textMuted], rect (left + 36, y, 468, 56), leftCentred, 2);
}

// Paints one of the two large choices on the idle page. The 32 px disc sits 22 px from the top and
// bottom of the 76 px card. Both texts stop at left + 376, so the right 140 px of the card stay
// free of text.
void optionCard (juce::Graphics& g, const tokens::Palette& p, int left, int y, int iconId, const juce::String& title, const juce::String& line)
{
    card (g, rect (left, y, 516, 76), 8.0f, p[col::raisedBackground], p[col::border]);
    g.setColour (atByte (p[col::accent], 0x2e));
    g.fillEllipse (rect (left + 14, y + 22, 32, 32));
    g.setColour (atByte (p[col::accent], 0x66));
    g.drawEllipse ((float) left + 14.5f, (float) y + 22.5f, 31.0f, 31.0f, 1.0f);
    icon (g, iconId, p[col::accentBright], rect (left + 22, y + 30, 16, 16));
    text (g, title, sansFont (14.0f, true), p[col::textPrimary], rect (left + 60, y + 14, 316, 20), topLeft);
    fitted (g, line, sansFont (11.0f), p[col::textMuted], rect (left + 60, y + 36, 316, 32), topLeft, 2);
}

// Paints the frame of a link field and its label; the link itself is not drawn here. The label
// goes 16 px above y, so a caller has to keep that strip free. The own flag picks the window
// background for this side's link and the raised one for the peer's.
void linkBox (juce::Graphics& g, const tokens::Palette& p, int left, int y, bool own, juce::Colour outline, const juce::String& label)
{
    card (g, rect (left, y, 516, 84), 6.0f, p[own ? col::windowBackground : col::raisedBackground], outline);
    sectionLabel (g, p, label, rect (left, y - 16, 516, 14));
}

// A set hint replaces the page's standing instructions and is drawn in the bright accent, so that
// a message stands out from the muted fallback. Both share the same rectangle and are limited to
// two lines.
void hint (juce::Graphics& g, const tokens::Palette& p, const juce::String& hintText, const juce::String& fallback, juce::Rectangle<float> r)
{
    const auto set = hintText.isNotEmpty();
    fitted (g, set ? hintText : fallback, sansFont (11.0f), p[set ? col::accentBright : col::textMuted], r, topLeft, 2);
}
} // namespace

// Paints back to front: the scrim over the whole component, the panel's frame, then the page for
// the current mode. The pages get the panel's top-left corner and place everything relative to it,
// so a moved panel needs no change in them.
void PairPopover::paint (juce::Graphics& g)
{
    // The frame and the pages dereference the palette without a check of their own, so this test
    // has to stay ahead of them.
    if (palette == nullptr)
        return;
    // The alpha byte 0xad is 173 of 255, so the editor behind stays visible at about a third of
    // its strength.
    g.fillAll (juce::Colour (0xad04070a));
    const auto panel = panelBounds();
    paintFrame (g, panel);

    const auto x0 = panel.getX(), top = panel.getY();
    // Related modes share a painter, which reads mode again for the differences. A value that
    // matches no case leaves the bare frame with its header.
    switch (mode)
    {
        case pair::solo: paintIdlePage (g, x0, top); break;
        case pair::invited: paintInvited (g, x0, top); break;
        case pair::joining:
        case pair::joiningInvalid: paintCodeEntry (g, x0, top); break;
        case pair::paired:
        case pair::pairedVault:
        case pair::pairedMulti: paintPaired (g, x0, top); break;
        case pair::paste: paintDirectConnect (g, x0, top); break;
        case pair::connecting: paintConnecting (g, x0, top); break;
        case pair::lanBrowse: paintLanBrowse (g, x0, top); break;
        case pair::relayRequired: paintRelayRequired (g, x0, top); break;
        default: break;
    }
}

// Paints the panel's body and header. The shadow comes first because the opaque parts of the body
// must cover it; the outline and the header line follow so that the body fill doesn't hide them.
void PairPopover::paintFrame (juce::Graphics& g, juce::Rectangle<int> panel)
{
    const auto& p = *palette;
    const auto x0 = panel.getX(), top = panel.getY(), h = panel.getHeight();
    juce::Path shape;
    shape.addRoundedRectangle (panel.toFloat(), 12.0f);
    panelShadow.draw (g, panel);
    g.setColour (p[col::surface]);
    g.fillPath (shape);
    g.setColour (p[col::borderStrong]);
    // The 559 is the panel width of 560 less one pixel for the half-pixel inset, as is the height
    // less 1. A change to pairPanelWidth has to be carried over here and to the header line below.
    g.drawRoundedRectangle ((float) x0 + 0.5f, (float) top + 0.5f, 559.0f, (float) h - 1.0f, 12.0f, 1.0f);
    g.setColour (p[col::border]);
    // The line takes pixel row 63, which makes the header 64 px tall. The pages start their
    // content at top + 84, 20 px below it.
    g.fillRect (x0, top + 63, 560, 1);

    card (g, rect (x0 + 22, top + 16, 32, 32), 8.0f, atByte (p[col::accent], 0x29), atByte (p[col::accent], 0x66));
    icon (g, widgets::icon::link, p[col::accentBright], rect (x0 + 30, top + 24, 16, 16));

    text (g, pairTitle (mode, idleChoice), sansFont (15.0f, true), p[col::textPrimary], rect (x0 + 66, top + 12, 438, 20), topLeft);
    auto subtitle = pairSubtitle (mode, idleChoice, livePeerCount());
    // The note is appended before the text is fitted, so subtitle and note together have to share
    // the two lines of the 28 px box.
    if (secondSessionActive)
        subtitle += utf8 (" \xc2\xb7 Another Vantrope session is active in this project.");
    fitted (g, subtitle, sansFont (11.0f), p[col::textMuted], rect (x0 + 66, top + 32, 438, 28), topLeft, 2);
}

// Paints the optional pending banner, then either the chosen host or join page or, with no choice
// made, the LAN strip and the two option cards. All that follows the banner hangs on y0, so the
// banner pushes the whole page down.
void PairPopover::paintIdlePage (juce::Graphics& g, int x0, int top) const
{
    const auto& p = *palette;
    const auto left = x0 + 22;
    auto y0 = top + 84;
    if (pendingJoin)
    {
        card (g, rect (left, top + 84, 516, 34), 8.0f, p[col::raisedBackground].interpolatedWith (p[col::accent], 0.08f), at (p[col::accent], 0.3f));
        // The text ends at left + 504 less the button's width, so it stays clear of a cancel
        // button set 12 px in from the right. The button is dereferenced here and must exist
        // whenever pendingJoin is set.
        text (g, utf8 ("Still connecting to your collaborator\xe2\x80\xa6"), sansFont (11.5f), p[col::textSecondary],
              rect (left + 12, top + 84, 492 - cancelPendingButton->getWidth(), 34), leftCentred);
        // Moves the content from 84 to 130, which is the 34 px banner plus a 12 px gap. The 46 px
        // difference has to match pairPendingBannerHeight.
        y0 = top + 130;
    }

    // Host and join blocks start 40 px lower than the idle content: at top + 124, or at top + 170
    // below the banner. Returning here keeps the LAN strip and option cards from being painted
    // under them.
    if (idleChoice == pair::hostChoice)
        return paintHostChoice (g, x0, y0 + 40);
    if (idleChoice == pair::joinChoice)
        return paintJoinChoice (g, x0, y0 + 40);

    card (g, rect (left, y0, 516, 38), 6.0f, p[col::raisedBackground], p[col::border]);
    const auto dotColour = p[lanRows.empty() ? col::textFaint : col::success];
    juce::Path dot;
    dot.addEllipse (rect (left + 12, y0 + 16, 6, 6));
    // The glow is drawn from the same path before the dot, so the solid dot lies on top of it.
    juce::DropShadow (atByte (dotColour, 0xb2), 6, {}).drawForPath (g, dot);
    g.setColour (dotColour);
    g.fillPath (dot);
    // The troubleshooting hint needs both the flag and an empty list. As soon as one peer is
    // found, the normal strip text returns even if the flag is still set.
    if (lanHintShown && lanRows.empty())
        fitted (g, "No peers found. A VPN or guest/public Wi-Fi can block LAN discovery. Use a pairing code instead.", sansFont (10.5f),
                p[col::textSecondary], rect (left + 28, y0 + 2, 476, 34), leftCentred, 2);
    else
        text (g, lanStripText ((int) lanRows.size()), sansFont (12.0f), p[col::textSecondary], rect (left + 28, y0, 396, 38), leftCentred);

    // The first card sits 18 px below the 38 px strip (38 + 18 = 56), the second 16 px below the
    // first (56 + 76 + 16 = 148).
    optionCard (g, p, left, y0 + 56, widgets::icon::link, "Host a session", "Get a code or paste-link ready to send your collaborator.");
    optionCard (g, p, left, y0 + 148, widgets::icon::plus, "Join a session", "Paste a code or link your collaborator sent you.");
}

// Paints the code card or the notice at y, then the divider and, when the disclosure is open, the
// two link boxes with this side's link first. Positions below the block come from its height, so
// they follow whichever of the two was painted.
void PairPopover::paintHostChoice (juce::Graphics& g, int x0, int y) const
{
    const auto& p = *palette;
    const auto left = x0 + 22;
    if (serverPairingAvailable)
    {
        card (g, rect (left, y, 516, 76), 10.0f, p[col::raisedBackground], atByte (p[col::accent], 0x66));
        const auto code = displayedCodeText();
        // The code is measured against the same 350 px it is drawn in, so a long one gets a
        // smaller font; the two numbers must change together.
        text (g, code, codeFont (code, 24.0f, 350.0f), p[col::accentBright], rect (left + 18, y, 350, 76), leftCentred);
        text (g, codeCopied ? "Copied. Paste it into a chat and send it to them." : "Share this with your collaborator.", sansFont (10.5f),
              p[col::textMuted], rect (left + 18, y + 56, 356, 16), topLeft);
    }
    else
        notice (g, p, left, y,
                utf8 ("Server pairing isn\xe2\x80\x99t live yet, so a session code won\xe2\x80\x99t connect. Use Direct connect below instead (it works today)."));

    // The block height comes from the shared shape function, not from the card just drawn. If the
    // 76 px card or the 56 px notice changes size, that function has to change too, or the divider
    // drifts from the block.
    const auto c = pairChoiceBlockHeight (panelShape());
    orDivider (g, p, left, y + c + 22);
    if (! disclosureOpen)
        return;
    // With c = 56 the divider covers y + 78 to y + 106, and the first box starts at y + 148 with
    // its label at y + 132. The second box follows 138 px later, which leaves 54 px between the
    // boxes for the label and free space.
    const auto y1 = y + c + 92, y2 = y1 + 138;
    // Without server pairing the link is the remaining way to pair on this page, and the accent
    // outline points to it.
    linkBox (g, p, left, y1, true, serverPairingAvailable ? p[col::border] : atByte (p[col::accent], 0x66), "YOUR CONNECTION LINK (COPY IT TO THEM)");
    linkBox (g, p, left, y2, false, p[col::borderStrong], "THEIR REPLY (PASTE IT BACK)");
    hint (g, p, hintText,
          "Create link, Copy, and send it to your collaborator. They paste it on their Join screen and send back a reply. Paste it below, then Paste & use to finish.",
          rect (left, y2 + 124, 516, 30));
}

// Uses the host choice's geometry with the roles swapped: the peer's link goes in the upper box
// and this side's reply appears in the lower one. Keep the offsets of both methods in step.
void PairPopover::paintJoinChoice (juce::Graphics& g, int x0, int y) const
{
    const auto& p = *palette;
    const auto left = x0 + 22;
    if (serverPairingAvailable)
    {
        // Only the frame and the icon of the 36 px code field are painted here, not its text.
        card (g, rect (left, y, 516, 36), 6.0f, p[col::windowBackground], p[col::border]);
        icon (g, widgets::icon::link, p[col::textMuted], rect (left + 10, y + 10, 16, 16));
    }
    else
        notice (g, p, left, y,
                utf8 ("Have a code? Server pairing isn\xe2\x80\x99t live yet, so codes don\xe2\x80\x99t connect. Ask them for a connection link and use Direct connect below (it works today)."));

    const auto c = pairChoiceBlockHeight (panelShape());
    orDivider (g, p, left, y + c + 22);
    if (! disclosureOpen)
        return;
    const auto y1 = y + c + 92, y2 = y1 + 138;
    linkBox (g, p, left, y1, false, serverPairingAvailable ? p[col::borderStrong] : atByte (p[col::accent], 0x66), "PASTE THEIR CONNECTION LINK");
    linkBox (g, p, left, y2, true, p[col::border], "YOUR LINK (SEND IT TO THEM)");
    hint (g, p, hintText,
          utf8 ("Paste the link your collaborator sent, then Paste & use \xe2\x80\x94 copy the reply below and send it back. Going first instead? Create link, send it, and paste their reply above."),
          rect (left, y2 + 124, 516, 30));
}

// Serves both joining and joiningInvalid. The field stays in place while its outline and icon turn
// to the danger colour, and the error strip takes the place of the prompt.
void PairPopover::paintCodeEntry (juce::Graphics& g, int x0, int top) const
{
    const auto& p = *palette;
    const auto left = x0 + 22;
    const auto invalid = mode == pair::joiningInvalid;
    card (g, rect (left, top + 84, 516, 40), 8.0f, p[col::raisedBackground], invalid ? at (p[col::danger], 0.55f) : p[col::borderStrong]);
    icon (g, widgets::icon::link, p[invalid ? col::danger : col::textMuted], rect (left + 10, top + 96, 16, 16));
    if (! invalid)
    {
        text (g, "Paste a code, then Connect to join.", sansFont (12.0f), p[col::textMuted], rect (x0 + 24, top + 136, 514, 18), topLeft);
        return;
    }
    card (g, rect (left, top + 138, 516, 44), 6.0f, at (p[col::danger], 0.1f), at (p[col::danger], 0.3f));
    icon (g, widgets::icon::warning, p[col::danger], rect (left + 12, top + 153, 14, 14));
    fitted (g, "No such code. Ask your collaborator for a new code and resend.", sansFont (12.0f), p[col::textSecondary],
            rect (x0 + 54, top + 144, 472, 32), leftCentred, 2);
}

// Lays out two 246 px columns with a 24 px gap, which add up to the 516 px content width. The
// arrow is centred in that gap. Below them a dashed strip shows the hint or, when there is none,
// the standing instructions.
void PairPopover::paintDirectConnect (juce::Graphics& g, int x0, int top) const
{
    const auto& p = *palette;
    const auto left = x0 + 22;
    sectionLabel (g, p, "YOURS (COPY)", rect (left, top + 84, 246, 18));
    sectionLabel (g, p, "PASTE THEIRS", rect (x0 + 292, top + 84, 246, 18));
    card (g, rect (left, top + 104, 246, 150), 6.0f, p[col::windowBackground], p[col::border]);
    card (g, rect (left + 270, top + 104, 246, 150), 6.0f, p[col::raisedBackground], p[col::borderStrong]);
    text (g, utf8 ("\xe2\x86\x92"), sansFont (16.0f), p[col::textMuted], rect (x0 + 268, top + 104, 24, 150), centred);

    const auto strip = rect (left, top + 302, 516, 42);
    g.setColour (at (p[col::accent], 0.06f));
    g.fillRoundedRectangle (strip, 6.0f);
    dashedOutline (g, strip, 6.0f, at (p[col::accent], 0.25f));
    icon (g, widgets::icon::info, p[col::accentBright], rect (left + 12, top + 316, 14, 14));
    // A visible cancel button shortens the text by its own width plus 12 px, so a 100 px button
    // leaves 360 px. Visibility is read at paint time, so showing or hiding the button calls for a
    // repaint of the strip.
    const auto w = cancelReinviteButton->isVisible() ? 460 - cancelReinviteButton->getWidth() : 472;
    const auto set = hintText.isNotEmpty();
    fitted (g,
            set ? hintText
                : utf8 ("Host: Create link \xe2\x86\x92 Copy \xe2\x86\x92 paste into the other instance. They paste yours + Use \xe2\x86\x92 sends a reply back. Use one fresh exchange per peer."),
            sansFont (11.0f), p[set ? col::accentBright : col::textSecondary], rect (x0 + 56, top + 306, w, 36), topLeft, 2);
}

// Everything hangs on f, the vertical centre of the warning disc. The disc spans x0 + 250 to x0 +
// 310, centred in the 560 px panel.
void PairPopover::paintRelayRequired (juce::Graphics& g, int x0, int top) const
{
    const auto& p = *palette;
    const auto left = x0 + 22;
    const auto f = top + 134;
    const auto disc = rect (x0 + 250, f - 30, 60, 60);
    juce::Path ellipse;
    ellipse.addEllipse (disc);
    // The disc's fill is mostly transparent, so the glow painted first shows through it as well as
    // around it.
    juce::DropShadow (at (p[col::warning], 0.5f), 24, {}).drawForPath (g, ellipse);
    g.setColour (at (p[col::warning], 0.14f));
    g.fillPath (ellipse);
    g.setColour (at (p[col::warning], 0.5f));
    g.drawEllipse (disc.reduced (0.5f), 1.0f);
    icon (g, widgets::icon::warning, p[col::warning], disc.reduced (16.0f));

    text (g, "This network blocks direct connections", sansFont (17.0f, true), p[col::textPrimary], rect (left, f + 44, 516, 24), centred);
    fitted (g,
            "Your network won't let peers reach each other directly. You'll need a relay (TURN server) to connect, or fall back to paste-link (1-on-1, manual).",
            sansFont (12.0f), p[col::textMuted], rect (left + 24, f + 72, 468, 48), juce::Justification::centredTop, 3);
}

} // namespace gantrook::rewrite::shell
