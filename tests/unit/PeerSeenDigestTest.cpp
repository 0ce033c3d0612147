// What the user has seen of each peer's chunks: marked, reported as new, kept within its budget
// and carried through the host's saved state.
#include <engine/session/PeerSeenDigest.h>
#include <engine/playback/PeerSlots.h>
#include <engine/state/TransportSnapshot.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite::engine;
using Range = PeerSeenDigest::DigestRange;

namespace
{
/** A peer-slot table with slot 2 claimed, and chunks put into its store by beat. */
struct DigestRig
{
    DigestRig() { slots.claim (2); }

    ChunkStore& store() { return slots.get (2)->store; }

    Chunk::Key put (double startBeat, double endBeat, uint64_t hash = 1, uint16_t stream = 0, uint8_t kind = 0)
    {
        Chunk chunk;
        chunk.key = { 2, stream, kind, (int32_t) (startBeat * 960), (int32_t) (endBeat * 960) };
        chunk.contentHash = hash;
        const uint8_t byte = (uint8_t) hash;
        chunk.data.append (&byte, 1);
        store().put (chunk);
        return chunk.key;
    }

    TransportSnapshot transport;
    PeerSlots slots { transport };
    PeerSeenDigest digest { slots };
};
} // namespace

TEST (PeerSeenDigest, WhatArrivedAfterMarkingIsNewAndNeighboursFormOneRange)
{
    DigestRig rig;
    rig.put (0, 4);
    rig.digest.markSlotSeen (2);
    EXPECT_TRUE (rig.digest.whatsNew().empty());

    rig.put (4, 8);
    rig.put (9, 12);    // starts within a beat of the last end: same range
    rig.put (13.5, 16); // more than a beat later: a range of its own
    rig.put (20, 21, 1, 7, 2); // a file part never counts
    EXPECT_EQ (rig.digest.whatsNew(), (std::vector<Range> { { 2, 4, 12, 2 }, { 2, 13.5, 16, 1 } }));

    // A chunk captured again with new content shows as new; told it is seen, it no longer does;
    // a key never seen stays new.
    const auto retaken = rig.put (0, 4, 99);
    rig.digest.markKeysSeen (2, { retaken, Chunk::Key (2, 0, 0, 4 * 960, 8 * 960) });
    EXPECT_EQ (rig.digest.whatsNew(), (std::vector<Range> { { 2, 4, 12, 2 }, { 2, 13.5, 16, 1 } }));
    rig.put (0, 4, 100);
    EXPECT_EQ (rig.digest.whatsNew().front(), (Range { 2, 0, 12, 3 }));

    rig.digest.clearSlots (2);
    EXPECT_EQ (rig.digest.whatsNew().front(), (Range { 2, 0, 12, 3 })) << "everything is new again";
}

// The answer is kept between questions; a slot that takes a new store is no cached slot.
TEST (PeerSeenDigest, TheAnswerFollowsASlotReleasedAndTakenAgain)
{
    DigestRig rig;
    rig.put (0, 4);
    EXPECT_EQ (rig.digest.whatsNew(), (std::vector<Range> { { 2, 0, 4, 1 } }));
    EXPECT_EQ (rig.digest.whatsNew(), (std::vector<Range> { { 2, 0, 4, 1 } })) << "asked again, unchanged";

    rig.slots.release (2);
    EXPECT_TRUE (rig.digest.whatsNew().empty());
    rig.slots.claim (2);
    rig.put (8, 12); // a new store as far along as the old one
    EXPECT_EQ (rig.digest.whatsNew(), (std::vector<Range> { { 2, 8, 12, 1 } }));

    juce::XmlElement state ("Vantrope");
    rig.digest.markSlotSeen (2);
    rig.digest.save (state);
    rig.digest.clearSlots (2);
    EXPECT_FALSE (rig.digest.whatsNew().empty());
    rig.digest.restore (state);
    EXPECT_TRUE (rig.digest.whatsNew().empty()) << "what the saved state had seen";
}

TEST (PeerSeenDigest, AFullMarkKeepsAtMost8192EntriesAndRaisesTheFloor)
{
    DigestRig rig;
    for (int i = 0; i < 10000; ++i)
        rig.put (i, i + 1);
    rig.digest.markSlotSeen (2);

    const auto digest = rig.digest.digestOf (2);
    EXPECT_EQ (digest.seen.size(), 8192u);
    EXPECT_EQ (digest.floorBeat, 1808.0) << "the end at position 1807 of the sorted ends";
    EXPECT_EQ (digest.watermarkBeat, 10000.0);
    EXPECT_TRUE (rig.digest.whatsNew().empty());
}

