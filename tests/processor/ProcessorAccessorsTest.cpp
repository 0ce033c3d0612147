// What the editor reads of a running processor: a known scene (own takes captured from the
// host's audio, one deleted and one pinned; a named live peer, an unnamed one with material,
// a free slot; lanes muted, soloed and turned down) and the answer of every accessor.
#include "CacheTestChunks.h"
#include "ProcessorHarness.h"

#include <engine/connectivity/ConnectivityService.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using gantrook::rewrite::DeliverableVariant;
using gantrook::rewrite::PluginProcessor;
using gantrook::rewrite::engine::Chunk;
using namespace processor_testing;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
// At 120 BPM a beat lasts half a second, 24000 samples at this rate, and four of them make the
// 96000. The figure holds only for this rate and tempo, so a change to either has to change it
// too.
constexpr int chunkSamples = 96000; // four beats at 120 BPM
// The scene deletes the take at index 1 and pins the one at index 0, so it needs at least two.
constexpr int capturedChunks = 3;

// The phase comes from the absolute position and not from a running counter, so the tone carries
// on without a step from one block to the next. Both channels get the same signal.
float tone (int, int64_t position)
{
    return (float) (0.25 * std::sin (juce::MathConstants<double>::twoPi * 440.0 * (double) position / rate));
}

// Turns a key list into one string, so that pinned keys can stand in the same table as the other
// answers. A key of slot 0, stream 0, kind 0 over ticks 0 to 3840 reads "[0/0/0/0-3840]"; an empty
// list reads "[]", which the cases for slots without pins rely on.
juce::String keysText (const std::vector<Chunk::Key>& keys)
{
    juce::StringArray parts;
    for (const auto& key : keys)
        parts.add (juce::String (key.peer) + "/" + juce::String (key.stream) + "/" + juce::String (key.kind) + "/"
                   + juce::String (key.tickStart) + "-" + juce::String (key.tickEnd));
    return "[" + parts.joinIntoString (",") + "]";
}

// One row of the table. The answer is a callable and runs only when the loop reaches it, while the
// expected text is fixed as the table is built. Everything is compared as text, so accessors of
// different types fit one list.
struct AccessorCase
{
    const char* accessor;
    std::function<juce::String()> answer;
    juce::String expected;
};
} // namespace

