#include <engine/chunks/Chunk.h>

#include <gtest/gtest.h>

#include <set>

using namespace gantrook::rewrite::engine;

TEST (ChunkKey, DefaultKeysAndChunksAreZero)
{
    Chunk::Key a, b;
    EXPECT_EQ (a, b);
    EXPECT_FALSE (a < b);
    Chunk::Key nonZero (0, 0, 0, 0, 1);
    EXPECT_TRUE (a < nonZero);

    Chunk c;
    EXPECT_EQ (c.key, Chunk::Key());
    EXPECT_EQ (c.contentHash, 0u);
    EXPECT_EQ (c.data.getSize(), 0u);
    EXPECT_EQ (c.count, 0);
    EXPECT_FALSE (c.silent);
}

TEST (ChunkKey, OrdersByPeerStreamKindThenSignedTicks)
{
    // Listed in the order the key order must produce.
    const std::vector<Chunk::Key> expected {
        { 0, 0, 0, -960, 0 },
        { 0, 0, 0, 0, 3840 },
        { 0, 0, 0, 3840, 7680 },
        { 0, 0, 1, -99999, -5 },   // kind wins over any tick
        { 0, 1, 0, -100000, 0 },   // stream wins over kind
        { 1, 0, 0, -200000, 0 },   // peer wins over stream
        { 0xFFFFFFFFu, 0, 0, 0, 0 }, // peer compares unsigned
    };
    std::set<Chunk::Key> sorted (expected.rbegin(), expected.rend());
    EXPECT_TRUE (std::equal (sorted.begin(), sorted.end(), expected.begin(), expected.end()));
}

TEST (ChunkKey, SilenceMarkerIgnoresKind)
{
    for (uint8_t kind = 0; kind <= 2; ++kind)
    {
        Chunk::Key key (3, 7, kind, 3840, 7680);
        auto marker = Chunk::makeSilent (key);
        EXPECT_EQ (marker.key, key);
        EXPECT_TRUE (marker.silent);
        EXPECT_EQ (marker.count, 0);
        EXPECT_EQ (marker.data.getSize(), 0u);
        EXPECT_EQ (marker.contentHash, 0x53494C454E434531ull);
    }
}

TEST (ChunkKey, MovingAChunkEmptiesTheSource)
{
    Chunk a;
    a.data.append ("abc", 3);
    Chunk b (std::move (a));
    EXPECT_EQ (b.data.getSize(), 3u);
    EXPECT_EQ (a.data.getSize(), 0u); // NOLINT: moved-from state is part of the contract
}
