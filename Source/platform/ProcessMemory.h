#pragma once

#include <cstdint>

namespace gantrook::rewrite::platform
{
/** The process's resident memory now, in bytes; 0 when the system does not tell. */
int64_t residentBytes() noexcept;

/** The most resident memory the process has had since it started or since the last
    resetPeakResidentBytes, in bytes; 0 when the system does not tell. */
int64_t peakResidentBytes() noexcept;

/** Starts the peak over from the current resident memory; false when the system
    does not allow it. */
bool resetPeakResidentBytes() noexcept;
} // namespace gantrook::rewrite::platform
