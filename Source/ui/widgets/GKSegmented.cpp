/*
 * Lets the user pick one of several captions by press or by the left and right keys, drawn as
 * compact segments or as cards. Both inputs end in choose, which stores and reports the new index,
 * while setSelectedIndex changes it silently. The card margin of 12 px appears in both paintCards
 * and indexAt, so drawing and hit testing must be changed together. paint stops early without
 * items, which keeps the two drawing methods from dividing by zero.
 */
#include "GKSegmented.h"

#include "Fonts.h"
#include "WidgetPaint.h"

namespace gantrook::rewrite::widgets
{
GKSegmented::GKSegmented()
{
    makeKeyboardReachable (*this);
}

void GKSegmented::setPalette (const tokens::Palette* newPalette)
{
    palette = newPalette;
    repaint();
}

void GKSegmented::setItems (const juce::StringArray& newItems)
{
    items = newItems;
    resized();
    repaint();
}

void GKSegmented::setSelectedIndex (int index)
{
    // Clamps against the items present now, so call setItems first. With 3 items, 7 selects index
    // 2.
    selected = index < 0 ? 0 : juce::jmin (index, items.size() - 1);
    repaint();
}

void GKSegmented::useCardStyle()
{
    style = cards;
    repaint();
}

void GKSegmented::setOnChange (std::function<void (int)> callback)
{
    onChange = std::move (callback);
}

void GKSegmented::paint (juce::Graphics& g)
{
    if (palette == nullptr || items.isEmpty())
        return;
    const auto factor = enabledFactor (*this);
    if (style == cards)
        paintCards (g, factor);
    else
        paintCompact (g, factor);
    paintFocusRing (g, *this, *palette, 7.0f);
}

void GKSegmented::paintCompact (juce::Graphics& g, float factor) const
{
    const auto& p = *palette;
    const auto w = (float) getWidth(), h = (float) getHeight();

    g.setColour (p[tokens::colour::raisedBackground]);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 7.0f);
    g.setColour (faded (p[tokens::colour::border], factor));
    g.drawRoundedRectangle (outlineBounds (*this), 7.0f, 1.0f);

    const auto s = w / (float) items.size();
    // The selection is -1 after a non-negative index was set while there were no items; no segment
    // is highlighted then.
    if (selected >= 0)
    {
        const auto x = (float) selected * s;
        g.setColour (faded (p[tokens::colour::accent].withAlpha ((juce::uint8) 41), factor));
        // The highlight sits 2 px inside its segment: at width 300 with 3 items, index 1 covers x
        // from 102 to 198.
        g.fillRoundedRectangle (x + 2.0f, 2.0f, s - 4.0f, h - 4.0f, 5.0f);
        g.setColour (faded (p[tokens::colour::accent], factor));
        g.drawRoundedRectangle (x + 2.5f, 2.5f, s - 5.0f, h - 5.0f, 5.0f, 1.0f);
    }

    g.setFont (sansFont (13.44f));
    for (int i = 0; i < items.size(); ++i)
    {
        g.setColour (faded (p[i == selected ? tokens::colour::accentBright : tokens::colour::textSecondary], factor));
        const auto cell = juce::Rectangle<float> ((float) i * s, 0.0f, s, h).toNearestInt();
        g.drawText (items[i], cell, juce::Justification::centred, true);
    }
}

void GKSegmented::paintCards (juce::Graphics& g, float factor) const
{
    const auto& p = *palette;
    const auto count = items.size();

    g.fillAll (p[tokens::colour::raisedBackground]);
    g.setColour (faded (p[tokens::colour::border], factor));
    g.fillRect (0, 0, getWidth(), 1);

    // Takes off 12 px at each side and 8 px between cards. At width 340 with 3 items a card is
    // (316 - 16) / 3 = 100 wide, and the cards start at 12, 120 and 228.
    const auto c = (float) (juce::jmax (0, getWidth() - 24) - (count - 1) * 8) / (float) count;
    const auto h = (float) juce::jmax (0, getHeight() - 12);
    const auto font = monoFont (13.44f);
    g.setFont (font);

    for (int i = 0; i < count; ++i)
    {
        const auto x = 12.0f + (float) i * (c + 8.0f);
        const auto isSelected = i == selected;
        if (isSelected)
        {
            g.setColour (faded (p[tokens::colour::accent].withAlpha ((juce::uint8) 23), factor));
            g.fillRoundedRectangle (x, 6.0f, c, h, 7.0f);
        }
        const auto outline = isSelected ? p[tokens::colour::accent].interpolatedWith (p[tokens::colour::border], 0.45f)
                                        : p[tokens::colour::border];
        g.setColour (faded (outline, factor));
        g.drawRoundedRectangle (x + 0.5f, 6.5f, c - 1.0f, h - 1.0f, 7.0f, 1.0f);

        const auto captionWidth = font.getStringWidthFloat (items[i]);
        // Centres dot and caption as one group; the 14 px are the 6 px dot and an 8 px gap. In a
        // card at 12, 100 wide, a 36 px caption puts the dot at 62 - 25 = 37 and the text at 51.
        const auto groupStart = x + c / 2.0f - (captionWidth + 14.0f) / 2.0f;
        g.setColour (faded (p[isSelected ? tokens::colour::accent : tokens::colour::textFaint], factor));
        // The card starts at y 6, so its middle is h / 2 + 6, and the 6 px dot begins 3 px above
        // that.
        g.fillEllipse (groupStart, h / 2.0f + 3.0f, 6.0f, 6.0f);

        g.setColour (faded (p[isSelected ? tokens::colour::accent : tokens::colour::textMuted], factor));
        g.drawText (items[i], juce::Rectangle<float> (groupStart + 14.0f, 6.0f, captionWidth + 4.0f, h),
                    juce::Justification::centredLeft, true);
    }
}

int GKSegmented::indexAt (int x) const
{
    if (items.isEmpty())
        return -1;
    const auto inset = style == cards ? 12 : 0;
    // Cards share the space between the margins evenly, gaps included. At width 340 with 3 items w
    // is 105, so in the first gap x = 115 gives item 0 and x = 118 gives item 1. Presses on the
    // margins go to the first or last item through the clamp below.
    auto w = (getWidth() - 2 * inset) / items.size();
    // Keeps the division below valid when the control is narrower than its item count or its
    // margins.
    if (w < 2)
        w = 1;
    return juce::jlimit (0, items.size() - 1, (x - inset) / w);
}

void GKSegmented::choose (int index)
{
    if (index == selected)
        return;
    // Stored before the callback and not written after it, so an owner can refuse a choice by
    // calling setSelectedIndex from inside onChange.
    selected = index;
    if (onChange)
        onChange (index);
    repaint();
}

void GKSegmented::mouseDown (const juce::MouseEvent& event)
{
    if (items.isEmpty())
        return;
    if (! isEnabled())
    {
        if (onDisabledClick)
            onDisabledClick();
        return;
    }
    choose (indexAt (event.x));
}

bool GKSegmented::keyPressed (const juce::KeyPress& key)
{
    if (items.isEmpty() || ! isEnabled())
        return false;
    // At either end the clamped index equals the selection, so choose does nothing, yet the key
    // still counts as handled. From -1 both keys select the first item.
    if (key == juce::KeyPress::leftKey)
        choose (juce::jmax (0, selected - 1));
    else if (key == juce::KeyPress::rightKey)
        choose (juce::jmin (items.size() - 1, selected + 1));
    else
        return false;
    return true;
}

} // namespace gantrook::rewrite::widgets
