#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace gantrook::rewrite::engine
{
/** A chat line's text from anywhere outside this instance (another instance's post through the
    Hub, which may be another build's, or a network peer's) as it may be logged, shown and passed
    on: well-formed UTF-8 or nothing, without control or bidirectional formatting characters, and
    no longer than a chat record carries. */
juce::String cleanChatText (const std::string& utf8);

/** The same for the author's name, bounded as a display name is. */
juce::String cleanChatAuthor (const std::string& utf8);
} // namespace gantrook::rewrite::engine
