#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace gantrook::rewrite
{
/** A new session id: "<adjective>-<colour>-<noun>-<noun>" drawn at random. */
std::string makeRandomSessionName();

/** The id that the 16 bytes of a random UUID stand for: the same UUID always gives the same id. */
std::string sessionNameFromUuid (const std::array<uint8_t, 16>& uuid);

/** True for 1 to 64 lower-case letters a..z in words joined by single '-', neither starting nor
    ending with '-'. Anything else (digits, capitals, any other character) is not an id. */
bool isValidSessionId (const std::string& text);
} // namespace gantrook::rewrite
