#include <MixerFixture.h>

#include <engine/playback/ClipEdits.h>

using namespace gantrook::rewrite::engine;
using namespace testing_support;

namespace
{
// A chunk of 10 scripted packets without contiguous neighbours decodes to 9600 stereo
// samples and no continuation: 76,800 bytes in the cache.
constexpr int64_t entryBytes = 9600 * 2 * 4;

Chunk gapped (int index, float value = 0.25f)
{
    return ScriptedPayload::chunk (laneKey (index * 1000, index * 1000 + 384), value + 0.01f * (float) index, 10);
}

Chunk contiguous (int index, float value)
{
    return ScriptedPayload::chunk (laneKey (index * 384, index * 384 + 384), value, 10);
}

std::vector<Chunk::Key> gappedKeys (std::initializer_list<int> indices)
{
    std::vector<Chunk::Key> keys;
    for (auto i : indices)
        keys.push_back (laneKey (i * 1000, i * 1000 + 384));
    return keys;
}

std::vector<float> leftChannel (const BakedLane& baked)
{
    const auto audio = laneAudio (baked);
    const auto* samples = audio.getReadPointer (0);
    return { samples, samples + baked.length() };
}

std::vector<float> referenceBake (const std::vector<Chunk>& chunks)
{
    ScriptedMixer unlimited;
    for (const auto& c : chunks)
        unlimited.put (c);
    return leftChannel (unlimited.bakeAndGet());
}
} // namespace

TEST (PlaybackMixerCache, PerMixerCapKeepsTheMostRecentlyUsedAndStillBakesEveryChunk)
{
    ScriptedMixer lane;
    lane.mixer->decodeCacheCap = 3 * entryBytes;

    std::vector<Chunk> chunks;
    for (int i = 0; i < 5; ++i)
        chunks.push_back (gapped (i));
    for (const auto& c : chunks)
        lane.put (c);

    const auto baked = leftChannel (lane.bakeAndGet());

    EXPECT_EQ (lane.mixer->cachedKeys(), gappedKeys ({ 2, 3, 4 }));
    EXPECT_EQ (lane.mixer->decodeCacheBytes(), 3 * entryBytes);
    EXPECT_EQ (lane.budget->used(), 3 * entryBytes);
    // Five decodes to fill the cache, two more on demand for the chunks it evicted.
    EXPECT_EQ (lane.mixer->chunkDecodes(), 7u);
    EXPECT_EQ (baked, referenceBake (chunks));
}

