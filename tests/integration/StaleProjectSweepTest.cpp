/*
 * Builds cache trees in a scratch folder, gives their entries chosen ages against a fixed clock,
 * runs sweepStaleProjectCaches and checks both the count it returns and what is left on disk. The
 * helpers create and stamp the folders; a StaleSweepRequest then carries the root, the ids to
 * keep, a live-id check and the clock. Stamping has to come after every write and before the
 * sweep, since the sweep judges by file times. The later tests cover ids restored late, unreadable
 * times, the limit on one run, and roots or links that must be left alone.
 */
#include <engine/cache/StaleProjectSweep.h>

#include <ScratchFolder.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

using namespace gantrook::rewrite;

namespace
{
// A fixed clock, handed over as nowMs, keeps the ages exact to the millisecond however long the
// test itself takes.
constexpr int64_t now = 1'800'000'000'000LL;
constexpr int64_t minute = 60'000LL;
constexpr int64_t day = 86'400'000LL;

void setTime (const juce::File& entry, int64_t ms)
{
    // utimes takes the access time and then the modification time, each as seconds plus
    // microseconds. A take aged 30 days and 1 ms has the time 1,797,407,999,999 ms, which splits
    // into 1,797,407,999 s and 999,000 us.
    timeval times[2];
    times[0].tv_sec = times[1].tv_sec = (time_t) (ms / 1000);
    times[0].tv_usec = times[1].tv_usec = (suseconds_t) ((ms % 1000) * 1000);
    // A failed ASSERT returns from this helper only; the calling test is marked failed but runs
    // on.
    ASSERT_EQ (::utimes (entry.getFullPathName().toRawUTF8(), times), 0) << entry.getFullPathName();
}

juce::String uuidNumber (int n)
{
    // The number fills the first group as eight lower-case hex digits, so 70 gives 00000046 and
    // each n has its own folder name.
    return juce::String::formatted ("%08x-0000-4000-8000-000000000000", n);
}

// A project folder holding one take in "self" written at the given age; its folders are all
// written now, which must not save it.
juce::File projectWithTake (const juce::File& root, const juce::String& id, int64_t ageMs)
{
    const auto take = root.getChildFile (id).getChildFile ("self").getChildFile ("0_0_0_0_100.gkchunk");
    take.create();
    take.replaceWithText ("take");
    // Stamped last, because writing the text sets the modification time to the present.
    setTime (take, now - ageMs);
    return root.getChildFile (id);
}

// A project folder with only empty "self" and "peer-1" folders, all written at the given age.
juce::File emptyProject (const juce::File& root, const juce::String& id, int64_t ageMs)
{
    const auto folder = root.getChildFile (id);
    for (const auto* child : { "self", "peer-1" })
    {
        folder.getChildFile (child).createDirectory();
        setTime (folder.getChildFile (child), now - ageMs);
    }
    // The parent comes after both children: creating an entry inside a folder renews that folder's
    // own modification time.
    setTime (folder, now - ageMs);
    return folder;
}
} // namespace

TEST (StaleProjectSweep, AgesDecideWhatGoes)
{
    ScratchFolder scratch;
    const auto& root = scratch.path();

    struct Case
    {
        const char* what;
        juce::File folder;
        bool deleted;
    };
    // Building the table also creates the folders on disk, so it must come before the sweep. The
    // first two rows lie 1 ms apart on either side of the 30-day limit. The last five rows are 90
    // days old, so age alone would not spare them.
    const std::vector<Case> cases {
        { "newest take 30 days and 1 ms old", projectWithTake (root, uuidNumber (1), 30 * day + 1), true },
        { "newest take exactly 30 days old", projectWithTake (root, uuidNumber (2), 30 * day), false },
        { "recent take", projectWithTake (root, uuidNumber (3), 2 * day), false },
        { "empty folders two hours old", emptyProject (root, uuidNumber (4), 120 * minute), true },
        { "empty folders 30 minutes old", emptyProject (root, uuidNumber (5), 30 * minute), false },
        { "upper-case hex name", projectWithTake (root, "ABCDEF01-0000-4000-8000-000000000000", 90 * day), false },
        { "not a project name", projectWithTake (root, "notes", 90 * day), false },
        { "the current project", projectWithTake (root, uuidNumber (6), 90 * day), false },
        { "named by a recent session", projectWithTake (root, uuidNumber (7), 90 * day), false },
        { "held by a live instance", projectWithTake (root, uuidNumber (8), 90 * day), false },
    };

    StaleSweepRequest request;
    request.cacheRoot = root;
    request.keptIds = { uuidNumber (6), uuidNumber (7) };
    request.isLiveId = [] (const juce::String& id) { return id == uuidNumber (8); };
    request.nowMs = now;

    // The two rows marked true: the take just over 30 days old and the empty folders two hours
    // old.
    EXPECT_EQ (sweepStaleProjectCaches (request), 2);
    for (const auto& c : cases)
        EXPECT_EQ (! c.folder.exists(), c.deleted) << c.what;
}

