/*
 * Writes settings maps to XML text and reads them back, to fix which documents the reader takes
 * and which it refuses. Accepted text yields a map, possibly empty, while refused text yields no
 * value, and the expectations keep these two outcomes apart. The tables cover the round trip, the
 * looser forms a properties file may have, and malformed or hostile input. Limits on nesting and
 * size are checked on both sides of their edge. The tests share no state and touch no file on
 * disk.
 */
#include <base/SettingsFile.h>

#include <gtest/gtest.h>

#include <string>

using namespace gantrook::rewrite;
using namespace std::string_literals;

namespace
{
// Passes pointer and length instead of a C string, so a NUL byte inside the text reaches the
// parser and does not end the input early.
std::optional<SettingsValues> parse (const std::string& text) { return parseSettingsDocument (text.data(), text.size()); }

// The root counts as a level too, so nested (15) is 16 elements deep and nested (16) is 17. The
// inner elements are not VALUE entries, so an accepted result is an empty map.
std::string nested (int depth)
{
    std::string text = "<PROPERTIES>";
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text + "</PROPERTIES>";
}
} // namespace

TEST (SettingsFile, ValuesReadBackExactlyAsWritten)
{
    // These values break easily in XML: line breaks and tabs in an attribute would be normalised
    // to blanks unless written as references, and outer blanks must not be trimmed. The two keys
    // that differ in case must stay two entries.
    const SettingsValues values {
        { "displayName", "  Ann & \"Bo\" <b>x</b> 'q' > " },
        { "multi", "line one\r\nline two\ttab" },
        { "unicode", juce::String::fromUTF8 ("caf\xC3\xA9 \xF0\x9F\x8E\xB5 \xE2\x86\x92") },
        { "control", juce::String::charToString (1) + "x" + juce::String::charToString (0x7F) },
        { "xmlLooking", "<a   b='1'/>" },
        { "empty", "" },
        { "Case", "upper" },
        { "case", "lower" },
    };
    const auto document = settingsDocument (values);
    // With a start position of 0, rfind can match at index 0 or not at all, so this is a "starts
    // with" check.
    EXPECT_EQ (document.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << document;
    EXPECT_EQ (parse (document), values) << document;
    // An empty map must still produce a readable document. Had the parser refused it, the result
    // would be nullopt, which does not equal an empty map.
    EXPECT_EQ (parse (settingsDocument ({})), SettingsValues {});
}

TEST (SettingsFile, ReadsWhatThePropertiesFileFormatHolds)
{
    struct Case
    {
        const char* name;
        std::string text;
        SettingsValues values;
    };
    // A value held as a child element comes back as rewritten markup, so the three blanks in the
    // "thing" element shrink to one. Text in the val attribute is instead decoded, as &#65;&#x42;
    // becoming AB shows. A VALUE that has a name but no val counts as an entry with empty text.
    const Case cases[] = {
        { "attribute values and a later duplicate winning",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"a\" val=\"1\"/>\n"
          "  <VALUE name='b' val='x &amp; &lt;y&gt; &#65;&#x42;'/>\n  <VALUE name=\"a\" val=\"2\"/>\n</PROPERTIES>\n",
          { { "a", "2" }, { "b", "x & <y> AB" } } },
        { "a value kept as a child element, the framework's form for XML-looking text",
          "<PROPERTIES><VALUE name=\"doc\"><thing   k=\"v\"/></VALUE></PROPERTIES>",
          { { "doc", "<thing k=\"v\"/>" } } },
        { "a child element value with text before a nested element",
          "<PROPERTIES><VALUE name=\"doc\"><a x=\"&lt;&#10;\">t&#233;\n<b><c/></b></a></VALUE></PROPERTIES>",
          { { "doc", "<a x=\"&lt;&#10;\">t&#233;\n<b><c/></b></a>" } } },
        { "entries without a name and other elements skipped",
          "<PROPERTIES><VALUE val=\"1\"/><VALUE name=\"\" val=\"2\"/><OTHER name=\"o\" val=\"3\"/>"
          "<VALUE name=\"k\"/></PROPERTIES>",
          { { "k", "" } } },
        { "byte order mark, comments and blanks around the root",
          "\xEF\xBB\xBF<!-- saved --> <PROPERTIES> <!-- inside --> <VALUE name=\"k\" val=\"v\"/></PROPERTIES>\n<!-- end -->\n",
          { { "k", "v" } } },
        { "nesting of 16 elements", nested (15), {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Wrapping the expected map in an optional makes the empty map of the nesting case mean
        // "accepted without entries", which a refusal would not satisfy.
        EXPECT_EQ (parse (c.text), std::optional<SettingsValues> (c.values));
    }
}

// Whatever the framework's reader would do with these, none of them is a settings file: some make
// it read other files or recurse without bound (a crash in the host).
TEST (SettingsFile, RefusesDocumentsNoSettingsFileHolds)
{
    struct Case
    {
        const char* name;
        std::string text;
    };
    // The s suffix on the NUL case keeps the bytes after the \0; as a plain literal the text would
    // end at "a" and test an unterminated attribute instead. In the byte cases, C1 BF spells
    // U+007F in two bytes where one is enough, and F4 90 80 80 would be U+110000, one past the
    // last code point. The overlong reference names a valid character, so its digit count alone
    // sets it apart.
    const Case cases[] = {
        { "empty", "" },
        { "not XML", "hello" },
        { "another root", "<OTHER><VALUE name=\"a\" val=\"1\"/></OTHER>" },
        { "unclosed root", "<PROPERTIES><VALUE name=\"a\" val=\"1\"/>" },
        { "mismatched end tag", "<PROPERTIES><VALUE name=\"a\"></X></PROPERTIES>" },
        { "text after the root", "<PROPERTIES/>junk" },
        { "second root", "<PROPERTIES/><PROPERTIES/>" },
        { "document type with an external file", "<!DOCTYPE PROPERTIES SYSTEM \"/etc/hostname\"><PROPERTIES/>" },
        { "self-referencing entity", "<!DOCTYPE PROPERTIES [<!ENTITY a \"&&a;\">]><PROPERTIES><VALUE name=\"x\" val=\"&a;\"/></PROPERTIES>" },
        { "unknown entity", "<PROPERTIES><VALUE name=\"x\" val=\"&nbsp;\"/></PROPERTIES>" },
        { "reference to NUL", "<PROPERTIES><VALUE name=\"x\" val=\"&#0;\"/></PROPERTIES>" },
        { "reference beyond Unicode", "<PROPERTIES><VALUE name=\"x\" val=\"&#x110000;\"/></PROPERTIES>" },
        { "reference to a surrogate", "<PROPERTIES><VALUE name=\"x\" val=\"&#xD800;\"/></PROPERTIES>" },
        { "overlong reference", "<PROPERTIES><VALUE name=\"x\" val=\"&#00000065;\"/></PROPERTIES>" },
        { "unterminated reference", "<PROPERTIES><VALUE name=\"x\" val=\"&amp\"/></PROPERTIES>" },
        { "raw < in an attribute", "<PROPERTIES><VALUE name=\"x\" val=\"a<b\"/></PROPERTIES>" },
        { "unquoted attribute", "<PROPERTIES><VALUE name=x val=\"1\"/></PROPERTIES>" },
        { "attributes without a blank between", "<PROPERTIES><VALUE name=\"x\"val=\"1\"/></PROPERTIES>" },
        { "unterminated attribute", "<PROPERTIES><VALUE name=\"x val=\"1\"/></PROPERTIES>" },
        { "CDATA inside", "<PROPERTIES><VALUE name=\"x\"><![CDATA[<a>]]></VALUE></PROPERTIES>" },
        { "processing instruction inside", "<PROPERTIES><?pi x?></PROPERTIES>" },
        { "unterminated comment", "<PROPERTIES/><!-- open" },
        { "invalid UTF-8", "<PROPERTIES><VALUE name=\"x\" val=\"\xC3\x28\"/></PROPERTIES>" },
        { "UTF-8 of a surrogate", "<PROPERTIES><VALUE name=\"\xED\xBB\xBF\" val=\"1\"/></PROPERTIES>" },
        { "overlong UTF-8", "<PROPERTIES><VALUE name=\"x\" val=\"\xC1\xBF\"/></PROPERTIES>" },
        { "UTF-8 beyond Unicode", "<PROPERTIES><VALUE name=\"x\" val=\"\xF4\x90\x80\x80\"/></PROPERTIES>" },
        { "NUL byte", "<PROPERTIES><VALUE name=\"x\" val=\"a\0b\"/></PROPERTIES>"s },
        { "nesting of 17 elements", nested (16) },
        { "nesting of 200000 elements", nested (200000) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (parse (c.text), std::nullopt);
    }
}

TEST (SettingsFile, RefusesMoreThanOneMebibyte)
{
    const std::string head = "<PROPERTIES><VALUE name=\"k\" val=\"";
    const std::string tail = "\"/></PROPERTIES>";
    // The markup takes 33 + 16 = 49 bytes, so a value of the limit less 49 makes a document of
    // exactly the limit.
    const auto fill = settingsFileMaxBytes - head.size() - tail.size();

    const auto largest = head + std::string (fill, 'x') + tail;
    ASSERT_EQ (largest.size(), settingsFileMaxBytes);
    const auto read = parse (largest);
    // An assertion that stops the test, because the next line dereferences the optional.
    ASSERT_TRUE (read.has_value());
    // Each x is one byte and one character, so the character length can be compared with the byte
    // count.
    EXPECT_EQ (read->at ("k").length(), (int) fill);

    // One more x puts the document a single byte over the limit. It is refused as a whole and not
    // read with a shortened value.
    EXPECT_EQ (parse (head + std::string (fill + 1, 'x') + tail), std::nullopt);
}
