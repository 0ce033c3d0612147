#pragma once

#include <cstddef>

// Writes to a connected stream socket the way a plug-in inside someone else's process must:
// a peer that has gone never raises SIGPIPE, and a short write is resumed.
namespace gantrook::rewrite::platform
{
/** Writes every byte to the socket, waiting for room as needed but no longer than timeoutMs in
    all. True only when every byte was written; false on an error, a closed peer or the time-out
    (the stream then holds part of the data and must be closed). */
bool writeAllToSocket (int socketHandle, const void* data, std::size_t size, int timeoutMs);
} // namespace gantrook::rewrite::platform
