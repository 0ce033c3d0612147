// The message thread claims, releases and surfaces lanes while a simulated audio thread
// renders every mixer of the published snapshot and a worker thread (standing in for the
// chunk sender and the Hub synchronisation) holds slots' stores and mixers across their
// release. Runs under AddressSanitizer and ThreadSanitizer: any slot, mixer or snapshot
// freed while still in use shows up there.
#include <engine/chunks/AudioChunkPayload.h>
#include <engine/playback/PeerSlots.h>

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

using namespace gantrook::rewrite::engine;

namespace
{
/** One real Opus chunk of a quiet tone for the given peer. */
Chunk toneChunk (uint32_t peer, int32_t start)
{
    static const auto encoded = [] {
        AudioChunkPayload payload;
        EXPECT_TRUE (payload.prepare());
        juce::AudioBuffer<float> source (2, 9600);
        for (int i = 0; i < 9600; ++i)
            for (int c = 0; c < 2; ++c)
                source.setSample (c, i, 0.1f * std::sin (0.05f * (float) i));
        ChunkPayload::EncodeResult result;
        EXPECT_TRUE (payload.encode (source, 9600, result));
        return result;
    }();

    Chunk c;
    c.key = Chunk::Key (peer, 0, 0, start, start + 384);
    c.data = encoded.data;
    c.count = encoded.count;
    c.contentHash = encoded.contentHash + (uint64_t) start;
    return c;
}
} // namespace

TEST (PeerSlotsThreads, SlotsReleasedUnderTheAudioThreadAndAWorkerAreFreedOnlyWhenBothAreDone)
{
    TransportSnapshot transport;
    transport.publishTransport ({ 120.0, 0.0, true });
    PeerSlots slots (transport);
    std::atomic<bool> anyPeerSolo { false }, ownSolo { false };
    slots.bindOwnSoloFlags (&anyPeerSolo, &ownSolo);

    std::atomic<bool> stop { false };
    std::atomic<int64_t> blocks { 0 }, workerVisits { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> block (2, 256);
        double ppq = 0.0;
        while (! stop.load())
        {
            block.clear();
            const auto& snapshot = slots.readForAudio();
            for (int i = 0; i < snapshot.count; ++i)
                snapshot.mixers[(size_t) i]->renderBlock (block, ppq, true);
            ppq = ppq > 2.0 ? 0.0 : ppq + 0.01;
            blocks.fetch_add (1);
        }
    });

    std::thread worker ([&] {
        std::mt19937 random (7);
        std::vector<std::shared_ptr<ChunkStore>> heldStores;
        std::vector<std::shared_ptr<PlaybackMixer>> heldMixers;
        int32_t tick = 0;
        while (! stop.load())
        {
            const auto slot = (int32_t) (random() % 5) + 1;
            if (auto store = slots.storeFor (slot))
            {
                store->put (toneChunk ((uint32_t) slot, tick));
                tick = (tick + 384) % 3840;
                heldStores.push_back (std::move (store));
            }
            if (auto mixer = slots.mixerFor (slot, 0, 0))
            {
                mixer->gain = 0.5f;
                heldMixers.push_back (std::move (mixer));
            }
            slots.withStore (slot, [] (ChunkStore& store) { store.laneHasSound (1, 0, 0); });

            // Lets go of what it held a while later, often after the slot was released.
            if (heldStores.size() > 6)
                heldStores.erase (heldStores.begin());
            if (heldMixers.size() > 6)
                heldMixers.erase (heldMixers.begin());
            workerVisits.fetch_add (1);
            std::this_thread::yield();
        }
    });

    std::vector<std::weak_ptr<PeerSlots::Slot>> released;
    std::mt19937 random (11);
    for (int step = 0; step < 150; ++step)
    {
        const auto slot = (int32_t) (random() % 5) + 1;
        switch (random() % 4)
        {
            case 0:
            case 1:
                if (slots.claim (slot) == slot)
                {
                    auto mixer = slots.mixerFor (slot, 0, 0);
                    if (! mixer->isThreadRunning())
                    {
                        mixer->setLane (48000.0, (uint32_t) slot, 0, 0);
                        mixer->enabled = true;
                        mixer->startThread();
                    }
                }
                break;
            case 2:
                if (auto lane = slots.surfaceLane (slot, (uint16_t) (random() % 3 + 1)))
                {
                    lane->setLane (48000.0, (uint32_t) slot, 0, 0);
                    lane->enabled = true;
                    lane->startThread();
                }
                if (auto main = slots.mixerFor (slot, 0, 0))
                    main->soloed = (random() % 2) == 0;
                slots.refreshSolo();
                break;
            default:
                if (auto record = slots.get (slot))
                {
                    released.push_back (record);
                    for (const auto& mixer : slots.mixersOf (slot))
                        mixer->enabled = false;
                    record.reset();
                    slots.release (slot);
                }
                break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    stop = true;
    audio.join();
    worker.join();
    EXPECT_GT (blocks.load(), 0);
    EXPECT_GT (workerVisits.load(), 0);

    // With every user gone, the audio thread's last epoch passed and one more
    // publication, every released slot is freed.
    slots.readForAudio();
    for (int32_t slot = 1; slot <= 5; ++slot)
        slots.release (slot);
    slots.readForAudio();
    slots.claim (1);
    for (const auto& record : released)
        EXPECT_TRUE (record.expired());
}
