#pragma once

#include "TabBase.h"

#include <functional>

namespace gantrook::rewrite::shell::settings_tabs
{
/** Nine swatch cards, two to a line, each with four chips from its own theme's palette; the
    current theme carries a check mark, and a click on another card picks that theme. */
class ThemeTab : public TabBase
{
public:
    static constexpr int cardHeight = 60;
    static constexpr int linePitch = 70;
    static constexpr int columnGap = 10;

    ThemeTab();

    juce::String getTitle() const override { return "Theme"; }
    juce::String getSubtitle() const override { return "The look."; }

    /** Marks the stored theme; nothing is reported. */
    void setCurrentTheme (tokens::ThemeId id);
    tokens::ThemeId getCurrentTheme() const noexcept { return currentTheme; }

    std::function<void (tokens::ThemeId)> onThemeChanged;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseMove (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    tokens::ThemeId currentTheme = tokens::ThemeId::vantrope;
};

/** Card i (0..8) of a theme tab of this width whose header is this high. */
juce::Rectangle<int> themeCardBounds (int card, int tabWidth, int headerHeight);

/** The card under a point, or -1 (the gaps between cards belong to none). */
int themeCardAt (juce::Point<int> point, int tabWidth, int headerHeight);

} // namespace gantrook::rewrite::shell::settings_tabs
