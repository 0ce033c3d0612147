// A Playback instance of one process: the stream it chooses among its Hub's stores is copied
// into its receive store and played from there, audio and MIDI, where it was recorded.
#include "ProcessorHarness.h"
#include "RtcTransportPair.h"

#include <CacheTestChunks.h>
#include <engine/connectivity/ConnectivityService.h>
#include <engine/connectivity/RtcLinkTransport.h>
#include <processor/HostState.h>
#include <processor/plugin/ProcessorHubPort.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

using namespace gantrook::rewrite;
using namespace processor_testing;
using cache_test::audioChunk;
using cache_test::audioKey;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int64_t samplesPerBeat = 24000; // 120 BPM at 48 kHz
constexpr int64_t chunkSamples = 4 * samplesPerBeat;

struct Note
{
    uint16_t offset;
    uint8_t status, key, velocity;
};

/** A MIDI chunk of one stream of the Hub's own store, four beats from tickStart. */
engine::Chunk midiChunk (uint16_t stream, int32_t tickStart, const std::vector<Note>& notes, uint64_t hash)
{
    engine::Chunk chunk;
    chunk.key = { 0, stream, 1, tickStart, tickStart + 3840 };
    juce::MemoryOutputStream payload (chunk.data, false);
    for (const auto& note : notes)
    {
        payload.writeShort ((short) note.offset);
        payload.writeByte (3);
        payload.writeByte ((char) note.status);
        payload.writeByte ((char) note.key);
        payload.writeByte ((char) note.velocity);
    }
    payload.flush();
    chunk.contentHash = hash;
    chunk.count = (int32_t) notes.size();
    return chunk;
}

/** Hann-windowed 1 kHz bursts at irregular places, so that the output matches the source at one lag only. */
float burstTone (int64_t position)
{
    const auto withinChunk = position % chunkSamples;
    for (int k = 0; k < 6; ++k)
    {
        const auto start = 4000 + k * 14000 + (int64_t) (((position / chunkSamples) * 7 + k * k * 13) % 29) * 97;
        const auto offset = withinChunk - start;
        if (offset >= 0 && offset < 960)
        {
            const auto window = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * (double) offset / 959.0);
            return (float) (0.5 * window * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * (double) position / rate));
        }
    }
    return 0.0f;
}

/** The output's level relative to the source's, the output taken lag samples later. */
double gainAt (const std::vector<float>& output, int64_t lag, int64_t length)
{
    double projection = 0.0, sourceEnergy = 0.0;
    for (int64_t i = 0; i < length; ++i)
    {
        projection += (double) output[(size_t) (i + lag)] * burstTone (i);
        sourceEnergy += (double) burstTone (i) * burstTone (i);
    }
    return projection / sourceEnergy;
}

/** The amplitude of one frequency over a window of the output (a single-bin DFT). */
double toneLevelAt (const std::vector<float>& output, double hz, int64_t from, int64_t length)
{
    double sinSum = 0.0, cosSum = 0.0;
    for (auto i = from; i < from + length; ++i)
    {
        const auto phase = juce::MathConstants<double>::twoPi * hz * (double) i / rate;
        sinSum += output[(size_t) i] * std::sin (phase);
        cosSum += output[(size_t) i] * std::cos (phase);
    }
    return 2.0 * std::sqrt (sinSum * sinSum + cosSum * cosSum) / (double) length;
}

struct TimedMessage
{
    int64_t sample;
    std::vector<uint8_t> bytes;
    bool operator== (const TimedMessage& other) const { return sample == other.sample && bytes == other.bytes; }
};

std::vector<TimedMessage> playMidi (Host& host, int64_t samples)
{
    std::vector<TimedMessage> out;
    for (int64_t done = 0; done < samples; done += blockSize)
    {
        const auto start = host.playHead.samplePosition;
        host.block.clear();
        host.midi.clear();
        host.processor.processBlock (host.block, host.midi);
        for (const auto meta : host.midi)
            out.push_back ({ start + meta.samplePosition, std::vector<uint8_t> (meta.data, meta.data + meta.numBytes) });
        host.playHead.samplePosition += blockSize;
    }
    return out;
}

struct Receive : testing::Test
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;

    static std::unique_ptr<PluginProcessor> make (int instanceRole)
    {
        auto processor = std::make_unique<PluginProcessor>();
        SavedInstanceState state;
        state.instanceRole = instanceRole;
        state.sendContributeEnabled = true;
        const auto blob = encodeStateBlob (*writeHostState (state, DeliverableVariant::audio));
        processor->setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_TRUE (pumpMessagesUntil ([&] { return processor->isCacheLoaded() && processor->getInstanceRole() == instanceRole; }));
        return processor;
    }

    std::unique_ptr<PluginProcessor> hub = make (role::hub);
    std::unique_ptr<PluginProcessor> player = make (role::playback);
};
} // namespace

