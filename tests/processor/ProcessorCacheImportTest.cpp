// Bringing another project's takes into a running instance, taking over a remembered session,
// and the per-lane summary the editor builds its reset texts from.
#include "CacheTestChunks.h"
#include "ProcessorHarness.h"

#include <engine/cache/ProjectCacheFolders.h>

#include <gtest/gtest.h>

using gantrook::rewrite::PluginProcessor;
using namespace processor_testing;
using cache_test::audioChunk;
using cache_test::audioKey;
using cache_test::filePartChunk;
using cache_test::filePartKey;

namespace
{
/** A project another instance recorded: its id, with three own takes and a trash on disk. */
juce::String recordOtherProject()
{
    // The processor lives for this call alone, so an importing test finds the project as a folder
    // on disk with no instance left holding it.
    PluginProcessor other;
    EXPECT_TRUE (loaded (other));
    for (int32_t i = 0; i < 3; ++i)
        other.getOwnStore().put (audioChunk (audioKey (i), 100 + (uint32_t) i));
    // A put reaches the store first and its file follows later, so the id is handed out after all
    // three files can be counted on disk.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return takeFiles (ownFolder (other)) == 3; }));
    // A take in the trash gives the import something it must leave behind; without it the later
    // check for a missing trash folder would prove nothing.
    other.projectCacheDir().getChildFile ("trash/self/0_0_0_99_100.gkchunk").create();
    return other.getProjectCacheId();
}
} // namespace

TEST (ProcessorCacheImport, AnotherProjectsTakesArriveWithoutReplacingOwnOnes)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    const auto otherId = recordOtherProject();
    PluginProcessor processor;
    ASSERT_TRUE (loaded (processor));
    // Projects lie side by side under the cache root in folders named by their ids, so the other
    // one is a sibling of this one.
    const auto otherFolder = processor.projectCacheDir().getSiblingFile (otherId);

    // The own take of key 0 is newer than the other project's and stays current.
    const auto own = audioChunk (audioKey (0), 7);
    processor.getOwnStore().put (own);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return takeFiles (ownFolder (processor)) == 1; }));

    ASSERT_TRUE (cacheJobSucceeded (processor, [&] { return processor.importProjectCache (otherId); }));
    ASSERT_TRUE (loaded (processor));
    // Keys 0, 1 and 2 arrive and key 0 is already held, so 1 + 3 takes make 3, not 4. The count
    // cannot tell which take of key 0 won; the hash below does.
    EXPECT_EQ (processor.getOwnStore().chunkCount(), 3);
    EXPECT_TRUE (processor.getOwnStore().containsWithHash (own.key, own.contentHash));
    EXPECT_EQ (takeFiles (ownFolder (processor)), 3);
    EXPECT_FALSE (processor.projectCacheDir().getChildFile ("trash").exists()) << "another project's trash is not ours";
    EXPECT_EQ (takeFiles (otherFolder.getChildFile ("self")), 3) << "the other project is left as it was";
    EXPECT_TRUE (processor.getOwnDiskStore().isRunning());

    // Ids that name no other project change nothing and stop nothing.
    const juce::String refused[] { {}, processor.getProjectCacheId(), otherId.toUpperCase(), "../" + otherId };
    // Refused are an empty id, the project's own, the other's id in the wrong case and a relative
    // path that would climb out of the root. The answer is the return value itself, so no messages
    // are pumped.
    for (const auto& id : refused)
    {
        SCOPED_TRACE (id);
        EXPECT_FALSE (processor.importProjectCache (id));
        EXPECT_TRUE (processor.getOwnDiskStore().isRunning());
        EXPECT_TRUE (processor.isCacheLoaded());
    }
}

