#include <engine/web/UsagePseudonym.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;

TEST (UsagePseudonym, HashesSaltAndValueOrGivesNothing)
{
    struct Case
    {
        juce::String value;
        juce::String salt;
        juce::String pseudonym;
    };
    const Case cases[] = {
        { "session-1", "0123456789abcdef", "94e48a17bbc23fedc24f1f99f00effe2" },
        { "session-1", "  0123456789abcdef\t", "94e48a17bbc23fedc24f1f99f00effe2" }, // the salt is trimmed
        { juce::String::fromUTF8 ("caf\xc3\xa9"), "0123456789abcdef", "682d630e1262f4b4fb4b4fbce45d5be3" },
        { "session-1", "0123456789abcde", "" }, // a salt shorter than 16 characters
        { "", "0123456789abcdef", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (usagePseudonym (c.value, c.salt), c.pseudonym) << c.value << " / " << c.salt;
}
