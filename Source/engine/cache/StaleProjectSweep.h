#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace gantrook::rewrite
{
/** What one start-up sweep of the cache root needs. The ids a running instance holds or is
    restoring change after the request is built (a host restores its project later), so they are
    asked for again just before each folder goes. */
struct StaleSweepRequest
{
    juce::File cacheRoot;
    juce::StringArray keptIds;                              // the current id and the recent sessions' ids
    std::function<bool (const juce::String&)> isLiveId;     // empty: no other instance to ask
    int64_t nowMs = 0;
};

inline constexpr int64_t staleProjectAgeMs = 2592000000LL; // 30 days
inline constexpr int64_t emptyProjectAgeMs = 3600000LL;    // one hour
inline constexpr int maxStaleDeletionsPerRun = 64;
inline constexpr int maxEmptyDeletionsPerRun = 512;

/** Deletes project folders (UUID names only) whose files nobody wrote for 30 days, and empty ones
    older than an hour, sparing every kept or live id. A folder with any time that cannot be read
    is never judged stale. Returns how many folders went. */
int32_t sweepStaleProjectCaches (const StaleSweepRequest& request);

/** Milliseconds since 1970 of the last write; 0 when it cannot be read. */
int64_t lastWriteMs (const juce::File& file);
} // namespace gantrook::rewrite
