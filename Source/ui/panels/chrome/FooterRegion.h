#pragma once

#include "FooterLayout.h"

#include <ui/shell/Region.h>
#include <ui/widgets/GKMixBadge.h>

#include <functional>

namespace gantrook::rewrite::shell
{
/** The thin bar along the bottom of the editor: small texts on the left (maker, version, session
    status, build line), the "Sessions", "Updates" and "Chat" chips and the mix badge on the
    right. The footer paints the texts and chips itself, tracks the pointer over them and reports
    presses through callbacks; a chip whose callback is not set is not offered. Message thread only. */
class FooterRegion : public Region
{
public:
    FooterRegion();

    void setStatusText (const juce::String& text);
    void setVersionText (const juce::String& text);
    void setUnreadChat (int count);
    void setUpdatesAvailable (bool available);
    void setSessionsVisible (bool visible);
    void setPeerMixLive (bool live);
    void setPeersPresent (bool present);

    void setOnLeftTexts (std::function<void()> callback);
    void setOnChat (std::function<void()> callback);
    void setOnUpdates (std::function<void()> callback);
    void setOnSessions (std::function<void()> callback);
    void setOnMixBadge (std::function<void()> callback);

    /** The badge, for its pulse and reduced motion. */
    widgets::GKMixBadge& mixBadge() noexcept { return badge; }
    const FooterLayout& currentLayout() const noexcept { return layout; }
    /** The left texts that are drawn at the current width. */
    juce::StringArray drawnLeftTexts() const;
    const juce::String& versionTextShown() const noexcept { return versionText; }
    const juce::String& statusTextShown() const noexcept { return statusText; }
    bool isSessionsVisible() const noexcept { return sessionsVisible; }
    bool isPointerOverLeftTexts() const noexcept { return hover.leftTexts; }

    static juce::Font footerFont();

    void setPalette (const tokens::Palette* newPalette) override;
    void resized() override;
    void paint (juce::Graphics& g) override;
    /** A pointer arriving straight over a target lights it at once, before it moves. */
    void mouseEnter (const juce::MouseEvent& event) override { mouseMove (event); }
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;

private:
    struct Hover
    {
        bool leftTexts = false, chat = false, updates = false, sessions = false, badge = false;
        bool any() const noexcept { return leftTexts || chat || updates || sessions || badge; }
        bool operator== (const Hover& other) const noexcept
        {
            return leftTexts == other.leftTexts && chat == other.chat && updates == other.updates && sessions == other.sessions
                && badge == other.badge;
        }
    };

    std::vector<FooterText> leftTexts() const;
    void relayout();
    void setHover (const Hover& next);
    void paintChip (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& label, juce::Colour labelColour, bool hovered) const;

    widgets::GKMixBadge badge;
    juce::String versionText;
    juce::String statusText;
    int unreadChat = 0;
    bool updatesAvailable = false;
    bool sessionsVisible = false;
    bool peersPresent = false;
    Hover hover;
    FooterLayout layout;
    std::function<void()> onLeftTexts, onChat, onUpdates, onSessions, onMixBadge;
};

} // namespace gantrook::rewrite::shell
