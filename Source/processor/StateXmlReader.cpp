/*
 * Turns saved host state from text into a juce::XmlElement tree in one forward pass, or into a
 * reason for refusing it. readStateXml checks the text as a whole, then hands it to a Reader,
 * whose methods share one cursor, at. A reading method expects the cursor on the first byte of its
 * construct and leaves it just past the last one, so their order of calls follows the grammar.
 * Nesting is recursion between readElement and readContent, with the depth passed along. refuse
 * throws from whatever depth the reader has reached, and readStateXml turns that into a result
 * without a document.
 */
#include "StateXmlReader.h"

#include <base/Utf8.h>

#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace gantrook::rewrite
{
namespace
{
/** Thrown inside the reader only; readStateXml turns it into the refusal. */
struct Refused
{
    juce::String reason;
};

// Bytes from 0x80 up are accepted, so a multi-byte UTF-8 character in a name is kept whole without
// being decoded. This relies on readStateXml having checked the encoding before a Reader runs.
bool isNameStartByte (unsigned char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}

bool isNameByte (unsigned char c) noexcept
{
    return isNameStartByte (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool isSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/** Any Unicode scalar value but NUL, which would cut a text short: the framework writes every
    character outside printable ASCII as a reference, control characters included, and what it
    writes must read back. The values themselves are cleaned where they are used. */
bool isReferableCharacter (uint32_t c) noexcept
{
    return c != 0 && (c < 0xD800 || c > 0xDFFF) && c <= 0x10FFFF;
}

// Picks the shortest UTF-8 form by range and expects a value isReferableCharacter has accepted.
// For example 0x20AC is below 0x10000 and takes three bytes: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C,
// which is E2 82 AC.
void appendUtf8 (std::string& out, uint32_t c)
{
    if (c < 0x80)
    {
        out += (char) c;
    }
    else if (c < 0x800)
    {
        out += (char) (0xC0 | (c >> 6));
        out += (char) (0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += (char) (0xE0 | (c >> 12));
        out += (char) (0x80 | ((c >> 6) & 0x3F));
        out += (char) (0x80 | (c & 0x3F));
    }
    else
    {
        out += (char) (0xF0 | (c >> 18));
        out += (char) (0x80 | ((c >> 12) & 0x3F));
        out += (char) (0x80 | ((c >> 6) & 0x3F));
        out += (char) (0x80 | (c & 0x3F));
    }
}

class Reader
{
public:
    Reader (const char* textIn, size_t lengthIn) : text (textIn), length (lengthIn) {}

    std::unique_ptr<juce::XmlElement> readDocument()
    {
        skipMisc();

        // Requires a name start right after '<', so empty text, plain text and a stray end tag
        // such as "</a>" are all refused here, before readElement steps over the '<'.
        if (! startsWith ("<") || at + 1 >= length || ! isNameStartByte ((unsigned char) text[at + 1]))
            refuse ("no root element");

        auto root = readElement (1);
        skipMisc();

        // A second root or trailing text leaves the cursor short of the end, because skipMisc
        // stops at anything it does not recognise.
        if (at != length)
            refuse ("content after the root element");

        return root;
    }

private:
    // Adds the cursor's byte offset, so callers should refuse before moving past the place they
    // complain about. It does not return, which lets the code after a check assume that the check
    // held.
    [[noreturn]] void refuse (const juce::String& reason) const
    {
        throw Refused { reason + " (at byte " + juce::String ((juce::int64) at) + ")" };
    }

    // The length test comes before the comparison, so nothing beyond the text is read and the text
    // needs no terminating NUL.
    bool startsWith (const char* prefix) const noexcept
    {
        const auto prefixLength = std::strlen (prefix);
        return at + prefixLength <= length && std::memcmp (text + at, prefix, prefixLength) == 0;
    }

    // Moves the cursor just behind the next occurrence of the terminator. If there is none, the
    // loop ends near the end of the text and the construct is refused under the name given in
    // what.
    void skipPast (const char* terminator, const char* what)
    {
        const auto terminatorLength = std::strlen (terminator);

        for (; at + terminatorLength <= length; ++at)
        {
            if (std::memcmp (text + at, terminator, terminatorLength) == 0)
            {
                at += terminatorLength;
                return;
            }
        }

        refuse (juce::String (what) + " without its end");
    }

    void skipSpace() noexcept
    {
        while (at < length && isSpace (text[at]))
            ++at;
    }

    /** Space, comments and processing instructions, as they may stand around the root. */
    void skipMisc()
    {
        for (;;)
        {
            skipSpace();

            if (startsWith ("<!--"))
                skipPast ("-->", "a comment");
            else if (startsWith ("<?"))
                skipPast ("?>", "a processing instruction");
            else if (startsWith ("<!"))
                refuse ("a document type declaration");
            else
                return;
        }
    }

    // Returns at least one byte: an empty name is refused, so the element and attribute names
    // built from the result are never empty.
    std::string readName()
    {
        const auto start = at;

        if (at >= length || ! isNameStartByte ((unsigned char) text[at]))
            refuse ("a name expected");

        while (at < length && isNameByte ((unsigned char) text[at]))
            ++at;

        return std::string (text + start, at - start);
    }

    // Starts just after "&#" and ends behind the ';'. For "&#x41;" the 'x' selects base 16, the
    // digits give 4 and then 4 * 16 + 1 = 65, and the caller appends 'A'. Only a lower-case 'x'
    // marks hexadecimal.
    uint32_t readCharacterReference()
    {
        const bool hex = startsWith ("x");
        if (hex)
            ++at;

        uint32_t value = 0;
        int digits = 0;

        for (; at < length && text[at] != ';'; ++at, ++digits)
        {
            const char c = text[at];
            uint32_t digit;

            if (c >= '0' && c <= '9')
                digit = (uint32_t) (c - '0');
            else if (hex && c >= 'a' && c <= 'f')
                digit = (uint32_t) (c - 'a' + 10);
            else if (hex && c >= 'A' && c <= 'F')
                digit = (uint32_t) (c - 'A' + 10);
            else
                refuse ("a malformed character reference");

            value = value * (hex ? 16u : 10u) + digit;

            // Checked after each digit, which also prevents overflow: the value is at most
            // 0x10FFFF before the next multiplication by 16, and that still fits in 32 bits.
            if (value > 0x10FFFF)
                refuse ("a character reference beyond Unicode");
        }

        // Catches both a reference cut off by the end of the text and one without digits, such as
        // "&#;" or "&#x;".
        if (at >= length || digits == 0)
            refuse ("a malformed character reference");

        if (! isReferableCharacter (value))
            refuse ("a reference to NUL or to no character");

        ++at; // ';'
        return value;
    }

    void readEntity (std::string& out)
    {
        ++at; // '&'

        if (startsWith ("#"))
        {
            ++at;
            appendUtf8 (out, readCharacterReference());
            return;
        }

        // The semicolon is part of each name, so "&amp" without it matches nothing and is refused
        // as unknown.
        static constexpr std::pair<const char*, char> named[] = { { "amp;", '&' }, { "lt;", '<' }, { "gt;", '>' },
                                                                  { "quot;", '"' }, { "apos;", '\'' } };

        for (const auto& [name, character] : named)
        {
            if (startsWith (name))
            {
                at += std::strlen (name);
                out += character;
                return;
            }
        }

        refuse ("an unknown entity");
    }

    // Accepts either quote character and ends at the same one, so the other kind may stand inside.
    // References are decoded straight into value and not scanned again: "&quot;" cannot end the
    // value, and "&lt;" gets a '<' past the check that refuses a bare one.
    juce::String readAttributeValue()
    {
        if (at >= length || (text[at] != '"' && text[at] != '\''))
            refuse ("an attribute value without quotes");

        const char quote = text[at++];
        std::string value;

        while (at < length && text[at] != quote)
        {
            if (text[at] == '<')
                refuse ("'<' inside an attribute value");

            if (text[at] == '&')
                readEntity (value);
            else
                value += text[at++];
        }

        if (at >= length)
            refuse ("an attribute value without its closing quote");

        ++at;
        return juce::String::fromUTF8 (value.data(), (int) value.size());
    }

    // Stops on '>' or '/' without consuming it, because readElement decides from there whether the
    // element is empty or has content.
    void readAttributes (juce::XmlElement& element)
    {
        std::set<std::string> seen;

        for (;;)
        {
            const auto before = at;
            skipSpace();

            if (at >= length)
                refuse ("a tag without its end");

            if (text[at] == '>' || text[at] == '/')
                return;

            // The cursor did not move over any space, so this attribute touches what came before
            // it, as in a="1"b="2".
            if (at == before)
                refuse ("attributes not separated by space");

            auto name = readName();
            skipSpace();

            if (! startsWith ("="))
                refuse ("an attribute without a value");

            ++at;
            skipSpace();
            auto value = readAttributeValue();

            // Has to be tested here, because setAttribute would replace the earlier value without
            // complaint.
            if (! seen.insert (name).second)
                refuse ("a repeated attribute");

            // The count includes the attribute just read: the 96th is accepted and the 97th
            // refused.
            if ((int) seen.size() > maxStateXmlAttributes)
                refuse ("too many attributes on one element");

            element.setAttribute (juce::Identifier (juce::String::fromUTF8 (name.data(), (int) name.size())), value);
        }
    }

    /** Reads the element at '<' and everything inside it. */
    std::unique_ptr<juce::XmlElement> readElement (int depth)
    {
        // The root has depth 1, so 32 levels are accepted and the 33rd is refused. This also
        // bounds the recursion, and with it the stack that nested input can use.
        if (depth > maxStateXmlDepth)
            refuse ("elements nested too deep");

        ++at; // '<'
        const auto name = readName();
        auto element = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (name.data(), (int) name.size()));
        readAttributes (*element);

        if (startsWith ("/>"))
        {
            at += 2;
            return element;
        }

        // readAttributes also returns on a '/' that no '>' follows; that case ends here.
        if (! startsWith (">"))
            refuse ("a malformed tag");

        ++at;
        readContent (*element, name, depth);
        return element;
    }

    // Reads from just behind the start tag to just behind the matching end tag. name is the raw
    // text of the start tag, which the end tag has to repeat byte for byte.
    void readContent (juce::XmlElement& element, const std::string& name, int depth)
    {
        // Children are collected first and prepended in reverse: appending one by one would walk
        // the list each time.
        std::vector<std::unique_ptr<juce::XmlElement>> children;

        for (;;)
        {
            while (at < length && text[at] != '<')
            {
                if (text[at] == '&')
                {
                    // The text itself is dropped, but its references are still decoded, so a
                    // malformed one is refused here just as in an attribute.
                    std::string ignored;
                    readEntity (ignored);
                }
                else
                {
                    ++at;
                }
            }

            if (at >= length)
                refuse ("an element without its end tag");

            if (startsWith ("</"))
            {
                at += 2;
                const auto closing = readName();
                skipSpace();

                if (closing != name || ! startsWith (">"))
                    refuse ("an end tag that does not match");

                ++at;
                break;
            }

            if (startsWith ("<!--"))
                skipPast ("-->", "a comment");
            else if (startsWith ("<![CDATA["))
                skipPast ("]]>", "a character data section");
            else if (startsWith ("<?"))
                skipPast ("?>", "a processing instruction");
            else if (startsWith ("<!"))
                refuse ("a declaration inside an element");
            else if ((int) children.size() >= maxStateXmlChildren)
                refuse ("too many child elements");
            else
                children.push_back (readElement (depth + 1));
        }

        // Walking backwards restores document order: for a, b, c the list grows as c, then b c,
        // then a b c. release hands each child to its parent; until then the vector owns it and
        // frees it if a refusal is thrown.
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            element.prependChildElement (child->release());
    }

    // Borrowed from the caller, who must keep the text alive while the Reader runs.
    const char* const text;
    const size_t length;
    size_t at = 0;
};
} // namespace

StateXmlResult readStateXml (const char* text, size_t length)
{
    if (text == nullptr || length == 0)
        return { nullptr, "no text" };

    // The lengths are later cast to int for juce::String::fromUTF8. Decoding a reference never
    // yields more bytes than it was written with, so bounding the whole text bounds every name and
    // value taken from it.
    if (length > (size_t) std::numeric_limits<int>::max() || ! isWellFormedUtf8 (text, length))
        return { nullptr, "the text is not valid UTF-8" };

    try
    {
        return { Reader (text, length).readDocument(), {} };
    }
    catch (const Refused& refused)
    {
        return { nullptr, refused.reason };
    }
}
} // namespace gantrook::rewrite
