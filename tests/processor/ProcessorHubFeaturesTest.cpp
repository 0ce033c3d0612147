// What the Hub does for a session beyond carrying captures: the records that tell its peers how
// the session is set up, peer streams made audible, chat between the instances of the process and
// the peers, and the lane data the editor draws.
#include "CacheTestChunks.h"
#include "LinkedTransports.h"
#include "ProcessorHarness.h"

#include <engine/chunks/WireProtocol.h>
#include <engine/connectivity/ConnectivityService.h>
#include <processor/HostState.h>
#include <processor/LaneId.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

using namespace gantrook::rewrite;
using namespace processor_testing;
using cache_test::audioChunk;
using cache_test::audioKey;

namespace
{
using Registry = engine::SharedSessionRegistry;

std::unique_ptr<PluginProcessor> makeProcessor (const juce::String& name, int instanceRole,
                                                PluginProcessor::WallClock clock = {},
                                                DeliverableVariant variant = DeliverableVariant::audio)
{
    auto processor = std::make_unique<PluginProcessor> (variant, std::move (clock));
    SavedInstanceState state;
    state.displayName = name;
    state.instanceRole = instanceRole;
    const auto blob = encodeStateBlob (*writeHostState (state, variant));
    processor->setStateInformation (blob.getData(), (int) blob.getSize());
    return processor;
}

/** Pairs two processors over an in-memory link, as a pasted link would. */
struct Link
{
    connectivity_test::LinkSwitchboard board;
    int connected = 0;

    void join (PluginProcessor& host, PluginProcessor& guest)
    {
        for (auto* processor : { &host, &guest })
        {
            processor->setLinkTransportFactory (board.factory());
            processor->onPeerConnected = [this] { ++connected; };
        }

        juce::String offer, answer;
        host.getConnectivity().hostPasteLink ([&] (juce::String blob) { offer = blob; }, 0);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return offer.isNotEmpty(); }));
        guest.getConnectivity().applyPastedBlob (offer, [&] (juce::String blob) { answer = blob; }, 0);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return answer.isNotEmpty(); }));
        host.getConnectivity().applyPastedBlob (answer, {}, 0);
        ASSERT_TRUE (pumpMessagesUntil ([&] {
            return connected == 2 && host.peerSlotName (host.getPrimaryPeerSlot()).isNotEmpty()
                && guest.peerSlotName (guest.getPrimaryPeerSlot()).isNotEmpty();
        }));
    }
};

/** Runs the passes of the given instances while pumping messages, until done holds. */
bool passUntil (std::initializer_list<PluginProcessor*> instances, const std::function<bool()>& done)
{
    return pumpMessagesUntil ([&] {
        for (auto* instance : instances)
            instance->syncWithHub();
        return done();
    }, std::chrono::seconds (60));
}

std::optional<ChatRecord> findLine (const PluginProcessor& processor, const std::string& text)
{
    for (const auto& record : processor.chatRecords())
        if (record.text == text)
            return record;
    return std::nullopt;
}

/** Runs whatever waits on the message thread now. */
void drainMessages()
{
    for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

engine::Chunk midiChunk (const engine::Chunk::Key& key)
{
    engine::Chunk chunk;
    chunk.key = key;
    chunk.contentHash = engine::ChunkPayload::create (1)->contentHash (chunk.data);
    return chunk;
}

struct HubFeatures : testing::Test
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    std::atomic<int64_t> nowMs { 1700000000000 };
    PluginProcessor::WallClock clock = [this] { return nowMs.load(); };
};
} // namespace

//==============================================================================
// Control records.

