// A lane is baked into pages and a re-bake rebuilds only the pages its changes reach. Every
// lane a mixer re-bakes must equal, sample for sample, the lane baked the plain way, every
// chunk decoded and mixed into one buffer of the whole lane; a chunk arriving at the end
// must cost a few decodes and pages, whatever the lane's length; and pages the audio thread
// no longer reaches must be freed.
#include <MixerFixture.h>

#include <engine/playback/ChunkDecoder.h>
#include <engine/playback/ChunkPlacement.h>
#include <engine/playback/ClipEdits.h>
#include <engine/playback/LaneLayout.h>

#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <utility>

using namespace gantrook::rewrite::engine;
using namespace testing_support;

namespace
{
// At 8 kHz and 120 BPM a chunk of 4 beats (3840 ticks) spans 16,000 samples: 600 of them
// make a 20-minute lane of 9,600,000 samples in 147 pages. Each chunk holds 4 packets
// (800 samples), which keeps decoding cheap; the decoder's continuation and the silence
// after each decode are laid out all the same.
constexpr double slowRate = 8000.0;
constexpr int32_t chunkTicks = 3840;
constexpr int packetsPerChunk = 4;

Chunk laneChunk (int index, int take)
{
    std::vector<float> packets (packetsPerChunk);
    for (int p = 0; p < packetsPerChunk; ++p)
        packets[(size_t) p] = 0.05f + 0.001f * (float) ((index * 7 + p) % 31) + 0.1f * (float) take;
    return ScriptedPayload::chunk (laneKey (index * chunkTicks, (index + 1) * chunkTicks), packets);
}

Chunk::Key keyOf (int index) { return laneKey (index * chunkTicks, (index + 1) * chunkTicks); }

void passReader (PlaybackMixer& mixer)
{
    juce::AudioBuffer<float> block (2, 1);
    mixer.renderBlock (block, 0.0, false);
}

/** Pages of after that are not the very page of before at the same place. */
size_t pagesRebuilt (const BakedLane& before, const BakedLane& after)
{
    size_t rebuilt = 0;
    for (size_t p = 0; p < after.pageCount(); ++p)
        rebuilt += p < before.pageCount() && before.page (p) == after.page (p) ? 0 : 1;
    return rebuilt;
}

/** A lane baked as one buffer: every chunk decoded (each decode kept for later bakes) and
    mixed, in lane order, into a buffer that spans the whole lane. */
class WholeLaneBake
{
public:
    juce::AudioBuffer<float> bake (const ChunkStore& store, const ClipEdits& edits, double bpm, float crossfadeMs)
    {
        std::vector<Chunk> chunks;
        std::vector<Chunk::Key> storedKeys;
        store.chunksForLane (1, chunks, 0, 0);
        edits.applyTo (chunks, storedKeys);

        std::vector<PlacementInput> placement;
        for (size_t i = 0; i < chunks.size(); ++i)
            placement.push_back ({ storedKeys[i], chunks[i].key.tickStart, chunks[i].key.tickEnd, chunks[i].count });
        const auto spans = placeOnTimeline (placement, bpm, slowRate);
        int64_t laneStart = spans.front().start, laneEnd = spans.front().end;
        for (const auto& span : spans)
            laneStart = std::min (laneStart, span.start), laneEnd = std::max (laneEnd, span.end);

        std::vector<const DecodedChunk*> decoded;
        std::vector<LayoutInput> inputs;
        for (size_t i = 0; i < chunks.size(); ++i)
        {
            const auto* previous = i > 0 && chunks[i - 1].key.tickEnd == chunks[i].key.tickStart ? &chunks[i - 1] : nullptr;
            const auto* next = i + 1 < chunks.size() && chunks[i + 1].key.tickStart == chunks[i].key.tickEnd ? &chunks[i + 1] : nullptr;
            decoded.push_back (&decode (chunks[i], previous, next));
            inputs.push_back ({ spans[i].start - laneStart, spans[i].end - laneStart, decoded.back()->main.getNumSamples(),
                                decoded.back()->continuation.getNumSamples(), previous != nullptr, next != nullptr });
        }

        const auto fade = (int64_t) std::llround (crossfadeMs * 0.001 * slowRate);
        const auto placed = layOutLane (inputs, fade, std::min ((int64_t) std::llround (slowRate * 0.001), fade));

        juce::AudioBuffer<float> audio (2, (int) (laneEnd - laneStart + 1));
        audio.clear();
        const LaneWindow whole { { audio.getWritePointer (0), audio.getWritePointer (1) }, 0, audio.getNumSamples() };
        for (size_t i = 0; i < chunks.size(); ++i)
            mixLaidOutChunk (whole, placed[i], *decoded[i]);
        return audio;
    }

private:
    const DecodedChunk& decode (const Chunk& chunk, const Chunk* previous, const Chunk* next)
    {
        const auto id = std::make_tuple (chunk.key, chunk.contentHash, previous != nullptr ? previous->contentHash : 0,
                                         next != nullptr ? next->contentHash : 0);
        auto& slot = decodes[id];
        if (slot == nullptr)
        {
            slot = std::make_unique<DecodedChunk>();
            decoder.decode (*codec, slowRate, chunk, previous, next, *slot);
        }
        return *slot;
    }

