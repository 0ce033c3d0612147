/*
 * Gives the settings tabs their shared header, their stack of labelled rows and the way a palette
 * reaches them. addField creates and owns rows, stackRows positions them under the header and
 * records contentHeight, and setPalette passes colours to the rows before the tab's own controls.
 * Rows added after a layout pass need another resized call to be placed.
 */
#include "TabBase.h"

#include "SettingsText.h"

#include <ui/widgets/Fonts.h>

namespace gantrook::rewrite::shell::settings_tabs
{
int headerHeightFor (const juce::String& subtitle, int width)
{
    const auto textWidth = width > 32 ? width - 32 : 0;
    const auto subtitleHeight = textHeight (subtitle, bodyFont(), textWidth);
    // 42 is the 28 px above the subtitle plus 14 px below it; a single line counts as 18, giving
    // 60.
    return subtitleHeight < 19 ? 60 : subtitleHeight + 42;
}

Field* TabBase::addField (const juce::String& label, const juce::String& hint, juce::Component* control)
{
    auto row = std::make_unique<Field> (label, hint, control);
    addAndMakeVisible (*row);
    // Covers rows added after setPalette has already run.
    row->setPalette (palette);
    rows.push_back (std::move (row));
    return rows.back().get();
}

int TabBase::headerHeight() const
{
    return headerHeightFor (getSubtitle(), getWidth());
}

void TabBase::setPalette (const tokens::Palette* newPalette)
{
    Region::setPalette (newPalette);
    for (auto& row : rows)
        row->setPalette (newPalette);
    setContentPalette (newPalette);
}

void TabBase::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;
    const auto& p = *palette;
    const auto textWidth = (float) (getWidth() - 32);
    g.setColour (p[tokens::colour::textPrimary]);
    g.setFont (widgets::monoFont (22.0f, true));
    g.drawText (getTitle(), juce::Rectangle<float> (0.0f, 0.0f, textWidth, 26.0f), juce::Justification::topLeft, true);

    drawWrappedText (g, getSubtitle(), bodyFont(), p[tokens::colour::textMuted], { 0, 28, getWidth() - 32, juce::jmax (18, headerHeight() - 42) },
                     3);
}

void TabBase::resized()
{
    stackRows (headerHeight(), [] (const Field& row) { return row.preferredHeight(); });
}

void TabBase::stackRows (int top, const std::function<int (const Field&)>& heightOf)
{
    auto y = top;
    for (auto& row : rows)
    {
        const auto height = heightOf (*row);
        row->setBounds (0, y, getWidth(), height);
        y += height + rowGap;
    }
    // Takes back the gap added after the last row: from 60, rows of 50 and 44 end at 172.
    contentHeight = y - rowGap;
}

} // namespace gantrook::rewrite::shell::settings_tabs