TEST (PeerSeenDigest, TheSaveBudgetIsSharedFairly)
{
    struct Case
    {
        std::array<size_t, 5> sizes;
        std::array<uint64_t, 5> budgets;
    };
    const std::vector<Case> cases {
        { { 100, 20000, 0, 0, 0 }, { 100, 8192, 0, 0, 0 } },
        { { 8192, 8192, 8192, 8192, 8192 }, { 3276, 3276, 3276, 3276, 3276 } },
        { { 100, 8192, 8192, 8192, 0 }, { 100, 5428, 5428, 5428, 0 } },
    };

    for (const auto& c : cases)
    {
        TransportSnapshot transport;
        PeerSlots slots { transport };
        PeerSeenDigest digest { slots };
        juce::XmlElement state ("Vantrope");
        for (int slot = 1; slot <= 5; ++slot)
        {
            juce::MemoryOutputStream entries;
            for (size_t i = 0; i < c.sizes[(size_t) slot - 1]; ++i)
            {
                const uint32_t fields[] { (uint32_t) i * 960, (uint32_t) (i + 1) * 960, 0, 7 };
                entries.write (fields, sizeof (fields));
            }
            if (entries.getDataSize() > 0)
                state.setAttribute ("peerDigestSeen_" + juce::String (slot), juce::Base64::toBase64 (entries.getData(), entries.getDataSize()));
        }
        digest.restore (state);
        EXPECT_EQ (digest.splitBudget(), c.budgets);
    }
}

TEST (PeerSeenDigest, TheSavedFormComesBackAndMalformedEntriesAreSkipped)
{
    DigestRig rig;
    for (int i = 0; i < 6; ++i)
        rig.put (i * 4, i * 4 + 4, 10 + (uint64_t) i);
    rig.digest.markSlotSeen (2);
    juce::XmlElement state ("Vantrope");
    rig.digest.save (state);
    EXPECT_TRUE (state.hasAttribute ("peerDigestSeen_2"));
    EXPECT_FALSE (state.hasAttribute ("peerDigestFloor_2"));
    EXPECT_EQ (state.getDoubleAttribute ("peerWatermark_2"), 24.0);

    DigestRig other;
    other.digest.restore (state);
    EXPECT_EQ (other.digest.digestOf (2).seen, rig.digest.digestOf (2).seen);

    struct Case
    {
        const char* what;
        juce::String seen;
        size_t entries;
    };
    const uint32_t good[] { 0, 960, 0, 5 }, reversed[] { 960, 0, 0, 5 }, kind3[] { 0, 960, 3 << 16, 5 };
    const auto encode = [] (const uint32_t* fields, size_t bytes) { return juce::Base64::toBase64 (fields, bytes); };
    const std::vector<Case> cases {
        { "one good entry", encode (good, 16), 1 },
        { "start not below end", encode (reversed, 16), 0 },
        { "kind above 2", encode (kind3, 16), 0 },
        { "not a multiple of 16 bytes", encode (good, 12), 0 },
        { "not Base64", "@@@@", 0 },
    };
    for (const auto& c : cases)
    {
        juce::XmlElement saved ("Vantrope");
        saved.setAttribute ("peerDigestSeen_3", c.seen);
        saved.setAttribute ("peerDigestFloor_3", 2.0);
        DigestRig restored;
        restored.digest.restore (saved);
        const auto digest = restored.digest.digestOf (3);
        EXPECT_EQ (digest.seen.size(), c.entries) << c.what;
        EXPECT_EQ (digest.floorBeat, c.entries > 0 ? 2.0 : 0.0) << c.what;
    }

    // Only a watermark: everything up to it counts as seen.
    juce::XmlElement watermarkOnly ("Vantrope");
    watermarkOnly.setAttribute ("peerWatermark_2", 12.0);
    DigestRig back;
    back.put (8, 12);
    back.put (12, 16);
    back.digest.restore (watermarkOnly);
    EXPECT_EQ (back.digest.whatsNew(), (std::vector<Range> { { 2, 12, 16, 1 } }));
}
