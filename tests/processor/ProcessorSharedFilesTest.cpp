// Shared files in a processor: the table keeps its streams' parts from the orphan prune, the
// file jobs write prepared copies and exports on their own thread and report on the message
// thread, and the table travels with the host's saved state.
#include "ProcessorHarness.h"

#include <engine/hub/FileParts.h>

#include <ScratchFolder.h>

#include <gtest/gtest.h>

using gantrook::rewrite::PluginProcessor;
using namespace gantrook::rewrite::engine;
using namespace processor_testing;

namespace
{
// Shares one file of random bytes from a scene built anew for each test, then follows its parts in
// the store, the copies written from them and its entry in the table. ShareScene splits the file
// into the processor's own store, adds the resulting offer to the table and collects the job
// callbacks in two lists. Jobs finish later, so a test starts one, pumps messages until the list
// has grown and then reads the report. Time comes from the scene's own counter, which lets the
// prune tests move forward without sleeping.
constexpr int64_t startMs = 1'700'000'000'000;

struct Report
{
    int entryId = 0;
    bool ok = false;
    juce::String message;
};

/** A processor on the test's clock with one file of its own shared. */
struct ShareScene
{
    // Declared before the processor, whose clock reads it: members are built in this order and
    // destroyed in reverse, so the clock stays valid for the processor's whole life. Atomic
    // because threads other than the test's may ask for the time.
    std::atomic<int64_t> now { startMs };
    PluginProcessor processor { gantrook::rewrite::DeliverableVariant::audio, [this] { return now.load(); } };
    ScratchFolder scratch;
    juce::MemoryBlock bytes;
    int entryId = 0;
    FileOffer offer;
    std::vector<Report> prepared, exported;

    ShareScene()
    {
        // Needs a running message system, so a test creates its JUCE initialiser before the scene.
        // The parts are added after the cache has finished loading.
        EXPECT_TRUE (pumpMessagesUntil ([this] { return processor.isCacheLoaded(); }));
        bytes.setSize (300000);
        // A fixed seed gives the same bytes on every run.
        juce::Random (3).fillBitsRandomly (bytes.getData(), bytes.getSize());
        const auto source = scratch / "Bridge idea.wav";
        EXPECT_TRUE (source.replaceWithData (bytes.getData(), bytes.getSize()));

        const auto stream = processor.nextAttachmentId();
        EXPECT_NE (stream, 0);
        const auto split = splitFileIntoParts (source, processor.getOwnStore(), stream);
        EXPECT_TRUE (split.ok) << split.error;
        offer = split.offer;
        {
            // The table's lock is held for the add alone and released at the end of this block.
            const auto held = processor.sharedFiles().lock();
            entryId = processor.sharedFiles().add (0, offer, {}, true, false, 0);
        }
        processor.onAttachmentPrepared = [this] (int id, bool ok, juce::String text) { prepared.push_back ({ id, ok, text }); };
        processor.onAttachmentExported = [this] (int id, bool ok, juce::String text) { exported.push_back ({ id, ok, text }); };
    }

    bool pumpUntilReports (const std::vector<Report>& list, size_t count)
    {
        // Counts reports since the scene began, not new ones: a test waiting for its second export
        // passes 2.
        return pumpMessagesUntil ([&] { return list.size() >= count; });
    }
};
} // namespace

TEST (ProcessorSharedFiles, ALiveShareKeepsItsPartsThroughTheOrphanPrune)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    ShareScene scene;
    const auto parts = [&] { return scene.processor.getOwnStore().countFileParts (0, scene.offer.id); };
    // 300000 bytes make three parts, the last one possibly shorter.
    ASSERT_EQ (parts(), 3u);

    // Offsets from the start, not increments: the passes run at 200 and 400 seconds here and at
    // 600 and 800 after the withdrawal, so the clock never goes back.
    for (const auto afterMs : { 200'000, 400'000 })
    {
        scene.now = startMs + afterMs;
        scene.processor.runOrphanPrunePass();
    }
    EXPECT_EQ (parts(), 3u) << "the table names the stream, so its parts stay";

    // Takes away the table entry and nothing else; the parts themselves are left for the passes
    // below to remove.
    ASSERT_TRUE (scene.processor.sharedFiles().remove (scene.entryId));
    for (const auto afterMs : { 600'000, 800'000 })
    {
        scene.now = startMs + afterMs;
        scene.processor.runOrphanPrunePass();
    }
    EXPECT_EQ (parts(), 0u) << "once withdrawn, the parts are orphans";
}

