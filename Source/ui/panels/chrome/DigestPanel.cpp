/*
 * Draws a card listing changes made by peers and reports presses on its rows. setLines replaces
 * the list without resizing, so the caller sizes the card with preferredHeight and passes the
 * rectangle to showAt. Painting and hit testing both count rows down from headerHeight in
 * rowHeight steps, which keeps the highlight under the pointer. The hovered index refers to the
 * current list, with -1 for none.
 */
#include "DigestPanel.h"

#include <ui/widgets/Fonts.h>
#include <ui/widgets/Icons.h>

namespace gantrook::rewrite::shell
{
namespace digest
{
int rowAt (juce::Point<int> at, int width, int lineCount)
{
    // Points in the header must be refused before the division: integer division rounds toward
    // zero, so y 10 would give -20 / 26 = 0 and hit the first row. Below the header, y 55 is row 0
    // and y 56 is row 1.
    if (at.x < 0 || at.x >= width || at.y < headerHeight)
        return -1;
    const auto row = (at.y - headerHeight) / rowHeight;
    return row < lineCount ? row : -1;
}

juce::Rectangle<int> rowBounds (int row, int width)
{
    return { 0, headerHeight + rowHeight * row, width, rowHeight };
}

int preferredHeight (int lineCount)
{
    // The 30 px header plus 10 px of space under the last row.
    return rowHeight * lineCount + 40;
}
} // namespace digest

DigestPanel::DigestPanel()
{
    close.setIcon (widgets::icon::close);
    close.onClick = [this]
    {
        if (onClose)
            onClose();
    };
    addAndMakeVisible (close);
}

DigestPanel::~DigestPanel()
{
    // The animator belongs to the whole desktop, so a slide still running is dropped here; false
    // leaves the card where it is instead of jumping to the target.
    juce::Desktop::getInstance().getAnimator().cancelAnimation (this, false);
}

void DigestPanel::setLines (const juce::Array<digest::DigestLine>& newLines)
{
    lines = newLines;
    // The old index could point at a different line or past the end of the new list.
    hovered = -1;
    repaint();
}

void DigestPanel::showAt (juce::Rectangle<int> target)
{
    auto& animator = juce::Desktop::getInstance().getAnimator();
    animator.cancelAnimation (this, false);
    if (reduceMotion)
    {
        setBounds (target);
        setVisible (true);
        repaint();
        return;
    }
    // Starts its own width plus 24 px to the right, then slides back, slowing to a stop at the
    // target.
    setBounds (target.translated (target.getWidth() + 24, 0));
    setVisible (true);
    animator.animateComponent (this, target, 1.0f, slideMs, false, 1.0, 0.0);
}

void DigestPanel::hide()
{
    juce::Desktop::getInstance().getAnimator().cancelAnimation (this, false);
    setVisible (false);
}

void DigestPanel::setPalette (const tokens::Palette* newPalette)
{
    Region::setPalette (newPalette);
    close.setPalette (newPalette);
}

void DigestPanel::resized()
{
    close.setBounds (getWidth() - 30, 2, 26, 26);
}

void DigestPanel::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;
    const auto& p = *palette;
    const auto w = getWidth(), h = getHeight();

    g.setColour (p[tokens::colour::surface]);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, 5.0f);
    g.setColour (p[tokens::colour::border]);
    g.drawRoundedRectangle (0.5f, 0.5f, (float) w - 1.0f, (float) h - 1.0f, 5.0f, 1.0f);

    g.setColour (p[tokens::colour::textMuted]);
    g.setFont (widgets::sansFont (12.32f, true));
    g.drawText ("SINCE YOU LEFT", 14, 0, w - 52, digest::headerHeight, juce::Justification::centredLeft, true);

    g.setFont (widgets::sansFont (14.56f));
    for (int i = 0; i < lines.size(); ++i)
    {
        const auto y = digest::headerHeight + digest::rowHeight * i;
        const auto isHovered = i == hovered;
        if (isHovered)
        {
            g.setColour (p[tokens::colour::surfaceHover]);
            g.fillRoundedRectangle (4.0f, (float) y + 1.0f, (float) juce::jmax (w - 8, 0), 24.0f, 4.0f);
        }
        // Clamped so that an index outside the lane colours can't reach other palette entries.
        g.setColour (p[tokens::colour::firstLane + juce::jlimit (0, tokens::laneColourCount - 1, lines[i].colourIndex)]);
        g.fillEllipse (14.0f, (float) y + 9.0f, 8.0f, 8.0f);
        g.setColour (p[isHovered ? tokens::colour::textPrimary : tokens::colour::textSecondary]);
        g.drawText (lines[i].text, 30, y, w - 44, digest::rowHeight, juce::Justification::centredLeft, true);
    }
}

void DigestPanel::mouseMove (const juce::MouseEvent& event)
{
    const auto row = rowAt (event.getPosition());
    setMouseCursor (row >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    if (row == hovered)
        return;
    hovered = row;
    repaint();
}

void DigestPanel::mouseExit (const juce::MouseEvent&)
{
    setMouseCursor (juce::MouseCursor::NormalCursor);
    if (hovered == -1)
        return;
    hovered = -1;
    repaint();
}

void DigestPanel::mouseDown (const juce::MouseEvent& event)
{
    const auto row = rowAt (event.getPosition());
    // The row comes from the press itself, not from hovered. The Array index operator returns a
    // copy, so the callback may call setLines without changing the line it was given.
    if (row >= 0 && onLineClicked)
        onLineClicked (lines[row]);
}

} // namespace gantrook::rewrite::shell
