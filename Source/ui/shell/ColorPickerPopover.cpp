/*
 * Draws the lane colour choices and turns a released mouse button into a pick. choiceAt decides
 * what a point offers and paint shows the same rule, so a colour that is struck through is one
 * that cannot be picked. The owner sets the palette, the current choice, the taken colours and the
 * callback as plain fields; changing one does not repaint the panel by itself.
 */
#include "ColorPickerPopover.h"

#include <ui/widgets/Fonts.h>

namespace gantrook::rewrite::shell
{
namespace
{
constexpr int swatchesPerRow = 6;
constexpr int cellSize = 30;
constexpr int swatchSize = 24;
constexpr int gridLeft = 8;
constexpr int gridTop = 40;
constexpr int swatchInset = 3;
const juce::Rectangle<int> automaticRow (8, 8, ColorPickerPopover::panelWidth - 16, 24);

juce::String automaticCaption()
{
    return juce::String::fromUTF8 ("Auto \xc2\xb7 by name");
}
} // namespace

juce::Rectangle<int> ColorPickerPopover::swatchBounds (int index)
{
    // Index 7 is column 1 of row 1, so its swatch starts at x 30 + 8 + 3 = 41 and y 30 + 40 + 3 =
    // 73.
    return { (index % swatchesPerRow) * cellSize + gridLeft + swatchInset, (index / swatchesPerRow) * cellSize + gridTop + swatchInset,
             swatchSize, swatchSize };
}

std::optional<int> ColorPickerPopover::choiceAt (juce::Point<int> at) const
{
    if (automaticRow.contains (at))
        return automatic;
    for (int i = 0; i < tokens::laneColourCount; ++i)
    {
        // The whole 30-pixel cell is tested, not just the 24-pixel swatch, so there are no dead
        // gaps between neighbouring colours.
        const juce::Rectangle<int> cell ((i % swatchesPerRow) * cellSize + gridLeft, (i / swatchesPerRow) * cellSize + gridTop, cellSize, cellSize);
        if (cell.contains (at))
            return taken.count (i) == 0 || i == current ? std::optional<int> (i) : std::nullopt;
    }
    return std::nullopt;
}

void ColorPickerPopover::mouseUp (const juce::MouseEvent& event)
{
    // The test is whether there is a choice, not what its value is: colour 0 and automatic, -1,
    // are both valid picks.
    if (const auto choice = choiceAt (event.getPosition()); choice && onPick)
        onPick (*choice);
}

void ColorPickerPopover::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;
    const auto& p = *palette;
    g.fillAll (p[tokens::colour::surface]);
    g.setColour (p[tokens::colour::borderStrong]);
    g.drawRect (getLocalBounds(), 1);

    const auto isAutomatic = current == automatic;
    const auto row = automaticRow.toFloat();
    g.setColour (isAutomatic ? p[tokens::colour::accent].withAlpha ((juce::uint8) 56) : p[tokens::colour::surfaceHover]);
    g.fillRoundedRectangle (row, 5.0f);
    g.setColour (isAutomatic ? p[tokens::colour::accent] : p[tokens::colour::borderStrong]);
    g.drawRoundedRectangle (row, 5.0f, isAutomatic ? 1.6f : 1.0f);
    g.setColour (isAutomatic ? p[tokens::colour::accent] : p[tokens::colour::textSecondary]);
    // Built from the height alone: the legacy metrics this one caption has always been set in.
    g.setFont (juce::Font (12.0f));
    g.drawText (automaticCaption(), automaticRow, juce::Justification::centred, false);

    for (int i = 0; i < tokens::laneColourCount; ++i)
    {
        const auto swatch = swatchBounds (i).toFloat();
        // This must stay in step with the condition in choiceAt.
        const auto struckOut = taken.count (i) != 0 && i != current;
        g.setColour (p.lane (i).withAlpha (struckOut ? (juce::uint8) 56 : (juce::uint8) 255));
        g.fillRoundedRectangle (swatch, 5.0f);
        if (struckOut)
        {
            g.setColour (p[tokens::colour::textMuted]);
            g.drawLine (swatch.getX() + 2.0f, swatch.getY() + 22.0f, swatch.getX() + 22.0f, swatch.getY() + 2.0f, 1.5f);
        }
        if (i == current)
        {
            g.setColour (p[tokens::colour::textPrimary]);
            // The two-pixel ring reaches 2.5 pixels beyond the swatch, which stays inside the
            // cell's inset of 3 and off the next swatch.
            g.drawRoundedRectangle (swatch.getX() - 1.5f, swatch.getY() - 1.5f, 27.0f, 27.0f, 6.0f, 2.0f);
        }
    }
}

void ColorPickerPopover::launch (std::unique_ptr<ColorPickerPopover> picker, juce::Component& anchor, juce::Point<int> at)
{
    // Without a parent component the call-out box expects screen coordinates. It takes over the
    // picker, and this call returns without waiting for a pick.
    const auto area = anchor.localAreaToGlobal (juce::Rectangle<int> (at.x, at.y, 16, 16));
    juce::CallOutBox::launchAsynchronously (std::move (picker), area, nullptr);
}

} // namespace gantrook::rewrite::shell
