/*
 * Checks how session names are made from a UUID and which texts count as valid ids. Fixed UUIDs
 * must give fixed names, and random names must pass the same validator that is tested on its own
 * with accepted and refused texts.
 */
#include <processor/SessionNames.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;

TEST (SessionNames, AnIdIsDrawnFromTheUuidThroughTheWordTables)
{
    // Worked out by hand from the generator's definition: the first and last eight bytes are
    // folded together and only their low 48 bits seed it.
    std::array<uint8_t, 16> counting {};
    for (size_t i = 0; i < counting.size(); ++i)
        counting[i] = (uint8_t) i;

    // The last eight bytes stay zero, so a fold that dropped the first half would give the name
    // for seed 0 instead.
    std::array<uint8_t, 16> highOnly {};
    for (size_t i = 0; i < 8; ++i)
        highOnly[i] = 0xff;

    EXPECT_EQ (sessionNameFromUuid (counting), "content-caramel-lime-salad");
    EXPECT_EQ (sessionNameFromUuid ({}), "able-aged-basement-checkers") << "seed 0 reaches the first words of the tables";
    EXPECT_EQ (sessionNameFromUuid (highOnly), "zooming-ebony-collar-whisk");
    EXPECT_EQ (sessionNameFromUuid (counting), sessionNameFromUuid (counting));

    // Random names differ from run to run, so these checks cover properties that must hold for
    // whichever words are drawn.
    for (int i = 0; i < 200; ++i)
    {
        const auto id = makeRandomSessionName();
        EXPECT_TRUE (isValidSessionId (id)) << id;
        EXPECT_LE (id.size(), 39u) << id;
    }
}

TEST (SessionNames, OnlyLowerCaseWordsJoinedBySingleHyphensAreIds)
{
    // 64 characters is the longest id accepted and 65 the shortest refused for its length.
    const std::pair<std::string, bool> cases[] = {
        { "a", true },
        { "able-aged-basement-checkers", true },
        { std::string (64, 'z'), true },
        { std::string (65, 'z'), false },
        { "", false },
        { "-able", false },
        { "able-", false },
        { "able--aged", false },
        { "Able-aged", false },
        { "able-aged-2", false },
        { "able aged", false },
        { "able_aged", false },
        { "\xc3\xa9t\xc3\xa9", false },
        { "-", false },
    };

    for (const auto& [text, valid] : cases)
        EXPECT_EQ (isValidSessionId (text), valid) << text;
}
