// Two processors paired over links: the notes one captures come out of the other at the
// positions they were played, and the session's tempo and stream names reach the peer.
#include "PastedLinkExchange.h"
#include "CacheTestChunks.h"
#include "LinkedTransports.h"
#include "ProcessorHarness.h"

#include <engine/connectivity/ConnectivityService.h>
#include <processor/HostState.h>

#include <gtest/gtest.h>

#include <memory>

using gantrook::rewrite::DeliverableVariant;
using gantrook::rewrite::PluginProcessor;
using namespace processor_testing;
namespace role = gantrook::rewrite::role;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

std::unique_ptr<PluginProcessor> makeProcessor (DeliverableVariant variant, const juce::String& name, int instanceRole)
{
    auto processor = std::make_unique<PluginProcessor> (variant);
    gantrook::rewrite::SavedInstanceState state;
    state.displayName = name;
    state.instanceRole = instanceRole;
    state.sendContributeEnabled = true;
    const auto blob = gantrook::rewrite::encodeStateBlob (*gantrook::rewrite::writeHostState (state, variant));
    processor->setStateInformation (blob.getData(), (int) blob.getSize());
    return processor;
}

struct Named
{
    DeliverableVariant variant;
    const char* name;
    int instanceRole;
};

/** Two processors made once the message loop runs, so that both start up as in a host. */
struct Pair
{
    Pair (Named first, Named second)
        : a (makeProcessor (first.variant, first.name, first.instanceRole)),
          b (makeProcessor (second.variant, second.name, second.instanceRole))
    {
        for (auto* processor : { a.get(), b.get() })
        {
            processor->setLinkTransportFactory (board.factory());
            processor->onPeerConnected = [this] { ++connected; };
        }
    }

    void pair()
    {
        ASSERT_TRUE (exchangePastedLinks (a->getConnectivity(), b->getConnectivity()));
        ASSERT_TRUE (pumpMessagesUntil ([&] {
            return connected == 2 && a->peerSlotName (slotOfB()).isNotEmpty() && b->peerSlotName (slotOfA()).isNotEmpty();
        }));
    }

    int slotOfB() const { return a->getPrimaryPeerSlot(); } // where a seats b
    int slotOfA() const { return b->getPrimaryPeerSlot(); } // where b seats a

    const juce::ScopedJuceInitialiser_GUI messageLoop;
    connectivity_test::LinkSwitchboard board;
    std::unique_ptr<PluginProcessor> a, b;
    int connected = 0;
};

struct TimedMessage
{
    int64_t sample;
    std::vector<uint8_t> bytes;
};

/** Plays whole blocks from the play-head's position, handing each block the notes that fall
    into it, and returns every MIDI message the processor left in its buffers, at its absolute
    sample. */
std::vector<TimedMessage> playBlocks (Host& host, int64_t samples, const std::vector<TimedMessage>& notes = {})
{
    std::vector<TimedMessage> out;
    for (int64_t done = 0; done < samples; done += blockSize)
    {
        const auto start = host.playHead.samplePosition;
        host.midi.clear();
        for (const auto& note : notes)
            if (note.sample >= start && note.sample < start + blockSize)
                host.midi.addEvent (note.bytes.data(), (int) note.bytes.size(), (int) (note.sample - start));

        host.block.clear();
        host.processor.processBlock (host.block, host.midi);
        for (const auto meta : host.midi)
            out.push_back ({ start + meta.samplePosition, std::vector<uint8_t> (meta.data, meta.data + meta.numBytes) });

        host.playHead.samplePosition += blockSize;
    }
    return out;
}

int midiChunks (gantrook::rewrite::engine::ChunkStore& store)
{
    int count = 0;
    for (const auto& key : store.keys())
        count += key.kind == 1 ? 1 : 0;
    return count;
}
} // namespace

