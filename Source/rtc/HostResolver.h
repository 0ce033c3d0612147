#pragma once

#include <optional>
#include <string>
#include <vector>

namespace rtc::impl
{
/** Resolves the hosts all at once and waits at most timeoutMs for the whole set: each result is
    the host's address as text (IPv4 preferred; a literal address as it is), or none where the
    name could not be found in time. A silent name server costs the bound once, never once per
    host, and nothing waits for a lookup past it; a lookup still running then is abandoned to the
    resolver's own thread and its answer dropped. */
std::vector<std::optional<std::string>> resolveHostsWithin (const std::vector<std::string>& hosts, int timeoutMs);
} // namespace rtc::impl
