/*
 * Lays out, paints and hit-tests the grid of theme cards. Painting, clicks and the pointer shape
 * all take their rectangles from themeCardBounds with the same width and header height, so what is
 * drawn is also what reacts. A click updates the marked theme and then reports it through the
 * callback, while setCurrentTheme only moves the mark.
 */
#include "ThemeTab.h"

#include <ui/widgets/Fonts.h>
#include <ui/widgets/Icons.h>

namespace gantrook::rewrite::shell::settings_tabs
{
juce::Rectangle<int> themeCardBounds (int card, int tabWidth, int headerHeight)
{
    // At a width of 410 each card is 200 wide, and card 3 sits at x 210, one line pitch below the
    // header. An odd pixel is left over at the right edge.
    const auto width = (tabWidth - ThemeTab::columnGap) / 2;
    const auto x = card % 2 == 0 ? 0 : width + ThemeTab::columnGap;
    return { x, headerHeight + ThemeTab::linePitch * (card / 2), juce::jmax (0, width), ThemeTab::cardHeight };
}

int themeCardAt (juce::Point<int> point, int tabWidth, int headerHeight)
{
    for (int card = 0; card < (int) tokens::themeList.size(); ++card)
        if (themeCardBounds (card, tabWidth, headerHeight).contains (point))
            return card;
    return -1;
}

ThemeTab::ThemeTab() = default;

void ThemeTab::setCurrentTheme (tokens::ThemeId id)
{
    if (currentTheme == id)
        return;
    currentTheme = id;
    repaint();
}

void ThemeTab::mouseDown (const juce::MouseEvent& event)
{
    const auto card = themeCardAt (event.getPosition(), getWidth(), headerHeight());
    if (card < 0 || tokens::themeList[(size_t) card].id == currentTheme)
        return;
    // The new theme is stored before the callback runs, so a handler that reads it sees the new
    // one, and one that calls setCurrentTheme with it returns at once.
    currentTheme = tokens::themeList[(size_t) card].id;
    repaint();
    if (onThemeChanged)
        onThemeChanged (currentTheme);
}

void ThemeTab::mouseMove (const juce::MouseEvent& event)
{
    const auto overCard = themeCardAt (event.getPosition(), getWidth(), headerHeight()) >= 0;
    setMouseCursor (overCard ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void ThemeTab::resized()
{
    // Five lines of cards end 4 * 70 + 60 = 340 below the header, which leaves 22 free underneath.
    // The figure is fixed, so another line of cards needs a larger one.
    contentHeight = headerHeight() + 362;
}

void ThemeTab::paint (juce::Graphics& g)
{
    TabBase::paint (g);
    if (palette == nullptr)
        return;
    const auto& p = *palette;
    const auto header = headerHeight();
    for (int card = 0; card < (int) tokens::themeList.size(); ++card)
    {
        const auto& info = tokens::themeList[(size_t) card];
        // The chips use the card's own palette q; the frame and the text use the palette in force,
        // p, so they suit the tab around them.
        const auto& q = tokens::paletteFor (info.id);
        const auto bounds = themeCardBounds (card, getWidth(), header);
        const auto x = (float) bounds.getX(), y = (float) bounds.getY(), w = (float) bounds.getWidth();
        const auto current = info.id == currentTheme;

        const auto body = p[tokens::colour::raisedBackground];
        g.setColour (current ? body.interpolatedWith (p[tokens::colour::accent], 0.08f) : body);
        g.fillRoundedRectangle (bounds.toFloat(), 5.0f);
        g.setColour (p[current ? tokens::colour::accent : tokens::colour::border]);
        // Half a pixel inwards, the one-pixel outline falls on whole pixels; 59 is the card height
        // less that line's width.
        g.drawRoundedRectangle (x + 0.5f, y + 0.5f, w - 1.0f, 59.0f, 5.0f, 1.0f);

        const int chips[] = { tokens::colour::accent, tokens::colour::firstLane, tokens::colour::firstLane + 1, tokens::colour::firstLane + 2 };
        for (int k = 0; k < 4; ++k)
        {
            // The fourth chip ends at x + 93, clear of the text that starts at x + 108.
            g.setColour (q[chips[k]]);
            g.fillRoundedRectangle (x + 12.0f + 21.0f * (float) k, y + 16.0f, 18.0f, 28.0f, 3.0f);
        }

        g.setColour (p[tokens::colour::textPrimary]);
        g.setFont (widgets::sansFont (13.0f, true));
        g.drawText (juce::String::fromUTF8 (info.name), bounds.getX() + 108, bounds.getY() + 14, bounds.getWidth() - 108, 18,
                    juce::Justification::topLeft, false);
        g.setColour (p[tokens::colour::textMuted]);
        g.setFont (widgets::sansFont (10.0f));
        g.drawText (juce::String::fromUTF8 (info.subtitle), bounds.getX() + 108, bounds.getY() + 32, bounds.getWidth() - 108, 14,
                    juce::Justification::topLeft, false);

        if (current)
            if (auto check = widgets::iconDrawable (widgets::icon::check, p[tokens::colour::accentBright]))
                widgets::drawIconWithin (g, *check, { x + w - 26.0f, y + 23.0f, 14.0f, 14.0f }, 1.0f);
    }
}

} // namespace gantrook::rewrite::shell::settings_tabs
