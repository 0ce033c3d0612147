/*
 * Checks on real files how a project cache is copied and how a cache root is moved. Each test
 * builds a source tree in a scratch folder, usually with fillProject or writeFile, runs the copy
 * or move, and compares the sorted relative paths, and in places the contents and times, on both
 * sides. The early tests deal with one project: what a copy selects, which side wins when both
 * hold a file, and a missing source. The later ones move a root of several projects, first within
 * one file system and then onto small mounted ones, where running out of space must leave the old
 * root whole.
 */
#include <engine/cache/ProjectCacheCopy.h>

#include <PrivateTmpfs.h>
#include <ScratchFolder.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;

namespace
{
const juce::String projectA = "0000000a-0000-4000-8000-000000000000";
const juce::String projectB = "0000000b-0000-4000-8000-000000000000";

// The ASSERT macros return from this helper only: a failed write marks the test as failed, but the
// caller still runs on to its next line.
void writeFile (const juce::File& file, const juce::String& text, juce::Time written = juce::Time::getCurrentTime())
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithText (text));
    // The time is set after the text, because writing the text stamps the file with the current
    // time.
    ASSERT_TRUE (file.setLastModificationTime (written));
}

// Sorted, because the search promises no order and the tests compare whole lists; the sort is
// case-sensitive. Only files are listed, so an empty folder left behind does not show, and a
// missing folder gives an empty list.
juce::StringArray relativeFiles (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*"))
        names.add (file.getRelativePathFrom (folder));
    names.sort (false);
    return names;
}

// Writes seven files, a count that later tests rely on. The two names starting 1_0 and the one
// starting 1_3 differ in their second number, which is what separates the main lane from an extra
// lane in the selective copy.
void fillProject (const juce::File& project)
{
    writeFile (project.getChildFile ("self/0_0_0_0_100.gkchunk"), "own");
    writeFile (project.getChildFile ("files/song.wav"), "shared");
    writeFile (project.getChildFile ("peer-1/1_0_0_0_100.gkchunk"), "main lane");
    writeFile (project.getChildFile ("peer-1/1_0_0_0_100.v2.gkchunk"), "main lane, older take");
    writeFile (project.getChildFile ("peer-1/1_3_0_0_100.gkchunk"), "extra lane");
    writeFile (project.getChildFile ("peer-1/notes.txt"), "not a take");
    writeFile (project.getChildFile ("trash/self/0_0_0_0_50.gkchunk"), "reset");
}

} // namespace

TEST (ProjectCacheCopy, WhatArrivesInEachMode)
{
    struct Case
    {
        bool copyEverything;
        juce::StringArray expected;
    };
    // The expected lists must be in the order relativeFiles sorts them. Without copyEverything
    // four of the seven files arrive: the extra lane, notes.txt and the trash folder stay out.
    const Case cases[] {
        { false, { "files/song.wav", "peer-1/1_0_0_0_100.gkchunk", "peer-1/1_0_0_0_100.v2.gkchunk", "self/0_0_0_0_100.gkchunk" } },
        { true, { "files/song.wav", "peer-1/1_0_0_0_100.gkchunk", "peer-1/1_0_0_0_100.v2.gkchunk", "peer-1/1_3_0_0_100.gkchunk",
                  "peer-1/notes.txt", "self/0_0_0_0_100.gkchunk", "trash/self/0_0_0_0_50.gkchunk" } },
    };

    for (const auto& c : cases)
    {
        // A new folder for each case, so that files copied by the first case cannot appear in the
        // second one's list.
        ScratchFolder scratch;
        fillProject (scratch / "a");
        EXPECT_TRUE (copyProjectCache (scratch / "a", scratch / "b", c.copyEverything));
        EXPECT_EQ (relativeFiles (scratch / "b"), c.expected) << "copyEverything " << c.copyEverything;
        EXPECT_EQ (relativeFiles (scratch / "a").size(), 7) << "the source is never changed";
    }
}

// The destination keeps its take when it is as new or newer; a take written later in the source
// replaces an older copy there, and neither side is ever left half written.
TEST (ProjectCacheCopy, AnOlderCopyNeverWinsOverANewerTake)
{
    ScratchFolder scratch;
    // Both times lie in the past, so a copy stamped with the time of copying would match neither
    // and fail the time check below.
    const auto earlier = juce::Time::getCurrentTime() - juce::RelativeTime::hours (2);
    const auto later = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);

    writeFile (scratch / "a/self/newer-here.gkchunk", "source, older", earlier);
    writeFile (scratch / "b/self/newer-here.gkchunk", "destination, newer", later);
    writeFile (scratch / "a/self/newer-there.gkchunk", "source, newer", later);
    writeFile (scratch / "b/self/newer-there.gkchunk", "destination, older", earlier);

    EXPECT_TRUE (copyProjectCache (scratch / "a", scratch / "b", true));
    EXPECT_EQ ((scratch / "b/self/newer-here.gkchunk").loadFileAsString(), "destination, newer");
    EXPECT_EQ ((scratch / "b/self/newer-there.gkchunk").loadFileAsString(), "source, newer");
    // Compared in whole seconds, so that a time stored without its milliseconds still matches.
    EXPECT_EQ ((scratch / "b/self/newer-there.gkchunk").getLastModificationTime().toMilliseconds() / 1000,
               later.toMilliseconds() / 1000) << "a copy keeps its take's time";
    // The full list also shows that no temporary or extra file stayed in the destination.
    EXPECT_EQ (relativeFiles (scratch / "b"), juce::StringArray ({ "self/newer-here.gkchunk", "self/newer-there.gkchunk" }));
}