// A host restores its project's id after the sweep's request was built: the id is asked for
// when the folder would go, not when the request was made.
TEST (StaleProjectSweep, AnIdRestoredAfterTheRequestIsSpared)
{
    ScratchFolder scratch;
    const auto folder = projectWithTake (scratch.path(), uuidNumber (1), 90 * day);

    juce::StringArray restored;
    // The lambda holds the list by reference, so the id added on the next line is seen when the
    // sweep asks.
    StaleSweepRequest request { scratch.path(), {}, [&] (const juce::String& id) { return restored.contains (id); }, now };
    restored.add (uuidNumber (1));

    EXPECT_EQ (sweepStaleProjectCaches (request), 0);
    EXPECT_TRUE (folder.isDirectory());
}

TEST (StaleProjectSweep, AFileWhoseTimeCannotBeReadKeepsItsProject)
{
    ScratchFolder scratch;
    const auto folder = projectWithTake (scratch.path(), uuidNumber (1), 90 * day);
    // A link to nothing: its time cannot be read.
    ASSERT_EQ (::symlink ((scratch.path().getFullPathName() + "/missing").toRawUTF8(),
                          folder.getChildFile ("self/dangling.gkchunk").getFullPathName().toRawUTF8()), 0);

    // No kept ids and no live check are given, so the dangling link is the one thing that can
    // spare this 90-day-old project.
    EXPECT_EQ (sweepStaleProjectCaches ({ scratch.path(), {}, {}, now }), 0);
    EXPECT_TRUE (folder.isDirectory());
}

TEST (StaleProjectSweep, SeventyStaleFoldersGoOverTwoRuns)
{
    ScratchFolder scratch;
    for (int n = 1; n <= 70; ++n)
        projectWithTake (scratch.path(), uuidNumber (n), 90 * day);

    // One run deletes at most 64 folders, though all 70 are equally stale; the 6 left over go in
    // the next run.
    EXPECT_EQ (sweepStaleProjectCaches ({ scratch.path(), {}, {}, now }), 64);
    EXPECT_EQ (scratch.path().getNumberOfChildFiles (juce::File::findDirectories), 6);
    EXPECT_EQ (sweepStaleProjectCaches ({ scratch.path(), {}, {}, now }), 6);
}

TEST (StaleProjectSweep, AMissingRootOrALinkedProjectIsLeftAlone)
{
    ScratchFolder scratch;
    EXPECT_EQ (sweepStaleProjectCaches ({ scratch / "absent", {}, {}, now }), 0);

    // A project folder that is a link to the user's own folder: never followed, never deleted.
    const auto elsewhere = projectWithTake (scratch / "elsewhere", uuidNumber (9), 90 * day);
    (scratch / "root").createDirectory();
    // The link is created under a valid project name, so the name check alone would not protect
    // its target.
    ASSERT_TRUE (elsewhere.createSymbolicLink (scratch.path().getChildFile ("root").getChildFile (uuidNumber (9)), false));
    EXPECT_EQ (sweepStaleProjectCaches ({ scratch / "root", {}, {}, now }), 0);
    // Checked through the real path, which shows that the take behind the link survived and not
    // just the link.
    EXPECT_TRUE (elsewhere.getChildFile ("self/0_0_0_0_100.gkchunk").existsAsFile());
}