    std::unique_ptr<ChunkPayload> codec = ScriptedPayload::make (2);
    ChunkDecoder decoder;
    std::map<std::tuple<Chunk::Key, uint64_t, uint64_t, uint64_t>, std::unique_ptr<DecodedChunk>> decodes;
};
/** The scripted codec, which runs an action once, the first time it decodes a chunk. */
class CodecWithAHook final : public ChunkPayload
{
public:
    explicit CodecWithAHook (std::function<void()> onFirstDecodeIn) : onFirstDecode (std::move (onFirstDecodeIn)) {}

    uint8_t kind() const override { return inner->kind(); }
    bool hasCodec() const override { return inner->hasCodec(); }
    bool hasAudio() const override { return inner->hasAudio(); }
    bool prepare() override { return inner->prepare(); }
    bool isReady() const override { return inner->isReady(); }
    bool validate (const Chunk& chunk) const override { return inner->validate (chunk); }
    uint64_t contentHash (const juce::MemoryBlock& data) const override { return inner->contentHash (data); }
    bool encode (const juce::AudioBuffer<float>& source, int32_t count, EncodeResult& out) override { return inner->encode (source, count, out); }
    void resetDecoder() override { inner->resetDecoder(); }
    void primeDecoder (const Chunk& previous) override { inner->primeDecoder (previous); }
    bool decodeFirst (const Chunk& chunk, int32_t packets, const BlockCallback& onBlock) override
    {
        return inner->decodeFirst (chunk, packets, onBlock);
    }
    int32_t packetCount (const Chunk& chunk) const override { return inner->packetCount (chunk); }

    bool decodeEach (const Chunk& chunk, const BlockCallback& onBlock) override
    {
        if (auto action = std::exchange (onFirstDecode, nullptr))
            action();
        return inner->decodeEach (chunk, onBlock);
    }

private:
    std::unique_ptr<ChunkPayload> inner = ScriptedPayload::make (2);
    std::function<void()> onFirstDecode;
};
} // namespace