TEST (ProjectCacheCopy, AMissingSourceGivesFalseAndCreatesNothing)
{
    ScratchFolder scratch;
    EXPECT_FALSE (copyProjectCache (scratch / "absent", scratch / "b", true));
    EXPECT_FALSE ((scratch / "b").exists());
    // Moving a missing folder counts as success, since nothing is left to move, while copying one
    // reports false. Neither creates the destination.
    EXPECT_TRUE (moveFolderTree (scratch / "absent", scratch / "c"));
    EXPECT_FALSE ((scratch / "c").exists());
}

TEST (ProjectCacheCopy, MovingARootTakesOnlyProjectFoldersAndMergesOnesAlreadyThere)
{
    ScratchFolder scratch;
    fillProject ((scratch / "old").getChildFile (projectA));
    writeFile ((scratch / "old").getChildFile (projectB).getChildFile ("self/0_0_0_0_100.gkchunk"), "b in the old root");
    writeFile ((scratch / "new").getChildFile (projectB).getChildFile ("self/0_0_0_100_200.gkchunk"), "b in the new root");
    writeFile (scratch / "old/holiday-photos/beach.jpg", "the user's");
    writeFile (scratch / "old/readme.txt", "the user's");

    const auto outcome = moveCacheRootProjects (scratch / "old", scratch / "new");

    EXPECT_TRUE (outcome.ok());
    // Project B counts as moved although its folder already existed in the new root; its two files
    // have different names, so the merge keeps both.
    EXPECT_EQ (outcome.moved, 2);
    EXPECT_EQ (relativeFiles ((scratch / "new").getChildFile (projectA)).size(), 7);
    EXPECT_EQ (relativeFiles ((scratch / "new").getChildFile (projectB)),
               juce::StringArray ({ "self/0_0_0_0_100.gkchunk", "self/0_0_0_100_200.gkchunk" }));
    EXPECT_EQ (relativeFiles (scratch / "old"), juce::StringArray ({ "holiday-photos/beach.jpg", "readme.txt" }));
    EXPECT_TRUE ((scratch / "new/.vantrope-cache").existsAsFile());
}

TEST (ProjectCacheCopy, MovingARootOntoAnotherFileSystemCopiesAndChecksOrReportsWhatStayed)
{
    ScratchFolder scratch;
    std::string why;
    if (! testing_support::enterPrivateMountNamespace (why))
        GTEST_SKIP() << why << "; the move onto another file system is not tested";
    // Declared after scratch, so they are destroyed before the folder that holds their mount
    // points.
    testing_support::PrivateTmpfs roomy, tiny;
    ASSERT_TRUE (roomy.mount (scratch / "roomy", 4 * 1024, why) && tiny.mount (scratch / "tiny", 8, why)) << why;

    fillProject ((scratch / "old").getChildFile (projectA));

    // Too small for one project: the move fails and the old root keeps every project whole.
    writeFile ((scratch / "old").getChildFile (projectB).getChildFile ("self/0_0_0_0_100.gkchunk"), "b");
    // This file alone must be too big for tiny, yet fit in roomy together with the rest.
    writeFile ((scratch / "old").getChildFile (projectA).getChildFile ("self/big.gkchunk"), juce::String::repeatedString ("x", 64 * 1024));
    const auto failed = moveCacheRootProjects (scratch / "old", scratch / "tiny");
    EXPECT_FALSE (failed.ok());
    EXPECT_EQ (failed.moved, 0);
    // Project B stays too, although it holds a single one-byte file.
    EXPECT_EQ (failed.leftBehind.size(), 2);
    EXPECT_FALSE ((scratch / "tiny").getChildFile (projectA).exists()) << "a partial copy stayed in the new root";
    EXPECT_FALSE ((scratch / "tiny").getChildFile (projectB).exists());
    // Eight is the seven files of fillProject plus big.gkchunk.
    EXPECT_EQ (relativeFiles ((scratch / "old").getChildFile (projectA)).size(), 8);
    EXPECT_EQ (relativeFiles ((scratch / "old").getChildFile (projectB)).size(), 1);

    // Uses the same old root again, which works only if the failed move left it complete.
    const auto moved = moveCacheRootProjects (scratch / "old", scratch / "roomy");
    EXPECT_TRUE (moved.ok());
    EXPECT_EQ (moved.moved, 2);
    EXPECT_FALSE ((scratch / "old").getChildFile (projectA).exists());
    EXPECT_EQ (relativeFiles ((scratch / "roomy").getChildFile (projectA)).size(), 8);
    EXPECT_EQ ((scratch / "roomy").getChildFile (projectA).getChildFile ("self/0_0_0_0_100.gkchunk").loadFileAsString(), "own");
}