TEST (ProcessorSharedFiles, APreparedCopyIsWrittenOnceAndExportsReportTheirOutcome)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    ShareScene scene;
    auto& processor = scene.processor;

    processor.prepareAttachmentFile (scene.entryId);
    processor.prepareAttachmentFile (scene.entryId); // while the first runs: no second job
    ASSERT_TRUE (scene.pumpUntilReports (scene.prepared, 1));

    // The folder is derived from the slot and the offer's id, and the copy inside keeps the name
    // it was shared under.
    const auto copy = processor.attachmentFile (0, scene.offer.id, false).getChildFile ("Bridge idea.wav");
    EXPECT_TRUE (scene.prepared[0].ok);
    EXPECT_EQ (scene.prepared[0].message, "");
    EXPECT_EQ (processor.attachmentJobState (scene.entryId).localPath, copy.getFullPathName());
    juce::MemoryBlock written;
    ASSERT_TRUE (copy.loadFileAsData (written));
    // Equal bytes show that the three parts were joined completely and in order.
    EXPECT_EQ (written, scene.bytes);
    EXPECT_EQ (processor.attachmentFile (2, 3, true).getFileName(), "hub2_3");

    // An export queued behind a second prepare shows that the prepare was skipped: only the
    // export reports, and the prepared list still holds one report.
    processor.prepareAttachmentFile (scene.entryId);
    // A plain file cannot contain another, so a target beneath it fails to open whatever rights
    // the user has.
    const auto blocked = scene.scratch / "plain-file";
    ASSERT_TRUE (blocked.replaceWithText ("x"));
    ASSERT_TRUE (processor.beginAttachmentExport (scene.entryId, blocked.getChildFile ("out.wav")));
    ASSERT_TRUE (scene.pumpUntilReports (scene.exported, 1));
    EXPECT_FALSE (scene.exported[0].ok);
    EXPECT_EQ (scene.exported[0].message, "Couldn't write the file (disk full or unwritable?)");
    EXPECT_EQ (scene.prepared.size(), 1u);

    // The scratch folder has no "export" folder yet, so success also means the job created it.
    ASSERT_TRUE (processor.beginAttachmentExport (scene.entryId, scene.scratch / "export/Bridge idea.wav"));
    ASSERT_TRUE (scene.pumpUntilReports (scene.exported, 2));
    EXPECT_TRUE (scene.exported[1].ok);
    // An id the table doesn't know is refused through the return value at once.
    EXPECT_FALSE (processor.beginAttachmentExport (9999, scene.scratch / "none.wav"));

    // Parts gone from the store: the copy is rewritten on request and reports what is missing.
    ASSERT_TRUE (copy.deleteFile());
    // Both removals are needed. With the copy in place the prepare would be skipped, as shown
    // above, and with the parts in place it would succeed.
    processor.getOwnStore().removeFileStream (0, scene.offer.id);
    processor.prepareAttachmentFile (scene.entryId);
    ASSERT_TRUE (scene.pumpUntilReports (scene.prepared, 2));
    EXPECT_FALSE (scene.prepared[1].ok);
    EXPECT_EQ (scene.prepared[1].message, "Still receiving - try again when the transfer completes");
    // The failed job leaves no partial copy behind under the final name.
    EXPECT_FALSE (copy.exists());
}

TEST (ProcessorSharedFiles, TheTableTravelsWithTheHostsSavedState)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    ShareScene scene;
    scene.processor.sharedFiles().acceptRemoteOffer (2, [] {
        FileOffer offer;
        offer.id = 41;
        offer.size = 5;
        offer.parts = 1;
        // The top bit is set, so the value doesn't fit a signed 64-bit number. It comes back
        // intact only if saving and loading keep all 64 bits.
        offer.contentHash = 0x9000000000000000ull;
        offer.name = "from peer.txt";
        return offer;
    }(), "Mara");

    juce::MemoryBlock saved;
    scene.processor.getStateInformation (saved);

    PluginProcessor restored { gantrook::rewrite::DeliverableVariant::audio };
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    // Works on a snapshot, read straight after the restore without pumping messages. The entries
    // keep the order in which they were added: the own file first, then the peer's.
    const auto entries = restored.sharedFiles().copy().entries;
    ASSERT_EQ (entries.size(), 2u);
    EXPECT_EQ (entries[0].offer, scene.offer);
    EXPECT_TRUE (entries[0].mine);
    EXPECT_EQ (entries[1].slot, 2);
    EXPECT_EQ (entries[1].sender, "Mara");
    EXPECT_EQ (entries[1].offer.contentHash, 0x9000000000000000ull);
}
