/*
 * Screens raw JSON text in a single pass before parsing, and reads members out of parsed values,
 * where both getters ask hasMember first so that they can dereference the object without a null
 * check of their own.
 */
#include "JsonReaders.h"

namespace gantrook::rewrite::json
{
bool isWithinLimits (const juce::String& text, int maxBytes, int maxDepth)
{
    // A negative maxBytes counts as 0, so only empty text passes.
    if (text.getNumBytesAsUTF8() > static_cast<size_t> (juce::jmax (0, maxBytes)))
        return false;

    bool inString = false, escaped = false;
    int depth = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (inString)
        {
            // The character after a backslash is skipped, so the quote in "a\"[" does not end the
            // string and its bracket stays uncounted.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if ((c == '[' || c == '{') && ++depth > maxDepth)
            return false;
        else if ((c == ']' || c == '}') && --depth < 0)
            return false;
    }
    return ! inString;
}

bool hasMember (const juce::var& object, const char* name)
{
    const auto* dynamic = object.getDynamicObject();
    if (dynamic == nullptr)
        return false;
    const juce::Identifier id (name);
    return dynamic->hasProperty (id) && ! dynamic->getProperty (id).isMethod();
}

int64_t getNumber (const juce::var& object, const char* name)
{
    return hasMember (object, name) ? static_cast<int64_t> (static_cast<juce::int64> (object.getDynamicObject()->getProperty (name))) : 0;
}

juce::String getString (const juce::var& object, const char* name)
{
    return hasMember (object, name) ? object.getDynamicObject()->getProperty (name).toString() : juce::String();
}
} // namespace gantrook::rewrite::json
