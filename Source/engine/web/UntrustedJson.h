#pragma once

#include <juce_core/juce_core.h>

namespace gantrook::rewrite
{
/** Parses JSON text that came from outside. Text the framework's parser cannot take safely (an
    integer of more than 18 digits overflows its accumulator, an exponent of more than 9 digits
    its int; nesting deeper than 64 levels recurses without bound) is refused as if it did not parse: the result is then void. */
juce::var parseUntrustedJson (const juce::String& text);
} // namespace gantrook::rewrite
