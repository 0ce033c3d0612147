#include <base/FileHelpers.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;

TEST (UuidString, AcceptsOnlyLowerCaseCanonicalIds)
{
    const std::pair<const char*, bool> cases[] = {
        { "123e4567-e89b-42d3-a456-426614174000", true },
        { "00000000-0000-0000-0000-000000000000", true },
        { "abcdefab-cdef-abcd-efab-cdefabcdefab", true },
        { "123E4567-e89b-42d3-a456-426614174000", false },  // upper-case hex
        { "123e4567e-89b-42d3-a456-426614174000", false },  // "-" moved by one
        { "123e4567-e89b-42d3-a456-42661417400-", false },  // "-" in a digit position
        { "123e4567-e89b-42d3-a456-42661417400g", false },
        { "123e4567-e89b-42d3-a456-4266141740000", false }, // 37 characters
        { "123e4567-e89b-42d3-a456-42661417400", false },   // 35 characters
        { "{23e4567-e89b-42d3-a456-42661417400}", false },
        { "", false },
    };
    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE (text);
        EXPECT_EQ (isUuidString (text), expected);
    }
    // 36 code points, one of them not ASCII.
    EXPECT_FALSE (isUuidString (juce::String::fromUTF8 ("123e4567-e89b-42d3-a456-42661417400\xc3\xa9")));
}
