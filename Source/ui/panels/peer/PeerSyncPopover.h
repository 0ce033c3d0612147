#pragma once

#include "PeerSyncRules.h"

#include <ui/shell/Region.h>
#include <ui/widgets/GKButton.h>
#include <ui/widgets/GKToggleChip.h>

#include <functional>

namespace gantrook::rewrite::shell
{
/** The sync settings of one peer lane in a small card: send and receive, the lane's offset in
    bars, the actions on the peer, and what the session stores against the cloud allowance. As
    large as the editor, it dims what lies behind and closes on a press outside the card. The two
    actions that cannot be undone, ending the link and removing the lane, act only when released
    over their button; the editor still asks before it does either. Message thread only. */
class PeerSyncPopover : public Region
{
public:
    /** What the editor tells the popover about the lane, rebuilt on every refresh. */
    struct LaneFacts
    {
        int slot = 0;
        juce::String peerName;
        int colourIndex = 0;
        bool sendOn = true;
        bool receiveOn = true;
        double offsetBeats = 0.0;
        bool offline = false;
        bool reconnectable = false;
        bool linkOpen = false;
        juce::String note; // replaces the status line when set
        std::int64_t sessionBytes = 0;
        std::int64_t cloudUsedBytes = 0;
        std::int64_t cloudQuotaBytes = 0; // below 1: cloud is not set up

        /** Field by field; an offset that is not a number never equals itself. */
        bool operator== (const LaneFacts& other) const;
        bool operator!= (const LaneFacts& other) const { return ! (*this == other); }
    };

    PeerSyncPopover();

    void openAt (juce::Point<int> anchor, const LaneFacts& facts);
    /** Takes a newer record of the shown lane while open; other lanes' records are ignored. */
    void updateFacts (const LaneFacts& facts);

    std::function<void (int, bool)> onSendChanged;
    std::function<void (int, bool)> onReceiveChanged;
    std::function<void (int, double)> onOffsetChanged;
    std::function<void (int)> onReconnect;
    std::function<void (int)> onEndWithPeer;
    std::function<void (int)> onResync;
    std::function<void (int)> onRemoveLane;
    std::function<void()> onClosed;

    const LaneFacts& facts() const noexcept { return shown; }
    juce::Rectangle<int> cardBounds() const;
    juce::Rectangle<int> minusBounds() const;
    juce::Rectangle<int> plusBounds() const;
    juce::Rectangle<int> resetBounds() const;
    juce::String statusLine() const;

    widgets::GKToggleChip& sendChip() noexcept { return send; }
    widgets::GKToggleChip& receiveChip() noexcept { return receive; }
    widgets::GKButton& reconnectButton() noexcept { return reconnect; }
    widgets::GKButton& endButton() noexcept { return end; }
    widgets::GKButton& resyncButton() noexcept { return resync; }
    widgets::GKButton& removeButton() noexcept { return remove; }

    void setPalette (const tokens::Palette* newPalette) override;
    bool hitTest (int, int) override { return true; }
    void resized() override;
    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;

private:
    void refreshControls();
    void layoutChildren();
    void stepOffset (int stepBars);
    void act (const std::function<void (int)>& callback);
    void close();
    void paintOffsetRow (juce::Graphics& g, juce::Rectangle<int> card) const;
    void paintCloudUse (juce::Graphics& g, juce::Rectangle<int> card) const;

    LaneFacts shown;
    juce::Point<int> anchor;
    widgets::GKToggleChip send, receive;
    widgets::GKButton reconnect, end, resync, remove;
};

} // namespace gantrook::rewrite::shell
