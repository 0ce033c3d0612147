#pragma once

#include "GKButton.h"
#include "GKIconButton.h"

#include <ui/tokens/Palette.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace gantrook::rewrite::widgets
{
/** One notification card: a kind-coloured stripe and badge, a title, up to three lines of body, an
    optional action and second button and a close button. Its owner decides what the buttons do. */
class GKToast : public juce::Component
{
public:
    enum Kind { info = 0, success = 1, accent = 2, warning = 3, error = 4 };

    GKToast();

    void setContent (int newKind, const juce::String& newTitle, const juce::String& newBody, const juce::String& newActionLabel,
                     const juce::String& newAvatarName, int newAvatarColour, const juce::String& newSecondLabel);
    void setPalette (const tokens::Palette* newPalette);

    const juce::String& getTitle() const noexcept { return title; }
    const juce::String& getBody() const noexcept { return body; }

    /** Body lines: one per 46 characters, one to three; none without a body. */
    int bodyLineCount() const;
    int preferredHeight() const;

    /** Empties the three callbacks, so the card can no longer act for its owner. */
    void clearCallbacks();

    std::function<void()> onAction, onSecond, onClose;

    GKButton& actionButton() noexcept { return action; }
    GKButton& secondButton() noexcept { return second; }
    GKIconButton& closeButton() noexcept { return close; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    struct Look
    {
        juce::Colour tone, background, border;
        int iconId;
    };
    Look look() const;
    void paintBadge (juce::Graphics& g, const Look& l) const;

    const tokens::Palette* palette = nullptr;
    int kind = info;
    juce::String title, body, actionLabel, secondLabel, avatarName;
    int avatarColour = -1;
    GKButton action, second;
    GKIconButton close;
};

} // namespace gantrook::rewrite::widgets