// The order matters: the scene is set up, then the whole table is checked against it, and only
// then come the calls that change mutes, freezes, session id and liveness. A step that alters the
// scene has to stay below the loop, or the expected answers no longer fit.
TEST (ProcessorAccessors, EveryAccessorAnswersFromARunningProcessorFedAudio)
{
    // Declared first so that it is destroyed last: the processor and the host below need JUCE's
    // message loop for as long as they live.
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    PluginProcessor processor;
    Host host (processor, rate, blockSize);
    host.prepare();
    processor.openCaptureGate ("chose to work solo");
    // Three and a half chunks, 336000 samples or seven seconds. The extra half carries playback
    // beyond the end of the third chunk, so that chunk does not hang on the very last samples
    // played.
    host.play (capturedChunks * chunkSamples + chunkSamples / 2, tone);

    auto& own = processor.getOwnStore();
    // Chunks reach the store some time after the audio was played, so the test pumps messages
    // until they are there. Without this wait the key list below could be too short to index.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return own.chunkCount() >= capturedChunks; })) << own.chunkCount();
    const auto ownKeys = own.keys();
    // Taken before the deletion. The usage case below expects this same audio total afterwards, so
    // a deleted range must go on counting with the audio kept as its older take.
    const auto ownBytes = own.bytesByKind();

    // The user deleted the second take's range (its audio is kept as the older take) and pinned the first.
    const auto deleted = ownKeys[1];
    // Deleting is a put of silence under the same key. The result "replaced" shows that a take was
    // there, which is what later leaves one range to restore.
    ASSERT_EQ (own.put (Chunk::makeSilent (deleted)), gantrook::rewrite::engine::ChunkStore::PutResult::replaced);
    ASSERT_TRUE (own.setPinned (ownKeys[0], true));

    // Slot 1 (claimed at start-up): a named peer, connected. Slot 2: an unnamed peer whose
    // material is cached. Slots 3 to 5 free.
    auto& slots = processor.getPeerSlots();
    // Everything below addresses the first peer as slot 1, so the test stops here if another slot
    // was claimed at start-up.
    ASSERT_EQ (processor.getPrimaryPeerSlot(), 1);
    processor.getConnectivity().setPeerIdentity (1, "Ada", juce::Time::currentTimeMillis());
    // Marks the slot live in the transport snapshot alone; no link is made. This flag is what the
    // connected and role cases turn on.
    ASSERT_TRUE (processor.getTransportSnapshot().setSlotLive (1, true));
    ASSERT_EQ (slots.claim (2), 2);
    // Kept in a local because the expected byte counts are twice its data size. That holds only
    // while the second chunk, with a different seed, comes out equally large.
    const auto peerChunk = cache_test::audioChunk (cache_test::audioKey (0, 2), 7);
    slots.storeFor (2)->put (peerChunk);
    slots.storeFor (2)->put (cache_test::audioChunk (cache_test::audioKey (1, 2), 8));
    // Slots count from 1, but the lane accessors count from 0: slot 1 is lane 0 and slot 2 is lane
    // 1. Slot 2's gain is left alone so that its lane shows the default of 0.8.
    slots.get (1)->mainMixer.muted = true;
    slots.get (1)->mainMixer.gain = 0.5f;
    slots.get (2)->mainMixer.soloed = true;
    // The argument is a lane, not a slot, so the offset lands on slot 2. Two cases check this, one
    // through the accessor and one on that slot's mixer.
    processor.setPeerOffset (1, 2.5);
    // Named in reverse order on purpose of the check: the label case expects stream 0 before
    // stream 2, whatever order the names came in.
    processor.nameOwnStream (2, 0, "Bass DI");
    processor.nameOwnStream (0, 0, "Mix");

    // A single snapshot of the finished scene, shared by all the usage cases. A change made after
    // this line would not show in it.
    const auto usage = processor.storageUsage();
    const auto str = [] (auto value) { return juce::String (value); };
    const auto flag = [] (bool value) { return juce::String (value ? "true" : "false"); };
    const auto pinned = [&processor] (int slot) {
        std::vector<Chunk::Key> keys { Chunk::Key {} }; // left over from an earlier call: cleared first
        processor.pinnedKeys (slot, keys);
        return keysText (keys);
    };

    // Lanes that are negative, free or past the last slot must answer the defaults: not muted, not
    // soloed, gain 0.8, offset 0. The largest int is among them because a slot is the lane plus
    // one, and that sum would overflow if it were formed before the range check.
    const std::vector<AccessorCase> cases {
        { "contributesOwnAudio (Hub capturing)", [&] { return flag (processor.contributesOwnAudio()); }, "true" },
        { "canAdoptSavedRole (Hub with a live peer)", [&] { return flag (processor.canAdoptSavedRole()); }, "false" },
        { "peerSlotName (1)", [&] { return processor.peerSlotName (1); }, "Ada" },
        { "peerSlotName (2)", [&] { return processor.peerSlotName (2); }, "" },
        { "peerSlotDisplayName (1)", [&] { return processor.peerSlotDisplayName (1); }, "Ada" },
        { "peerSlotDisplayName (2)", [&] { return processor.peerSlotDisplayName (2); }, "Peer 2" },
        { "peerSlotDisplayName (3)", [&] { return processor.peerSlotDisplayName (3); }, "" },
        { "peerSlotDisplayName (9)", [&] { return processor.peerSlotDisplayName (9); }, "" },
        { "hasSessionContent", [&] { return flag (processor.hasSessionContent()); }, "true" },
        { "isPeerLaneMuted (0)", [&] { return flag (processor.isPeerLaneMuted (0)); }, "true" },
        { "isPeerLaneMuted (1)", [&] { return flag (processor.isPeerLaneMuted (1)); }, "false" },
        { "isPeerLaneSoloed (1)", [&] { return flag (processor.isPeerLaneSoloed (1)); }, "true" },
        { "isPeerLaneSoloed (0)", [&] { return flag (processor.isPeerLaneSoloed (0)); }, "false" },
        { "isPeerLaneSoloed (-1)", [&] { return flag (processor.isPeerLaneSoloed (-1)); }, "false" },
        { "peerLaneGain (0)", [&] { return str (processor.peerLaneGain (0)); }, "0.5" },
        { "peerLaneGain (1)", [&] { return str (processor.peerLaneGain (1)); }, "0.8" },
        { "peerLaneGain (2), a free slot", [&] { return str (processor.peerLaneGain (2)); }, "0.8" },
        { "peerLaneGain (-1)", [&] { return str (processor.peerLaneGain (-1)); }, "0.8" },
        { "peerLaneGain (largest int)", [&] { return str (processor.peerLaneGain (std::numeric_limits<int>::max())); }, "0.8" },
        { "isPeerLaneMuted (5)", [&] { return flag (processor.isPeerLaneMuted (5)); }, "false" },
        { "peerOffset (1)", [&] { return str (processor.peerOffset (1)); }, "2.5" },
        { "peerOffset (1) on its mixer", [&] { return str (slots.get (2)->mainMixer.timelineOffsetBeats.load()); }, "2.5" },
        { "peerOffset (5)", [&] { return str (processor.peerOffset (5)); }, "0" },
        { "isProjectStateSettled (no project restored)", [&] { return flag (processor.isProjectStateSettled()); }, "false" },
        // The own streams' names; a peer's default name comes with the next Hub pass, whenever it runs.
        { "streamLabelEntries of the own slot", [&] {
              juce::StringArray labels;
              for (const auto& entry : processor.streamLabelEntries())
                  if (entry.slot == 0)
                      labels.add (str ((int) entry.stream) + "/" + str ((int) entry.kind) + ":" + entry.label);
              return labels.joinIntoString (" ");
          },
          "0/0:Mix 2/0:Bass DI" },
        { "namedExtraStreams", [&] {
              // Stream 0 is named "Mix" but must not appear here: only streams beyond the first
              // count as extra.
              juce::StringArray named;
              for (const auto& entry : processor.namedExtraStreams())
                  named.add (str (entry.slot) + "/" + str (entry.stream) + "/" + str (entry.kind) + " " + entry.label);
              return named.joinIntoString (",");
          },
          "0/2/0 Bass DI" },
        { "acceptsSpokeCaptures", [&] { return flag (processor.acceptsSpokeCaptures()); }, "true" },
        { "isHubCaptureMaster", [&] { return flag (processor.isHubCaptureMaster()); }, "true" },
        { "usageMetricsConsent", [&] { return flag (processor.usageMetricsConsent()); }, "false" },
        { "isReceiveGateOpen", [&] { return flag (processor.isReceiveGateOpen()); }, "true" },
        { "pairingServiceBase (code pairing available)", [&] { return flag (processor.pairingServiceBase().isNotEmpty()); }, "true" },
        { "diagnostics: peer 1 connected", [&] { return flag (processor.diagnosticsCounters().peerLinks[0].connected); }, "true" },
        { "diagnostics: peer 2 connected", [&] { return flag (processor.diagnosticsCounters().peerLinks[1].connected); }, "false" },
        { "diagnostics: captured samples", [&] { return flag (processor.diagnosticsCounters().capturedSamples > 0); }, "true" },
        { "restorableOwnRangeCount (0, audio)", [&] { return str (processor.restorableOwnRangeCount (0, 0)); }, "1" },
        { "restorableOwnRangeCount (0, MIDI)", [&] { return str (processor.restorableOwnRangeCount (0, 1)); }, "0" },
        { "restorableOwnRangeCount (0, file)", [&] { return str (processor.restorableOwnRangeCount (0, 2)); }, "0" },
        { "restorableOwnRangeCount (4, audio)", [&] { return str (processor.restorableOwnRangeCount (4, 0)); }, "0" },
        { "pinnedKeys (0)", [&] { return pinned (0); }, keysText ({ ownKeys[0] }) },
        { "pinnedKeys (2)", [&] { return pinned (2); }, "[]" },
        { "pinnedKeys (3), a free slot", [&] { return pinned (3); }, "[]" },
        { "storageUsage own chunks", [&] { return str (usage.ownChunks); }, str (own.chunkCount()) },
        { "storageUsage own audio bytes", [&] { return str (usage.ownAudioBytes); }, str ((int64_t) ownBytes.audio) },
        { "storageUsage own bytes", [&] { return str (usage.ownBytes); }, str ((int64_t) own.bytesByKind().audio) },
        { "storageUsage budget", [&] { return str (usage.budgetBytes); }, str (250 * 1048576LL) },
        { "storageUsage peers label", [&] { return usage.peersLabel; }, "2 peers" },
        { "storageUsage peer count", [&] { return str (usage.peerCount); }, "2" },
        { "storageUsage peer chunks", [&] { return str (usage.peerChunks); }, "2" },
        { "storageUsage peer bytes", [&] { return str (usage.peerBytes); }, str (2 * (int64_t) peerChunk.data.getSize()) },
        { "storageUsage rows", [&] {
              // A named slot without material still gets its row, with zeros, while the own slot 0
              // and the free slots get none.
              juce::StringArray rows;
              for (const auto& row : usage.slots)
                  rows.add (str (row.slot) + ":" + row.name + ":" + str (row.chunks) + ":" + str (row.totalBytes));
              return rows.joinIntoString (" ");
          },
          "1:Ada:0:0 2:Peer 2:2:" + str (2 * (int64_t) peerChunk.data.getSize()) },
    };

    // The checks do not stop at a failure, so one run reports every accessor that answers wrongly.
    for (const auto& c : cases)
        EXPECT_EQ (c.answer(), c.expected) << c.accessor;

    // The peer sent a new take of a chunk the user had seen; the user puts the older one back:
    // that is no news from the peer.
    slots.storeFor (2)->put (cache_test::audioChunk (cache_test::audioKey (0, 2), 9));
    // Comes after the new take is stored, so that take counts as seen too. The digest must be
    // empty before the restore, or its being empty afterwards would prove nothing.
    processor.markAllSeen();
    ASSERT_TRUE (processor.whatsNewDigest().empty());
    EXPECT_TRUE (processor.restorePreviousTake (2, cache_test::audioKey (0, 2)));
    EXPECT_TRUE (processor.whatsNewDigest().empty()) << "a restored take counts as seen";

    // The lanes' own switches.
    processor.clearSlotMuteSolo (1);
    EXPECT_FALSE (processor.isPeerLaneMuted (0));
    EXPECT_EQ (processor.peerLaneGain (0), 0.5f) << "the gain is not a switch";
    processor.clearSlotMuteSolo (2);
    EXPECT_FALSE (processor.isPeerLaneSoloed (1));
    processor.setLanesFrozen (true);
    EXPECT_TRUE (processor.lanesFrozen());
    EXPECT_TRUE (slots.get (2)->mainMixer.frozen.load());
    // The claim comes after the freeze, so the new lane can only be frozen if the processor
    // remembers the setting and applies it to lanes made later.
    ASSERT_EQ (slots.claim (3), 3);
    EXPECT_TRUE (slots.get (3)->mainMixer.frozen.load()) << "a lane made later follows";
    processor.setLanesFrozen (false);
    EXPECT_FALSE (slots.get (1)->mainMixer.frozen.load());

    processor.setReceiveGate (false);
    EXPECT_FALSE (processor.isReceiveGateOpen());
    processor.setReceiveGate (true);

    processor.notePairingIntent();
    EXPECT_TRUE (processor.getConnectivity().isIntentTimerRunning()) << "the invite surface warms an offer while it is open";

    // Session ids name the cloud folder: only lower-case words joined by '-' are taken.
    const auto id = processor.getSessionId();
    // Between them these break the rule by a space and brackets, by being empty, by a leading
    // dash, by an empty word between dashes and by capitals. Each must also leave the current id
    // as it was.
    for (const auto* refused : { "Jam (one)", "", "-lead", "two--dashes", "UPPER-case" })
    {
        EXPECT_FALSE (processor.setSessionId (refused)) << refused;
        EXPECT_EQ (processor.getSessionId(), id);
    }
    // True means that the id changed, so adopting the one already in use answers false.
    EXPECT_FALSE (processor.adoptSessionId (id)) << "the current one";
    EXPECT_TRUE (processor.adoptSessionId ("quiet-amber-river-stone"));
    EXPECT_EQ (processor.getSessionId(), "quiet-amber-river-stone");

    // Bringing the deleted range back leaves nothing to restore; a free slot has no take.
    EXPECT_TRUE (processor.restorePreviousTake (0, deleted));
    EXPECT_EQ (processor.restorableOwnRangeCount (0, 0), 0);
    // Slot 3 has been claimed since the freeze check, but no chunk was ever put into it.
    EXPECT_FALSE (processor.restorePreviousTake (3, cache_test::audioKey (0, 3)));
    EXPECT_FALSE (processor.restorePreviousTake (2, cache_test::audioKey (5, 2))) << "a key without an older take";

    // Slot 2 still holds its chunks and slot 1 its name, so liveness alone decides whether a saved
    // role may be adopted.
    ASSERT_TRUE (processor.getTransportSnapshot().setSlotLive (1, false));
    EXPECT_TRUE (processor.canAdoptSavedRole()) << "no live peer holds the Hub's role back";
}

// Neither instance is prepared, played or paired, so these are the answers an editor gets straight
// after construction. Both are const, which limits the test to accessors that change nothing.
TEST (ProcessorAccessors, AnEmptyInstanceAndAContributorAnswerTheirDefaults)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    const PluginProcessor empty;
    const PluginProcessor midi (DeliverableVariant::midi);

    EXPECT_FALSE (empty.hasSessionContent()) << "a pre-claimed slot without name or material is no content";
    EXPECT_FALSE (empty.isProjectStateSettled());
    // No host has given a rate yet, so this is the value held before the first prepare.
    EXPECT_EQ (empty.getPreparedSampleRate(), 48000.0);
    EXPECT_EQ (empty.diagnosticsCounters().decoded, 0);
    EXPECT_TRUE (empty.canAdoptSavedRole());
    EXPECT_EQ (empty.storageUsage().peersLabel, "");
    EXPECT_FALSE (empty.storageUsage().hasPeers);
    EXPECT_FALSE (midi.contributesOwnAudio()) << "a contributor sends only once the user turns it on";
    EXPECT_TRUE (midi.canAdoptSavedRole());
}