TEST (PlaybackMixerCache, EvictsTheLeastRecentlyUsedEntryNotTheNewestOrTheFirstKey)
{
    struct Case
    {
        const char* name;
        int added;
        std::vector<Chunk::Key> cachedAfter;
        uint64_t decodesOfSecondBake;
    };

    const Case cases[] = {
        // Only e is new: its decode evicts b, the entry used longest ago; b shares e's page,
        // so it is decoded once more on demand, and the cache keeps what it held.
        { "a chunk added after the others", 4, gappedKeys ({ 2, 3, 4 }), 2 },
        // Only a is new: its decode evicts b; every page moves with the lane's new start,
        // so b is decoded once more on demand.
        { "a chunk added before the others", 0, gappedKeys ({ 0, 2, 3 }), 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScriptedMixer lane;
        lane.mixer->decodeCacheCap = 3 * entryBytes;
        std::vector<Chunk> chunks { gapped (1), gapped (2), gapped (3) };
        for (const auto& chunk : chunks)
            lane.put (chunk);

        lane.bakeAndGet();
        ASSERT_EQ (lane.mixer->cachedKeys(), gappedKeys ({ 1, 2, 3 }));
        const auto decodesBefore = lane.mixer->chunkDecodes();

        chunks.push_back (gapped (c.added));
        lane.put (chunks.back());
        const auto baked = leftChannel (lane.bakeAndGet());

        EXPECT_EQ (lane.mixer->cachedKeys(), c.cachedAfter);
        EXPECT_EQ (lane.mixer->chunkDecodes() - decodesBefore, c.decodesOfSecondBake);
        EXPECT_EQ (baked, referenceBake (chunks));
    }
}

TEST (PlaybackMixerCache, SharedBudgetBoundsEveryMixerThatUsesIt)
{
    auto budget = std::make_shared<DecodeBudget> (3 * entryBytes);
    std::vector<Chunk> chunks;
    for (int i = 0; i < 5; ++i)
        chunks.push_back (gapped (i));
    const auto reference = referenceBake (chunks);

    ScriptedMixer first (budget, 2);
    ScriptedMixer second (budget, 2);
    for (const auto& c : chunks)
    {
        first.put (c);
        second.put (c);
    }

    EXPECT_EQ (leftChannel (first.bakeAndGet()), reference);
    EXPECT_EQ (first.mixer->decodeCacheBytes(), 3 * entryBytes);

    // The budget is full with the first mixer's entries: the second keeps only the one
    // entry a cache never gives up.
    EXPECT_EQ (leftChannel (second.bakeAndGet()), reference);
    EXPECT_EQ (second.mixer->cachedKeys(), gappedKeys ({ 4 }));
    EXPECT_EQ (budget->used(), 4 * entryBytes);

    second.mixer.reset();
    EXPECT_EQ (budget->used(), 3 * entryBytes);
    first.mixer->clearDecodeCache();
    EXPECT_EQ (budget->used(), 0);
}

TEST (PlaybackMixerCache, MixersShareTheProcessWideBudgetOf1GiBByDefault)
{
    ChunkStore store;
    TransportSnapshot transport;
    PlaybackMixer mixer (store, transport);

    EXPECT_EQ (&mixer.decodeBudget(), &DecodeBudget::processWide());
    EXPECT_EQ (DecodeBudget::processWide().cap(), 1073741824);
    EXPECT_EQ (mixer.decodeCacheCap.load(), 536870912);
}

TEST (PlaybackMixerCache, AChangedChunkRedecodesOnlyItselfAndItsContiguousNeighbours)
{
    ScriptedMixer lane;
    for (int i = 0; i < 6; ++i)
        lane.put (contiguous (i, 0.1f));
    lane.bakeAndGet();
    ASSERT_EQ (lane.mixer->chunkDecodes(), 6u);

    lane.put (contiguous (3, 0.4f));
    lane.bakeAndGet();
    EXPECT_EQ (lane.mixer->chunkDecodes(), 9u);
    EXPECT_EQ (lane.mixer->cachedKeys().size(), 6u);

    // Edits that leave this lane's chunks where they were decode nothing.
    lane.mixer->setClipEdits (ClipEdits::make ({ { laneKey (0, 384, 7), 960 } }, {}));
    lane.bakeAndGet();
    EXPECT_EQ (lane.mixer->chunkDecodes(), 9u);

    // A new host rate starts from an empty cache.
    ASSERT_TRUE (lane.mixer->setLane (44100.0, 1, 0, 0));
    lane.bakeAndGet();
    EXPECT_EQ (lane.mixer->chunkDecodes(), 15u);
}

TEST (PlaybackMixerCache, RemovedChunksLeaveTheCache)
{
    ScriptedMixer lane;
    for (int i = 0; i < 3; ++i)
        lane.put (gapped (i));
    lane.bakeAndGet();

    lane.mixer->setClipEdits (ClipEdits::make ({}, { laneKey (1000, 1384) }));
    lane.bakeAndGet();
    EXPECT_EQ (lane.mixer->cachedKeys(), gappedKeys ({ 0, 2 }));
    EXPECT_EQ (lane.budget->used(), 2 * entryBytes);
}

TEST (PlaybackMixerCache, ChunksPastThePerMixerCapAreDecodedAgainJustBeforeMixing)
{
    ScriptedMixer lane;
    lane.mixer->decodeCacheCap = entryBytes;

    std::vector<Chunk> chunks;
    for (int i = 0; i < 4; ++i)
        chunks.push_back (gapped (i));
    for (const auto& c : chunks)
        lane.put (c);

    // The cache keeps the last chunk; the three it could not hold are decoded a second
    // time while mixing, one at a time.
    EXPECT_EQ (leftChannel (lane.bakeAndGet()), referenceBake (chunks));
    EXPECT_EQ (lane.mixer->cachedKeys(), gappedKeys ({ 3 }));
    EXPECT_EQ (lane.mixer->chunkDecodes(), 4u + 3u);
}
