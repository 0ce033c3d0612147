#include <base/Utf8.h>

#include <gtest/gtest.h>

#include <string>

using namespace gantrook::rewrite;

namespace
{
juce::String sanitize (const std::string& bytes) { return sanitizeUtf8 (bytes.data(), bytes.size()); }
} // namespace

TEST (SanitizeUtf8, KeepsTextAndDropsControlsAndBidiFormatting)
{
    const std::pair<std::string, std::string> cases[] = {
        { "ab\tc", "abc" },
        { "line\r\nbreak", "linebreak" },
        { std::string ("x\0y", 3), "x" },
        { std::string ("\0xy", 3), "" },
        { "del\x7f!", "del!" },
        { "c1\xc2\x80\xc2\x9f!", "c1!" },
        { "nbsp\xc2\xa0!", "nbsp !" },                                              // U+00A0 is a plain space
        { "\xd8\x9c" "a\xe2\x80\x8e" "b\xe2\x80\x8f", "ab" },                       // U+061C, U+200E, U+200F
        { "\xe2\x80\xaa" "a\xe2\x80\xae" "b\xe2\x80\xaf" "c", "ab c" },               // U+202A..U+202E; U+202F is a space
        { "\xe2\x81\xa5" "a\xe2\x81\xa6" "b\xe2\x81\xa9" "c\xe2\x81\xaa", "\xe2\x81\xa5" "abc" }, // U+2066..U+206A, not the unassigned U+2065
        { "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb8", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb8" },
        { "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf" },                                 // U+10FFFF
    };
    for (const auto& [input, expected] : cases)
    {
        SCOPED_TRACE (juce::String::toHexString (input.data(), (int) input.size()));
        EXPECT_EQ (sanitize (input), juce::String::fromUTF8 (expected.data(), (int) expected.size()));
    }
}

TEST (SanitizeUtf8, AnyMalformedSequenceGivesEmptyText)
{
    const std::string cases[] = {
        "ok\xff",
        "\x80" "abc",               // stray continuation byte
        "ab\xc3",                   // truncated at the end
        "\xc3(",                    // lead byte without continuation
        "\xe2\x82(",                // third byte not a continuation
        "\xf0\x9f\x8e(",            // fourth byte not a continuation
        "\xc0\xaf",                 // overlong "/"
        "\xe0\x80\xaf",             // overlong, three bytes
        "\xf0\x80\x80\xaf",         // overlong, four bytes
        "\xed\xa0\x80",             // surrogate U+D800
        "\xf4\x90\x80\x80",         // above U+10FFFF
        "\xf8\x88\x80\x80\x80",     // five-byte form
        std::string ("x\0\xff", 3), // malformed even after the terminator
    };
    for (const auto& input : cases)
    {
        SCOPED_TRACE (juce::String::toHexString (input.data(), (int) input.size()));
        EXPECT_TRUE (sanitize (input).isEmpty());
    }
}

TEST (SanitizeUtf8, NothingToReadGivesEmptyText)
{
    EXPECT_TRUE (sanitizeUtf8 (nullptr, 5).isEmpty());
    EXPECT_TRUE (sanitizeUtf8 ("abc", 0).isEmpty());
}
