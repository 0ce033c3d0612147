/*
 * Shows the gathered notices text in a read-only editor above a dimmed backdrop. Drawing, child
 * layout and click testing start from one frame computed from the overlay's size, so they stay
 * aligned. The long text is held back until the overlay is visible and has a palette; showing it
 * and changing its palette both lead to the same fill step. The Close button and a press beside
 * the panel share one hiding path, which tells the owner afterwards.
 */
#include "NoticesOverlay.h"

#include "SettingsText.h"

#include <ui/widgets/Fonts.h>

namespace gantrook::rewrite::shell::settings_tabs
{
// Generated at build time (cmake/GatherNotices.cmake).
extern const char thirdPartyNoticesUtf8[];

juce::String thirdPartyNotices()
{
    return juce::String::fromUTF8 (thirdPartyNoticesUtf8);
}

juce::Rectangle<int> noticesFrame (int width, int height)
{
    // The limits apply after the margins are taken off: a width of 1000 gives 932, capped to 860,
    // so x is 70. A width of 300 is raised to 320 and x becomes -10, past the overlay's edge.
    const auto pw = juce::jlimit (320, 860, width - 68);
    const auto ph = juce::jlimit (240, 620, height - 48);
    return { (width - pw) / 2, (height - ph) / 2, pw, ph };
}

NoticesOverlay::NoticesOverlay (juce::String noticesText) : notices (std::move (noticesText))
{
    text.setMultiLine (true, true);
    text.setReadOnly (true);
    text.setCaretVisible (false);
    text.setScrollbarsShown (true);
    addAndMakeVisible (text);

    close.setText ("Close");
    close.setVariant (widgets::GKButton::secondary);
    close.setSizeVariant (widgets::GKButton::small);
    close.onClick = [this] { hide(); };
    addAndMakeVisible (close);
}

juce::Rectangle<int> NoticesOverlay::panelBounds() const
{
    return noticesFrame (getWidth(), getHeight()).reduced (8);
}

void NoticesOverlay::setPalette (const tokens::Palette* newPalette)
{
    Region::setPalette (newPalette);
    close.setPalette (newPalette);
    if (newPalette == nullptr)
        return;
    const auto& p = *newPalette;
    text.setColour (juce::TextEditor::backgroundColourId, p[tokens::colour::raisedBackground]);
    text.setColour (juce::TextEditor::textColourId, p[tokens::colour::textSecondary]);
    text.setColour (juce::TextEditor::outlineColourId, p[tokens::colour::border]);
    text.setColour (juce::TextEditor::focusedOutlineColourId, p[tokens::colour::border]);
    fillText();
}

void NoticesOverlay::visibilityChanged()
{
    fillText();
}

void NoticesOverlay::fillText()
{
    // Laying the whole text out is the costly part, so it happens once per palette and only while
    // the overlay is shown; font and colour are set first so that one pass does it.
    if (! isVisible() || palette == nullptr || filledWith == palette)
        return;
    // Remembers the palette by address, so showing the overlay again under the same palette keeps
    // the text already laid out.
    filledWith = palette;
    text.setFont (bodyFont());
    text.setColour (juce::TextEditor::textColourId, (*palette)[tokens::colour::textSecondary]);
    text.setText (notices, false);
}

void NoticesOverlay::hide()
{
    // Hidden before the callback runs, so onClosed already finds the overlay invisible.
    setVisible (false);
    if (onClosed)
        onClosed();
}

void NoticesOverlay::mouseDown (const juce::MouseEvent& event)
{
    // Tests the visible panel, not the frame: the 8 px ring between them counts as outside and
    // closes the overlay.
    if (! panelBounds().contains (event.getPosition()))
        hide();
}

void NoticesOverlay::resized()
{
    const auto frame = noticesFrame (getWidth(), getHeight());
    const auto closeWidth = close.getIdealWidth();
    // The 16 and 12 px together end the button 28 px inside the frame, level with the text's right
    // edge.
    close.setBounds (frame.getRight() - 16 - closeWidth - 12, frame.getY() + 24, closeWidth, 26);
    text.setBounds (frame.getX() + 28, frame.getY() + 60, frame.getWidth() - 56, frame.getHeight() - 88);
}

void NoticesOverlay::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;
    const auto& p = *palette;
    g.fillAll (juce::Colour (0xB804070Au));
    const auto panel = panelBounds().toFloat();
    g.setColour (p[tokens::colour::surface]);
    g.fillRoundedRectangle (panel, 12.0f);
    g.setColour (p[tokens::colour::borderStrong]);
    g.drawRoundedRectangle (panel.reduced (0.5f), 12.0f, 1.0f);
    const auto frame = noticesFrame (getWidth(), getHeight());
    g.setColour (p[tokens::colour::textPrimary]);
    g.setFont (widgets::monoFont (16.0f, true));
    g.drawText ("Third-party notices", frame.getX() + 28, frame.getY() + 26, frame.getWidth() - 146, 20, juce::Justification::centredLeft,
                true);
}

} // namespace gantrook::rewrite::shell::settings_tabs