TEST (PlaybackMixerPages, AChunkReplacedWhileTheLaneIsBakedIsBakedFromItsNewTake)
{
    ChunkStore store;
    TransportSnapshot transport;
    DecodeBudget budget;
    // While the bake decodes the first chunk, a new take of the fourth arrives: the bake
    // must not lay out the fourth from the listing and decode it from the new take.
    PlaybackMixer mixer (store, transport, budget, [&store] (uint8_t) {
        return std::make_unique<CodecWithAHook> ([&store] { store.put (laneChunk (3, 1)); });
    });
    ASSERT_TRUE (mixer.setLane (slowRate, 1, 0, 0));
    for (int i = 0; i < 6; ++i)
        store.put (laneChunk (i, 0));

    ASSERT_TRUE (mixer.bake (120.0));
    EXPECT_EQ (mixer.publicationCount(), 1u);

    ScriptedMixer fresh;
    ASSERT_TRUE (fresh.mixer->setLane (slowRate, 1, 0, 0));
    for (int i = 0; i < 6; ++i)
        fresh.put (laneChunk (i, i == 3 ? 1 : 0));
    expectSameLane (*mixer.publishedBuffer(), fresh.bakeAndGet());

    // Nothing baked from the new take may pass for the old one when it comes back.
    juce::AudioBuffer<float> block (2, 1);
    mixer.renderBlock (block, 0.0, false);
    store.put (laneChunk (3, 0));
    fresh.put (laneChunk (3, 0));
    ASSERT_TRUE (mixer.bake (120.0));
    expectSameLane (*mixer.publishedBuffer(), fresh.bakeAndGet());
}

TEST (PlaybackMixerPages, TwentyMinuteLaneWithRandomEditsMatchesAWholeLaneBake)
{
    ScriptedMixer lane;
    ASSERT_TRUE (lane.mixer->setLane (slowRate, 1, 0, 0));
    lane.mixer->decodeCacheCap = 1048576; // about 130 of the lane's 600 decodes
    WholeLaneBake whole;

    int chunks = 596;
    for (int i = 0; i < chunks; ++i)
        lane.put (laneChunk (i, 0));

    juce::Random random (34);
    ClipEdits::Offsets offsets;
    ClipEdits::Hidden hidden;
    float crossfadeMs = 5.0f;
    double bpm = 120.0;
    const auto anyChunk = [&] { return random.nextInt (chunks); };
    const auto setEdits = [&] { lane.mixer->setClipEdits (ClipEdits::make (offsets, hidden)); };

    struct Edit
    {
        const char* name;
        std::function<void()> apply;
        bool appends = false;
    };

    const Edit edits[] = {
        { "none: the first bake", [] {} },
        { "a new take of a chunk", [&] { lane.put (laneChunk (anyChunk(), 1)); } },
        { "a chunk at the end", [&] { lane.put (laneChunk (chunks++, 0)); }, true },
        { "a chunk hidden", [&] { hidden.insert (keyOf (anyChunk())); setEdits(); } },
        { "a chunk moved by a beat and a bit", [&] { offsets[keyOf (anyChunk())] = 960 + random.nextInt (200); setEdits(); } },
        { "a chunk at the end", [&] { lane.put (laneChunk (chunks++, 0)); }, true },
        { "new takes of two chunks", [&] { lane.put (laneChunk (anyChunk(), 2)); lane.put (laneChunk (anyChunk(), 2)); } },
        { "a chunk at the end", [&] { lane.put (laneChunk (chunks++, 0)); }, true },
        { "the first chunk moved later", [&] { offsets[keyOf (0)] = 480; setEdits(); } },
        { "a moved chunk put back", [&] { offsets.erase (std::prev (offsets.end())); setEdits(); } },
        { "a crossfade of 20 ms", [&] { crossfadeMs = 20.0f; lane.mixer->setCrossfadeMs (crossfadeMs); } },
        { "a chunk at the end", [&] { lane.put (laneChunk (chunks++, 0)); }, true },
        { "another tempo", [&] { bpm = 150.0; } },
    };

    for (const auto& edit : edits)
    {
        SCOPED_TRACE (edit.name);
        const auto before = lane.mixer->bakedLane();
        const auto decodesBefore = lane.mixer->chunkDecodes();
        edit.apply();

        const auto& rebaked = lane.bakeAndGet (bpm);
        expectSameAudio (laneAudio (rebaked), whole.bake (lane.store, *ClipEdits::make (offsets, hidden), bpm, crossfadeMs));

        if (edit.appends)
        {
            // The new chunk and its predecessor, whose decode now carries on into it; and
            // the pages of their 32,000 samples, one of which held the old end.
            EXPECT_EQ (lane.mixer->chunkDecodes() - decodesBefore, 2u);
            EXPECT_LE (pagesRebuilt (*before, rebaked), 2u);
        }
    }
}