TEST_F (Receive, EachSelectionCopiesItsLaneAndSetsTheStatusAndOutputs)
{
    auto& own = hub->getOwnStore();
    own.put (audioChunk (audioKey (0, 0, 3), 1));
    own.put (audioChunk (audioKey (1, 0, 3), 2));
    own.put (midiChunk (4, 0, { { 10, 0x90, 60, 100 } }, 0x1234));
    ASSERT_EQ (hub->getPeerSlots().claim (2), 2);
    hub->getPeerSlots().get (2)->store.put (audioChunk (audioKey (5, 2, 0), 3));

    struct Case
    {
        int slot, stream, type;
        int status, chunks;
    };
    const Case cases[] = {
        { 0, 3, 0, PluginProcessor::hubLinkActive, 2 },
        { 0, 9, 0, PluginProcessor::hubLinkSelectionEmpty, 0 },  // no such stream on the Hub
        { 2, 0, 0, PluginProcessor::hubLinkActive, 1 },          // a peer slot of the Hub
        { 4, 0, 0, PluginProcessor::hubLinkSelectionEmpty, 0 },  // a slot without a store
        { 0, 4, 1, PluginProcessor::hubLinkActive, 1 },          // a MIDI stream
        { 9, 70000, 7, PluginProcessor::hubLinkSelectionEmpty, 0 }, // clamped to slot 5, stream 65535, type 2
        { -1, 0, 0, PluginProcessor::hubLinkNothingSelected, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "slot " << c.slot << " stream " << c.stream << " type " << c.type);
        player->setReceiveSelection (c.slot, c.stream, c.type);

        EXPECT_EQ (player->hubLinkStatus(), c.status);
        auto& received = player->getReceiveStore();
        EXPECT_EQ (received.chunkCount(), c.chunks);
        for (const auto& key : received.keys())
            EXPECT_TRUE (key.peer == 0 && key.stream == 0 && key.kind == std::min (c.type, 2)) << "every received key is (0, 0, type)";

        EXPECT_EQ (player->getReceiveMixer().enabled.load(), c.type == 0 && c.chunks > 0);
        EXPECT_EQ (player->isReceivingMidi(), c.type == 1 && c.chunks > 0);
    }

    player->setReceiveSelection (9, 70000, 7);
    const auto clamped = player->receiveSelection();
    EXPECT_EQ ((std::tuple (clamped.slot, clamped.streamId, clamped.type)), (std::tuple (5, 65535, 2)));
}

TEST_F (Receive, ChangedChunksAreCopiedAgainAndWhatWasReceivedOutlivesTheHub)
{
    auto& own = hub->getOwnStore();
    own.put (audioChunk (audioKey (0, 0, 3), 1));
    own.put (audioChunk (audioKey (1, 0, 3), 2));
    player->setReceiveSelection (0, 3, 0);
    auto& received = player->getReceiveStore();
    ASSERT_EQ (received.chunkCount(), 2);

    // Nothing changed on the Hub: a pass copies nothing.
    const auto settled = received.generation();
    player->syncWithHub();
    EXPECT_EQ (received.generation(), settled);

    // A new take of one chunk replaces the received copy.
    const auto retake = audioChunk (audioKey (1, 0, 3), 7);
    own.put (retake);
    player->syncWithHub();
    EXPECT_TRUE (received.containsWithHash ({ 0, 0, 0, retake.key.tickStart, retake.key.tickEnd }, retake.contentHash));

    // Choosing the same stream again keeps what was received.
    player->setReceiveSelection (0, 3, 0);
    EXPECT_EQ (received.chunkCount(), 2);

    // Chunks gone from the Hub stay received; so does everything once the Hub itself is gone.
    own.clear();
    player->syncWithHub();
    EXPECT_EQ (received.chunkCount(), 2);
    EXPECT_EQ (player->hubLinkStatus(), PluginProcessor::hubLinkSelectionEmpty);

    hub.reset();
    player->syncWithHub();
    EXPECT_EQ (player->hubLinkStatus(), PluginProcessor::hubLinkNoHub);
    EXPECT_EQ (received.chunkCount(), 2);
    EXPECT_TRUE (player->getReceiveMixer().enabled.load()) << "it keeps playing what it received";

    // A new Hub in the process is found again.
    hub = make (role::hub);
    hub->getOwnStore().put (audioChunk (audioKey (2, 0, 3), 3));
    player->syncWithHub();
    EXPECT_EQ (player->hubLinkStatus(), PluginProcessor::hubLinkActive);
    EXPECT_EQ (received.chunkCount(), 3);

    // Another choice starts from an empty receive store.
    player->setReceiveSelection (-1, 0, 0);
    EXPECT_EQ (received.chunkCount(), 0);
    EXPECT_FALSE (player->getReceiveMixer().enabled.load());
}

