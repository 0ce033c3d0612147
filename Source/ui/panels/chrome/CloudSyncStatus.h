#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace gantrook::rewrite::shell
{
/** How cloud sync is doing, as the editor rebuilds it from the sync worker for the popover, the
    header's cloud button and the network settings. A plain value. */
struct CloudSyncStatus
{
    bool available = false;  // a cloud origin is configured
    bool enabled = false;    // the user's switch: back up this session's audio
    juce::String detail;     // why sync cannot run; shown only when not available
    juce::String state;      // a few words for "Right now"
    int queued = 0;          // chunks waiting to upload
    std::uint64_t uploaded = 0;
    std::uint64_t downloaded = 0;
    juce::String error;      // the last failed round's message, empty when none
};

} // namespace gantrook::rewrite::shell