TEST (PlaybackMixerPages, UnchangedLayoutSharesEveryPageAndDecodesNothing)
{
    ScriptedMixer lane;
    ASSERT_TRUE (lane.mixer->setLane (slowRate, 1, 0, 0));
    for (int i = 0; i < 40; ++i)
        lane.put (laneChunk (i, 0));
    lane.bakeAndGet();
    const auto before = lane.mixer->bakedLane();
    const auto decodes = lane.mixer->chunkDecodes();

    // Edits of another stream change nothing this lane plays.
    lane.mixer->setClipEdits (ClipEdits::make ({ { laneKey (0, chunkTicks, 5), 960 } }, {}));
    lane.bakeAndGet();

    EXPECT_EQ (pagesRebuilt (*before, *lane.mixer->bakedLane()), 0u);
    EXPECT_EQ (lane.mixer->chunkDecodes(), decodes);
    EXPECT_EQ (lane.mixer->publicationCount(), 2u);
}

TEST (PlaybackMixerPages, PagesNoChunkReachesAreSilentAndHoldNoMemory)
{
    ScriptedMixer lane;
    // Two one-beat chunks 20 beats apart: 0..24000 and 480000..504000 at 48 kHz.
    lane.put (ScriptedPayload::chunk (laneKey (0, 960), 0.5f, 25));
    lane.put (ScriptedPayload::chunk (laneKey (19200, 20160), 0.25f, 25));
    const auto& baked = lane.bakeAndGet();

    ASSERT_EQ (baked.pageCount(), 8u);
    for (size_t p = 0; p < baked.pageCount(); ++p)
        EXPECT_EQ (baked.page (p) != nullptr, p == 0 || p == 7) << "page " << p;
    EXPECT_FLOAT_EQ (baked.sample (0, 200000), 0.0f);
    EXPECT_FLOAT_EQ (baked.sample (0, 490000), 0.25f);
}

TEST (PlaybackMixerPages, AStalledReaderHoldsAtFourRetiredLanesAndTheirPagesGoWhenItMovesOn)
{
    ScriptedMixer lane;
    ASSERT_TRUE (lane.mixer->setLane (slowRate, 1, 0, 0));
    int chunks = 60;
    for (int i = 0; i < chunks; ++i)
        lane.put (laneChunk (i, 0));
    lane.bakeAndGet();

    // Every page ever published, watched without keeping it alive.
    std::vector<std::weak_ptr<const BakedPage>> watched;
    const auto watchPublishedPages = [&] {
        const auto published = lane.mixer->bakedLane();
        for (size_t p = 0; p < published->pageCount(); ++p)
            watched.push_back (published->page (p));
    };
    const auto livePages = [&] {
        std::set<const BakedPage*> live;
        for (const auto& page : watched)
            if (const auto held = page.lock())
                live.insert (held.get());
        return live.size();
    };
    watchPublishedPages();
    const auto lanePages = lane.mixer->bakedLane()->pageCount();

    // The reader stops: four more lanes are published, then baking holds.
    for (int i = 0; i < 4; ++i)
    {
        lane.put (laneChunk (chunks++, 0));
        ASSERT_TRUE (lane.mixer->bake (120.0));
        watchPublishedPages();
    }
    lane.put (laneChunk (chunks++, 0));
    EXPECT_FALSE (lane.mixer->bake (120.0));
    EXPECT_EQ (lane.mixer->retiredBufferCount(), 4u);

    // Each of the four lanes rebuilt at most two pages and added at most one: what waits
    // for the reader is those pages, not four copies of the lane.
    EXPECT_LE (livePages(), lanePages + 4 * 3);

    passReader (*lane.mixer);
    ASSERT_TRUE (lane.mixer->bake (120.0));
    passReader (*lane.mixer);
    lane.mixer->workerPass();
    EXPECT_EQ (lane.mixer->retiredBufferCount(), 0u);
    watchPublishedPages();
    EXPECT_EQ (livePages(), lane.mixer->bakedLane()->pageCount()) << "only the published lane's pages are left";
}
