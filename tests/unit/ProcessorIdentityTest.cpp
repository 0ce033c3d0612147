/*
 * Pins down the exact output of four small functions on plain values: the tag for log lines, the
 * number of a lane, the test for names that say nothing about the user, and the choice of a name
 * to show. The last builds on the same idea of a placeholder, applied first to the given name and
 * then to the account name.
 */
#include <processor/ProcessorIdentity.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;

TEST (ProcessorIdentity, LogTagIsTheRoleWordAndTheAddressTail)
{
    // The address is only a number to format. Its low 16 bits are printed in lower-case hex
    // without padding, so 0x2f gives "2f" and not "002f".
    const auto* address = reinterpret_cast<const void*> (static_cast<uintptr_t> (0x7ffd1234abcd));
    EXPECT_EQ (formatLogTag (0, address), "HUB:abcd");
    EXPECT_EQ (formatLogTag (1, address), "SND:abcd");
    EXPECT_EQ (formatLogTag (2, address), "RCV:abcd");
    EXPECT_EQ (formatLogTag (7, address), "?:abcd");
    EXPECT_EQ (formatLogTag (-1, address), "?:abcd");
    EXPECT_EQ (formatLogTag (0, reinterpret_cast<const void*> (static_cast<uintptr_t> (0x2f))), "HUB:2f");
}

TEST (ProcessorIdentity, LaneIds)
{
    struct Case { int slot; uint16_t stream; int kind; int expected; };
    // For a stream other than 0 the id is slot * 131072 + stream * 2 + 1000, plus 1 for kind 1;
    // kind 2 adds nothing. The largest stream gives 131070, so even with the 1 added it stays
    // below the 131072 between two slots.
    const Case cases[] = {
        { 3, 0, 0, 3 },
        { 3, 0, 1, 3 },                            // stream 0 is the slot itself, whatever the kind
        { 0, 0, 0, 0 },
        { 2, 5, 1, 2 * 131072 + 10 + 1 + 1000 },   // 263155
        { 2, 5, 0, 2 * 131072 + 10 + 1000 },
        { 5, 65535, 2, 5 * 131072 + 131070 + 1000 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (laneId (c.slot, c.stream, c.kind), c.expected) << c.slot << " " << c.stream << " " << c.kind;
    EXPECT_EQ (laneId (2, 5, 1), 263155);
}

TEST (ProcessorIdentity, PlaceholderNames)
{
    for (const auto* name : { "", "   ", "host user", "HOST", "user", "Default", "administrator", " guest ", "Unknown", "unnamed", "\tGuest\n" })
        EXPECT_TRUE (isPlaceholderName (name)) << name;

    // The whole trimmed name has to match: "hostess" and "guest user" merely contain a
    // placeholder.
    for (const auto* name : { "Ada", "hostess", "guest user", "users", "Producer" })
        EXPECT_FALSE (isPlaceholderName (name)) << name;
}

TEST (ProcessorIdentity, DisplayNameFallsBackToTheAccountThenToProducer)
{
    EXPECT_EQ (resolveDisplayName ("  Ada  ", "bob"), "Ada");
    // Both names are trimmed, and the padded "guest" still counts as a placeholder.
    EXPECT_EQ (resolveDisplayName ("  guest  ", " bob "), "bob");
    EXPECT_EQ (resolveDisplayName ("", "bob"), "bob");
    EXPECT_EQ (resolveDisplayName ("guest", "Administrator"), "Producer");
    EXPECT_EQ (resolveDisplayName ("guest", "ADMINISTRATOR"), "Producer");
    EXPECT_EQ (resolveDisplayName ("", ""), "Producer");
}
