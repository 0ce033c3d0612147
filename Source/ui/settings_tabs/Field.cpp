/*
 * Measures, lays out and paints one settings row. The measuring functions work from the texts
 * alone, and measuring and painting share one label height, so the hint is drawn where the height
 * allows for it. A new hint only repaints; the row does not resize itself, so its owner must lay
 * it out again when the height differs.
 */
#include "Field.h"

#include "SettingsText.h"

namespace gantrook::rewrite::shell
{
using settings_tabs::bodyFont;
using settings_tabs::textHeight;

int fieldLabelHeight (const juce::String& label)
{
    return label.isEmpty() ? 0 : juce::jmax (18, textHeight (label, bodyFont(), Field::textColumnWidth));
}

int fieldPreferredHeight (const juce::String& label, const juce::String& hint)
{
    const auto labelHeight = fieldLabelHeight (label);
    const auto hintHeight = textHeight (hint, bodyFont(), Field::textColumnWidth);
    // One 4 px gap separates label and hint, the other pads the bottom: an 18 px label with a 36
    // px hint gives 18 + 36 + 4 + 4 = 62, while the label alone gives 22 and is raised to 56.
    const auto height = (hintHeight > 0 ? labelHeight + hintHeight + 4 : labelHeight) + 4;
    return juce::jmax (height, Field::minimumHeight);
}

Field::Field (juce::String newLabel, juce::String newHint, juce::Component* newControl)
    : label (std::move (newLabel)), hint (std::move (newHint)), control (newControl)
{
    if (control != nullptr)
        addAndMakeVisible (*control);
}

int Field::preferredHeight() const
{
    return fieldPreferredHeight (label, hint);
}

void Field::setText (const juce::String& newHint)
{
    hint = newHint;
    repaint();
}

bool Field::setTextReportingHeightChange (Field* row, const juce::String& newHint)
{
    if (row == nullptr)
        return false;
    // Must be measured before the hint is replaced. Two short hints can both end at the 56 px
    // minimum and so report no change.
    const auto before = row->preferredHeight();
    row->setText (newHint);
    return row->preferredHeight() != before;
}

void Field::setPalette (const tokens::Palette* newPalette)
{
    palette = newPalette;
    repaint();
}

void Field::resized()
{
    if (control != nullptr)
        control->setBounds (controlColumnX, 0, getWidth() - controlColumnX, getHeight());
}

void Field::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;
    const auto labelHeight = fieldLabelHeight (label);
    settings_tabs::drawWrappedText (g, label, bodyFont(), (*palette)[tokens::colour::textPrimary], { 0, 0, textColumnWidth, labelHeight }, 3);
    settings_tabs::drawWrappedText (g, hint, bodyFont(), (*palette)[tokens::colour::textMuted],
                                    { 0, labelHeight + 4, textColumnWidth, getHeight() - labelHeight - 4 }, 8);
}

} // namespace gantrook::rewrite::shell
