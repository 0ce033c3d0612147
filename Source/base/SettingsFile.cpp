/*
 * Turns the bytes of a settings document into a key and value map and back. Reading goes through
 * stages, each relying on the one before: the size limit, the UTF-8 check, a hand-written screen
 * of the XML structure, and only then the framework's parser. The screen keeps nothing but a
 * cursor that moves forward through the text, and a failed step refuses the whole document. Values
 * held as child elements are written out again as one line of XML text. Writing leaves the layout
 * and escaping to the framework.
 */
#include "SettingsFile.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace gantrook::rewrite
{
namespace
{
constexpr std::size_t maxElementDepth = 16;

// Checks that a document lies within the plain subset of XML that settings files use, where the
// framework's parser reads exactly the structure seen here. Only then is it handed to that parser,
// which then neither loads other files nor recurses deeper than maxElementDepth.
class DocumentScreen
{
public:
    DocumentScreen (const char* text, std::size_t size) : p (text), end (text + size) {}

    bool accepts()
    {
        // The final comparison refuses anything left after the root, such as a second root element
        // or stray text.
        return skipOutsideRoot() && rootElement() && skipOutsideRoot() && p == end;
    }

private:
    bool startsWith (std::string_view prefix) const
    {
        // The length is compared first, so memcmp never reads past the end of the text.
        return static_cast<std::size_t> (end - p) >= prefix.size() && std::memcmp (p, prefix.data(), prefix.size()) == 0;
    }

    bool skipPast (std::string_view terminator)
    {
        const std::string_view rest (p, static_cast<std::size_t> (end - p));
        const auto found = rest.find (terminator);
        // An unclosed comment or processing instruction ends here, and the document is refused.
        if (found == std::string_view::npos)
            return false;
        p += found + terminator.size();
        return true;
    }

    static bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    static bool isNameChar (char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
            || c == ':' || c == '.';
    }

    bool skipSpaces()
    {
        const auto* start = p;
        while (p != end && isSpace (*p))
            ++p;
        // Tells whether anything was skipped, which startTag needs to insist on a blank before
        // each attribute.
        return p != start;
    }

    std::string_view name()
    {
        const auto* start = p;
        while (p != end && isNameChar (*p))
            ++p;
        return { start, static_cast<std::size_t> (p - start) };
    }

    // Before and after the root: blanks, comments and processing instructions (the XML header).
    bool skipOutsideRoot()
    {
        for (;;)
        {
            skipSpaces();
            if (startsWith ("<!--"))
            {
                p += 4;
                if (! skipPast ("-->"))
                    return false;
            }
            else if (startsWith ("<?"))
            {
                p += 2;
                if (! skipPast ("?>"))
                    return false;
            }
            else
                return true;
        }
    }

    // Reads up to the semicolon and leaves it for the caller. The digit limit also keeps the value
    // from overflowing: six hex digits reach at most 0xFFFFFF and seven decimal ones 9999999.
    // Leading zeros count towards the limit.
    bool digits (int base, int maxDigits, std::uint32_t& value)
    {
        int count = 0;
        for (; p != end && *p != ';'; ++p, ++count)
        {
            const int digit = juce::CharacterFunctions::getHexDigitValue (static_cast<juce::juce_wchar> (*p));
            // Hex letters have a digit value in decimal references too, so the comparison with the
            // base is what refuses "&#1a;".
            if (digit < 0 || digit >= base || count == maxDigits)
                return false;
            value = value * static_cast<std::uint32_t> (base) + static_cast<std::uint32_t> (digit);
        }
        return count > 0 && p != end;
    }

    // One of the five predefined entities or a character reference to a character other than NUL.
    bool reference()
    {
        ++p;
        for (const std::string_view known : { "amp;", "lt;", "gt;", "quot;", "apos;" })
            if (startsWith (known))
            {
                p += known.size();
                return true;
            }
        if (! startsWith ("#"))
            return false;
        ++p;
        std::uint32_t value = 0;
        const bool hex = startsWith ("x") || startsWith ("X");
        if (hex)
            ++p;
        if (! (hex ? digits (16, 6, value) : digits (10, 7, value)))
            return false;
        ++p;
        // The digit limits still let through numbers that are no character, such as 0x110000 or a
        // surrogate. "&#x41;" gives 65 and passes.
        return value >= 1 && value <= 0x10FFFF && ! (value >= 0xD800 && value <= 0xDFFF);
    }

    bool startTag (std::vector<std::string_view>& open)
    {
        ++p;
        const auto tag = name();
        // Declarations end here as well: in "<!DOCTYPE" or "<![CDATA[" the character after the
        // bracket is no name character, so the name is empty. The same holds for "<?" inside the
        // root.
        if (tag.empty())
            return false;
        for (;;)
        {
            const bool spaced = skipSpaces();
            if (startsWith ("/>"))
            {
                p += 2;
                // A self-closing element has no end tag to match, so it never enters the list of
                // open ones.
                return true;
            }
            if (startsWith (">"))
            {
                ++p;
                // Checked before the push, so the list never holds more than 16 names.
                if (open.size() == maxElementDepth)
                    return false;
                open.push_back (tag);
                return true;
            }
            // Without a blank in between, a second attribute is refused, as in a="1"b="2".
            if (! spaced || ! attribute())
                return false;
        }
    }

    bool attribute()
    {
        if (name().empty())
            return false;
        skipSpaces();
        if (! startsWith ("="))
            return false;
        ++p;
        skipSpaces();
        if (p == end || (*p != '"' && *p != '\''))
            return false;
        // The value runs to the same kind of quote that opened it, so the other kind may appear
        // inside.
        const char quote = *p++;
        while (p != end && *p != quote)
        {
            if (*p == '<')
                return false;
            if (*p == '&')
            {
                if (! reference())
                    return false;
            }
            else
                ++p;
        }
        if (p == end)
            return false;
        ++p;
        return true;
    }

    bool endTag (std::vector<std::string_view>& open)
    {
        p += 2;
        const auto tag = name();
        skipSpaces();
        // The list must not be empty here; rootElement calls this only while an element is open.
        // Comparing with the last name enforces nesting: "<a><b></a>" fails because "b" is still
        // open.
        if (! startsWith (">") || tag != open.back())
            return false;
        ++p;
        open.pop_back();
        return true;
    }

    bool rootElement()
    {
        if (! startsWith ("<"))
            return false;
        std::vector<std::string_view> open;
        // A self-closing root leaves the list empty, so the loop below is skipped and the root is
        // complete.
        if (! startTag (open))
            return false;
        while (! open.empty())
        {
            if (p == end)
                return false;
            if (*p == '&')
            {
                if (! reference())
                    return false;
            }
            else if (*p != '<')
                ++p;
            else if (startsWith ("<!--"))
            {
                p += 4;
                if (! skipPast ("-->"))
                    return false;
            }
            else if (startsWith ("</"))
            {
                if (! endTag (open))
                    return false;
            }
            else if (! startTag (open))
                return false;
        }
        return true;
    }

    const char* p;
    const char* const end;
};

// Well-formed UTF-8 without NUL: no overlong forms, surrogates or values above U+10FFFF, which
// would come back from the framework's writer as references no reader accepts.
bool isCleanUtf8 (const char* text, std::size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*> (text);
    const auto* const end = p + size;
    while (p != end)
    {
        const unsigned lead = *p++;
        if (lead == 0)
            return false;
        if (lead < 0x80)
            continue;
        // The lead byte gives the number of continuation bytes. Zero marks a byte that cannot
        // start a character, such as a stray continuation byte.
        const int extra = lead >= 0xC0 && lead < 0xE0 ? 1 : lead >= 0xE0 && lead < 0xF0 ? 2 : lead >= 0xF0 && lead < 0xF8 ? 3 : 0;
        if (extra == 0)
            return false;
        // The smallest value that needs this length. The bytes C0 80 decode to 0, below 0x80, and
        // are refused as overlong.
        const std::uint32_t minimum = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
        // The shift leaves the payload bits of the lead byte: five, four or three. For C3 A9 that
        // is 3, and the next byte makes it 0xE9.
        std::uint32_t value = lead & (0x3Fu >> extra);
        if (end - p < extra)
            return false;
        for (int i = 0; i < extra; ++i, ++p)
        {
            if ((*p & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (*p & 0x3Fu);
        }
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
    }
    return true;
}

// Quote, ampersand and angle brackets are left out of the list because appendEscaped has entities
// for them. The character must not be zero, since strchr would find the end of the list; the
// caller's loop stops before that.
bool isPlainXmlChar (juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || (c < 128 && std::strchr (" .,;:-()_+=?!$#@[]/|*%~{}'\\", static_cast<int> (c)) != nullptr);
}

void appendEscaped (juce::String& out, const juce::String& text, bool escapeLineEnds)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // Line ends in attributes become "&#10;" and "&#13;", because an XML parser may turn raw
        // ones into spaces. In element text they stay as they are.
        if (isPlainXmlChar (c) || (! escapeLineEnds && (c == '\n' || c == '\r')))
            out << juce::String::charToString (c);
        else if (c == '&')
            out << "&amp;";
        else if (c == '"')
            out << "&quot;";
        else if (c == '<')
            out << "&lt;";
        else if (c == '>')
            out << "&gt;";
        else
            out << "&#" << static_cast<int> (c) << ';';
    }
}

// The one-line text of an element, as the framework's single-line form gives it. The framework's
// own single-line writer passes a null line end to strlen when text precedes a nested element.
void appendSingleLine (juce::String& out, const juce::XmlElement& element)
{
    // Calls itself for each child. The depth is bounded because parseSettingsDocument passes only
    // trees whose text the screen has accepted.
    if (element.isTextElement())
    {
        appendEscaped (out, element.getText(), false);
        return;
    }
    out << '<' << element.getTagName();
    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        out << ' ' << element.getAttributeName (i) << "=\"";
        appendEscaped (out, element.getAttributeValue (i), true);
        out << '"';
    }
    if (element.getFirstChildElement() == nullptr)
    {
        out << "/>";
        return;
    }
    out << '>';
    for (auto* child : element.getChildIterator())
        appendSingleLine (out, *child);
    out << "</" << element.getTagName() << '>';
}
} // namespace

