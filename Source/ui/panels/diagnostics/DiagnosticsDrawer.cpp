/*
 * Draws the diagnostics panel over the editor and closes it on request. One paint takes a single
 * reading from the source and hands that same reading to the cards, the peer links and the status
 * strip, so the three sections agree with each other. Whatever does not depend on the reading sits
 * in a cached image that is rebuilt on a change of size, pixel density or palette. Painting,
 * layout and click handling derive their geometry from the same panel rectangle, and the strip is
 * placed from the bottom edge that the peer-links box returns.
 */
#include "DiagnosticsDrawer.h"

#include <ui/widgets/Fonts.h>
#include <ui/widgets/Icons.h>

namespace gantrook::rewrite::shell
{
namespace
{
using namespace tokens::colour;

constexpr float smallText = 12.32f;

// Extra kerning is a fraction of the font height: 0.12 of 12.32 adds about 1.5 pixels after a
// character.
juce::Font captionFont() { return widgets::sansFont (smallText, true).withExtraKerningFactor (0.12f); }

void text (juce::Graphics& g, const juce::String& words, juce::Rectangle<int> area, juce::Justification where)
{
    g.drawText (words, area, where, true);
}
} // namespace

DiagnosticsDrawer::DiagnosticsDrawer()
{
    hide.setVariant (widgets::GKButton::ghost);
    hide.setSizeVariant (widgets::GKButton::small);
    hide.setIcon (widgets::icon::close);
    hide.setText ("Hide");
    // The handler looks at onHide when the click comes, so the callback may be set or replaced
    // after construction.
    hide.onClick = [this] {
        if (onHide != nullptr)
            onHide();
    };
    addAndMakeVisible (hide);
}

void DiagnosticsDrawer::setPalette (const tokens::Palette* newPalette)
{
    palette = newPalette;
    // The cached image holds colours of the old palette, and neither its size nor its density
    // would reveal the change. Emptying it makes the next paint rebuild it.
    backdrop = {};
    hide.setPalette (newPalette);
    hide.refreshIcon();
    repaint();
}

void DiagnosticsDrawer::mouseDown (const juce::MouseEvent& event)
{
    // Asks for the same rectangle that paint uses, so the area that closes the drawer is exactly
    // what lies around the drawn panel. Clicks inside the panel are swallowed.
    if (! diagnostics::panelIn (getWidth(), getHeight()).contains (event.getPosition()) && onHide != nullptr)
        onHide();
}

void DiagnosticsDrawer::resized()
{
    const auto panel = diagnostics::panelIn (getWidth(), getHeight());
    const auto width = hide.getIdealWidth();
    // Keeps the right edge 24 pixels inside the 800-pixel panel whatever the caption needs: an
    // ideal width of 60 puts the left edge at 716.
    hide.setBounds (panel.getX() + 776 - width, panel.getY() + 24, width, 28);
}

void DiagnosticsDrawer::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;

    // Taken once per paint and kept, so lastReading() returns what is on screen. A paint without a
    // palette returns earlier and leaves the previous reading in place.
    shown = source != nullptr ? std::optional<diagnostics::Reading> (source()) : std::nullopt;
    const auto* reading = shown ? &*shown : nullptr;
    const auto panel = diagnostics::panelIn (getWidth(), getHeight());

    // The editor repaints the drawer on every tick while it shows: what never changes is drawn
    // once into an image at the screen's pixel density and then only copied.
    const auto density = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (backdrop.isNull() || backdropDensity != density || backdrop.getWidth() != juce::roundToInt ((float) getWidth() * density)
        || backdrop.getHeight() != juce::roundToInt ((float) getHeight() * density))
    {
        backdropDensity = density;
        // Sized in physical pixels, at least one each way: a 1000-wide drawer at density 1.5 gets
        // 1500. It is cleared to transparent so that the editor still shows through the veil.
        backdrop = juce::Image (juce::Image::ARGB, juce::jmax (1, juce::roundToInt ((float) getWidth() * density)),
                                juce::jmax (1, juce::roundToInt ((float) getHeight() * density)), true);
        juce::Graphics cached (backdrop);
        // Lets paintBackdrop work in the drawer's logical coordinates although the image is
        // larger.
        cached.addTransform (juce::AffineTransform::scale (density));
        paintBackdrop (cached, panel);
    }
    g.drawImage (backdrop, getLocalBounds().toFloat());

    paintCards (g, panel, reading);
    // The links must be painted first: their box grows with the number of peers, and the strip
    // goes 12 pixels below it.
    const auto linksBottom = paintPeerLinks (g, panel, reading);
    paintStatusStrip (g, panel, linksBottom + 12, reading);
}

void DiagnosticsDrawer::paintBackdrop (juce::Graphics& g, juce::Rectangle<int> panel)
{
    const auto& p = *palette;
    // The veil goes down first, then the shadow, then the opaque panel shape over both.
    g.fillAll (juce::Colour (0xff020008).withAlpha (0.7f));
    shadow.draw (g, panel);
    g.setColour (p[surface]);
    g.fillRoundedRectangle (panel.toFloat(), 14.0f);
    g.setColour (p[borderStrong]);
    // Inset by half a pixel so the one-pixel outline, centred on its path, stays within the panel.
    g.drawRoundedRectangle (panel.toFloat().reduced (0.5f), 14.0f, 1.0f);

    g.setColour (p[textPrimary]);
    g.setFont (widgets::sansFont (16.0f, true));
    text (g, "Diagnostics drawer", { panel.getX() + 24, panel.getY() + 24, 400, 20 }, juce::Justification::topLeft);
    g.setColour (p[textMuted]);
    g.setFont (widgets::sansFont (12.0f));
    text (g, "Hidden by default; producer-grade telemetry on demand.", { panel.getX() + 24, panel.getY() + 46, 460, 16 },
          juce::Justification::topLeft);

    for (int k = 0; k < 6; ++k)
        paintBox (g, cardBounds (panel, k));
}

