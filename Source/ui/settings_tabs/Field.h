#pragma once

#include <ui/tokens/Palette.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace gantrook::rewrite::shell
{
/** One labelled settings row: a label and a wrapping hint in a 220 px text column, and optionally
    one control in the column from x 244 to the right edge. The control belongs to the tab. */
class Field : public juce::Component
{
public:
    static constexpr int textColumnWidth = 220;
    static constexpr int controlColumnX = 244;
    static constexpr int minimumHeight = 56;

    Field (juce::String label, juce::String hint, juce::Component* control);

    /** The height the row needs: its label and its whole hint, never less than 56. */
    int preferredHeight() const;

    /** Replaces the hint and repaints; the owner decides whether the tab must be laid out again. */
    void setText (const juce::String& newHint);

    /** Replaces a row's hint (a null row is ignored) and tells whether that changed its height. */
    static bool setTextReportingHeightChange (Field* row, const juce::String& newHint);

    void setPalette (const tokens::Palette* newPalette);

    const juce::String& getLabel() const noexcept { return label; }
    const juce::String& getHint() const noexcept { return hint; }
    juce::Component* getControl() const noexcept { return control; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    juce::String label, hint;
    juce::Component* control;
    const tokens::Palette* palette = nullptr;
};

/** The label's height in a row: 0 without a label, else at least one line (18 px). */
int fieldLabelHeight (const juce::String& label);

/** The height of a row with these texts (see Field::preferredHeight). */
int fieldPreferredHeight (const juce::String& label, const juce::String& hint);

} // namespace gantrook::rewrite::shell
