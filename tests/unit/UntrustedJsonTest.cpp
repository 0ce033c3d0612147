/*
 * Feeds text to parseUntrustedJson and checks what is accepted, what is refused and which values
 * come out. A refusal is a void result, not an exception, so the tests look at isVoid or at the
 * type of the result. Besides strict syntax there are two limits, on nesting depth and on the
 * number of values, which a caller can pass as a pair in that order. Both are tested at the limit
 * and one past it.
 */
#include <engine/web/UntrustedJson.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;

TEST (UntrustedJson, RefusesWhatTheParserCannotTakeSafely)
{
    // Gives arrays nested depth levels deep. The object around them adds one level, so nested (63)
    // reaches 64 and is accepted, while nested (64) reaches 65 and is refused.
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
        { R"({"expiresAt":2222222222222222222})", true },          // 19 digits that fit 64 bits
        { R"({"expiresAt":9223372036854775808})", false },         // one past the largest 64-bit integer
        { R"({"expiresAt":22222222222222222222})", false },
        { R"({"x":12345678901234567890.5})", true },             // read as the double it is
        { R"({"x":-1e-400,"y":0.5})", true },                      // too small for a double: zero
        { R"({"x":1e300,"y":2.5E-999999999})", true },
        { R"({"x":1e3099999999999})", false },                     // beyond a double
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

    // A double would round this number to 1000000000000000000, so the exact result shows that it
    // was kept as a 64-bit integer.
    EXPECT_EQ (static_cast<juce::int64> (parseUntrustedJson (R"({"n":999999999999999999})")["n"]), 999999999999999999LL);
}

TEST (UntrustedJson, NestingHiddenInSingleQuotesOrAnyOtherTokenIsRefusedWithoutRecursing)
{
    const auto brackets = [] (int depth) {
        return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth);
    };
    // The framework's parser takes single-quoted strings; a pre-check that tracked only double
    // quotes saw these brackets as text, and the parser then recursed until the stack ran out.
    const juce::String hidden = "{\"a\":'\"',\"x\":" + brackets (2000000) + ",\"b\":'\"'}";
    // The strict reader takes no single quotes, so this text can be refused at its first one,
    // before the brackets matter.
    EXPECT_TRUE (parseUntrustedJson (hidden).isVoid());
    EXPECT_TRUE (parseUntrustedJson (brackets (2000000)).isVoid());
    // These two million objects are never closed; the text must be refused without going down
    // level by level.
    EXPECT_TRUE (parseUntrustedJson (juce::String::repeatedString ("{\"a\":", 2000000)).isVoid());

    const auto atLimit = parseUntrustedJson (brackets (UntrustedJsonLimits::defaultMaxDepth));
    // Measuring the result as well shows that the deepest allowed document arrives with all its
    // levels.
    EXPECT_EQ (jsonNestingDepth (atLimit), UntrustedJsonLimits::defaultMaxDepth);
    EXPECT_TRUE (parseUntrustedJson (brackets (UntrustedJsonLimits::defaultMaxDepth + 1)).isVoid());
    EXPECT_EQ (jsonNestingDepth (parseUntrustedJson (brackets (9), { 9, 100 })), 9);
    EXPECT_TRUE (parseUntrustedJson (brackets (10), { 9, 100 }).isVoid());
}

