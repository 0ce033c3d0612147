/*
 * Keeps two lists joined by toast id: entries holds the cards on screen, fading ones included, and
 * expiries holds the toasts that still count down or wait. push adds to both, and an answer, a
 * timeout or a push beyond the limit takes the toast out of expiries and then calls dismiss, which
 * only marks the card as leaving. The timer does the rest in a fixed order: hover, countdown,
 * slide-in, fade-out. Cards are destroyed in advanceFades alone, so code running inside a card's
 * callback still has its card.
 */
#include "ToastStack.h"

#include "SharedUiClock.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace gantrook::rewrite::shell
{
namespace
{
constexpr int tickMs = 33;
// A stalled message thread must not use up lifetimes unseen: after a 5 s pause a tick still counts
// only 250 ms.
constexpr juce::uint32 maxStepMs = 250;
constexpr float slideMs = 200.0f;
constexpr int slideDistance = 200;
constexpr float staggerMs = 40.0f;
constexpr float fadeMs = 180.0f;
constexpr int cardWidth = 360;
constexpr int rightInset = 380;
constexpr int bottomInset = 64;
constexpr int cardGap = 12;

// Fast first, slow at the end: half the time gives 1 - 0.125 = 0.875 of the way.
float easeOut (float t)
{
    const auto rest = 1.0f - t;
    return 1.0f - rest * rest * rest;
}
} // namespace

int ToastStack::lifetimeFor (const Request& request)
{
    if (request.sticky)
        return never;
    switch (request.kind)
    {
        case widgets::GKToast::warning: return 6000;
        // An error that offers an action waits for the answer; one without has nothing to wait for
        // and times out like a warning.
        case widgets::GKToast::error: return request.actionLabel.isNotEmpty() ? never : 6000;
        default: return 4000;
    }
}

ToastStack::ToastStack() = default;

ToastStack::~ToastStack()
{
    stopTimer();
}

int ToastStack::push (const Request& request)
{
    const auto lifetime = lifetimeFor (request);
    const auto id = nextId++;

    std::optional<Expiry> victim;
    if ((int) expiries.size() >= limit)
    {
        // The list is in push order, so this finds the oldest toast with a countdown. Only when
        // all of them wait for an answer does the oldest waiting one go.
        auto chosen = std::find_if (expiries.begin(), expiries.end(), [] (const Expiry& e) { return e.remainingMs != never; });
        if (chosen == expiries.end())
            chosen = expiries.begin();
        victim = *chosen;
        expiries.erase (chosen);
    }
    // Queued before the pushed-out callback runs, so that a push made from that callback already
    // counts this toast towards the limit.
    expiries.push_back ({ id, lifetime, false });

    if (victim)
    {
        std::function<void (DismissCause)> onPushedOut;
        // Only a toast that was waiting reports being pushed out; one with a countdown leaves
        // silently. The callback is copied because it may push in turn, which can move the entries
        // in memory.
        if (auto* pushedOut = entryFor (victim->id); pushedOut != nullptr && victim->remainingMs == never)
        {
            onPushedOut = pushedOut->onDismiss;
            pushedOut->card->clearCallbacks();
        }
        dismiss (victim->id);
        if (onPushedOut)
            onPushedOut (DismissCause::pushedOut);
    }

    // Asked before the new entry joins the list, so the delay depends on the other cards only. The
    // reference below is likewise taken after the callback above, which may have grown the vector.
    const auto delay = nextEnterDelay();
    entries.push_back ({});
    auto& entry = entries.back();
    entry.card = std::make_unique<widgets::GKToast>();
    entry.id = id;
    entry.title = request.title;
    if (! reduceMotion)
    {
        entry.entering = true;
        entry.enterDelay = delay;
        entry.slideOffset = slideDistance;
        // Made transparent before it becomes visible, so the card does not flash at full opacity
        // ahead of its slide.
        setOpacity (entry, 0.0f);
    }

    auto& card = *entry.card;
    addAndMakeVisible (card);
    if (palette != nullptr)
        card.setPalette (palette);
    card.setContent (request.kind, request.title, request.body, request.actionLabel, request.avatarName, request.avatarColour,
                     request.secondLabel);
    wireCallbacks (entry, request);

    setVisible (true);
    layoutCards();
    if (! isTimerRunning())
    {
        // Without this reset the first step would include the idle time, and a capped step of 250
        // ms would swallow the whole 200 ms slide.
        lastTick = sharedUiClockMs();
        startTimer (tickMs);
    }
    return id;
}

void ToastStack::wireCallbacks (Entry& entry, const Request& request)
{
    const auto id = entry.id;
    auto& card = *entry.card;
    // The toast leaves the expiry queue before its callback runs: a callback that pushes more
    // toasts must not push out the very toast the user just answered, which would report it as
    // unanswered.
    const auto answered = [this, id] (std::function<void()> callback) {
        return [this, id, callback] {
            removeExpiry (id);
            callback();
            dismiss (id);
        };
    };
    // A button without a callback stays unwired, because calling an empty std::function throws.
    if (request.onAction)
        card.onAction = answered (request.onAction);
    if (request.onSecond)
        card.onSecond = answered (request.onSecond);

    // The entry keeps its own copy so that push can report pushedOut, while the card's close
    // handler reports closedByUser.
    entry.onDismiss = request.onDismiss;
    card.onClose = [this, id, onDismiss = request.onDismiss] {
        removeExpiry (id);
        if (onDismiss)
            onDismiss (DismissCause::closedByUser);
        dismiss (id);
    };
}

float ToastStack::nextEnterDelay() const
{
    auto delay = 0.0f;
    // Each newcomer starts 40 ms after the latest start still to come: three toasts pushed at once
    // get delays of 0, 40 and 80. If the last one has already run for 30 ms without a delay, the
    // next waits 10; after 40 ms it waits no longer.
    for (const auto& entry : entries)
        if (entry.entering)
            delay = juce::jmax (delay, entry.enterDelay - entry.enterElapsed + staggerMs);
    return delay;
}

void ToastStack::dismiss (int id)
{
    auto* entry = entryFor (id);
    // With reduced motion a card that is already fading passes this test, so a second dismissal
    // hides it at once.
    if (entry == nullptr || (entry->exiting && ! reduceMotion))
        return;

    // A card on its way out answers nothing more: a second click during the fade would run its
    // action twice.
    entry->card->clearCallbacks();

    if (reduceMotion)
    {
        // Gone for the user at once; destroyed on the next tick, outside any handler of the card.
        entry->entering = false;
        entry->exiting = true;
        // Level zero makes advanceFades remove the entry on its next pass, however short the step.
        entry->exitLevel = 0.0f;
        entry->card->setVisible (false);
        layoutCards();
        repaint();
        return;
    }

    if (entry->entering)
    {
        // The fade shows the cube of exitLevel, so the cube root lets it start at the opacity the
        // slide had reached. Halfway in, 0.875 gives a level of about 0.956, whose cube is 0.875
        // again. A card still in its delay starts at 0 and goes on the next fade pass.
        entry->exitLevel = std::cbrt (easeOut (slideProgress (*entry)));
        entry->entering = false;
        entry->slideOffset = 0;
        layoutCards();
    }
    entry->exiting = true;
}

void ToastStack::retract (int id)
{
    auto* entry = entryFor (id);
    if (id < 0 || entry == nullptr)
        return;
    // Both routes to the dismiss callback are cut, the card's close handler and the entry's copy,
    // before the exit starts.
    entry->card->clearCallbacks();
    entry->onDismiss = nullptr;
    removeExpiry (id);
    dismiss (id);
}

juce::StringArray ToastStack::visibleTitles() const
{
    juce::StringArray titles;
    for (const auto& entry : entries)
        if (! entry.exiting)
            titles.add (entry.title);
    return titles;
}

widgets::GKToast* ToastStack::newestCardTitled (const juce::String& titleStart) const
{
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
        if (! entry->exiting && entry->title.startsWith (titleStart))
            return entry->card.get();
    return nullptr;
}

void ToastStack::setPalette (const tokens::Palette* newPalette)
{
    Region::setPalette (newPalette);
    for (auto& entry : entries)
        entry.card->setPalette (newPalette);
}

void ToastStack::resized()
{
    layoutCards();
}

bool ToastStack::hitTest (int x, int y)
{
    // Points outside the cards report no hit, so the mouse reaches the components beneath. A
    // fading card still takes hits until it is removed.
    for (const auto& entry : entries)
        if (entry.card->isVisible() && entry.card->getBounds().contains (x, y))
            return true;
    return false;
}

void ToastStack::timerCallback()
{
    const auto now = sharedUiClockMs();
    // Unsigned subtraction stays right when the counter wraps; a clock set back gives a huge
    // difference, which the cap turns into 250 ms.
    const auto dt = juce::jmin (now - lastTick, maxStepMs);
    lastTick = now;

    // Hover comes first so that a card under the pointer loses no time in this very tick.
    updateHover();
    countDown (dt);
    if (advanceSlideIns (dt))
        layoutCards();
    advanceFades (dt);
    if (entries.empty())
        stopTimer();
}

void ToastStack::updateHover()
{
    for (const auto& entry : entries)
        if (! entry.exiting)
            for (auto& expiry : expiries)
                if (expiry.id == entry.id)
                    expiry.paused = entry.card->isMouseOver (true);
}

void ToastStack::countDown (juce::uint32 dt)
{
    std::vector<int> expired;
    for (auto it = expiries.begin(); it != expiries.end();)
    {
        if (it->remainingMs != never && ! it->paused)
        {
            it->remainingMs -= (int) dt;
            // Anything below 1 leaves the list here, so a countdown cannot be left at -1 and be
            // taken for never: 32 ms less a 33 ms step would land there.
            if (it->remainingMs < 1)
            {
                expired.push_back (it->id);
                it = expiries.erase (it);
                continue;
            }
        }
        ++it;
    }
    for (const auto id : expired)
        dismiss (id);
}

bool ToastStack::advanceSlideIns (juce::uint32 dt)
{
    auto anyEntering = false;
    for (auto& entry : entries)
    {
        if (! entry.entering)
            continue;
        anyEntering = true;
        entry.enterElapsed += (float) dt;
        // With a delay of 40 and 140 ms elapsed, progress is 0.5 and eased 0.875: the card stands
        // 25 px right of its place at 87.5 % opacity.
        const auto eased = easeOut (slideProgress (entry));
        entry.slideOffset = juce::roundToInt ((1.0f - eased) * (float) slideDistance);
        setOpacity (entry, eased);
        if (entry.enterElapsed - entry.enterDelay >= slideMs)
        {
            entry.entering = false;
            entry.slideOffset = 0;
            setOpacity (entry, 1.0f);
        }
    }
    // Also true on the tick in which a slide ends, so the caller lays out once more with the
    // offset at zero.
    return anyEntering;
}

void ToastStack::advanceFades (juce::uint32 dt)
{
    auto removedAny = false;
    for (auto it = entries.begin(); it != entries.end();)
    {
        if (it->exiting)
        {
            // The level falls evenly, from 1 to 0 in 180 ms, and the opacity is its cube, so half
            // the time leaves 12.5 %.
            it->exitLevel -= (float) dt / fadeMs;
            if (it->exitLevel <= 0.0f)
            {
                removeChildComponent (it->card.get());
                it = entries.erase (it);
                removedAny = true;
                continue;
            }
            setOpacity (*it, it->exitLevel * it->exitLevel * it->exitLevel);
        }
        ++it;
    }
    if (removedAny)
        afterEntriesRemoved();
}

void ToastStack::afterEntriesRemoved()
{
    layoutCards();
    setVisible (! entries.empty());
    repaint();
}

void ToastStack::layoutCards()
{
    auto y = getHeight() - bottomInset;
    // Stacks upwards from the newest card. In a height of 800 an 80 px card takes y 656, and a 60
    // px card above it 656 - 12 - 60 = 584. Hidden cards take no space.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    {
        auto& card = *it->card;
        if (! card.isVisible())
            continue;
        const auto h = card.preferredHeight();
        y -= h;
        card.setBounds (getWidth() - rightInset + it->slideOffset, y, cardWidth, h);
        y -= cardGap;
    }
}

