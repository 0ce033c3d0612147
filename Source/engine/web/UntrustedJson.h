#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace gantrook::rewrite
{
/** How much one document from outside may hold. */
struct UntrustedJsonLimits
{
    static constexpr int defaultMaxDepth = 64;
    static constexpr size_t defaultMaxValues = 1u << 20;

    int maxDepth = defaultMaxDepth;    // nested objects and arrays, the outermost one counting 1
    size_t maxValues = defaultMaxValues; // every value, containers and members included
};

/** Reads JSON text that came from outside with a reader of our own that never recurses: strict
    JSON (RFC 8259) whose outermost value is an object or an array, giving the values the
    framework's parser gives (numbers without fraction or exponent as int when they fit 32 bits,
    else int64; others double; null as void). Anything else is refused as if it did not parse and
    the result is void: text after the value, single-quoted strings, raw control characters or
    U+0000 in strings, numbers beyond int64 or a double's range, nesting deeper than maxDepth,
    more than maxValues values. */
juce::var parseUntrustedJson (const juce::String& text, const UntrustedJsonLimits& limits = {});

/** The deepest nesting of objects and arrays in a value, the outermost one counting 1; 0 for a
    value that is neither. Walks without recursing. */
int jsonNestingDepth (const juce::var& value);
} // namespace gantrook::rewrite
