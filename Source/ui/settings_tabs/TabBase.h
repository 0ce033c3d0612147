#pragma once

#include "Field.h"

#include <ui/shell/Region.h>

#include <functional>
#include <memory>
#include <vector>

namespace gantrook::rewrite::shell::settings_tabs
{
/** A settings tab: paints its title and subtitle at the top and stacks its labelled rows below them,
    18 px apart. Tabs with their own layouts keep the header and the palette plumbing and replace
    the stacking. The dialog sizes the scrolled tab from its content height. */
class TabBase : public Region
{
public:
    static constexpr int rowGap = 18;

    /** Adds a row; the control (optional) becomes a visible child of the row, the row of the tab. */
    Field* addField (const juce::String& label, const juce::String& hint, juce::Component* control);

    /** The height of the title and subtitle block at the current width. */
    int headerHeight() const;

    virtual juce::String getTitle() const = 0;
    virtual juce::String getSubtitle() const = 0;
    /** Hands the palette to the tab's own controls; rows get it from setPalette. */
    virtual void setContentPalette (const tokens::Palette*) {}

    /** Stores the palette, hands it to every row and then to the tab's controls. */
    void setPalette (const tokens::Palette* newPalette) override;

    /** The bottom edge of the laid-out content. */
    int getContentHeight() const noexcept { return contentHeight; }
    const std::vector<std::unique_ptr<Field>>& getRows() const noexcept { return rows; }

    void paint (juce::Graphics& g) override;
    void resized() override;

protected:
    /** Stacks the rows from the header down, each at the height the function gives it, and sets the
        content height to the bottom of the last row. */
    void stackRows (int top, const std::function<int (const Field&)>& heightOf);

    std::vector<std::unique_ptr<Field>> rows;
    int contentHeight = 0;
};

/** The header height of a tab of this width with this subtitle: 60 for a one-line subtitle, else
    42 plus the subtitle's height. */
int headerHeightFor (const juce::String& subtitle, int width);

} // namespace gantrook::rewrite::shell::settings_tabs
