#pragma once

#include <cstddef>
#include <future>
#include <string>
#include <variant>
#include <vector>

namespace rtc
{
using binary = std::vector<std::byte>;
using message_variant = std::variant<binary, std::string>;

/** Starts the layer's process-wide state (the SCTP stack and its timer thread).
    Calling it again, from any thread, while the layer is started does nothing. */
void Preload();

/** Stops what Preload started and joins every thread the layer still has,
    including those of peer connections that ended on their own threads.
    Once the future is ready, Preload starts the layer again. */
std::shared_future<void> Cleanup();
} // namespace rtc
