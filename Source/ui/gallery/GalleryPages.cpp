#include "GalleryPages.h"

#include <ui/widgets/Fonts.h>
#include <ui/widgets/GKButton.h>
#include <ui/widgets/GKIconButton.h>
#include <ui/widgets/GKMixBadge.h>
#include <ui/widgets/GKPill.h>
#include <ui/widgets/GKSegmented.h>
#include <ui/widgets/GKToggle.h>
#include <ui/widgets/GKToggleChip.h>
#include <ui/widgets/Icons.h>

namespace gantrook::rewrite::gallery
{
using namespace widgets;

void GalleryPage::paint (juce::Graphics& g)
{
    if (palette != nullptr)
        g.fillAll ((*palette)[tokens::colour::windowBackground]);
}

namespace
{
/** Puts a widget in its hovered state, as a pointer resting on it would. */
void showHovered (juce::Component& component)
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
        g.setFont (sansFont (11.2f, true).withExtraKerningFactor (0.12f));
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

class ButtonsPage : public WidgetPage
{
public:
    ButtonsPage()
    {
        const char* variantNames[] = { "GHOST", "SECONDARY", "PRIMARY", "DANGER" };
        const char* captionsBySize[] = { "Small", "Medium", "Large" };
        for (int variant = 0; variant < 4; ++variant)
        {
            const auto y = 50 + variant * 62;
            caption (variantNames[variant], 24, y);
            auto x = 24;
            for (int size = 0; size < 3; ++size)
            {
                auto& b = addButton (variant, size, captionsBySize[size], size == 1 ? icon::link : -1, x, y);
                x += b.getWidth() + 12;
            }
            auto& hovered = addButton (variant, 1, "Hovered", icon::check, x, y);
            x += hovered.getWidth() + 12;
            showHovered (hovered);
            auto& disabled = addButton (variant, 1, "Disabled", icon::close, x, y);
            disabled.setEnabled (false);
        }

        caption ("ICON BUTTONS: NEUTRAL, HOVERED, DANGER, ACCENT, DISABLED", 24, 310);
        for (int i = 0; i < 5; ++i)
        {
            auto& b = add<GKIconButton> ({ 24 + i * 44, 310, 32, 32 });
            b.setIcon (i == 2 ? icon::close : i == 3 ? icon::plus : icon::settings);
            b.setVariant (i == 2 ? GKIconButton::danger : i == 3 ? GKIconButton::accent : GKIconButton::neutral);
            if (i == 1)
                showHovered (b);
            if (i == 4)
                b.setEnabled (false);
        }

        caption ("ICONS", 24, 380);
        for (int id = 0; id < iconCount; ++id)
        {
            auto& b = add<GKIconButton> ({ 24 + id * 40, 380, 32, 32 });
            b.setIcon (id);
        }
    }

    juce::Rectangle<int> preferredBounds() const override { return { 0, 0, 760, 440 }; }

private:
    GKButton& addButton (int variant, int size, const juce::String& text, int iconId, int x, int y)
    {
        auto& b = add<GKButton> ({ x, y, 10, 10 + size * 4 + 22 });
        b.setVariant (variant);
        b.setSizeVariant (size);
        b.setText (text);
        if (iconId >= 0)
            b.setIcon (iconId);
        b.setSize (b.getIdealWidth(), 28 + size * 4);
        return b;
    }
};

class TogglesPage : public WidgetPage
{
public:
    TogglesPage()
    {
        caption ("TOGGLES", 24, 50);
        auto& on = add<GKToggle> ({ 24, 50, 300, 40 });
        on.setLabels ("Send my mix", "Peers hear your master bus as you play it.");
        auto& off = add<GKToggle> ({ 340, 50, 300, 40 });
        off.setLabels ("Reduce motion", {});
        off.setOn (false, false);
        auto& disabled = add<GKToggle> ({ 24, 100, 300, 40 });
        disabled.setLabels ("Disabled", "Needs a peer first.");
        disabled.setEnabled (false);
        auto& disabledOff = add<GKToggle> ({ 340, 100, 300, 40 });
        disabledOff.setLabels ("Disabled, off", {});
        disabledOff.setOn (false, false);
        disabledOff.setEnabled (false);

        caption ("CHIPS", 24, 180);
        auto x = 24;
        for (int i = 0; i < 4; ++i)
        {
            auto& chip = add<GKToggleChip> ({ x, 180, 10, 28 });
            chip.setText (i == 0 ? "MIDI" : i == 1 ? "Audio" : i == 2 ? "Disabled" : "");
            chip.dotOnly = i == 3;
            chip.setOn (i != 1);
            chip.setEnabled (i != 2);
            chip.setSize (chip.getIdealWidth(), 28);
            x += chip.getWidth() + 10;
        }

        caption ("SEGMENTED", 24, 240);
        auto& compact = add<GKSegmented> ({ 24, 240, 300, 30 });
        compact.setItems ({ "Bars", "Beats", "Time" });
        compact.setSelectedIndex (1);
        auto& compactDisabled = add<GKSegmented> ({ 340, 240, 300, 30 });
        compactDisabled.setItems ({ "Bars", "Beats", "Time" });
        compactDisabled.setEnabled (false);
        auto& cardsControl = add<GKSegmented> ({ 24, 280, 616, 52 });
        cardsControl.setItems ({ "48 kHz", "96 kbps", "Opus" });
        cardsControl.useCardStyle();
        cardsControl.setSelectedIndex (2);

        caption ("PILLS", 24, 370);
        const char* tones[] = { "Idle", "Syncing", "Live", "Slow link", "Offline" };
        x = 24;
        for (int tone = 0; tone < 5; ++tone)
        {
            auto& pill = add<GKPill> ({ x, 370, 10, 24 });
            pill.setState (tone, tones[tone], true);
            pill.setSize (pill.getIdealWidth(), 24);
            x += pill.getWidth() + 8;
        }
        auto& plain = add<GKPill> ({ x, 370, 10, 24 });
        plain.setState (GKPill::accent, "No dot", false);
        plain.setSize (plain.getIdealWidth(), 24);
        x += plain.getWidth() + 8;
        auto& hovered = add<GKPill> ({ x, 370, 10, 24 });
        hovered.setState (GKPill::success, "Hovered", true);
        hovered.setSize (hovered.getIdealWidth(), 24);
        showHovered (hovered);

        caption ("MIX BADGE", 24, 430);
        x = 24;
        for (int state = 0; state < 3; ++state)
        {
            auto& badge = add<GKMixBadge> ({ x, 426, 10, 32 });
            badge.setPeersPresent (state != 0);
            badge.setPeerMixLive (state != 2);
            badge.setSize (badge.getIdealWidth() + 8, 32);
            x += badge.getWidth() + 16;
        }
    }