void ToastStack::setOpacity (Entry& entry, float opacity)
{
    const auto byte = juce::jlimit (0, 255, juce::roundToInt (opacity * 255.0f));
    // Steps too small to change the 8-bit value skip setAlpha. The field starts at 255, the full
    // opacity of a new component.
    if (byte == entry.opacityByte)
        return;
    entry.opacityByte = byte;
    entry.card->setAlpha ((float) byte / 255.0f);
}

float ToastStack::slideProgress (const Entry& entry)
{
    // Negative during the stagger delay, so the clamp holds the card at its starting point until
    // then.
    return juce::jlimit (0.0f, 1.0f, (entry.enterElapsed - entry.enterDelay) / slideMs);
}

void ToastStack::removeExpiry (int id)
{
    expiries.erase (std::remove_if (expiries.begin(), expiries.end(), [id] (const Expiry& e) { return e.id == id; }), expiries.end());
}

// The pointer goes into the vector and is good only until an entry is added or removed.
ToastStack::Entry* ToastStack::entryFor (int id)
{
    for (auto& entry : entries)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

const ToastStack::Entry* ToastStack::entryFor (int id) const
{
    for (const auto& entry : entries)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

widgets::GKToast* ToastStack::cardFor (int id) const
{
    const auto* entry = entryFor (id);
    return entry != nullptr ? entry->card.get() : nullptr;
}

int ToastStack::remainingMsOf (int id) const
{
    for (const auto& expiry : expiries)
        if (expiry.id == id)
            return expiry.remainingMs;
    return never;
}

} // namespace gantrook::rewrite::shell
