/*
 * Parses JSON under caller-given limits on depth and value count, and measures the nesting of an
 * already parsed value. The reader goes through the text once, keeping open objects and arrays on
 * a vector instead of recursing, and attaches each value to its container when it ends. Its
 * reading methods share one position and one ok flag. A failure clears the flag and moves the
 * position to the terminator, so the caller receives a void value and no partial result.
 */
#include "UntrustedJson.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <utility>
#include <vector>

namespace gantrook::rewrite
{
namespace
{
constexpr size_t longestNumber = 400;

// A number out of a double's range is too small when its exponent or its leading zeros make it so.
bool isBelowTheSmallestDouble (const std::string& number)
{
    const auto exponent = number.find_first_of ("eE");
    if (exponent != std::string::npos)
        return number[exponent + 1] == '-';
    return number.rfind ("0.", 0) == 0 || number.rfind ("-0.", 0) == 0;
}

/** One object or array being read; its members are added as they end. */
struct OpenValue
{
    juce::var value;
    bool isObject = false;
    juce::Identifier pendingKey; // the member whose value is being read (objects only)
};

class StrictJsonReader
{
public:
    // Keeps a bare pointer into the text, which must therefore outlive the reader.
    StrictJsonReader (const juce::String& text, const UntrustedJsonLimits& limitsToUse)
        : at (text.getCharPointer()), limits (limitsToUse)
    {
    }

    // Blank text and failed text both come back as a void value. The root must also be the last
    // thing in the text, so "{} 1" is refused.
    juce::var document()
    {
        skipWhitespace();
        if (*at == 0)
            return {};
        auto root = readDocumentValue();
        skipWhitespace();
        return ok && *at == 0 ? root : juce::var();
    }

private:
    juce::var readDocumentValue()
    {
        std::vector<OpenValue> open;
        // The root must be an object or array; a bare number or string fails here.
        if ((*at != '{' && *at != '[') || ! openContainer (open, next()))
            return failed();

        // Tells an empty container from one that already has a value. "[]" may close at once, but
        // after a value a comma or the closing bracket must follow, and a comma commits to another
        // value, so "[1,]" fails.
        bool justOpened = true;
        for (;;)
        {
            skipWhitespace();
            // This reference holds only until the vector changes: openContainer may reallocate it
            // and pop_back destroys its entry. Both paths therefore go round the loop and fetch it
            // afresh.
            auto& top = open.back();
            const juce::juce_wchar closing = top.isObject ? '}' : ']';

            bool closes = false;
            if (std::exchange (justOpened, false))
                closes = *at == closing && next() == closing;
            else if (const auto c = next(); c == closing)
                closes = true;
            else if (c != ',')
                return failed();

            if (closes)
            {
                // Moved out before pop_back destroys the entry. The parent still holds the
                // pendingKey set before this child was opened, so addTo puts it under the right
                // name.
                auto finished = std::move (top.value);
                open.pop_back();
                if (open.empty())
                    return finished;
                addTo (open.back(), std::move (finished));
                continue;
            }

            skipWhitespace();
            if (top.isObject)
            {
                if (next() != '"')
                    return failed();
                const auto key = readStringBody();
                // An empty name is refused because a juce::Identifier must not be empty.
                if (! ok || key.isEmpty())
                    return failed();
                // A repeated name replaces the earlier value when it is set, so the last one wins.
                top.pendingKey = juce::Identifier (key);
                skipWhitespace();
                if (next() != ':')
                    return failed();
                skipWhitespace();
            }

            if (*at == '{' || *at == '[')
            {
                if (! openContainer (open, next()))
                    return failed();
                justOpened = true;
                continue;
            }

            auto scalar = readScalar();
            // The flag has to be checked here, since a failed scalar returns a void value just as
            // a valid null does.
            if (! ok || ! countValue())
                return failed();
            addTo (open.back(), std::move (scalar));
        }
    }