TEST_F (Receive, MidiPlaysAtItsTicksAndATimelineRefusedWhileTheAudioThreadLagsIsPublishedAtTheNextPass)
{
    // Notes at beats 0.5 and 1.25 of the first chunk and at beat 4 (start of the second).
    auto& own = hub->getOwnStore();
    own.put (midiChunk (4, 0, { { 480, 0x90, 60, 100 }, { 1200, 0x80, 60, 0 } }, 1));
    own.put (midiChunk (4, 3840, { { 0, 0x91, 64, 90 } }, 2));
    player->setReceiveSelection (0, 4, 1);
    ASSERT_TRUE (player->isReceivingMidi());

    Host host (*player, rate, blockSize);
    host.prepare();
    const auto played = playMidi (host, 5 * samplesPerBeat);
    const std::vector<TimedMessage> expected {
        { samplesPerBeat / 2, { 0x90, 60, 100 } },
        { samplesPerBeat * 5 / 4, { 0x80, 60, 0 } },
        { 4 * samplesPerBeat, { 0x91, 64, 90 } },
    };
    EXPECT_EQ (played, expected);

    // The audio thread stalls while the Hub's stream changes nine times: eight timelines wait for
    // it, the ninth is refused.
    auto& timeline = player->getMidiTimeline();
    const auto before = timeline.generation();
    for (uint8_t change = 1; change <= 9; ++change)
    {
        own.put (midiChunk (4, 0, { { 0, 0x90, (uint8_t) (60 + change), 100 } }, 100 + change));
        player->syncWithHub();
    }
    EXPECT_EQ (timeline.generation(), before + 8);

    // Once the audio thread has moved on, the next pass publishes what was refused, though the
    // receive store did not change again.
    host.playHead.samplePosition = 0;
    playMidi (host, blockSize);
    player->syncWithHub();
    EXPECT_EQ (timeline.generation(), before + 9);

    host.playHead.samplePosition = 0;
    const auto replayed = playMidi (host, samplesPerBeat);
    ASSERT_FALSE (replayed.empty());
    EXPECT_EQ (replayed.front().bytes, (std::vector<uint8_t> { 0x90, 69, 100 })) << "the last change plays";
}

TEST_F (Receive, AToneCapturedByAContributorPlaysOnThePlaybackInstanceWhereItWasPlayed)
{
    auto contributor = make (role::contribute);
    hub->openCaptureGate ("hosting a paste link");
    contributor->syncWithHub();
    ASSERT_TRUE (contributor->isCaptureGateOpen()) << "a contributor follows the Hub's session";

    Host source (*contributor, rate, blockSize);
    source.prepare();
    source.play (3 * chunkSamples + chunkSamples / 2, [] (int, int64_t at) { return burstTone (at); });
    ASSERT_TRUE (pumpMessagesUntil ([&] { return contributor->getOwnStore().chunkCount() >= 3; }));

    contributor->syncWithHub();
    ASSERT_EQ (contributor->hubLinkStatus(), PluginProcessor::hubLinkActive);
    const auto stream = contributor->sendStreamId();

    player->setReceiveSelection (0, stream, 0);
    EXPECT_EQ (player->hubLinkStatus(), PluginProcessor::hubLinkActive);
    EXPECT_GE (player->getReceiveStore().chunkCount(), 3);

    Host host (*player, rate, blockSize);
    host.prepare();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return player->getReceiveMixer().publicationCount() > 0; }));

    std::vector<float> output;
    host.play (3 * chunkSamples, {}, &output);
    constexpr double laneGain = 0.8;
    EXPECT_NEAR (gainAt (output, 0, 2 * chunkSamples), laneGain, 0.05);
    EXPECT_LT (std::abs (gainAt (output, 2000, 2 * chunkSamples)), 0.1) << "nowhere else";
}

