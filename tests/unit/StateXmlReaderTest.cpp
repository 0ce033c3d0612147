/*
 * Exercises readStateXml, which turns a block of text into an XML element tree or returns no
 * document and a reason for refusing. The tests cover the accepted syntax, a round trip through
 * the JUCE writer, a table of malformed or unsupported inputs, and large inputs. Limits on depth,
 * attributes and children are probed around their edges, so changing one of them can move a case
 * from accepted to refused or back.
 */
#include <processor/StateXmlReader.h>

#include <gtest/gtest.h>

#include <string>

using namespace gantrook::rewrite;

namespace
{
// Hands over the length explicitly, so the end of the input is given by the size and not by a
// terminating NUL.
StateXmlResult read (const std::string& text)
{
    return readStateXml (text.data(), text.size());
}

// Builds depth elements inside one another: nested (2) gives <a><a></a></a>.
std::string nested (int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}

// The names n0, n1 and so on are all different, so a refusal cannot come from the rule against
// repeated attributes.
std::string withAttributes (int count)
{
    std::string text = "<a";
    for (int i = 0; i < count; ++i)
        text += " n" + std::to_string (i) + "=\"1\"";
    return text + "/>";
}
} // namespace

TEST (StateXmlReader, ReadsTheSubsetSavedStateIsWrittenIn)
{
    // One document mixes the permitted forms: declaration, comment, both quote styles, blanks
    // around the equals sign, the five named entities, decimal and hexadecimal references,
    // character data, CDATA and a processing instruction.
    const auto result = read ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <!-- saved --><Vantrope a=\"x &amp; &lt;y&gt; &quot;q&quot; &apos;\" "
                              "b='&#65;&#x42;&#x1F600;' c = \"\"><FileAttachment slot=\"1\"/>text &amp; more<![CDATA[<ignored>]]>"
                              "<?pi?><clipOffset ticks=\"3\"></clipOffset><FileAttachment slot=\"2\"/></Vantrope>\n");
    ASSERT_NE (result.document, nullptr) << result.refusal;
    const auto& root = *result.document;
    EXPECT_EQ (root.getTagName(), "Vantrope");
    EXPECT_EQ (root.getStringAttribute ("a"), "x & <y> \"q\" '");
    // The references 65 and 0x42 are A and B, and 0x1F600 becomes the four UTF-8 bytes that follow
    // them.
    EXPECT_EQ (root.getStringAttribute ("b"), juce::String (juce::CharPointer_UTF8 ("AB\xf0\x9f\x98\x80")));
    EXPECT_TRUE (root.hasAttribute ("c"));
    EXPECT_EQ (root.getAttributeName (0), "a");
    EXPECT_EQ (root.getAttributeName (2), "c");

    // The text, the CDATA section and the processing instruction add no child elements, so the
    // indices count elements alone.
    ASSERT_EQ (root.getNumChildElements(), 3);
    EXPECT_EQ (root.getChildElement (0)->getIntAttribute ("slot"), 1);
    EXPECT_EQ (root.getChildElement (1)->getTagName(), "clipOffset");
    EXPECT_EQ (root.getChildElement (2)->getIntAttribute ("slot"), 2);

    // 32 levels are accepted; the refusal table below has 33.
    EXPECT_NE (read (nested (32)).document, nullptr);
}

TEST (StateXmlReader, ReadsBackEverythingTheFrameworksWriterWrites)
{
    // The writer turns control characters and everything beyond ASCII into references.
    juce::XmlElement written ("Vantrope");
    // Combines a control character, a tab, the markup characters, 0xFFFF and text beyond ASCII.
    // XML 1.0 does not permit 0x11 or 0xFFFF, yet the reader has to accept references to them or
    // such a name could be saved but not loaded.
    const auto awkward = juce::String::charToString (0x11) + "\t<&>\"'" + juce::String::charToString (0xFFFF)
                         + juce::String (juce::CharPointer_UTF8 ("J\xc3\xb8rn \xf0\x9f\x8e\xb8"));
    written.setAttribute ("name", awkward);
    const auto text = written.toString (juce::XmlElement::TextFormat().singleLine()).toStdString();

    const auto result = read (text);
    ASSERT_NE (result.document, nullptr) << result.refusal << " in " << text;
    EXPECT_EQ (result.document->getStringAttribute ("name"), awkward);
}