    /** The character read; the reader never moves past the text's end. */
    juce::juce_wchar next()
    {
        const auto c = *at;
        if (c != 0)
            ++at;
        return c;
    }

    bool openContainer (std::vector<OpenValue>& open, juce::juce_wchar bracket)
    {
        // Tested before the push: with maxDepth 2, two containers may be open and a third bracket
        // fails.
        if ((int) open.size() >= limits.maxDepth || ! countValue())
            return false;
        OpenValue opened;
        opened.isObject = bracket == '{';
        opened.value = opened.isObject ? juce::var (new juce::DynamicObject()) : juce::var (juce::Array<juce::var>());
        open.push_back (std::move (opened));
        return true;
    }

    static void addTo (OpenValue& container, juce::var value)
    {
        if (container.isObject)
            container.value.getDynamicObject()->setProperty (container.pendingKey, std::move (value));
        else
            container.value.getArray()->add (std::move (value));
    }

    // Containers and scalars count, member names do not: "[1,2]" uses three values.
    bool countValue() { return ++values <= limits.maxValues; }

    juce::var readScalar()
    {
        switch (*at)
        {
            case '"': ++at; return readStringBody();
            case 't': return readLiteral ("true", true);
            case 'f': return readLiteral ("false", false);
            case 'n': return readLiteral ("null", {});
            // Whatever starts no other scalar lands here too, including the end of the text, and
            // fails for want of a digit.
            default: return readNumber();
        }
    }

    // Only the word itself is consumed. In "truex" the leftover letter fails in the main loop,
    // which expects a comma or closing bracket.
    juce::var readLiteral (const char* word, juce::var value)
    {
        for (auto* w = word; *w != 0; ++w)
            if (next() != (juce::juce_wchar) *w)
                return failed();
        return value;
    }

    juce::var readNumber()
    {
        std::string token;
        const auto take = [this, &token] { token += (char) next(); };
        const auto digits = [this, &take] {
            int count = 0;
            for (; *at >= '0' && *at <= '9'; ++count)
                take();
            return count;
        };

        if (*at == '-')
            take();
        // A leading zero stands alone: in "012" the number ends after the 0, and the main loop
        // then refuses the 1.
        if (*at == '0')
            take();
        else if (digits() == 0)
            return failed();

        bool integral = true;
        if (*at == '.')
        {
            integral = false;
            take();
            if (digits() == 0)
                return failed();
        }
        if (*at == 'e' || *at == 'E')
        {
            integral = false;
            take();
            if (*at == '+' || *at == '-')
                take();
            if (digits() == 0)
                return failed();
        }
        if (token.size() > longestNumber)
            return failed();

        const auto* first = token.data();
        const auto* last = token.data() + token.size();
        if (integral)
        {
            juce::int64 value = 0;
            // An integer beyond 64 bits fails and is not rounded to a double: 9223372036854775807
            // passes, one more does not.
            if (std::from_chars (first, last, value).ec != std::errc())
                return failed();
            // The framework's rule: an int when the magnitude fits 31 bits.
            const bool fitsInt = value > -2147483648LL && value <= 2147483647LL;
            // -2147483648 becomes a 64-bit value, although it would fit an int, because its
            // magnitude does not fit 31 bits.
            return fitsInt ? juce::var ((int) value) : juce::var (value);
        }
        double value = 0.0;
        const auto read = std::from_chars (first, last, value);
        // from_chars leaves the value unset when out of range, so zero is supplied here with its
        // sign kept: "-1e-999" gives -0.0.
        if (read.ec == std::errc::result_out_of_range && isBelowTheSmallestDouble (token))
            return token[0] == '-' ? -0.0 : 0.0;
        if (read.ec != std::errc())
            return failed();
        return value;
    }

