#pragma once

#include "HeaderLayout.h"

#include <ui/shell/Region.h>
#include <ui/widgets/GKButton.h>
#include <ui/widgets/GKIconButton.h>
#include <ui/widgets/GKToggleChip.h>

#include <functional>

namespace gantrook::rewrite::shell
{
/** The bar across the top of the editor: the wordmark, the session's status box (masked in
    streamer mode, revealed briefly on request), the sync chips, annotate, Join, Invite, cloud sync
    and settings. The editor sets its state and hears the user's actions through the callbacks;
    chips and buttons act on the press. Message thread only. */
class HeaderRegion : public Region
{
public:
    static constexpr int revealMs = 5000;

    HeaderRegion();
    ~HeaderRegion() override;

    /** The session name and the code shown after it; an empty name hides the status box. */
    void setStatusTexts (const juce::String& name, const juce::String& code);
    /** Streamer mode: masks the status texts; any change ends a running reveal. */
    void setStreamerMasking (bool masked);
    void setSendState (bool on, const juce::String& tooltip);
    void setReceiveOn (bool on);
    void setFreezeOn (bool on);
    void setAnnotateAvailable (bool available);
    void setAnnotateActive (bool active);
    void setCloudSync (bool available, bool on);
    void setCloudSyncStatus (const juce::String& text);

    void setOnSendToggled (std::function<void (bool)> callback);
    void setOnReceiveToggled (std::function<void (bool)> callback);
    void setOnFreezeToggled (std::function<void (bool)> callback);
    void setOnAnnotate (std::function<void()> callback);
    void setOnInvite (std::function<void()> callback);
    void setOnJoin (std::function<void()> callback);
    void setOnCloudSync (std::function<void()> callback);
    void setOnSettings (std::function<void()> callback);

    /** Ends a reveal at once: the status texts are masked again. */
    void hideCode();
    juce::String cloudSyncTooltip() const;

    bool isRevealed() const noexcept { return revealed; }
    juce::Rectangle<int> statusBoxBounds() const noexcept { return layout.statusBox; }
    /** The status texts as drawn: masked unless revealed. */
    juce::String shownStatusName() const;
    juce::String shownStatusCode() const;

    widgets::GKToggleChip& sendChip() noexcept { return send; }
    widgets::GKToggleChip& receiveChip() noexcept { return receive; }
    widgets::GKToggleChip& freezeChip() noexcept { return freeze; }
    widgets::GKIconButton& annotateButton() noexcept { return annotate; }
    widgets::GKButton& inviteButton() noexcept { return invite; }
    widgets::GKButton& joinButton() noexcept { return join; }
    widgets::GKIconButton& cloudSyncButton() noexcept { return cloud; }
    widgets::GKIconButton& settingsButton() noexcept { return settings; }
    widgets::GKIconButton& revealButton() noexcept { return reveal; }
    juce::Timer& revealTimer() noexcept { return timer; }

    static juce::Font wordmarkFont (int headerHeight);
    static juce::Font statusFont();

    void setPalette (const tokens::Palette* newPalette) override;
    void resized() override;
    void paint (juce::Graphics& g) override;

private:
    /** Ends a reveal when its time is up. */
    class RevealTimer : public juce::Timer
    {
    public:
        explicit RevealTimer (HeaderRegion& headerToHide) : header (headerToHide) {}
        void timerCallback() override
        {
            stopTimer();
            header.hideCode();
        }

    private:
        HeaderRegion& header;
    };

    void toggleReveal();
    void showRevealIdle();
    bool masksNow() const noexcept { return masked && ! revealed; }
    void relayout();

    widgets::GKToggleChip send, receive, freeze;
    widgets::GKIconButton annotate;
    widgets::GKButton invite, join;
    widgets::GKIconButton cloud, settings, reveal;

    juce::String statusName, statusCode;
    bool masked = false;
    bool revealed = false;
    bool cloudOn = false;
    juce::String cloudStatusText;
    bool sendMirrorOn = false;
    juce::String sendMirrorTooltip;
    int wordmarkWidth = 0;
    HeaderLayout layout;
    RevealTimer timer { *this };
};

} // namespace gantrook::rewrite::shell