juce::Rectangle<int> DiagnosticsDrawer::cardBounds (juce::Rectangle<int> panel, int k)
{
    // Three columns, filled row by row, with 12 pixels between cards. Card 4 is column 1, row 1,
    // so it starts at 278, 176 from the panel's corner. The second row ends at 260, and the
    // peer-links box follows at 272.
    return { panel.getX() + 24 + 254 * (k % 3), panel.getY() + 80 + 96 * (k / 3), 242, 84 };
}

void DiagnosticsDrawer::paintBox (juce::Graphics& g, juce::Rectangle<int> box) const
{
    // Dereferences the palette without a test, relying on paint having returned early when there
    // is none.
    g.setColour ((*palette)[raisedBackground]);
    g.fillRoundedRectangle (box.toFloat(), 7.0f);
    g.setColour ((*palette)[border]);
    g.drawRoundedRectangle (box.toFloat().reduced (0.5f), 7.0f, 1.0f);
}

void DiagnosticsDrawer::paintCards (juce::Graphics& g, juce::Rectangle<int> panel, const diagnostics::Reading* reading) const
{
    const auto& p = *palette;
    const auto all = diagnostics::cards (reading);
    // Box k was already drawn by paintBackdrop through the same cardBounds, so only the three
    // texts are added here. The backdrop draws six boxes, which must match the size of this array.
    for (int k = 0; k < (int) all.size(); ++k)
    {
        const auto card = cardBounds (panel, k);
        const auto& shownCard = all[(size_t) k];
        g.setColour (p[textMuted]);
        g.setFont (captionFont());
        text (g, shownCard.label, { card.getX() + 12, card.getY() + 10, 218, 14 }, juce::Justification::topLeft);
        g.setColour (p[textPrimary]);
        g.setFont (widgets::monoFont (22.0f, true));
        text (g, shownCard.value, { card.getX() + 12, card.getY() + 28, 218, 26 }, juce::Justification::topLeft);
        g.setColour (p[textMuted]);
        g.setFont (widgets::monoFont (smallText));
        text (g, shownCard.detail, { card.getX() + 12, card.getY() + 55, 218, 14 }, juce::Justification::topLeft);
    }
}

int DiagnosticsDrawer::paintPeerLinks (juce::Graphics& g, juce::Rectangle<int> panel, const diagnostics::Reading* reading) const
{
    const auto& p = *palette;
    const auto rows = reading != nullptr ? diagnostics::peerLinkRows (reading->counters) : std::vector<diagnostics::PeerLinkRow>();
    // With three rows the box is 92 high and ends at 364, which puts the status strip at 376.
    const juce::Rectangle<int> box { panel.getX() + 24, panel.getY() + 272, 752, diagnostics::peerLinksBoxHeight ((int) rows.size()) };
    paintBox (g, box);

    g.setColour (p[textMuted]);
    g.setFont (captionFont());
    text (g, "PEER LINKS", { panel.getX() + 36, panel.getY() + 280, 728, 14 }, juce::Justification::topLeft);

    // No rows has two meanings: a null reading is still waiting, while a present one has no
    // connected peers.
    if (rows.empty())
    {
        g.setFont (widgets::monoFont (smallText));
        text (g, reading != nullptr ? "No peers connected" : "Waiting for audio", { panel.getX() + 36, panel.getY() + 302, 728, 18 },
              juce::Justification::centredLeft);
        return box.getBottom();
    }

    for (size_t i = 0; i < rows.size(); ++i)
    {
        const int y = panel.getY() + 302 + 18 * (int) i;
        g.setColour (p[textSecondary]);
        g.setFont (widgets::monoFont (smallText));
        text (g, "Peer " + juce::String (rows[i].slot), { panel.getX() + 36, y, 110, 18 }, juce::Justification::centredLeft);
        g.setColour (p[rows[i].relayed ? warning : textPrimary]);
        g.setFont (widgets::monoFont (smallText, true));
        text (g, rows[i].route, { panel.getX() + 146, y, 618, 18 }, juce::Justification::centredLeft);
    }
    return box.getBottom();
}

void DiagnosticsDrawer::paintStatusStrip (juce::Graphics& g, juce::Rectangle<int> panel, int top, const diagnostics::Reading* reading) const
{
    const auto& p = *palette;
    const juce::Rectangle<int> strip { panel.getX() + 24, top, 752, 40 };
    paintBox (g, strip);

    const auto font = widgets::monoFont (11.0f);
    g.setFont (font);
    const auto version = versionText.isEmpty() ? juce::String ("v?") : versionText;
    // Measured with the font that draws it, so the dash and the status line move along with the
    // version's length.
    const int versionWidth = widgets::textWidth (font, version) + 12;
    int x = panel.getX() + 38;

    g.setColour (p[warning]);
    text (g, version, { x, top, versionWidth, 40 }, juce::Justification::centredLeft);
    x += versionWidth;
    g.setColour (p[textMuted]);
    text (g, "-", { x, top, 18, 40 }, juce::Justification::centredLeft);
    x += 18;
    g.setColour (p[textSecondary]);
    // The line gets what is left up to 616 from the panel's edge, so a longer version shortens it.
    text (g, diagnostics::statusLine (reading), { x, top, panel.getX() + 616 - x, 40 }, juce::Justification::centredLeft);
    g.setColour (p[textMuted]);
    text (g, "Send on", { panel.getX() + 602, top, 160, 40 }, juce::Justification::centredRight);
}

} // namespace gantrook::rewrite::shell
