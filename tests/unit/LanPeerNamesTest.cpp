/*
 * Checks what becomes of a name another peer supplies, and how a lane is found by such a name. The
 * first part removes unwanted characters and limits the length; the second matches names loosely
 * but answers only when exactly one lane fits.
 */
#include <engine/connectivity/PeerLaneNames.h>
#include <engine/lan/LanBeacon.h>

#include <gtest/gtest.h>

using gantrook::rewrite::NamedLane;
using gantrook::rewrite::uniqueSlotForPeerName;
using gantrook::rewrite::engine::keptLanName;

TEST (LanPeerNames, ANameAPeerGivesIsKeptCleanAndShort)
{
    struct Case
    {
        const char* utf8;
        const char* kept;
    };
    // Some literals are split because a hex escape takes in every hex digit after it: without the
    // break, the "e" of "evil" would become part of the escape.
    const Case cases[] {
        { "Ada", "Ada" },
        { "Ada\tLove\x7f" "lace", "AdaLovelace" },
        { "\xe2\x80\xae" "evil\xe2\x80\xac", "evil" },        // right-to-left override and its pop
        { "\xd8\x9c" "a\xe2\x81\xa7" "b\xe2\x80\x8e", "ab" }, // Arabic letter mark, isolate, left-to-right mark
        { "Ada\xc2\x85" "B", "AdaB" },                         // a C1 control
        { "0123456789012345678901234567890123456789", "0123456789012345678901234567890" },
        { "\xc3\xa9\xc3\xa9", "\xc3\xa9\xc3\xa9" },
        { "bad \xc0\xaf utf8", "" }, // an overlong form: nothing of it is kept
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (keptLanName (c.utf8, std::strlen (c.utf8)), juce::String::fromUTF8 (c.kept)) << c.utf8;

    // Each of these characters takes four bytes in UTF-8, so a length of 31 shows that code points
    // are counted.
    EXPECT_EQ (keptLanName (juce::String::repeatedString (juce::String::fromUTF8 ("\xf0\x9f\x8e\xb5"), 40)).length(), 31);
    EXPECT_EQ (keptLanName (juce::String::repeatedString ("x", 65536)), juce::String::repeatedString ("x", 31));
}

TEST (LanPeerNames, OnlyTheOneKeptLaneBearingANameIsFound)
{
    // Case and surrounding spaces are ignored on both sides, so "  bea" finds " Bea ". Slot 0
    // stands for no answer, whether the name is blank, unknown, shared by two lanes, or borne by a
    // lane whose own slot is 0.
    const std::vector<NamedLane> lanes { { 1, "Ada" }, { 2, " Bea " }, { 3, "cyd" }, { 4, "CYD" }, { 0, "Dee" } };
    struct Case
    {
        const char* name;
        uint32_t slot;
    };
    const Case cases[] {
        { "Ada", 1 }, { "ada", 1 }, { "  bea", 2 }, { "Cyd", 0 }, // two lanes answer to Cyd
        { "Dee", 0 },                                            // a lane without a slot
        { "Eve", 0 },  { "", 0 },   { "   ", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (uniqueSlotForPeerName (lanes, c.name), c.slot) << c.name;
    EXPECT_EQ (uniqueSlotForPeerName ({}, "Ada"), 0u);
}
