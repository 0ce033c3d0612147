#pragma once

#include <juce_core/juce_core.h>

namespace gantrook::rewrite::editor
{
/** How fast a running count of chunks moves and how long ago it last moved, read once a second
    by the track-role screen's transfer line. */
class TransferActivity
{
public:
    /** Takes the count now; returns how many were added since the last reading, 0 on the first
        (the count may already hold what came before this editor opened). */
    int take (int count, juce::uint32 now) noexcept;
    /** Milliseconds since the count last moved; 2000 (idle) when it never moved. */
    juce::uint32 msSinceActivity (juce::uint32 now) const noexcept;

private:
    bool counted = false;
    int lastCount = 0;
    juce::uint32 lastActivityMs = 0;
};

} // namespace gantrook::rewrite::editor
