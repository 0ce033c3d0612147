#pragma once

#include <juce_core/juce_core.h>

namespace gantrook::rewrite
{
/** Characters that never survive in a text from outside (a peer, a neighbour, a service, a
    file): controls (Unicode Cc), format characters (Cf: bidirectional overrides and isolates,
    zero-width characters, the byte-order mark, tags) and line and paragraph separators (Zl, Zp).
    Each can make a text look like something it is not, or break a line where a reader does not
    expect one. */
bool isStrippedFromOutsideText (juce::juce_wchar c) noexcept;

/** Space separators (Unicode Zs), U+0020 among them. */
bool isSpaceSeparator (juce::juce_wchar c) noexcept;

/** The one cleaning rule for every text from outside, applied before it is stored, shown or
    logged: stripped characters are dropped, every space separator becomes U+0020, runs of
    spaces become one and the ends are trimmed. Cleaning a clean text changes nothing. */
juce::String cleanOutsideText (const juce::String& text);

/** The text as a log line may carry it: every character that is not printable (the stripped
    ones but tab, line feed and carriage return) written as "<U+XXXX>", so nothing in a line can
    forge another line or hide what it says. */
juce::String escapedForLog (const juce::String& text);
} // namespace gantrook::rewrite
