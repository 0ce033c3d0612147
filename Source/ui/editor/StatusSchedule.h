#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The small clocks of the editor's status tick. Every time here is a reading of the 32-bit
// millisecond counter, which wraps about every 49.7 days: every comparison is an unsigned
// difference, so a wrap between two readings changes nothing.
namespace gantrook::rewrite::editor
{
/** Milliseconds from an earlier reading to a later one, correct across the counter's wrap. */
constexpr juce::uint32 elapsedMs (juce::uint32 now, juce::uint32 since) noexcept
{
    return now - since;
}

/** One periodic step of the tick. It starts as if it last fired at 0, so on the first tick after an
    editor opens every step runs. */
struct Gate
{
    juce::uint32 lastFiredMs = 0;

    /** True, remembering now, when at least periodMs have passed since it last fired. */
    bool pass (juce::uint32 now, juce::uint32 periodMs) noexcept
    {
        if (elapsedMs (now, lastFiredMs) < periodMs)
            return false;
        lastFiredMs = now;
        return true;
    }
};

/** The wait, once per editor, for the host to restore the project before the editor picks its
    view: it ends when the project has settled (or has something to show), or 15 s after the tick
    that began waiting. */
class SettleWait
{
public:
    static constexpr juce::uint32 limitMs = 15000;

    enum class Step
    {
        over,     // the wait had already ended
        waiting,
        settled,  // ended now: the project settled; the editor picks its view
        gaveUp,   // ended now: 15 s passed; nothing changes
    };

    Step step (juce::uint32 now, bool projectSettledOrHasContent) noexcept;

    bool isActive() const noexcept { return active; }

private:
    bool active = true;
    std::optional<juce::uint32> startedMs;
};

struct WindowSize
{
    int width = 0, height = 0;
    bool operator== (const WindowSize& other) const noexcept { return width == other.width && height == other.height; }
    bool operator!= (const WindowSize& other) const noexcept { return ! (*this == other); }
};

/** Saves the window size once the user has stopped dragging for half a second. Any resize to a
    size other than the saved one starts the wait again; a resize back to the saved size leaves it
    running, and when it ends nothing is saved. */
class WindowSizeDebounce
{
public:
    static constexpr juce::uint32 quietMs = 500;

    explicit WindowSizeDebounce (WindowSize applied) : saved (applied) {}

    void resized (WindowSize now, juce::uint32 clockMs) noexcept;

    /** The size to save when the wait has ended with a new, non-empty size. */
    std::optional<WindowSize> due (juce::uint32 now, WindowSize current) noexcept;

    bool isPending() const noexcept { return pendingSinceMs.has_value(); }
    WindowSize savedSize() const noexcept { return saved; }

private:
    WindowSize saved;
    std::optional<juce::uint32> pendingSinceMs;
};

/** When the splash gives way to the interface: 550 ms after the renderer was attached, or, when
    that never happens or never comes, 4 s after the first tick at the latest. */
class SplashSchedule
{
public:
    static constexpr juce::uint32 revealDelayMs = 550;
    static constexpr juce::uint32 failSafeMs = 4000;

    struct Step
    {
        bool failSafe = false; // the reveal is forced now
        bool reveal = false;   // show the interface now (true on exactly one step)
    };

    void scheduleReveal (juce::uint32 now) noexcept;
    Step tick (juce::uint32 now) noexcept;

    bool isRevealScheduled() const noexcept { return scheduledAtMs.has_value(); }
    bool isRevealed() const noexcept { return revealed; }

private:
    bool revealDue (juce::uint32 now) const noexcept;

    std::optional<juce::uint32> scheduledAtMs;
    juce::uint32 delayMs = revealDelayMs;
    std::optional<juce::uint32> firstTickMs;
    bool revealed = false;
};

/** The message thread's heartbeat line: at most one per 3 s however many editors tick. */
class Heartbeat
{
public:
    static constexpr juce::uint32 periodMs = 3000;

    /** The one heartbeat of this module. Message thread only. */
    static Heartbeat& shared() noexcept;

    bool due (juce::uint32 now) noexcept { return gate.pass (now, periodMs); }

private:
    Gate gate;
};

} // namespace gantrook::rewrite::editor