TEST (UntrustedJson, OnlyStrictJsonIsRead)
{
    const std::pair<const char*, bool> cases[] = {
        { R"({"a":'x'})", false },          // single quotes
        { R"({'a':1})", false },
        { R"({"a":1} trailing)", false },
        { R"({"a":1}{"b":2})", false },
        { R"({"a":1,})", false },
        { R"([1,2,])", false },
        { R"([,1])", false },
        { R"({"a" 1})", false },
        { R"({"":1})", false },             // the framework keeps no member without a name
        { R"({"a":01})", false },
        { R"({"a":-})", false },
        { R"({"a":1.})", false },
        { R"({"a":.5})", false },
        { R"({"a":+1})", false },
        { R"({"a":tru})", false },
        { R"({"a":undefined})", false },
        { "{\"a\":\"line\nbreak\"}", false }, // a raw control character
        { R"({"a":"\u0000tail"})", false },
        { R"({"a":"\x41"})", false },
        { R"({"a":"\u12"})", false },
        { R"({"a":"open)", false },
        { R"("text")", false },             // the outermost value is an object or an array
        { "42", false },
        { R"( {"a":[1,{"b":null}],"c":"\u00e9\ud83c\udfb8\n"} )", true },
        { "[]", true },
        { "{ }", true },
    };
    // Testing for void is enough because the outermost value must be an object or an array. A bare
    // null, if it were accepted, would be void as well and look like a refusal.
    for (const auto& [text, parses] : cases)
        EXPECT_EQ (! parseUntrustedJson (text).isVoid(), parses) << text;
    EXPECT_TRUE (parseUntrustedJson ("").isVoid());
    EXPECT_TRUE (parseUntrustedJson (" \n").isVoid());
}

TEST (UntrustedJson, ValuesComeOutAsTheFrameworkWouldGiveThem)
{
    const auto parsed = parseUntrustedJson (R"({"small":-2147483647,"edge":-2147483648,"big":9223372036854775807,
        "real":2.5e3,"yes":true,"no":false,"none":null,"text":"\u00e9\ud83c\udfb8\"\\\/\t","lone":"\ud800x",
        "list":[1,"two"],"dup":1,"dup":2})");
    ASSERT_TRUE (parsed.isObject());
    // -2147483647 comes out as a 32-bit integer, but -2147483648 as a 64-bit one, although it
    // would fit 32 bits.
    EXPECT_TRUE (parsed["small"].isInt());
    EXPECT_EQ ((int) parsed["small"], -2147483647);
    EXPECT_TRUE (parsed["edge"].isInt64());
    EXPECT_EQ ((juce::int64) parsed["big"], 9223372036854775807LL);
    EXPECT_TRUE (parsed["real"].isDouble());
    EXPECT_DOUBLE_EQ ((double) parsed["real"], 2500.0);
    EXPECT_TRUE (parsed["yes"].isBool() && (bool) parsed["yes"]);
    EXPECT_TRUE (parsed["no"].isBool() && ! (bool) parsed["no"]);
    // A JSON null becomes a void value inside the object, so void marks a refusal only for the
    // document as a whole.
    EXPECT_TRUE (parsed["none"].isVoid());
    EXPECT_EQ (parsed["text"].toString(), juce::String::fromUTF8 ("\xc3\xa9\xf0\x9f\x8e\xb8\"\\/\t"));
    // Half a pair is no character, so it is replaced by U+FFFD, the bytes EF BF BD, and the x
    // after it is kept.
    EXPECT_EQ (parsed["lone"].toString(), juce::String::fromUTF8 ("\xef\xbf\xbdx"));
    ASSERT_EQ (parsed["list"].size(), 2);
    EXPECT_EQ (parsed["list"][1].toString(), "two");
    // When a name appears twice, the later value wins.
    EXPECT_EQ ((int) parsed["dup"], 2);
}

TEST (UntrustedJson, ADocumentOfMoreValuesThanItsBudgetIsRefused)
{
    const auto list = [] (int count) { return "[" + juce::String::repeatedString ("0,", count - 1) + "0]"; };
    // 99 zeros and their array make 100 values, exactly the budget; one more zero makes 101.
    EXPECT_EQ (parseUntrustedJson (list (99), { 64, 100 }).size(), 99); // the array counts too
    EXPECT_TRUE (parseUntrustedJson (list (100), { 64, 100 }).isVoid());
    // Empty arrays count like any other value: 100 inner ones and the outer one are 101.
    EXPECT_TRUE (parseUntrustedJson ("[" + juce::String::repeatedString ("[],", 99) + "[]]", { 64, 100 }).isVoid());
}