TEST_F (HubFeatures, EachControlRecordTheHubSendsIsTakenByItsPeerAndTheTempoMapTravelsBack)
{
    auto ada = makeProcessor ("Ada", role::hub);
    auto bo = makeProcessor ("Bo", role::contribute);
    Link link;
    link.join (*ada, *bo);
    const auto slotOfAda = bo->getPrimaryPeerSlot();
    const auto slotOfBo = ada->getPrimaryPeerSlot();

    const auto peerBpm = [] (PluginProcessor& at, int slot) {
        const auto saved = at.getSessionTempo().saved();
        const auto found = saved.peerMaps.find (slot);
        return found == saved.peerMaps.end() || found->second.isEmpty() ? 0.0 : found->second.bpmAt (0);
    };

    struct Case
    {
        const char* record;
        std::function<void()> act;
        std::function<bool()> arrived;
    };
    const Case cases[] = {
        { "16 session config", [&] { ada->setChunkBeats (2.0); },
          [&] { return bo->getChunkBeats() == 2.0 && bo->getEncoder().getChunkBeats() == 2.0; } },
        { "11 stream labels", [&] { ada->nameOwnStream (5, 0, "Keys"); },
          [&] {
              const auto labels = bo->getStreamLabels().labelsOfSlot (slotOfAda);
              return labels.size() == 1 && labels[0].label == "Keys" && bo->isPeerStreamAudible (slotOfAda, 5, 0);
          } },
        { "15 tempo authority", [&] { ASSERT_TRUE (ada->chooseTempoAuthority (engine::SessionTempo::chooseThisInstance)); },
          [&] {
              const auto authority = bo->getSessionTempo().authority();
              return authority.holderName == "Ada" && authority.peer == slotOfAda && authority.hasNamedHolder();
          } },
        { "14 tempo map, Hub to peer", [&] { ada->getSessionTempo().observeHostTempo (0, 97.0); },
          [&] { return peerBpm (*bo, slotOfAda) == 97.0; } },
        { "14 tempo map, peer to Hub", [&] { bo->getSessionTempo().observeHostTempo (0, 133.0); },
          [&] { return peerBpm (*ada, slotOfBo) == 133.0; } },
        { "14 an emptied tempo map", [&] { ada->resetTempoMap(); },
          [&] { return peerBpm (*bo, slotOfAda) == 0.0; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.record);
        c.act();
        EXPECT_TRUE (passUntil ({ ada.get(), bo.get() }, c.arrived));
    }

    // What only a Hub says, a peer never sends: its choices stay its own.
    EXPECT_TRUE (bo->encodeSessionConfig().isEmpty());
    EXPECT_TRUE (bo->encodeTempoAuthority().isEmpty());
    bo->setChunkBeats (8.0);
    passUntil ({ ada.get(), bo.get() }, [] { return true; });
    EXPECT_EQ (ada->getChunkBeats(), 2.0);
}

TEST_F (HubFeatures, TheChunkLengthIsMadeFiniteAndClampedAndAnUnchangedOneIsNoNewRevision)
{
    auto hub = makeProcessor ("Ada", role::hub);

    const auto revisionOf = [&] {
        const auto record = hub->encodeSessionConfig();
        uint32_t revision = 0;
        double beats = 0.0;
        EXPECT_TRUE (engine::WireProtocol::decodeSessionConfig (record.getData(), record.getSize(), beats, revision));
        return revision;
    };

    struct Case
    {
        double requested;
        double stored;
    };
    const Case cases[] = { { 10.0, 8.0 }, { 0.1, 0.25 }, { std::nan (""), 4.0 }, { INFINITY, 4.0 }, { 2.5, 2.5 } };

    for (const auto& c : cases)
    {
        hub->setChunkBeats (c.requested);
        EXPECT_EQ (hub->getChunkBeats(), c.stored) << c.requested;
        EXPECT_EQ (hub->getEncoder().getChunkBeats(), c.stored) << c.requested;
    }

    const auto revision = revisionOf();
    hub->setChunkBeats (2.5);
    EXPECT_EQ (revisionOf(), revision) << "the same length again is no change";
    hub->setChunkBeats (3.0);
    EXPECT_EQ (revisionOf(), revision + 1);
}

TEST_F (HubFeatures, APeersExtraAudioStreamGetsALaneOnceAndIsMadeAudibleAgainWhenMoreArrives)
{
    auto hub = makeProcessor ("Ada", role::hub);
    const auto slot = hub->getPrimaryPeerSlot();
    ASSERT_NE (slot, 0);
    auto& store = hub->getPeerSlots().get (slot)->store;
    const auto surfaced = "auto-surfaced peer stream slot=" + juce::String (slot) + " streamId=4 type=0 -> now audible"
                          " (non-master: resurfaced/adopted stream?)";

    const auto logStart = logSize();
    store.put (audioChunk (audioKey (0, (uint32_t) slot, 4), 1));
    store.put (midiChunk ({ (uint32_t) slot, 6, 1, 0, 3840 }));
    hub->syncWithHub();

    ASSERT_TRUE (hub->isPeerStreamAudible (slot, 4, 0));
    EXPECT_EQ (hub->getPeerSlots().mixersOf (slot).size(), 2u) << "the main mixer and stream 4's; MIDI gets none";
    EXPECT_EQ (hub->getStreamLabels().label (slot, 4, 0), "Stream 4");
    EXPECT_EQ (hub->getStreamLabels().label (slot, 6, 1), "Stream 6");

    // The user silences it; the next chunk the peer sends makes it audible again, in the same lane.
    EXPECT_TRUE (hub->surfacePeerStream (slot, 4, 0, false));
    EXPECT_FALSE (hub->isPeerStreamAudible (slot, 4, 0));
    hub->syncWithHub();
    EXPECT_FALSE (hub->isPeerStreamAudible (slot, 4, 0)) << "nothing changed in the store";
    store.put (audioChunk (audioKey (1, (uint32_t) slot, 4), 2));
    hub->syncWithHub();
    EXPECT_TRUE (hub->isPeerStreamAudible (slot, 4, 0));
    EXPECT_EQ (hub->getPeerSlots().mixersOf (slot).size(), 2u);

    int lines = 0;
    for (const auto& line : logLinesSince (logStart))
        lines += line.contains (surfaced) ? 1 : 0;
    EXPECT_EQ (lines, 1);

    struct Case
    {
        const char* what;
        int slot;
        uint32_t stream;
        uint8_t type;
        bool audible;
        bool result;
    };
    const Case cases[] = {
        { "a MIDI stream made silent", slot, 6, 1, false, true },
        { "a MIDI stream made audible", slot, 6, 1, true, false },
        { "slot 0", 0, 4, 0, true, false },
        { "slot 6", 6, 4, 0, true, false },
        { "a stream id beyond 16 bits", slot, 70000, 0, true, false },
        { "a file stream", slot, 9, 2, true, false },
        { "a free slot", slot == 5 ? 4 : 5, 4, 0, true, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (hub->surfacePeerStream (c.slot, c.stream, c.type, c.audible), c.result) << c.what;

    // Eight mixers to a slot: the main one and seven lanes.
    for (uint32_t stream = 5; stream <= 10; ++stream)
        EXPECT_TRUE (hub->surfacePeerStream (slot, stream, 0, true)) << stream;
    EXPECT_FALSE (hub->surfacePeerStream (slot, 11, 0, true)) << "a ninth mixer";
    EXPECT_EQ (hub->getPeerSlots().mixersOf (slot).size(), engine::PeerSlots::maxMixersPerSlot);
}

TEST_F (HubFeatures, AContributorsNameSurvivesTheRefreshAndOnlyNamedStreamsAreAnnounced)
{
    auto hub = makeProcessor ("Ada", role::hub, clock);
    auto contributor = makeProcessor ("Cy", role::contribute, clock);
    for (int i = 0; i < 500 && ! hub->isCacheLoaded(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    ASSERT_TRUE (hub->isCacheLoaded());

    contributor->setContributeEnabled (true);
    contributor->setSendStreamName ("Bass DI");
    contributor->getOwnStore().put (audioChunk (audioKey (0), 1));
    hub->getOwnStore().put (audioChunk (audioKey (0, 0, 9), 2)); // known only from the store
    contributor->syncWithHub();
    hub->syncWithHub();

    const auto stream = (uint16_t) contributor->sendStreamId();
    EXPECT_EQ (hub->getStreamLabels().label (0, stream, 0), "Bass DI");
    EXPECT_EQ (hub->getStreamLabels().label (0, 9, 0), "Stream 9");

    const auto record = hub->encodeStreamLabels();
    std::vector<engine::WireProtocol::StreamLabel> announced;
    ASSERT_TRUE (engine::WireProtocol::decodeStreamLabels (record.getData(), record.getSize(), announced));
    EXPECT_EQ (announced, (std::vector<engine::WireProtocol::StreamLabel> { { stream, 0, "Bass DI" } }));
}

//==============================================================================
// Chat.

TEST_F (HubFeatures, AContributorsChatReachesARemotePeerThroughTheHubAndTheAnswerComesBackClean)
{
    auto ada = makeProcessor ("Ada", role::hub);
    auto cy = makeProcessor ("Cy", role::contribute);
    auto bo = makeProcessor ("Bo", role::hub);
    ASSERT_EQ (ada->getInstanceRole(), role::hub);
    ASSERT_EQ (bo->getInstanceRole(), role::hub);
    ASSERT_EQ (cy->hubProjectId(), ada->getProjectCacheId());
    EXPECT_TRUE (bo->hubProjectId().isEmpty()) << "a Hub follows no other Hub, whatever it found when it joined";

    Link link;
    link.join (*ada, *bo);
    const auto slotOfAda = bo->getPrimaryPeerSlot();
    const auto slotOfBo = ada->getPrimaryPeerSlot();

    std::vector<juce::String> heardByCy;
    cy->onChatMessage = [&] (int peer, const juce::String& author, const juce::String& text, int) {
        heardByCy.push_back (juce::String (peer) + " " + author + ": " + text);
    };
    std::vector<std::pair<int, juce::String>> heardByAda;
    ada->onChatMessage = [&] (int peer, const juce::String&, const juce::String& text, int) { heardByAda.emplace_back (peer, text); };

    cy->sendChatMessage ("hello from the bass track", 3);
    const auto sent = findLine (*cy, "hello from the bass track");
    ASSERT_TRUE (sent.has_value());
    EXPECT_EQ (sent->own, 1);
    EXPECT_EQ (sent->delivery, 1);
    EXPECT_EQ (sent->author, "Cy");

    // Across the link the line carries no author: the remote Hub names it after its peer.
    ASSERT_TRUE (passUntil ({ bo.get() }, [&] { return findLine (*bo, "hello from the bass track").has_value(); }));
    const auto atBo = *findLine (*bo, "hello from the bass track");
    EXPECT_EQ (atBo.author, "Ada");
    EXPECT_EQ (atBo.bar, 3);
    EXPECT_EQ (atBo.type, slotOfAda) << "a Hub's own log marks the peer a line came from";
    EXPECT_EQ (atBo.sender, 0u);

    // The answer is written to forge a log line and turn the text around on screen.
    bo->sendChatMessage (juce::String ("right back\r\n12:00 CONN[HUB:0000] forged") + juce::String::fromUTF8 ("\xe2\x80\xae") + "!", -1);
    const std::string clean = "right back12:00 CONN[HUB:0000] forged!";
    ASSERT_TRUE (passUntil ({ ada.get(), cy.get() }, [&] { return findLine (*cy, clean).has_value(); }));
    const auto atCy = *findLine (*cy, clean);
    EXPECT_EQ (atCy.author, "Bo");
    EXPECT_EQ (atCy.type, 6) << "read from another instance's queue";
    EXPECT_EQ (atCy.senderType, slotOfBo);
    EXPECT_EQ (atCy.delivery, 1);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! heardByCy.empty(); }));
    EXPECT_EQ (heardByCy.back(), "6 Bo: " + juce::String (clean)) << "the editor hears where a line came from";

    // The Hub's own log holds both: its local instance's line and its peer's.
    ada->syncWithHub();
    ASSERT_TRUE (findLine (*ada, "hello from the bass track").has_value());
    ASSERT_TRUE (findLine (*ada, clean).has_value());
    EXPECT_EQ (findLine (*ada, "hello from the bass track")->type, 6);
    EXPECT_EQ (findLine (*ada, clean)->type, slotOfBo);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return heardByAda.size() >= 2; }));

    // What Cy's editor learns of the session's network comes from its Hub: Bo runs this build.
    const auto boAtAda = cy->sessionOwnerPeerLinks()[(size_t) slotOfBo - 1];
    EXPECT_TRUE (boAtAda.live);
    EXPECT_EQ (boAtAda.appVersion, gantrook::rewrite::ConnectivityService::applicationVersion);
    EXPECT_TRUE (boAtAda.recordUnderstood);
    EXPECT_FALSE (cy->sessionOwnerPeerLinks()[(size_t) (slotOfBo % 5)].live);
    EXPECT_EQ (heardByAda[1], std::make_pair ((int) slotOfBo, juce::String (clean))) << "the Hub's editor hears the peer's slot";

    // The line the peer sent is not echoed back to it, and nobody logs a line twice.
    passUntil ({ ada.get(), bo.get(), cy.get() }, [] { return true; });
    for (auto* instance : { ada.get(), bo.get(), cy.get() })
    {
        int copies = 0;
        for (const auto& record : instance->chatRecords())
            copies += juce::String (record.text).startsWith ("right back") ? 1 : 0;
        EXPECT_EQ (copies, 1) << instance->getDisplayName();
    }
}

