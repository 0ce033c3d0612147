/*
 * Sanitises the raw bytes first and cuts afterwards, so that both limits count characters of the
 * cleaned string and not bytes.
 */
#include "ChatText.h"

#include <base/Utf8.h>
#include <engine/chunks/WireProtocol.h>

namespace gantrook::rewrite::engine
{
juce::String cleanChatText (const std::string& utf8)
{
    return sanitizeUtf8 (utf8.data(), utf8.size()).substring (0, WireProtocol::maxChatCharacters);
}

juce::String cleanChatAuthor (const std::string& utf8)
{
    return sanitizeUtf8 (utf8.data(), utf8.size()).substring (0, WireProtocol::identityNameCharacters);
}
} // namespace gantrook::rewrite::engine
