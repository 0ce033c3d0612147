// Chunks as a peer may send them (any ticks, any packet bytes, any count) baked into a
// lane and rendered. Input: [bpm byte][crossfade byte][offset int32 for the first chunk],
// then per chunk [tickStart int32][tickEnd int32][count uint8][length uint16][data]; then baked
// again with the last chunk hidden, which must equal a bake from nothing.
// The host rate is 8 kHz so that even a lane clamped to 20 minutes stays small.
#include "FuzzCheck.h"

#include <engine/playback/ClipEdits.h>
#include <engine/playback/PlaybackMixer.h>

#include <cmath>
#include <cstring>

using namespace gantrook::rewrite::engine;

namespace
{
struct Reader
{
    const uint8_t* bytes;
    size_t size;
    size_t at = 0;

    template <typename Value>
    bool read (Value& value)
    {
        if (size - at < sizeof (Value))
            return false;
        std::memcpy (&value, bytes + at, sizeof (Value));
        at += sizeof (Value);
        return true;
    }
};

constexpr double sampleRate = 8000.0;
constexpr int64_t capSamples = 8000 * 60 * 20;
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* bytes, size_t size)
{
    Reader in { bytes, size };
    uint8_t bpm = 0, crossfade = 0;
    int32_t offset = 0;
    if (! in.read (bpm) || ! in.read (crossfade) || ! in.read (offset))
        return 0;

    ChunkStore store;
    TransportSnapshot transport;
    PlaybackMixer mixer (store, transport);
    fuzzRequire (mixer.setLane (sampleRate, 1, 0, 0));
    std::vector<Chunk::Key> keys;
    for (int i = 0; i < 16; ++i)
    {
        Chunk chunk;
        uint8_t count = 0;
        uint16_t length = 0;
        if (! in.read (chunk.key.tickStart) || ! in.read (chunk.key.tickEnd) || ! in.read (count) || ! in.read (length))
            break;

        chunk.key.peer = 1;
        chunk.count = count;
        const auto taken = std::min ((size_t) length, size - in.at);
        chunk.data.append (bytes + in.at, taken);
        in.at += taken;
        chunk.contentHash = ContentHash::update (ContentHash::start, chunk.data.getData(), chunk.data.getSize());
        keys.push_back (chunk.key);
        store.put (std::move (chunk));
    }

    mixer.setCrossfadeMs ((float) crossfade);
    mixer.setClipEdits (keys.empty() ? nullptr : ClipEdits::make ({ { keys.front(), offset } }, {}));
    fuzzRequire (mixer.bake (20.0 + bpm));

    if (const auto* baked = mixer.publishedBuffer())
    {
        fuzzRequire (baked->length() >= 1 && baked->length() <= capSamples);
        fuzzRequire (baked->pageCount() == (size_t) ((baked->length() + BakedPage::frames - 1) / BakedPage::frames));
        if (baked->length() <= 200000)
            for (int c = 0; c < 2; ++c)
                for (int64_t i = 0; i < baked->length(); ++i)
                    fuzzRequire (std::isfinite (baked->sample (c, i)));
    }

    // Reads around both ends of the lane.
    mixer.enabled = true;
    juce::AudioBuffer<float> block (2, 512);
    for (const double ppq : { -1.0, 0.0, (double) offset / 960.0, 1.0e6 })
    {
        block.clear();
        mixer.renderBlock (block, ppq, true);
    }

    // The last chunk hidden: what the mixer keeps of its first bake must not show in the
    // second, which equals a bake from nothing.
    if (keys.empty())
        return 0;
    const auto edits = ClipEdits::make ({ { keys.front(), offset } }, { keys.back() });
    mixer.setClipEdits (edits);
    fuzzRequire (mixer.bake (20.0 + bpm));

    PlaybackMixer fresh (store, transport);
    fuzzRequire (fresh.setLane (sampleRate, 1, 0, 0));
    fresh.setCrossfadeMs ((float) crossfade);
    fresh.setClipEdits (edits);
    fuzzRequire (fresh.bake (20.0 + bpm));

    const auto* rebaked = mixer.publishedBuffer();
    const auto* whole = fresh.publishedBuffer();
    fuzzRequire ((rebaked == nullptr) == (whole == nullptr));
    if (rebaked != nullptr && whole != nullptr)
    {
        fuzzRequire (rebaked->length() == whole->length() && rebaked->startSample() == whole->startSample());
        if (rebaked->length() <= 200000)
            for (int c = 0; c < 2; ++c)
                for (int64_t i = 0; i < rebaked->length(); ++i)
                {
                    const auto a = rebaked->sample (c, i), b = whole->sample (c, i);
                    fuzzRequire (std::memcmp (&a, &b, sizeof (float)) == 0);
                }
    }
    return 0;
}