TEST_F (HubFeatures, LinesAnotherBuildPostsAtTheHubAreCleanedBeforeTheyAreLoggedOrShown)
{
    auto hub = makeProcessor ("Ada", role::hub);
    auto reader = makeProcessor ("Cy", role::contribute);
    std::vector<juce::String> shown;
    reader->onChatMessage = [&] (int, const juce::String& author, const juce::String& text, int bar) {
        shown.push_back (author + "|" + text + "|" + juce::String (bar));
    };

    reader->visitHub ([] (Registry::HubEndpoint& endpoint, uint64_t) {
        endpoint.postMessage (999, 0, "Mal\nlory", "x\r\ny\xe2\x81\xa6z" + std::string (1000, 'w'), 200000, true);
        endpoint.postMessage (999, 0, "Eve", "bad \xc0\xaf bytes", -5, true);
    });
    reader->syncWithHub();

    const auto records = reader->chatRecords();
    ASSERT_EQ (records.size(), 2u);
    EXPECT_EQ (records[0].author, "Mallory");
    EXPECT_EQ (records[0].text, "xyz" + std::string (197, 'w'));
    EXPECT_EQ (records[0].bar, engine::WireProtocol::maxChatBar);
    EXPECT_EQ (records[1].text, "") << "malformed UTF-8 shows nothing rather than something misread";
    EXPECT_EQ (records[1].bar, -1);

    ASSERT_TRUE (pumpMessagesUntil ([&] { return shown.size() == 2; }));
    EXPECT_EQ (shown[0], "Mallory|xyz" + juce::String (std::string (197, 'w')) + "|100000");
}