TEST (ProcessorCacheImport, AdoptingARecentSessionTakesItsTakesIdAndLabel)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    const auto otherId = recordOtherProject();
    PluginProcessor processor;
    ASSERT_TRUE (loaded (processor));

    gantrook::rewrite::engine::RecentSessionEntry labelOnly;
    labelOnly.sessionId = "quiet-amber-river-stone";
    // Two spaces and 80 letters make 82 characters. The first 64 are the two spaces and 62
    // letters, and trimming leaves 62; trimming first would have left 64.
    labelOnly.label = "  " + juce::String::repeatedString ("x", 80);
    EXPECT_TRUE (cacheJobSucceeded (processor, [&] { return processor.adoptRecentSession (labelOnly); }));
    EXPECT_EQ (processor.getSessionId(), "quiet-amber-river-stone");
    EXPECT_EQ (processor.getSessionLabel(), juce::String::repeatedString ("x", 62)) << "cut to 64 characters, then trimmed";
    EXPECT_EQ (processor.getOwnStore().chunkCount(), 0);
    EXPECT_EQ (processor.recentSessions().front().sessionId, "quiet-amber-river-stone");

    gantrook::rewrite::engine::RecentSessionEntry elsewhere;
    // A bad session id does not spoil the rest of the entry: the label and the three takes are
    // still taken over.
    elsewhere.sessionId = "Not A Session Id";
    elsewhere.label = "Mix night";
    elsewhere.projectId = otherId;
    EXPECT_TRUE (cacheJobSucceeded (processor, [&] { return processor.adoptRecentSession (elsewhere); }));
    ASSERT_TRUE (loaded (processor));
    EXPECT_EQ (processor.getOwnStore().chunkCount(), 3);
    EXPECT_EQ (processor.getSessionId(), "quiet-amber-river-stone") << "an invalid session id is not taken";
    EXPECT_EQ (processor.getSessionLabel(), "Mix night");
}

TEST (ProcessorCacheImport, LaneSummariesListTheOwnLaneThenEachOccupiedSlot)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    PluginProcessor processor;
    ASSERT_TRUE (loaded (processor));

    int calls = 0;
    processor.forEachLaneTakes ({});
    processor.getOwnStore().put (audioChunk (audioKey (0), 1));
    // The text has 12 bytes, which is the fileBytes expected below. A file part also counts as a
    // chunk, hence 2 for the own lane.
    processor.getOwnStore().put (filePartChunk (filePartKey (4, 0), "shared bytes"));

    auto& slots = processor.getPeerSlots();
    // Slot 4 is claimed before slot 2, so finding 2 ahead of 4 in the summary shows that it goes
    // by slot number and not by order of claiming.
    for (int32_t n : { 4, 2 })
    {
        ASSERT_EQ (slots.claim (n), n);
        slots.storeFor (n)->put (audioChunk (audioKey (0, (uint32_t) n), (uint32_t) n));
    }
    processor.getTransportSnapshot().setSlotLive (4, true);

    // The slot every instance claims at start-up is occupied too, though empty.
    ASSERT_EQ (processor.getPrimaryPeerSlot(), 1);
    const auto lanes = processor.laneTakes();
    processor.forEachLaneTakes ([&] (const auto&) { ++calls; });
    EXPECT_EQ (calls, 4);
    ASSERT_EQ (lanes.size(), 4u);

    EXPECT_EQ (lanes[0].peer, 0);
    EXPECT_EQ (lanes[0].name, "");
    EXPECT_TRUE (lanes[0].live);
    EXPECT_EQ (lanes[0].chunks, 2);
    EXPECT_EQ (lanes[0].fileBytes, 12);
    EXPECT_GT (lanes[0].audioBytes, 0);
    EXPECT_EQ (lanes[0].totalBytes, lanes[0].audioBytes + lanes[0].midiBytes + lanes[0].fileBytes);

    EXPECT_EQ (lanes[1].peer, 1);
    EXPECT_EQ (lanes[1].name, "");
    EXPECT_EQ (lanes[1].chunks, 0);
    EXPECT_EQ (lanes[2].peer, 2);
    EXPECT_EQ (lanes[2].name, "Peer 2");
    EXPECT_FALSE (lanes[2].live);
    EXPECT_EQ (lanes[2].chunks, 1);
    EXPECT_EQ (lanes[3].peer, 4);
    EXPECT_TRUE (lanes[3].live);
}
