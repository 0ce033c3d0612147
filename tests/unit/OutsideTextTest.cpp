/*
 * Checks how outside text is cleaned, how the log makes odd characters visible, and how repeated
 * log lines are held back. Whole strings go through cleanOutsideText and, as raw bytes, through
 * sanitizeUtf8, and the two must agree; single code points go through the predicates that tell
 * dropped characters from spaces. Escaping for the log is the opposite treatment: it keeps the
 * character's place and writes its code point there. The limiter test takes one limiter through
 * burst, refusal, refill and pause, in that order, with the time passed in by hand.
 */
#include <base/LogLineLimiter.h>
#include <base/OutsideText.h>
#include <base/Utf8.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace gantrook::rewrite;

namespace
{
juce::String utf8 (const char* bytes) { return juce::String::fromUTF8 (bytes); }
} // namespace

TEST (OutsideText, StripsControlsFormatCharactersAndSeparatorsAndNormalisesSpaces)
{
    // Some literals are split because a hex escape takes in every hex digit that follows: in
    // "\xa6b" the b would become part of the escape, so it has to start a new literal.
    const std::pair<const char*, const char*> cases[] = {
        { "Ada", "Ada" },
        { "gnp.exe\xe2\x80\xae", "gnp.exe" },                                        // U+202E right-to-left override
        { "\xe2\x80\xae" "gnp.exe", "gnp.exe" },
        { "a\xe2\x81\xa6" "b\xe2\x81\xa9" "c\xe2\x80\x8f" "d", "abcd" },               // isolates, right-to-left mark
        { "Ada\xe2\x80\xa8" "5 Dec 2026 9:07:03  forged", "Ada5 Dec 2026 9:07:03 forged" }, // U+2028, and the double space
        { "p\xe2\x80\xa9q", "pq" },                                                     // U+2029
        { "zero\xe2\x80\x8bwidth\xe2\x80\x8cjoin\xe2\x80\x8d" "ers\xe2\x81\xa0", "zerowidthjoiners" },
        { "\xef\xbb\xbf" "bom", "bom" },                                                // U+FEFF
        { "soft\xc2\xad" "hyphen", "softhyphen" },                                      // U+00AD
        { "tag\xf3\xa0\x80\x81\xf3\xa0\x81\xa1", "tag" },                              // U+E0001, U+E0061
        { "c1\xc2\x85" "nel\x1b[31m", "c1nel[31m" },                                    // C1 NEL, escape
        { "\xc2\xa0\xc2\xa0" "Ada\xe3\x80\x80\xe2\x80\x82" "Lovelace \xe2\x80\xaf", "Ada Lovelace" }, // Zs
        { "  many   spaces  ", "many spaces" },
        { "a \xe2\x80\x8b b", "a b" },                                                  // a stripped character between spaces
        { "\xe2\x80\x8b", "" },
        { "\xc3\xa9t\xc3\xa9 \xf0\x9f\x8e\xb8", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x8e\xb8" },
    };
    for (const auto& [input, expected] : cases)
    {
        SCOPED_TRACE (input);
        const auto clean = cleanOutsideText (utf8 (input));
        EXPECT_EQ (clean, utf8 (expected));
        // Cleaning must be idempotent, so text that passes through it twice does not change again.
        EXPECT_EQ (cleanOutsideText (clean), clean);
        // The rule for bytes off the wire is the same rule.
        EXPECT_EQ (sanitizeUtf8 (input, std::strlen (input)), clean);
    }
}

TEST (OutsideText, TheStrippedSetIsCcCfZlZpAndTheSpacesAreZs)
{
    for (juce::juce_wchar c : { 0x00, 0x09, 0x0A, 0x1F, 0x7F, 0x80, 0x9F, 0xAD, 0x600, 0x61C, 0x6DD, 0x70F, 0x180E, 0x200B, 0x200F,
                                0x202A, 0x202E, 0x2028, 0x2029, 0x2060, 0x2064, 0x2066, 0x206F, 0xFEFF, 0xFFF9, 0xFFFB, 0x110BD,
                                0x1D173, 0xE0001, 0xE0020, 0xE007F })
        EXPECT_TRUE (isStrippedFromOutsideText (c)) << std::hex << c;
    // Several of these border a stripped range: 0x2010 follows 0x200F, 0x2070 follows 0x206F and
    // 0xFFFC follows 0xFFFB.
    for (juce::juce_wchar c : { 0x20, 0x41, 0xA0, 0xE9, 0x2010, 0x202F, 0x2070, 0x3000, 0xFE0F, 0xFFFC, 0x1F3B8, 0xE0100 })
        EXPECT_FALSE (isStrippedFromOutsideText (c)) << std::hex << c;
    for (juce::juce_wchar c : { 0x20, 0xA0, 0x1680, 0x2000, 0x200A, 0x202F, 0x205F, 0x3000 })
        EXPECT_TRUE (isSpaceSeparator (c)) << std::hex << c;
    // A tab counts as a control character and not as a space, so it is dropped without leaving a
    // gap.
    for (juce::juce_wchar c : { 0x09, 0x200B, 0x2028, 0x41 })
        EXPECT_FALSE (isSpaceSeparator (c)) << std::hex << c;
}

TEST (OutsideText, TheLogShowsWhatIsNotPrintableAsItsCodePoint)
{
    EXPECT_EQ (escapedForLog (utf8 ("offers '\xe2\x80\xae" "gnp.exe'")), "offers '<U+202E>gnp.exe'");
    EXPECT_EQ (escapedForLog (utf8 ("a\xe2\x80\xa8" "b\xc2\x85" "c\x1b" "d\xf3\xa0\x80\x81")), "a<U+2028>b<U+0085>c<U+001B>d<U+E0001>");
    // Tab, CR and LF are control characters too, but the log keeps them as they are.
    EXPECT_EQ (escapedForLog ("tab\tline\r\nend"), "tab\tline\r\nend");
    EXPECT_EQ (escapedForLog (utf8 ("\xc3\xa9t\xc3\xa9\xc2\xa0!")), utf8 ("\xc3\xa9t\xc3\xa9\xc2\xa0!"));
}

TEST (LogLineLimiter, EachKindWritesABurstThenATrickleAndCountsWhatItLeftOut)
{
    // A kind ends at the first colon or space, and a line with neither is cut at 32 characters.
    EXPECT_EQ (LogLineLimiter::kindOf ("LAN-DISCOVERY: new peer"), "LAN-DISCOVERY");
    EXPECT_EQ (LogLineLimiter::kindOf ("PROC[3f2a] shared file"), "PROC[3f2a]");
    EXPECT_EQ (LogLineLimiter::kindOf ("startLanReader deadline"), "startLanReader");
    EXPECT_EQ (LogLineLimiter::kindOf (juce::String::repeatedString ("x", 100)).length(), 32);

    LogLineLimiter limiter;
    int64_t now = 1000;
    for (int i = 0; i < LogLineLimiter::burstLines; ++i)
        ASSERT_TRUE (limiter.admit ("FLOOD: line " + juce::String (i), now).has_value()) << i;
    // The clock has not moved since the burst, so no allowance has come back yet.
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE (limiter.admit ("FLOOD: more", now).has_value());
    // Another kind is not held back by the flood.
    EXPECT_EQ (limiter.admit ("EDITOR: opened", now), std::optional<juce::String> ("EDITOR: opened"));

    now += LogLineLimiter::msPerLine - 1;
    EXPECT_FALSE (limiter.admit ("FLOOD: still too soon", now).has_value());
    now += 1;
    // The ten lines refused at once and the one sent a millisecond early make 11. This line spends
    // the only allowance earned, so the next one at the same time is refused.
    EXPECT_EQ (limiter.admit ("FLOOD: next", now), std::optional<juce::String> ("FLOOD: next (11 earlier 'FLOOD' lines not logged)"));
    EXPECT_FALSE (limiter.admit ("FLOOD: again", now).has_value());

    // A quiet while refills the burst.
    now += LogLineLimiter::burstLines * LogLineLimiter::msPerLine;
    for (int i = 0; i < LogLineLimiter::burstLines - 1; ++i)
        ASSERT_TRUE (limiter.admit ("FLOOD: after a pause", now).has_value()) << i;
}