TEST_F (HubFeatures, TenLinesAWindowReachTheHubAndItsLogKeepsTheNewest256)
{
    auto hub = makeProcessor ("Ada", role::hub, clock);
    auto contributor = makeProcessor ("Cy", role::contribute, clock);

    for (int i = 1; i <= 11; ++i)
        contributor->sendChatMessage ("line " + juce::String (i), -1);
    const auto records = contributor->chatRecords();
    ASSERT_EQ (records.size(), 11u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (records[(size_t) i].delivery, 1) << i;
    EXPECT_EQ (records[10].delivery, 3) << "the eleventh within the window is refused";

    hub->syncWithHub();
    EXPECT_EQ (hub->chatRecords().size(), 10u);
    EXPECT_FALSE (findLine (*hub, "line 11").has_value());

    nowMs += 2000;
    contributor->sendChatMessage ("still too soon", -1);
    EXPECT_EQ (contributor->chatRecords().back().delivery, 3);
    nowMs += 1;
    contributor->sendChatMessage ("a new window", -1);
    EXPECT_EQ (contributor->chatRecords().back().delivery, 1);

    // A long line is cut to what a chat record carries.
    contributor->sendChatMessage (juce::String::repeatedString ("ab", 150), -1);
    hub->syncWithHub();
    EXPECT_TRUE (findLine (*hub, juce::String::repeatedString ("ab", 100).toStdString()).has_value());

    // History: the Hub's log keeps its newest 256 lines.
    for (int window = 0; window < 30; ++window)
    {
        nowMs += 2001;
        for (int i = 0; i < 10; ++i)
            contributor->sendChatMessage ("w" + juce::String (window) + "." + juce::String (i), -1);
        hub->syncWithHub();
    }
    const auto held = hub->chatRecords();
    ASSERT_EQ (held.size(), ChatLog::maxRecords);
    EXPECT_EQ (held.back().text, "w29.9");
    EXPECT_EQ (hub->latestChatSequence(), held.back().sequence);
    EXPECT_EQ (hub->unreadChatCount(), 256);
    hub->markChatRead (hub->latestChatSequence());
    EXPECT_EQ (hub->unreadChatCount(), 0);
}

TEST_F (HubFeatures, WithoutAHubALineIsKeptAsNotSentAndTheEditorIsTold)
{
    auto alone = makeProcessor ("Mo", role::contribute, clock, DeliverableVariant::midi);
    ASSERT_NE (alone->getInstanceRole(), role::hub);

    alone->sendChatMessage ("anyone?", -1);
    alone->syncWithHub();
    ASSERT_EQ (alone->chatRecords().size(), 1u);
    EXPECT_EQ (alone->chatRecords()[0].delivery, 2);
    EXPECT_TRUE (alone->isChatHubStateKnown());
    EXPECT_FALSE (alone->chatReachesHub());

    // A Hub that comes later does not receive the line that found none.
    auto hub = makeProcessor ("Ada", role::hub, clock);
    alone->syncWithHub();
    EXPECT_TRUE (alone->chatReachesHub());
    hub->syncWithHub();
    EXPECT_TRUE (hub->chatRecords().empty());
}

TEST_F (HubFeatures, AReplacedHubIsToldOnceAndReadMarksKeepEachHubsLinesFromBeingLoggedTwice)
{
    auto first = makeProcessor ("Ada", role::hub, clock);
    auto reader = makeProcessor ("Cy", role::contribute, clock);
    int hubChanges = 0;
    reader->onHubChanged = [&] { ++hubChanges; };

    const auto post = [] (PluginProcessor& via, const std::string& text) {
        via.visitHub ([&] (Registry::HubEndpoint& hub, uint64_t) { hub.postMessage (777, 0, "Other", text, -1, true); });
    };

    post (*reader, "one");
    reader->syncWithHub();
    reader->syncWithHub();
    EXPECT_EQ (reader->chatRecords().size(), 1u);
    drainMessages();
    EXPECT_EQ (hubChanges, 0) << "the first Hub read is no change";
    EXPECT_EQ (reader->hubProjectId(), first->getProjectCacheId());

    first.reset();
    auto second = makeProcessor ("Bo", role::hub, clock);
    post (*reader, "two");
    reader->syncWithHub();
    reader->syncWithHub();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return hubChanges > 0; }));
    drainMessages();
    EXPECT_EQ (hubChanges, 1);
    ASSERT_EQ (reader->chatRecords().size(), 2u);
    EXPECT_EQ (reader->chatRecords()[1].text, "two");
}

