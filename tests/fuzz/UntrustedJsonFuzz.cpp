#include <base/Utf8.h>
#include <engine/web/UntrustedJson.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace gantrook::rewrite;

namespace
{
constexpr UntrustedJsonLimits limits { 8, 4096 };

// Whether the framework's own parser may be asked too: it overflows on long digit runs, which the
// reader of our own takes as doubles, and multiplies zero by an infinite power of ten where an
// exponent is far beyond a double's range.
bool frameworkCanTakeNumbers (const juce::String& text)
{
    constexpr int largestDecimalExponentOfADouble = 308;
    int run = 0, exponent = 0;
    bool inExponent = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        const bool digit = c >= '0' && c <= '9';
        if ((run = digit ? run + 1 : 0) > 9)
            return false;
        if (c == 'e' || c == 'E')
            inExponent = true;
        else if (! digit && c != '+' && c != '-')
            inExponent = false;
        exponent = inExponent && digit ? exponent * 10 + (int) (c - '0') : 0;
        if (exponent > largestDecimalExponentOfADouble)
            return false;
    }
    return true;
}

bool sameValue (const juce::var& a, const juce::var& b)
{
    std::vector<std::pair<const juce::var*, const juce::var*>> pending { { &a, &b } };
    while (! pending.empty())
    {
        const auto [x, y] = pending.back();
        pending.pop_back();
        if (x->isDouble() || y->isDouble())
        {
            const auto dx = (double) *x, dy = (double) *y;
            if (! (x->isDouble() && y->isDouble()) || std::abs (dx - dy) > 1e-9 * std::max (1.0, std::abs (dx)))
                return false;
        }
        else if (const auto* arrayX = x->getArray())
        {
            const auto* arrayY = y->getArray();
            if (arrayY == nullptr || arrayX->size() != arrayY->size())
                return false;
            for (int i = 0; i < arrayX->size(); ++i)
                pending.push_back ({ &arrayX->getReference (i), &arrayY->getReference (i) });
        }
        else if (auto* objectX = x->getDynamicObject())
        {
            auto* objectY = y->getDynamicObject();
            if (objectY == nullptr || objectX->getProperties().size() != objectY->getProperties().size())
                return false;
            for (const auto& member : objectX->getProperties())
            {
                if (! objectY->hasProperty (member.name))
                    return false;
                pending.push_back ({ &member.value, objectY->getProperties().getVarPointer (member.name) });
            }
        }
        else if (x->isString() != y->isString() || x->isBool() != y->isBool() || x->isVoid() != y->isVoid()
                 || x->toString() != y->toString())
            return false;
    }
    return true;
}
} // namespace

// Whatever the text, a document the reader takes is never nested deeper than its limit; and where
// the framework's parser can safely be asked (the document is then shallow), the two agree.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Outside text reaches the reader only as well-formed UTF-8: the transports give no text for
    // anything else, as the framework's strings cannot hold it.
    if (! isWellFormedUtf8 (data, size))
        return 0;
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    const auto ours = parseUntrustedJson (text, limits);
    if (ours.isVoid())
        return 0;
    if (jsonNestingDepth (ours) > limits.maxDepth)
        std::abort();
    if (! text.contains ("\\u") && frameworkCanTakeNumbers (text) && ! sameValue (ours, juce::JSON::parse (text)))
        std::abort();
    return 0;
}