    /** The string after its opening quote, up to and past its closing one. */
    juce::String readStringBody()
    {
        std::string utf8;
        for (;;)
        {
            auto c = next();
            if (c == '"')
                break;
            // Raw control characters are refused, and since the terminator is 0, an unclosed
            // string ends here as well.
            if (c < 0x20)
                return failed();
            if (c == '\\')
            {
                c = readEscape();
                if (! ok)
                    return {};
            }
            appendUtf8 (utf8, c);
        }
        return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
    }

    juce::juce_wchar readEscape()
    {
        switch (next())
        {
            case '"': return '"';
            case '\\': return '\\';
            case '/': return '/';
            case 'a': return '\a'; // the framework writes it
            case 'b': return '\b';
            case 'f': return '\f';
            case 'n': return '\n';
            case 'r': return '\r';
            case 't': return '\t';
            case 'u': break;
            default: failed(); return 0;
        }

        auto unit = readHexUnit();
        // Two escapes can form one character: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600. The second position is looked at only after a backslash, so the check cannot
        // run past the end.
        if (unit >= 0xD800 && unit <= 0xDBFF && at[0] == '\\' && at[1] == 'u')
        {
            const auto before = at;
            at += 2;
            const auto low = readHexUnit();
            if (low >= 0xDC00 && low <= 0xDFFF)
                return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            // The second escape was no low surrogate, so it is read again on its own and the lone
            // first one becomes U+FFFD. If its digits were bad, ok stays false despite the step
            // back.
            at = before;
        }
        if (unit == 0)
            failed(); // a text never carries U+0000: it would cut the text short
        return unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit;
    }

    // Four digits, most significant first. The replacement character returned on failure is only a
    // filler; callers have to look at ok.
    juce::juce_wchar readHexUnit()
    {
        juce::juce_wchar unit = 0;
        for (int i = 0; i < 4; ++i)
        {
            const auto digit = juce::CharacterFunctions::getHexDigitValue (next());
            if (digit < 0)
            {
                failed();
                return 0xFFFD;
            }
            unit = (unit << 4) | (juce::juce_wchar) digit;
        }
        return unit;
    }

    static void appendUtf8 (std::string& out, juce::juce_wchar c)
    {
        char bytes[4];
        const auto length = juce::CharPointer_UTF8 (bytes).getBytesRequiredFor (c);
        juce::CharPointer_UTF8 writer (bytes);
        writer.write (c);
        out.append (bytes, length);
    }

    void skipWhitespace()
    {
        // Only the four characters JSON allows; other Unicode spaces make the text fail.
        while (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r')
            ++at;
    }

    // Returns a void value so that a method can fail and return in one statement.
    juce::var failed()
    {
        ok = false;
        // Nothing after a failure is read: the reader stands on the terminator.
        while (*at != 0)
            ++at;
        return {};
    }

    juce::String::CharPointerType at;
    const UntrustedJsonLimits limits;
    size_t values = 0;
    bool ok = true;
};
} // namespace

juce::var parseUntrustedJson (const juce::String& text, const UntrustedJsonLimits& limits)
{
    return StrictJsonReader (text, limits).document();
}

// Walks with its own stack, so deep values do not use up the call stack. A scalar gives 0, "[]"
// gives 1 and "[[1],2]" gives 2.
int jsonNestingDepth (const juce::var& value)
{
    int deepest = 0;
    std::vector<std::pair<const juce::var*, int>> pending { { &value, 1 } };
    while (! pending.empty())
    {
        // The pair is copied, because pop_back destroys the entry it came from.
        const auto [next, depth] = pending.back();
        pending.pop_back();
        if (const auto* array = next->getArray())
        {
            deepest = std::max (deepest, depth);
            for (const auto& item : *array)
                pending.push_back ({ &item, depth + 1 });
        }
        else if (auto* object = next->getDynamicObject())
        {
            deepest = std::max (deepest, depth);
            for (const auto& member : object->getProperties())
                pending.push_back ({ &member.value, depth + 1 });
        }
    }
    return deepest;
}
} // namespace gantrook::rewrite