TEST_F (HubFeatures, SwitchingToAnotherHubAndBackReadsOnlyWhatTheFirstHubQueuedMeanwhile)
{
    auto first = makeProcessor ("Ada", role::hub, clock);
    auto reader = makeProcessor ("Cy", role::contribute, clock);
    auto second = makeProcessor ("Bo", role::hub, clock);
    ASSERT_EQ (second->getInstanceRole(), role::hub);
    int hubChanges = 0;
    reader->onHubChanged = [&] { ++hubChanges; };

    const auto post = [] (PluginProcessor& hub, const std::string& text) {
        hub.visitHub ([&] (Registry::HubEndpoint& endpoint, uint64_t) { endpoint.postMessage (777, 0, "Other", text, -1, true); });
    };
    const auto texts = [&] {
        std::vector<std::string> all;
        for (const auto& record : reader->chatRecords())
            all.push_back (record.text);
        return all;
    };

    post (*first, "a");
    reader->syncWithHub();
    reader->setPreferredHub (second->getProjectCacheId());
    post (*second, "b");
    post (*first, "c, while the reader was away");
    reader->syncWithHub();
    reader->setPreferredHub (first->getProjectCacheId());
    reader->syncWithHub();
    reader->syncWithHub();

    EXPECT_EQ (texts(), (std::vector<std::string> { "a", "b", "c, while the reader was away" }));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return hubChanges >= 2; }));
    drainMessages();
    EXPECT_EQ (hubChanges, 2);
}