    juce::Rectangle<int> preferredBounds() const override { return { 0, 0, 760, 480 }; }
};

class TypePage : public GalleryPage
{
public:
    juce::Rectangle<int> preferredBounds() const override { return { 0, 0, 760, 360 }; }

    void paint (juce::Graphics& g) override
    {
        GalleryPage::paint (g);
        if (palette == nullptr)
            return;
        const auto& p = *palette;
        struct Sample
        {
            juce::Font font;
            const char* label;
        };
        const Sample samples[] = {
            { sansFont (15.68f), "Inter Regular 15.68" },
            { sansFont (15.68f, true), "Inter SemiBold 15.68" },
            { monoFont (15.68f), "DM Mono Regular 15.68" },
            { monoFont (15.68f, true), "DM Mono Medium 15.68" },
            { sansFont (11.2f, true).withExtraKerningFactor (0.12f), "SECTION CAPTION 11.2" },
        };
        auto y = 24;
        for (const auto& sample : samples)
        {
            g.setColour (p[tokens::colour::textMuted]);
            g.setFont (monoFont (11.2f));
            g.drawText (sample.label, 24, y, 200, 28, juce::Justification::centredLeft);
            g.setColour (p[tokens::colour::textPrimary]);
            g.setFont (sample.font);
            g.drawText (juce::String::fromUTF8 ("Mix 0123456789 \xc3\xa9\xc3\xb1\xc5\x82 \xe2\x99\xaa \xe2\x9c\x93 \xe2\x86\x92 \xe2\x88\x9e \xe2\x96\xb8"),
                        230, y, 520, 28, juce::Justification::centredLeft);
            y += 40;
        }
        g.setColour (p[tokens::colour::textSecondary]);
        g.setFont (bodyFont());
        g.drawText ("bodyFont: 13.44 DM Mono, chips and measured header text", 24, y + 10, 700, 24, juce::Justification::centredLeft);
    }
};

class PalettePage : public GalleryPage
{
public:
    juce::Rectangle<int> preferredBounds() const override { return { 0, 0, 760, 330 }; }

    void paint (juce::Graphics& g) override
    {
        GalleryPage::paint (g);
        if (palette == nullptr)
            return;
        const auto& p = *palette;
        for (int i = 0; i < tokens::Palette::size; ++i)
        {
            const juce::Rectangle<int> cell (24 + (i % 8) * 90, 24 + (i / 8) * 76, 80, 66);
            g.setColour (p[i]);
            g.fillRoundedRectangle (cell.withHeight (40).toFloat(), 6.0f);
            g.setColour (p[tokens::colour::border]);
            g.drawRoundedRectangle (cell.withHeight (40).toFloat().reduced (0.5f), 6.0f, 1.0f);
            g.setColour (p[tokens::colour::textSecondary]);
            g.setFont (monoFont (11.2f));
            g.drawText (juce::String (i) + "  " + p[i].toDisplayString (false), cell.withTrimmedTop (44), juce::Justification::centredLeft);
        }
    }
};
} // namespace

juce::StringArray galleryPageNames()
{
    return { "buttons", "toggles", "type", "palette" };
}

std::unique_ptr<GalleryPage> makeGalleryPage (const juce::String& name)
{
    const auto key = name.trim().toLowerCase();
    if (key == "buttons") return std::make_unique<ButtonsPage>();
    if (key == "toggles") return std::make_unique<TogglesPage>();
    if (key == "type") return std::make_unique<TypePage>();
    if (key == "palette") return std::make_unique<PalettePage>();
    return nullptr;
}

} // namespace gantrook::rewrite::gallery