TEST (StateXmlReader, RefusesEverythingOutsideTheSubsetWithAReason)
{
    // The twenty-digit reference exceeds 64 bits, so a parser that let its number wrap could
    // arrive at a valid character. In the UTF-8 cases at the end, C3 opens a two-byte sequence
    // that the quote cuts off, C0 AF is a two-byte spelling of a slash, and ED A0 80 encodes the
    // surrogate D800.
    const std::string cases[] = {
        "",
        "just text",
        "<!DOCTYPE a [<!ENTITY e \"eeeeeeee\">]><a x=\"&e;\"/>",
        "<a x=\"&e;\"/>",                    // an entity nobody declared
        "<a x=\"&amp\"/>",                   // an entity without its end
        "<a x=\"&#0;\"/>",                   // NUL would cut the text short
        "<a x=\"&#xD800;\"/>",               // a surrogate
        "<a x=\"&#x110000;\"/>",             // beyond Unicode
        "<a x=\"&#99999999999999999999;\"/>",
        "<a x=\"&#;\"/>",
        "<a x=\"1\" x=\"2\"/>",              // repeated attribute
        "<a x=\"1\"y=\"2\"/>",               // attributes run together
        "<a x=1/>",                          // unquoted value
        "<a x=\"<\"/>",
        "<a x=\"unterminated/>",
        "<a>",                               // no end tag
        "<a></b>",                           // mismatched end tag
        "<a/><b/>",                          // two roots
        "<a/>trailing",
        "<a><!-- never closed</a>",
        "<a><![CDATA[ never closed</a>",
        "<a><!ELEMENT a ANY></a>",
        "<a><1/></a>",
        "< a/>",
        nested (33),
        withAttributes (maxStateXmlAttributes + 1),
        "<a x=\"\xc3\"/>",                   // truncated UTF-8
        "<a x=\"\xc0\xaf\"/>",               // overlong UTF-8
        "<a x=\"\xed\xa0\x80\"/>",           // an encoded surrogate
    };

    for (const auto& text : cases)
    {
        const auto result = read (text);
        // A refusal has two parts that callers can rely on together: no document, and a reason
        // that is not empty.
        EXPECT_EQ (result.document, nullptr) << text;
        EXPECT_TRUE (result.refusal.isNotEmpty()) << text;
    }

    // The maximum itself is allowed, which shows that the case with one more attribute failed
    // because of the count and not because of how the text is built.
    EXPECT_NE (read (withAttributes (maxStateXmlAttributes)).document, nullptr);
}

TEST (StateXmlReader, ManyChildrenAndLongValuesCostTimeInProportionToTheirSize)
{
    // 20000 children and a 1 MiB value: a reader that walked its child list on every append, or
    // copied a value per character, would not come back from this.
    std::string text = "<Vantrope big=\"" + std::string (1 << 20, 'v') + "\">";
    for (int i = 0; i < 20000; ++i)
        text += "<hiddenRange peer=\"1\"/>";
    text += "</Vantrope>";

    const auto result = read (text);
    ASSERT_NE (result.document, nullptr) << result.refusal;
    EXPECT_EQ (result.document->getNumChildElements(), 20000);
    EXPECT_EQ (result.document->getStringAttribute ("big").length(), 1 << 20);

    // The loop includes its upper bound, so it appends one child more than the limit allows, after
    // an equally long run of blanks.
    text = "<a>" + std::string ((size_t) maxStateXmlChildren + 1, ' ');
    for (int i = 0; i <= maxStateXmlChildren; ++i)
        text += "<b/>";
    EXPECT_EQ (read (text + "</a>").document, nullptr);
}