std::optional<SettingsValues> parseSettingsDocument (const void* bytes, std::size_t size)
{
    const auto* text = static_cast<const char*> (bytes);
    // A byte-order mark is taken off first, since the screen expects blanks or markup at the
    // start. The size limit then applies to what remains.
    if (size >= 3 && std::memcmp (text, "\xEF\xBB\xBF", 3) == 0)
    {
        text += 3;
        size -= 3;
    }
    // The order matters: the size is checked before the bytes are walked, and the screen sees only
    // valid UTF-8. The limit also makes the cast to int below exact.
    if (size == 0 || size > settingsFileMaxBytes || ! isCleanUtf8 (text, size) || ! DocumentScreen (text, size).accepts())
        return std::nullopt;

    const auto document = juce::parseXMLIfTagMatches (juce::String::fromUTF8 (text, static_cast<int> (size)), "PROPERTIES");
    if (document == nullptr)
        return std::nullopt;

    SettingsValues values;
    for (auto* entry : document->getChildWithTagNameIterator ("VALUE"))
    {
        const auto key = entry->getStringAttribute ("name");
        // An entry without a name cannot be looked up, so it is skipped and the rest still load.
        // When a key occurs twice, the later entry wins.
        if (key.isEmpty())
            continue;
        // A child element takes precedence over "val", and only the first child is used.
        if (auto* child = entry->getFirstChildElement())
        {
            juce::String childText;
            appendSingleLine (childText, *child);
            values[key] = childText;
        }
        else
            values[key] = entry->getStringAttribute ("val");
    }
    return values;
}

std::string settingsDocument (const SettingsValues& values)
{
    juce::XmlElement document ("PROPERTIES");
    for (const auto& [key, value] : values)
    {
        auto* entry = document.createNewChildElement ("VALUE");
        entry->setAttribute ("name", key);
        entry->setAttribute ("val", value);
    }
    // The text begins with the XML header, which skipOutsideRoot accepts when the document is read
    // back.
    return document.toString().toStdString();
}
} // namespace gantrook::rewrite
