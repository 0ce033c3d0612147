#include "UntrustedJson.h"

namespace gantrook::rewrite
{
namespace
{
constexpr int maxDigitRun = 18;
constexpr int maxExponentDigits = 9; // the parser gathers a number's exponent in an int
constexpr int maxNesting = 64;

bool frameworkCanParse (const juce::String& text)
{
    bool inString = false;
    bool escaped = false;
    bool inExponent = false;
    int digitRun = 0;
    int depth = 0;
    juce::juce_wchar previous = 0;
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

        const bool digit = c >= '0' && c <= '9';
        const bool numberBefore = (previous >= '0' && previous <= '9') || previous == '.';
        if ((c == 'e' || c == 'E') && numberBefore)
            inExponent = true;
        else if (! digit && ! ((c == '+' || c == '-') && (previous == 'e' || previous == 'E')))
            inExponent = false;
        previous = c;

        digitRun = digit ? digitRun + 1 : 0;
        if (digitRun > (inExponent ? maxExponentDigits : maxDigitRun))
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
