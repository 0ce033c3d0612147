#include <engine/web/UntrustedJson.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;

TEST (UntrustedJson, RefusesWhatTheParserCannotTakeSafely)
{
    const auto nested = [] (int depth) {
        return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth);
    };
    struct Case
    {
        juce::String text;
        bool parses;
    };
    const Case cases[] = {
        { R"({"expiresAt":999999999999999999})", true },           // 18 digits
        { R"({"expiresAt":-999999999999999999})", true },
        { R"({"expiresAt":2222222222222222222})", false },         // 19 digits overflow the accumulator
        { R"({"x":12345678901234567890.5})", false },
        { R"({"x":1e300,"y":2.5E-999999999})", true },             // 9 exponent digits fit its int
        { R"({"x":1e3099999999999})", false },                     // more overflow it
        { R"({"x":1.5E+1234567890})", false },
        { R"({"ok":true,"e":"1e1234567890123"})", true },          // inside text it is only text
        { R"({"sdp":"o=- 4611731400430051336 2 IN IP4"})", true }, // long digit runs inside text are fine
        { R"({"sdp":"a\"1234567890123456789012\"b"})", true },     // escaped quotes keep the text open
        { "{\"a\":" + nested (63) + "}", true },
        { "{\"a\":" + nested (64) + "}", false },
        { "{\"deep\":\"" + juce::String::repeatedString ("[", 500) + "\"}", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseUntrustedJson (c.text).isObject(), c.parses) << c.text.substring (0, 60);

    EXPECT_EQ (static_cast<juce::int64> (parseUntrustedJson (R"({"n":999999999999999999})")["n"]), 999999999999999999LL);
}
