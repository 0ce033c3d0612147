#pragma once

#include "CloudSyncStatus.h"

#include <ui/shell/Region.h>
#include <ui/widgets/GKButton.h>
#include <ui/widgets/GKToggle.h>

#include <functional>

namespace gantrook::rewrite::shell
{
namespace cloudcard
{
inline constexpr int width = 300;

/** The card's content height: taller when sync is available, with an error line, and with the
    retry row when both. */
int contentHeight (const CloudSyncStatus& status);
int cardHeight (const CloudSyncStatus& status);
/** "Try again" is offered after a failed round while sync is available. */
bool showsRetry (const CloudSyncStatus& status);
/** The card under an anchor (the cloud button's bottom centre), kept 8 px inside the editor. */
juce::Rectangle<int> cardBounds (juce::Point<int> anchor, int editorWidth, int editorHeight, const CloudSyncStatus& status);

juce::String rightNowText (const CloudSyncStatus& status);
juce::String waitingText (int queued);
juce::String sessionCountsText (std::uint64_t uploaded, std::uint64_t downloaded);
} // namespace cloudcard

/** The cloud-sync popover: as large as the editor, it dims it and shows a card under the header's
    cloud button with the backup switch, how sync is doing and "Try again" after a failure. A
    press outside the card closes it; nothing behind it gets that press. It never talks to the
    engine. Message thread only. */
class CloudSyncPopover : public Region
{
public:
    CloudSyncPopover();

    void openAt (juce::Point<int> anchor, const CloudSyncStatus& newStatus);
    /** Follows the editor's status while open; ignored while hidden. */
    void setStatus (const CloudSyncStatus& newStatus);

    std::function<void (bool)> onEnabledChanged;
    std::function<void()> onRetry;
    std::function<void()> onDismissed;

    juce::Rectangle<int> cardBounds() const;
    const CloudSyncStatus& status() const noexcept { return current; }
    widgets::GKToggle& backupSwitch() noexcept { return toggle; }
    widgets::GKButton& retryButton() noexcept { return retry; }

    void setPalette (const tokens::Palette* newPalette) override;
    void resized() override;
    void paint (juce::Graphics& g) override;
    bool hitTest (int, int) override { return true; }
    void mouseDown (const juce::MouseEvent& event) override;

private:
    void refreshState();
    void layoutContent();

    CloudSyncStatus current;
    juce::Point<int> anchor;
    widgets::GKToggle toggle;
    widgets::GKButton retry;
};

} // namespace gantrook::rewrite::shell