TEST (MidiSession, NotesCapturedByOneProcessorPlayOnTheOtherWhereTheyWerePlayed)
{
    Pair peers ({ DeliverableVariant::midi, "Ada", role::contribute }, { DeliverableVariant::audio, "Bo", role::playback });
    peers.pair();
    ASSERT_TRUE (peers.a->isCaptureGateOpen());

    // 18 beats at 120 BPM: a melody in the first bucket of 16 beats and one note past it.
    const int64_t samplesPerBeat = 24000;
    std::vector<TimedMessage> melody;
    for (int i = 0; i < 15; ++i)
    {
        const auto key = (uint8_t) (60 + i);
        const int64_t on = i * samplesPerBeat + 1000 + i * 137;
        melody.push_back ({ on, { 0x90, key, (uint8_t) (40 + i) } });
        melody.push_back ({ on + 9000, { 0x80, key, 0 } });
    }
    melody.push_back ({ 16 * samplesPerBeat + 500, { 0x91, 72, 99 } });

    Host source (*peers.a, rate, blockSize);
    source.prepare();
    const auto echoed = playBlocks (source, 18 * samplesPerBeat, melody);
    EXPECT_EQ (echoed.size(), melody.size()) << "the source passes its notes on to the instrument";

    // While the host plays, the track link stores the finished bucket; the open one waits.
    auto& sourceStore = peers.a->getOwnStore();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return midiChunks (sourceStore) == 1; }));
    EXPECT_EQ (peers.a->getMidiCapture().droppedEvents(), 0);

    // The chunk sender offers it and the peer asks for it.
    auto& received = peers.b->getPeerSlots().get (peers.slotOfA())->store;
    ASSERT_TRUE (pumpMessagesUntil ([&] { return midiChunks (received) == 1; }));

    Host player (*peers.b, rate, blockSize);
    player.prepare();
    peers.b->setReceiveSelection (peers.slotOfA(), 0, gantrook::rewrite::streamType::midi);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return peers.b->isReceivingMidi() && peers.b->getMidiTimeline().generation() > 0; }));

    const auto played = playBlocks (player, 16 * samplesPerBeat);
    const std::vector<TimedMessage> firstBucket (melody.begin(), melody.end() - 1);
    ASSERT_EQ (played.size(), firstBucket.size());
    for (size_t i = 0; i < played.size(); ++i)
    {
        EXPECT_EQ (played[i].bytes, firstBucket[i].bytes) << i;
        EXPECT_LE (std::abs (played[i].sample - firstBucket[i].sample), blockSize) << i << " played at " << played[i].sample;
    }

    // The source's host stops: the partly played bucket is stored as well and reaches the peer.
    source.playHead.playing = false;
    playBlocks (source, blockSize);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return midiChunks (received) == 2; }));
}

TEST (MidiSession, TheTempoTheHubCapturedAndItsStreamNamesReachThePeer)
{
    Pair peers ({ DeliverableVariant::audio, "Ada", role::hub }, { DeliverableVariant::audio, "Bo", role::contribute });

    // The Hub has played at 97 BPM before the peer joins and names one of its streams.
    Host hub (*peers.a, rate, blockSize);
    hub.playHead.bpm = 97.0;
    hub.prepare();
    playBlocks (hub, blockSize * 4);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! peers.a->getSessionTempo().tempoMap().isEmpty(); }));
    peers.a->nameOwnStream (3, 0, "Drums");
    ASSERT_TRUE (peers.a->chooseTempoAuthority (gantrook::rewrite::engine::SessionTempo::chooseThisInstance));

    peers.pair();
    const auto slotOfA = peers.slotOfA();
    using Entry = gantrook::rewrite::engine::StreamLabels::Entry;
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! peers.b->getStreamLabels().labelsOfSlot (slotOfA).empty(); }));
    EXPECT_EQ (peers.b->getStreamLabels().labelsOfSlot (slotOfA), (std::vector<Entry> { { slotOfA, 3, 0, "Drums", true } }));

    // The peer follows the Hub's choice: the Hub's captured tempo is the session's everywhere.
    const auto holdsHubTempo = [&] (double bpm) {
        const auto authority = peers.b->getSessionTempo().authority();
        const auto rows = peers.b->getSessionTempo().comparisonRows();
        return authority.holderName == "Ada" && authority.peer == slotOfA && ! rows.isEmpty()
            && rows.bpmAt (gantrook::rewrite::engine::TempoMap::maxTick) == bpm;
    };
    ASSERT_TRUE (pumpMessagesUntil ([&] { return holdsHubTempo (97.0); }));
    EXPECT_FALSE (peers.b->chooseTempoAuthority (0)) << "only the Hub chooses";

    // A tempo change on the Hub's host travels to the peer as it happens.
    hub.playHead.bpm = 131.0;
    playBlocks (hub, blockSize * 4);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return holdsHubTempo (131.0); }));
}