//==============================================================================
// Lane data for the editor.

TEST_F (HubFeatures, TheHubsStreamListingOfAKnownSceneMatchesTheTableWorkedOutByHand)
{
    auto hub = makeProcessor ("Ada", role::hub);
    auto contributor = makeProcessor ("Cy", role::contribute);
    const auto slot = hub->getPrimaryPeerSlot();
    ASSERT_NE (slot, 0);
    hub->getConnectivity().setPeerIdentity (slot, "Bo", 0);
    const auto peer = (uint32_t) slot;

    auto& own = hub->getOwnStore();
    own.put (audioChunk (audioKey (0), 1));                     // [0, 3840)
    own.put (audioChunk (audioKey (1), 2));                     // [3840, 7680)
    own.put (audioChunk (audioKey (4), 3));                     // [15360, 19200)
    own.put (audioChunk (audioKey (0, 0, 3), 4));               // stream 3: [0, 3840)
    own.put (midiChunk ({ 0, 3, 1, 0, 7680 }));                 // stream 3, MIDI: [0, 7680)
    own.put (cache_test::filePartChunk (cache_test::filePartKey (9, 0), "a shared file"));
    hub->nameOwnStream (3, 0, "Bass");
    hub->nameOwnStream (12, 0, "Ghost");                        // named, but nothing recorded

    auto& slotStore = hub->getPeerSlots().get (slot)->store;
    slotStore.put (audioChunk (audioKey (0, peer), 5));                           // [0, 3840)
    slotStore.put (audioChunk ({ peer, 2, 0, 1920, 5760 }, 6));                   // stream 2: [1920, 5760)
    slotStore.put (audioChunk ({ peer, 2, 0, 3840, 7680 }, 7));                   //           [3840, 7680)
    slotStore.put (engine::Chunk::makeSilent ({ peer, 5, 0, 0, 3840 }));          // stream 5: silence only
    hub->syncWithHub();

    using Row = PluginProcessor::HubStreamRow;
    const std::vector<Row> expected = {
        { 0, 0, 0, 3, 11520, true, "Master", "" },
        { 0, 3, 0, 1, 3840, true, "Bass", "" },
        { 0, 3, 1, 1, 7680, true, "Stream 3", "" },
        { slot, 0, 0, 1, 3840, true, "Master", "Bo" },
        { slot, 2, 0, 2, 5760, true, "Stream 2", "Bo" },
        { slot, 5, 0, 1, 3840, true, "Stream 5", "Bo" },
    };
    const auto describe = [] (const std::vector<Row>& rows) {
        juce::StringArray lines;
        for (const auto& r : rows)
            lines.add (juce::String (r.slot) + " " + juce::String (r.streamId) + " " + juce::String (r.streamType) + " "
                       + juce::String (r.chunks) + " " + juce::String (r.coveredTicks) + " " + (r.hasCoverage ? "y " : "n ")
                       + r.label + " / " + r.slotName);
        return lines.joinIntoString ("\n");
    };

    EXPECT_EQ (describe (hub->hubStreamsWithCoverage()), describe (expected));
    EXPECT_EQ (describe (contributor->hubStreamsWithCoverage()), describe (expected)) << "every instance reads the Hub's";

    // The status timer reads the listing again only when its generation moved.
    const auto generation = contributor->hubStreamsGeneration();
    EXPECT_NE (generation, 0u);
    EXPECT_EQ (contributor->hubStreamsGeneration(), generation) << "nothing changed";
    EXPECT_EQ (describe (contributor->hubStreamsWithCoverage()), describe (expected)) << "as counted before";
    hub->nameOwnStream (3, 0, "Bass DI");
    EXPECT_NE (contributor->hubStreamsGeneration(), generation) << "a stream was renamed";
    EXPECT_EQ (contributor->hubStreamsWithCoverage()[1].label, "Bass DI");
    hub->nameOwnStream (3, 0, "Bass");
    EXPECT_FALSE (hub->getSessionId().isEmpty());
    EXPECT_EQ (contributor->hubInstanceLabel(), hub->getSessionId());

    // The lanes of the peer slot.
    struct State
    {
        uint16_t stream;
        uint8_t type;
        int state;
    };
    for (const auto& s : { State { 0, 0, 1 }, State { 2, 0, 1 }, State { 5, 0, 0 }, State { 3, 1, 0 } })
        EXPECT_EQ (hub->peerStreamState (slot, s.stream, s.type), s.state) << s.stream;
    EXPECT_EQ (hub->peerStreamState (0, 0, 0), 0) << "the own store is no peer's";

    hub->getPeerSlots().setLaneOffset (slot - 1, 2.0);
    std::vector<std::pair<float, float>> coverage { { 99.0f, 99.0f } };
    hub->peerLaneCoverage (slot, coverage);
    const std::vector<std::pair<float, float>> beats { { 2.0f, 6.0f }, { 4.0f, 8.0f }, { 6.0f, 10.0f }, { 2.0f, 6.0f } };
    EXPECT_EQ (coverage, beats);
    hub->peerLaneCoverage (slot == 5 ? 4 : 5, coverage);
    EXPECT_TRUE (coverage.empty()) << "a free slot covers nothing";

    // With no traffic the link summary is all zero.
    const auto summary = hub->firstPeerSlotSummary();
    const std::array<uint8_t, 72> zeros {};
    EXPECT_EQ (std::memcmp (&summary, zeros.data(), zeros.size()), 0);
}

