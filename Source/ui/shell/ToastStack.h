#pragma once

#include "Region.h"

#include <ui/widgets/GKToast.h>

#include <functional>
#include <memory>
#include <vector>

namespace gantrook::rewrite::shell
{
/** The notification cards in the editor's lower right corner. The stack covers the whole editor
    but takes clicks only on its cards; it owns the cards, counts down their lifetimes, slides them
    in and fades them out on one 33 ms timer that runs only while cards exist. Message thread only.

    A card is never destroyed inside its own click: every removal, reduced motion included, happens
    on a later tick, so a button's callback may push, dismiss or retract anything, its own card too. */
class ToastStack : public Region, public juce::Timer
{
public:
    /** Why a toast's dismiss callback runs: the user closed the card, or newer toasts pushed out a
        card that would otherwise have waited for an answer. A pending question must not be
        declined on the user's behalf when it was merely pushed out. */
    enum class DismissCause { closedByUser, pushedOut };

    struct Request
    {
        int kind = widgets::GKToast::info;
        juce::String title, body, actionLabel, avatarName;
        int avatarColour = -1;
        bool sticky = false;
        std::function<void()> onAction;
        std::function<void (DismissCause)> onDismiss;
        juce::String secondLabel;
        std::function<void()> onSecond;
    };

    static constexpr int never = -1;
    static constexpr int limit = 5;

    /** The lifetime a request gets at push, in milliseconds, or never. */
    static int lifetimeFor (const Request& request);

    ToastStack();
    ~ToastStack() override;

    /** Shows a new card and returns its id; ids count up from 1 and are never reused. */
    int push (const Request& request);

    /** Starts the exit of a toast without running any callback or touching its countdown. */
    void dismiss (int id);

    /** Takes a toast back without running any of its callbacks; unknown or negative ids do nothing. */
    void retract (int id);

    /** Titles of the toasts not on their way out, oldest first. */
    juce::StringArray visibleTitles() const;
    /** The card of the newest toast not on its way out whose title begins with the text, else null. */
    widgets::GKToast* newestCardTitled (const juce::String& titleStart) const;

    /** Applies to toasts pushed or dismissed afterwards. */
    void setReduceMotion (bool shouldReduce) { reduceMotion = shouldReduce; }

    void setPalette (const tokens::Palette* newPalette) override;
    void resized() override;
    bool hitTest (int x, int y) override;
    void timerCallback() override;

    /** Toasts still counting down or waiting for an answer (fading cards excluded). */
    int liveCount() const noexcept { return (int) expiries.size(); }
    /** The card of a toast until it is destroyed, else null. */
    widgets::GKToast* cardFor (int id) const;
    /** Remaining lifetime of a live toast, never, or never for an id that is not live. */
    int remainingMsOf (int id) const;

private:
    struct Entry
    {
        std::unique_ptr<widgets::GKToast> card;
        int id = 0;
        juce::String title;
        bool exiting = false;
        float exitLevel = 1.0f;
        bool entering = false;
        float enterElapsed = 0.0f;
        float enterDelay = 0.0f;
        int slideOffset = 0;
        int opacityByte = 255;
        std::function<void (DismissCause)> onDismiss;
    };

    struct Expiry
    {
        int id = 0;
        int remainingMs = never;
        bool paused = false;
    };

    Entry* entryFor (int id);
    const Entry* entryFor (int id) const;
    void removeExpiry (int id);
    void pushOutOneFor (int newId, int lifetimeMs);
    float nextEnterDelay() const;
    void wireCallbacks (Entry& entry, const Request& request);
    void updateHover();
    void countDown (juce::uint32 dt);
    bool advanceSlideIns (juce::uint32 dt);
    void advanceFades (juce::uint32 dt);
    void afterEntriesRemoved();
    void layoutCards();
    static void setOpacity (Entry& entry, float opacity);
    static float slideProgress (const Entry& entry);

    std::vector<Entry> entries;
    std::vector<Expiry> expiries;
    int nextId = 1;
    bool reduceMotion = false;
    juce::uint32 lastTick = 0;
};

} // namespace gantrook::rewrite::shell
