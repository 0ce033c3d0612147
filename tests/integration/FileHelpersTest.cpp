/*
 * Runs createDirectoryTree and migrateLegacyFile on real files, each test in a scratch folder of
 * its own. Creating a tree must succeed when the folder is already there or when other threads are
 * making the same parents, and fail where a file blocks the path. Migrating copies the old file to
 * its new place at most once, and the tests check both the returned value and what is on disk
 * afterwards. A false from migrateLegacyFile means that nothing was copied, which includes the
 * ordinary case of a file that is already in place.
 */
#include <base/FileHelpers.h>

#include <ScratchFolder.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace gantrook::rewrite;

namespace
{
// Compares raw bytes, not text: the size is passed on explicitly, so zero bytes do not cut the
// string short.
std::string contentOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return std::string (static_cast<const char*> (data.getData()), data.getSize());
}
} // namespace

TEST (CreateDirectoryTree, CreatesEveryMissingLevel)
{
    ScratchFolder scratch;
    const auto deepest = scratch / "one/two/three";
    EXPECT_TRUE (createDirectoryTree (deepest));
    EXPECT_TRUE ((scratch / "one").isDirectory());
    EXPECT_TRUE ((scratch / "one/two").isDirectory());
    EXPECT_TRUE (deepest.isDirectory());

    EXPECT_TRUE (createDirectoryTree (deepest)); // already there
    EXPECT_FALSE (createDirectoryTree (juce::File()));
}

TEST (CreateDirectoryTree, FailsWhereAFileStandsInTheWay)
{
    ScratchFolder scratch;
    const auto file = scratch / "settings.json";
    ASSERT_TRUE (file.replaceWithText ("{}"));
    // The file blocks the path first as the last level, then as a parent of deeper ones. Both must
    // fail without replacing it.
    EXPECT_FALSE (createDirectoryTree (file));
    EXPECT_FALSE (createDirectoryTree (file.getChildFile ("below/deeper")));
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.loadFileAsString(), "{}");
}

// Two writers of one new project (a take and a shared file, or two processes' first recent
// session) make its folder at the same moment: neither may fail because the other won.
TEST (CreateDirectoryTree, SucceedsForEveryThreadMakingTheSameParentsAtOnce)
{
    ScratchFolder scratch;
    constexpr int threads = 8;
    // Each round uses a new path, so the threads race for three missing parents every time; only
    // the last level, lane-0 to lane-7, differs between them.
    for (int round = 0; round < 25; ++round)
    {
        const auto project = scratch / juce::String ("round-" + juce::String (round) + "/project/inner").toRawUTF8();
        std::atomic<int> ready { 0 };
        std::atomic<int> failed { 0 };
        std::vector<std::thread> makers;
        for (int t = 0; t < threads; ++t)
            makers.emplace_back ([&, t] {
                ready.fetch_add (1);
                // Holds the threads back until all eight are running, so that their calls overlap
                // instead of following one another.
                while (ready.load() < threads)
                    std::this_thread::yield();
                if (! createDirectoryTree (project.getChildFile ("lane-" + juce::String (t))))
                    failed.fetch_add (1);
            });
        for (auto& maker : makers)
            maker.join();
        // Read after every thread has been joined, so the count is final.
        ASSERT_EQ (failed.load(), 0) << "round " << round;
    }
}

TEST (MigrateLegacyFile, CopiesOnceIntoNewFoldersAndKeepsTheLegacyFile)
{
    ScratchFolder scratch;
    const auto legacy = scratch / "Gantrook/settings.json";
    const auto moved = scratch / "Halvecrest/GantrookRewrite/settings.json";
    // Creates the old folder as well; the new one is left missing, since the migration has to make
    // it.
    ASSERT_TRUE (legacy.create());
    // Comes to 70000 * 4 = 280000 bytes. The zero byte, the byte that is not valid UTF-8 and the
    // line ending would each show a copy made as text, and the explicit length of 4 is needed
    // because the literal begins with a zero byte.
    std::string content;
    for (int i = 0; i < 70000; ++i) // larger than any stream buffer
        content.append ("\x00\xff\r\n", 4);
    ASSERT_TRUE (legacy.replaceWithData (content.data(), content.size()));

    EXPECT_TRUE (migrateLegacyFile (legacy, moved));

    EXPECT_EQ (contentOf (moved), content);
    EXPECT_EQ (contentOf (legacy), content);
    // Only the new file is left beside it: the copy went through a temporary file that is gone.
    EXPECT_EQ (moved.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*")
                   + moved.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"),
               1);

    // A second migration does nothing, even after the legacy file changed.
    ASSERT_TRUE (legacy.replaceWithText ("newer legacy"));
    EXPECT_FALSE (migrateLegacyFile (legacy, moved));
    EXPECT_EQ (contentOf (moved), content);
}

TEST (MigrateLegacyFile, DoesNothingWithoutALegacyFileOrWhenTheNewNameIsTaken)
{
    ScratchFolder scratch;
    const auto legacy = scratch / "legacy.json";
    ASSERT_TRUE (legacy.replaceWithText ("legacy"));
    const auto existing = scratch / "existing.json";
    ASSERT_TRUE (existing.replaceWithText ("current"));
    // A folder under the new name blocks the migration just as a file does, and what it holds must
    // survive.
    const auto folderUnderNewName = scratch / "taken-by-folder";
    ASSERT_TRUE ((folderUnderNewName.getChildFile ("keep.txt")).create());

    EXPECT_FALSE (migrateLegacyFile (legacy, existing));
    EXPECT_EQ (existing.loadFileAsString(), "current");

    EXPECT_FALSE (migrateLegacyFile (legacy, folderUnderNewName));
    EXPECT_TRUE (folderUnderNewName.getChildFile ("keep.txt").existsAsFile());

    // One target serves three refused sources: a missing file, an empty path and a folder. It must
    // still not exist after all of them.
    const auto target = scratch / "target.json";
    EXPECT_FALSE (migrateLegacyFile (scratch / "missing.json", target));
    EXPECT_FALSE (migrateLegacyFile (juce::File(), target));
    EXPECT_FALSE (migrateLegacyFile (scratch.path(), target)); // a folder is not a legacy file
    EXPECT_FALSE (target.exists());
    // Here the source is good and the destination is the empty path; the legacy file must come
    // through unchanged.
    EXPECT_FALSE (migrateLegacyFile (legacy, juce::File()));
    EXPECT_EQ (legacy.loadFileAsString(), "legacy");
}
