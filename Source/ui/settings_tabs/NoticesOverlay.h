#pragma once

#include <ui/shell/Region.h>
#include <ui/widgets/GKButton.h>

#include <functional>

namespace gantrook::rewrite::shell::settings_tabs
{
/** The notices of the components the deliverables ship and link, as gathered when they were built
    (UTF-8). */
juce::String thirdPartyNotices();

/** The open-source notices over the whole settings dialog: a dimmed backdrop and a panel with the
    notices text, read-only. A click beside the panel or on "Close" hides it. */
class NoticesOverlay : public Region
{
public:
    /** The text is laid out only while the overlay is shown: the whole notices are long. */
    explicit NoticesOverlay (juce::String notices = thirdPartyNotices());

    void setPalette (const tokens::Palette* newPalette) override;
    void visibilityChanged() override;

    /** Called after the overlay hid itself. */
    std::function<void()> onClosed;

    const juce::TextEditor& getText() const noexcept { return text; }
    widgets::GKButton& getCloseButton() noexcept { return close; }
    juce::Rectangle<int> panelBounds() const;

    bool hitTest (int, int) override { return true; }
    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void hide();
    void fillText();

    const juce::String notices;
    const tokens::Palette* filledWith = nullptr;
    juce::TextEditor text;
    widgets::GKButton close;
};

/** The notices panel's frame in an overlay of this size: (x0, y0, pw, ph). The visible panel is
    that frame less 8 px on each side. */
juce::Rectangle<int> noticesFrame (int width, int height);


} // namespace gantrook::rewrite::shell::settings_tabs
