/*
 * Draws a centred status badge, 24 px high, whose caption and colours follow two flags: peers
 * present and peer mix live. The live look needs both, and text checks the peers first, so the mix
 * flag has no visible effect without them. The width follows the caption, so an owner that sizes
 * the badge by getIdealWidth must ask again after either flag changes.
 */
#include "GKMixBadge.h"

#include "Fonts.h"

namespace gantrook::rewrite::widgets
{
namespace
{
// Ignoring an equal value lets the owner call the setters on every update without causing
// repaints.
void storeAndRepaint (juce::Component& component, bool& field, bool value)
{
    if (field == value)
        return;
    field = value;
    component.repaint();
}
} // namespace

void GKMixBadge::setPalette (const tokens::Palette* newPalette)
{
    palette = newPalette;
    repaint();
}

void GKMixBadge::setPeerMixLive (bool live) { storeAndRepaint (*this, peerMixLive, live); }
void GKMixBadge::setPeersPresent (bool present) { storeAndRepaint (*this, peersPresent, present); }
void GKMixBadge::setHovered (bool isHovered) { storeAndRepaint (*this, hovered, isHovered); }
void GKMixBadge::setReduceMotion (bool shouldReduce) { storeAndRepaint (*this, reduceMotion, shouldReduce); }

void GKMixBadge::setPulseTime (juce::int64 milliseconds)
{
    if (reduceMotion || ! isLive())
        return;
    // The remainder is taken on 64-bit integers, because a float cannot hold large millisecond
    // counts exactly. For 4500 ms it is 900, which gives phase 0.5.
    phase = (float) (milliseconds % 1800) / 1800.0f;
    repaint();
}

juce::String GKMixBadge::text() const
{
    if (! peersPresent)
        return juce::String::fromUTF8 ("DRY \xc2\xb7 NO PEERS");
    return peerMixLive ? juce::String ("MIX LIVE") : juce::String::fromUTF8 ("DRY \xc2\xb7 MONITOR OFF");
}

juce::Font GKMixBadge::badgeFont()
{
    return sansFont (11.0f, true).withExtraKerningFactor (0.16f);
}

int GKMixBadge::getIdealWidth() const
{
    // The 40 px are 26 before the text (10 margin, 8 dot, 8 gap) and 14 after it. paint relies on
    // the same split, so change both together.
    return textWidth (badgeFont(), text()) + 40;
}

void GKMixBadge::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;

    const auto& p = *palette;
    const auto a = getIdealWidth();
    // If the component is narrower than the badge, x stops at 0, so the dot and the start of the
    // caption stay visible.
    const auto x = juce::jmax (0, (getWidth() - a) / 2);
    const auto y = juce::jmax (0, (getHeight() - 24) / 2);
    const auto fx = (float) x, fy = (float) y, fa = (float) a;

    juce::Colour fill, outline, dot, label;
    if (isLive())
    {
        const auto accent = p[tokens::colour::accent];
        if (! reduceMotion)
        {
            // Maps the sine to 0.35..1, so the halo dims but does not vanish: phase 0 gives 0.675,
            // 0.25 gives 1 and 0.75 gives 0.35.
            const auto k = (std::sin (juce::MathConstants<float>::twoPi * phase) * 0.5f + 0.5f) * 0.65f + 0.35f;
            g.setColour (accent.withAlpha (0.22f * k));
            // Two adjoining 2 px strokes, the outer at half the opacity, form the glow. They reach
            // 4.5 px beyond the badge, so the component needs that much room around it to show
            // them whole.
            g.drawRoundedRectangle (fx - 1.5f, fy - 1.5f, fa + 3.0f, 27.0f, 7.5f, 2.0f);
            g.setColour (accent.withAlpha (0.11f * k));
            g.drawRoundedRectangle (fx - 3.5f, fy - 3.5f, fa + 7.0f, 31.0f, 9.5f, 2.0f);
        }
        fill = accent.withAlpha (hovered ? 0.24f : 0.16f);
        outline = accent.withAlpha (hovered ? 0.7f : 0.5f);
        dot = accent;
        label = p[tokens::colour::accentBright];
    }
    else
    {
        const auto muted = p[tokens::colour::textMuted];
        fill = muted.withAlpha (hovered ? 0.16f : 0.1f);
        outline = hovered ? muted : p[tokens::colour::border];
        dot = muted;
        label = p[hovered ? tokens::colour::textSecondary : tokens::colour::textMuted];
    }

    g.setColour (fill);
    g.fillRoundedRectangle (fx, fy, fa, 24.0f, 6.0f);
    g.setColour (outline);
    g.drawRoundedRectangle (fx, fy, fa, 24.0f, 6.0f, 1.0f);
    g.setColour (dot);
    g.fillEllipse (fx + 10.0f, fy + 8.0f, 8.0f, 8.0f);
    g.setColour (label);
    g.setFont (badgeFont());
    g.drawText (text(), x + 26, y, a - 40, 24, juce::Justification::centredLeft, true);
}

} // namespace gantrook::rewrite::widgets
