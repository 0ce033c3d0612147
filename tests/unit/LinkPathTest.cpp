/*
 * Checks two pure mappings used for connections: a candidate type number to the short name of the
 * link, and a set of slot states to a verdict about a peer on the local network. Both tests run a
 * table of inputs through one function. The slot table also fixes which finding wins when several
 * apply at once.
 */
#include <engine/connectivity/LanSlotVerdict.h>
#include <engine/connectivity/LinkPath.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite::engine;

TEST (LinkPath, NamesFollowTheCandidateTypeOfTheSelectedPair)
{
    // The three bytes are the UTF-8 form of a single ellipsis character. The length check at the
    // end of the test proves that they were decoded as one character and not as three.
    const auto ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");
    // Types 2 and 3 share a name. Numbers outside 1 to 4, negative ones included, fall back to the
    // ellipsis.
    const std::pair<int32_t, juce::String> cases[] = {
        { 0, ellipsis }, { 1, "LAN" }, { 2, "DIRECT" }, { 3, "DIRECT" }, { 4, "RELAY" },
        { 5, ellipsis }, { -1, ellipsis },
    };

    for (const auto& [kind, name] : cases)
        EXPECT_EQ (linkPathName (kind), name) << kind;
    EXPECT_EQ (ellipsis.length(), 1);
}

TEST (LanSlotVerdict, ClassifiesALanPeerAgainstTheSlots)
{
    using Kind = LanSlotVerdict::Kind;
    // The last flag is what ties a slot to the peer in question: it is set in the constants named
    // same and clear in otherConnected.
    const LanSlotFacts empty {};
    const LanSlotFacts sameConnected { true, true, true, false, true };
    const LanSlotFacts sameDialling { true, false, false, true, true };
    const LanSlotFacts sameTransportUp { true, false, true, false, true };
    const LanSlotFacts sameKeptLane { true, false, false, false, true };
    const LanSlotFacts otherConnected { true, true, true, false, false };
    // Still matches the peer, but the first flag is clear, so the slot must not be taken for a
    // lane the peer can return to.
    const LanSlotFacts sameReleased { false, false, false, false, true };

    struct VerdictCase
    {
        // Printed when a check fails, since the table row is not visible otherwise.
        const char* what;
        std::array<LanSlotFacts, 5> slots;
        bool samePendingDial;
        bool hasInstanceId;
        // Slot numbers start at 1, so a match at array index 2 is slot 3. Slot 0 means that the
        // verdict does not point to a slot.
        LanSlotVerdict expected;
    };

    // The rows pin the precedence: a connected slot beats a running attempt even in an earlier
    // slot, and a pending dial beats a kept lane. Without an instance id the slots are ignored,
    // and just the pending dial can change the verdict from newPeer.
    const VerdictCase cases[] = {
        { "nothing known", { empty, empty, empty, empty, empty }, false, true, { 0, Kind::newPeer } },
        { "connected on slot 3", { otherConnected, empty, sameConnected, empty, empty }, false, true, { 3, Kind::alreadyConnected } },
        { "connected wins over an earlier running attempt",
          { sameDialling, sameConnected, empty, empty, empty }, false, true, { 2, Kind::alreadyConnected } },
        { "a dial under way", { empty, sameDialling, empty, empty, empty }, false, true, { 2, Kind::attemptRunning } },
        { "a transport already up", { empty, empty, empty, sameTransportUp, empty }, false, true, { 4, Kind::attemptRunning } },
        { "same name and port already dialled", { empty, empty, empty, empty, empty }, true, true, { 0, Kind::attemptRunning } },
        { "a pending dial by name wins over a kept lane", { sameKeptLane, empty, empty, empty, empty }, true, true, { 0, Kind::attemptRunning } },
        { "the peer's kept lane", { empty, empty, otherConnected, empty, sameKeptLane }, false, true, { 5, Kind::knownLane } },
        { "without an instance id slots are not matched", { sameConnected, sameKeptLane, empty, empty, empty }, false, false, { 0, Kind::newPeer } },
        { "without an instance id only the pending dial counts", { sameConnected, empty, empty, empty, empty }, true, false, { 0, Kind::attemptRunning } },
        { "a slot no longer occupied is not a kept lane", { sameReleased, empty, empty, empty, empty }, false, true, { 0, Kind::newPeer } },
    };

    for (const auto& c : cases)
    {
        const auto verdict = classifyLanPeerSlots (c.slots, c.samePendingDial, c.hasInstanceId);
        EXPECT_EQ (verdict.slot, c.expected.slot) << c.what;
        EXPECT_EQ (verdict.kind, c.expected.kind) << c.what;
    }
}
