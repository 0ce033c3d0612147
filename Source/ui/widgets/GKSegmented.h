#pragma once

#include <ui/tokens/Palette.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace gantrook::rewrite::widgets
{
/** A row of mutually exclusive choices: compact segments, or cards with a dot. */
class GKSegmented : public juce::Component
{
public:
    enum Style { compact = 0, cards = 1 };

    GKSegmented();

    void setPalette (const tokens::Palette* newPalette);
    /** Replaces the captions; the selection stays as it is. */
    void setItems (const juce::StringArray& newItems);
    /** Selects without reporting; clamped into the items (-1 when there are none). */
    void setSelectedIndex (int index);
    void useCardStyle();
    void setOnChange (std::function<void (int)> callback);

    int getSelectedIndex() const noexcept { return selected; }
    int getStyle() const noexcept { return style; }
    const juce::StringArray& getItems() const noexcept { return items; }

    /** The item under a point's x, by the press rule: card gaps belong to their neighbours; -1 without items. */
    int indexAt (int x) const;

    std::function<void()> onDisabledClick;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType) override { repaint(); }
    void focusLost (FocusChangeType) override { repaint(); }

private:
    void paintCompact (juce::Graphics& g, float factor) const;
    void paintCards (juce::Graphics& g, float factor) const;
    void choose (int index);

    const tokens::Palette* palette = nullptr;
    juce::StringArray items;
    int style = compact;
    int selected = 0;
    std::function<void (int)> onChange;
};

} // namespace gantrook::rewrite::widgets