TEST (MidiSession, WhatAPeerSentIsNewUntilSeenAndWhatWasSeenIsKeptWithTheProject)
{
    Pair peers ({ DeliverableVariant::audio, "Ada", role::hub }, { DeliverableVariant::audio, "Bo", role::contribute });
    for (int i = 0; i < 3; ++i)
        peers.a->getOwnStore().put (cache_test::audioChunk (cache_test::audioKey (i), (uint32_t) i + 1));
    peers.pair();

    const auto slot = peers.slotOfA();
    auto& received = peers.b->getPeerSlots().get (slot)->store;
    ASSERT_TRUE (pumpMessagesUntil ([&] { return received.chunkCount() == 3; }));
    const auto ranges = peers.b->whatsNewDigest();
    ASSERT_EQ (ranges.size(), 1u);
    EXPECT_EQ (ranges[0].slot, slot);
    EXPECT_EQ (ranges[0].count, 3);

    peers.b->markAllSeen();
    EXPECT_TRUE (peers.b->whatsNewDigest().empty());
    peers.a->getOwnStore().put (cache_test::audioChunk (cache_test::audioKey (7), 8));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return received.chunkCount() == 4; }));
    const auto fresh = peers.b->whatsNewDigest();
    ASSERT_EQ (fresh.size(), 1u);
    EXPECT_EQ (fresh[0].count, 1);

    // The project saved and opened again: what was seen is still seen.
    const auto saved = stateOf (*peers.b);
    PluginProcessor reopened;
    reopened.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (reopened.getSeenDigests().digestOf (slot).seen, peers.b->getSeenDigests().digestOf (slot).seen);
    EXPECT_EQ (reopened.getSeenDigests().digestOf (slot).seen.size(), 3u);
}

TEST (MidiSession, AContributorTakesTheHubsChunkLength)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    connectivity_test::LinkSwitchboard board;
    auto hub = makeProcessor (DeliverableVariant::audio, "Ada", role::hub);
    auto contributor = makeProcessor (DeliverableVariant::audio, "Bo", role::contribute);

    // The Hub's project uses chunks of two beats.
    gantrook::rewrite::SavedInstanceState twoBeats;
    twoBeats.displayName = "Ada";
    twoBeats.chunkBeats = 2.0;
    const auto blob = gantrook::rewrite::encodeStateBlob (*gantrook::rewrite::writeHostState (twoBeats, DeliverableVariant::audio));
    hub->setStateInformation (blob.getData(), (int) blob.getSize());
    ASSERT_EQ (contributor->getChunkBeats(), 4.0);

    int connected = 0;
    for (auto* processor : { hub.get(), contributor.get() })
    {
        processor->setLinkTransportFactory (board.factory());
        processor->onPeerConnected = [&] { ++connected; };
    }
    juce::String offer, answer;
    hub->getConnectivity().hostPasteLink ([&] (juce::String text) { offer = text; }, 0);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return offer.isNotEmpty(); }));
    contributor->getConnectivity().applyPastedBlob (offer, [&] (juce::String text) { answer = text; }, 0);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return answer.isNotEmpty(); }));
    hub->getConnectivity().applyPastedBlob (answer, {}, 0);

    EXPECT_TRUE (pumpMessagesUntil ([&] { return connected == 2 && contributor->getChunkBeats() == 2.0; }));
    EXPECT_EQ (contributor->getEncoder().getChunkBeats(), 2.0);
    EXPECT_EQ (hub->getChunkBeats(), 2.0);

    // An older revision than one already taken changes nothing; the Hub takes none at all.
    contributor->applyRemoteSessionConfig (8.0, 0);
    EXPECT_EQ (contributor->getChunkBeats(), 2.0);
    hub->applyRemoteSessionConfig (8.0, 99);
    EXPECT_EQ (hub->getChunkBeats(), 2.0);
    contributor->applyRemoteSessionConfig (std::nan (""), 5);
    EXPECT_EQ (contributor->getChunkBeats(), 4.0) << "a length that is not a number is the default";
}

TEST (MidiSession, TheSessionTempoIsKeptWithTheProject)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    auto hub = makeProcessor (DeliverableVariant::audio, "Ada", role::hub);
    hub->getSessionTempo().observeHostTempo (0, 97.0);
    ASSERT_TRUE (hub->chooseTempoAuthority (gantrook::rewrite::engine::SessionTempo::chooseThisInstance));

    const auto saved = stateOf (*hub);
    PluginProcessor reopened;
    reopened.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (reopened.getSessionTempo().tempoMap(), hub->getSessionTempo().tempoMap());
    EXPECT_EQ (reopened.getSessionTempo().authority().holderName, "Ada");
    EXPECT_EQ (reopened.getSessionTempo().authority().epoch, 1u);
    EXPECT_TRUE (reopened.getSessionTempo().isEpochMine());
}
