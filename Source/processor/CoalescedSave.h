#pragma once

#include <juce_events/juce_events.h>

#include <cstdint>
#include <functional>

namespace gantrook::rewrite
{
/** Runs a save once changes have paused for quietMs, and at the latest longestWaitMs after
    the first change not saved yet, so that a run of changes (a slider dragged) is saved once.
    Message thread. */
class CoalescedSave final : private juce::Timer
{
public:
    CoalescedSave (std::function<void()> save, int quietMs, int longestWaitMs);
    ~CoalescedSave() override;

    CoalescedSave (const CoalescedSave&) = delete;
    CoalescedSave& operator= (const CoalescedSave&) = delete;

    /** Something changed that the next save writes. */
    void changed();
    /** Saves now when a change is waiting. */
    void flush();
    bool isPending() const noexcept { return pending; }

private:
    void timerCallback() override { flush(); }

    const std::function<void()> save;
    const int quietMs;
    const int longestWaitMs;
    bool pending = false;
    uint32_t firstChangeMs = 0;
};
} // namespace gantrook::rewrite
