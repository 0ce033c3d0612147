#pragma once

#include <ui/tokens/Palette.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace gantrook::rewrite::shell::settings_tabs
{
/** What a tab button needs of the window that shows the tabs: which tab is active, how to make
    another one active, and the palette to paint with. The settings dialog implements it. */
class TabSwitcher
{
public:
    virtual ~TabSwitcher() = default;
    virtual int activeTabIndex() const = 0;
    /** Shows the tab with this index, lays it out and repaints every tab button. */
    virtual void setActiveTab (int index) = 0;
    /** Null until the dialog has a palette. */
    virtual const tokens::Palette* tabPalette() const = 0;
};

/** One entry of the settings dialog's tab list: the active one is tinted in the accent. */
class TabButton : public juce::Component
{
public:
    TabButton (TabSwitcher& switcher, int index, juce::String label);

    int getIndex() const noexcept { return index; }
    const juce::String& getLabel() const noexcept { return label; }
    bool isActive() const { return switcher.activeTabIndex() == index; }

    /** Makes this tab active; a press on the active tab changes nothing. */
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics& g) override;

private:
    TabSwitcher& switcher;
    const int index;
    const juce::String label;
};

} // namespace gantrook::rewrite::shell::settings_tabs
