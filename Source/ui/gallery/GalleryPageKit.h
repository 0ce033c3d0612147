#pragma once

// What the gallery's page families share: a page that owns its widgets, hands them the palette and
// draws captions above them.

#include "GalleryPages.h"

#include <ui/widgets/Fonts.h>

#include <functional>
#include <memory>
#include <vector>

namespace gantrook::rewrite::gallery
{
/** Puts a widget in its hovered state, as a pointer resting on it would. */
inline void showHovered (juce::Component& component)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::MouseEvent event (source, {}, {}, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                  &component, &component, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 0, false);
    component.mouseEnter (event);
}

/** A page that hands its palette to every child that paints with one and draws captions. */
class WidgetPage : public GalleryPage
{
public:
    void setPalette (const tokens::Palette* newPalette) override
    {
        GalleryPage::setPalette (newPalette);
        for (auto& apply : paletteSetters)
            apply (newPalette);
    }

    void paint (juce::Graphics& g) override
    {
        GalleryPage::paint (g);
        if (palette == nullptr)
            return;
        g.setFont (widgets::sansFont (11.2f, true).withExtraKerningFactor (0.12f));
        g.setColour ((*palette)[tokens::colour::textMuted]);
        for (const auto& caption : captions)
            g.drawText (caption.text, caption.area, juce::Justification::bottomLeft, true);
    }

protected:
    template <typename Widget>
    Widget& add (juce::Rectangle<int> area)
    {
        auto widget = std::make_unique<Widget>();
        auto& ref = *widget;
        ref.setBounds (area);
        addAndMakeVisible (ref);
        paletteSetters.push_back ([&ref] (const tokens::Palette* p) { ref.setPalette (p); });
        owned.push_back (std::move (widget));
        return ref;
    }

    void caption (const juce::String& text, int x, int y, int width = 600)
    {
        captions.push_back ({ text, { x, y - 20, width, 16 } });
    }

private:
    struct Caption
    {
        juce::String text;
        juce::Rectangle<int> area;
    };
    std::vector<std::unique_ptr<juce::Component>> owned;
    std::vector<std::function<void (const tokens::Palette*)>> paletteSetters;
    std::vector<Caption> captions;
};

} // namespace gantrook::rewrite::gallery