TEST_F (Receive, SwitchingStreamsWhilePlayingFadesOverWithoutAJump)
{
    // The Hub captures a 660 Hz tone as its own stream; a contributor gives it the burst tone.
    auto contributor = make (role::contribute);
    hub->openCaptureGate ("hosting a paste link");
    contributor->syncWithHub();
    const auto tone = [] (int, int64_t at) { return (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * 660.0 * (double) at / rate)); };
    Host hubHost (*hub, rate, blockSize);
    hubHost.prepare();
    hubHost.play (3 * chunkSamples + chunkSamples / 2, tone);
    Host source (*contributor, rate, blockSize);
    source.prepare();
    source.play (3 * chunkSamples + chunkSamples / 2, [] (int, int64_t at) { return burstTone (at); });
    ASSERT_TRUE (pumpMessagesUntil ([&] {
        return hub->getOwnStore().chunkCount() >= 3 && contributor->getOwnStore().chunkCount() >= 3;
    }));
    contributor->syncWithHub();
    ASSERT_EQ (contributor->hubLinkStatus(), PluginProcessor::hubLinkActive);

    player->setReceiveSelection (0, contributor->sendStreamId(), 0);
    Host host (*player, rate, blockSize);
    host.prepare();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return player->getReceiveMixer().publicationCount() > 0; }));

    std::vector<float> output;
    host.play (chunkSamples, {}, &output);
    // The choice comes from another thread while the host keeps playing, as from an editor.
    const auto switchedAt = (int64_t) output.size();
    std::atomic<bool> switched { false };
    std::thread chooser ([&] {
        player->setReceiveSelection (0, 0, 0);
        switched = true;
    });
    while (! switched)
    {
        host.play (blockSize, {}, &output);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    chooser.join();

    // Playing on while the mixer bakes the Hub's stream, at most until the captured tone ends.
    const auto hearsTone = [&] {
        const auto at = (int64_t) output.size();
        return at - switchedAt > 4800 && toneLevelAt (output, 660.0, at - 4800, 4800) > 0.35;
    };
    while (! hearsTone() && (int64_t) output.size() < 5 * chunkSamples / 2)
    {
        host.play (blockSize, {}, &output);
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    ASSERT_TRUE (hearsTone());

    // The 660 Hz tone at 0.4 moves at most 0.035 between samples, the bursts 0.053: a cut to or
    // from silence would jump by up to 0.4.
    float largestStep = 0.0f;
    size_t largestAt = 0;
    for (size_t i = 1; i < output.size(); ++i)
        if (const auto step = std::abs (output[i] - output[i - 1]); step > largestStep)
            largestStep = step, largestAt = i;
    EXPECT_LT (largestStep, 0.08f) << "at sample " << largestAt << ", switched at " << switchedAt << " of " << output.size();
}

TEST_F (Receive, AContributedStreamReachesTheHubsPeerOverALoopbackLinkAndPlaysFromThere)
{
    // The peer is another process's Hub in a real session; here it is an instance that the Hub
    // pairs with by paste link over a WebRTC link on loopback.
    auto contributor = make (role::contribute);
    auto peer = make (role::playback);
    int connected = 0;
    for (auto* side : { hub.get(), peer.get() })
    {
        side->setLinkTransportFactory ([] (int32_t linkRole, engine::IceConfig) {
            return std::make_unique<engine::RtcLinkTransport> (std::make_unique<connectivity_test::RtcTransport> (
                static_cast<connectivity_test::RtcTransport::Role> (linkRole), connectivity_test::loopbackRtcConfiguration()));
        });
        side->onPeerConnected = [&connected] { ++connected; };
    }

    juce::String offer, answer;
    hub->getConnectivity().hostPasteLink ([&] (juce::String blob) { offer = blob; }, 0);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return offer.isNotEmpty(); }));
    peer->getConnectivity().applyPastedBlob (offer, [&] (juce::String blob) { answer = blob; }, 0);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return answer.isNotEmpty(); }));
    hub->getConnectivity().applyPastedBlob (answer, {}, 0);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return connected == 2; }));
    ASSERT_TRUE (hub->isCaptureGateOpen());

    contributor->getOwnStore().put (audioChunk (audioKey (0), 11));
    contributor->getOwnStore().put (audioChunk (audioKey (1), 12));
    contributor->syncWithHub();
    ASSERT_EQ (contributor->hubLinkStatus(), PluginProcessor::hubLinkActive);
    const auto stream = (uint16_t) contributor->sendStreamId();

    // The Hub offers its store, contributed streams included, to its peer.
    const auto slotOfHub = peer->getPrimaryPeerSlot();
    const auto peerHolds = [&] {
        std::vector<engine::ChunkStore::KeyAndHash> keys;
        if (const auto record = peer->getPeerSlots().get (slotOfHub); record != nullptr)
            record->store.listKeys ((uint32_t) slotOfHub, keys);
        return std::count_if (keys.begin(), keys.end(), [&] (const auto& entry) { return entry.first.stream == stream; });
    };
    EXPECT_TRUE (pumpMessagesUntil ([&] { return peerHolds() == 2; })) << "the peer holds " << peerHolds();

    // With no Hub of its own to ask, the peer plays the stream from its own link.
    hub.reset();
    contributor.reset();
    peer->setReceiveSelection (slotOfHub, stream, 0);
    EXPECT_EQ (peer->hubLinkStatus(), PluginProcessor::hubLinkNoHub);
    EXPECT_EQ (peer->getReceiveStore().chunkCount(), 2);
    EXPECT_TRUE (peer->getReceiveMixer().enabled.load());
}
