#include "UntrustedJson.h"

namespace gantrook::rewrite
{
namespace
{
constexpr int maxDigitRun = 18;
constexpr int maxNesting = 64;

bool frameworkCanParse (const juce::String& text)
{
    bool inString = false;
    bool escaped = false;
    int digitRun = 0;
    int depth = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }

        digitRun = (c >= '0' && c <= '9') ? digitRun + 1 : 0;
        if (digitRun > maxDigitRun)
            return false;
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
        {
            if (++depth > maxNesting)
                return false;
        }
        else if (c == '}' || c == ']')
            --depth;
    }
    return true;
}
} // namespace

juce::var parseUntrustedJson (const juce::String& text)
{
    return frameworkCanParse (text) ? juce::JSON::parse (text) : juce::var();
}
} // namespace gantrook::rewrite