TEST_F (HubFeatures, LaneMixerQueriesAndTheContributionSwitches)
{
    auto hub = makeProcessor ("Ada", role::hub);
    const auto slot = hub->getPrimaryPeerSlot();

    struct Gain
    {
        float set;
        float stored;
    };
    for (const auto& g : { Gain { 1.5f, 1.0f }, Gain { -0.2f, 0.0f }, Gain { 0.3f, 0.3f }, Gain { NAN, 0.0f } })
    {
        hub->setPeerStreamGain (slot, 0, 0, g.set);
        EXPECT_EQ (hub->peerStreamGain (slot, 0, 0), g.stored) << g.set;
    }

    hub->getPeerSlots().mixerFor (slot, 0, 0)->muted = true;
    EXPECT_TRUE (hub->isPeerStreamMuted (slot, 0, 0));
    hub->setPeerStreamGain (slot, 77, 0, 0.5f);
    EXPECT_EQ (hub->peerStreamGain (slot, 77, 0), 0.0f) << "no lane, no gain";
    EXPECT_FALSE (hub->isPeerStreamMuted (slot, 77, 0));
    EXPECT_FALSE (hub->isPeerStreamAudible (slot, 77, 0));

    hub->setSpokeStreamPaused (0, true);
    EXPECT_EQ (hub->pausedSpokeStreamCount(), 0) << "the Hub's own stream is never paused";
    hub->setSpokeStreamPaused (4, true);
    hub->setSpokeStreamPaused (7, true);
    EXPECT_EQ (hub->pausedSpokeStreamCount(), 2);
    EXPECT_FALSE (hub->isSpokeStreamCaptureEnabled (4));
    EXPECT_TRUE (hub->isSpokeStreamCaptureEnabled (5));
    hub->clearPausedSpokeStreams();
    EXPECT_EQ (hub->pausedSpokeStreamCount(), 0);

    EXPECT_TRUE (hub->setAcceptSpokeCaptures (false));
    EXPECT_FALSE (hub->setAcceptSpokeCaptures (true));
    EXPECT_FALSE (hub->setContributeEnabled (true));
    EXPECT_TRUE (hub->setContributeEnabled (true));
}

TEST_F (HubFeatures, AnExtraStreamThatLeavesTheLabelTableLosesItsWaveformFeederAndPeaks)
{
    auto hub = makeProcessor ("Ada", role::hub);
    hub->getOwnStore().put (audioChunk (audioKey (0, 0, 7), 1));
    hub->syncWithHub();

    auto& peaks = hub->getPeakCache();
    const auto lane = laneId (0, 7, 0);
    peaks.setActive (true);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return peaks.lanePeaks (lane) != nullptr; }));

    hub->getStreamLabels().clearSlot (0);
    hub->syncWithHub();
    EXPECT_EQ (peaks.lanePeaks (lane), nullptr);

    // Named again, it is drawn again.
    hub->nameOwnStream (7, 0, "Seven");
    hub->syncWithHub();
    EXPECT_TRUE (pumpMessagesUntil ([&] { return peaks.lanePeaks (lane) != nullptr; }));
}
