/*
 * Exercises the cache root on real folders: whether a folder can serve as the cache, which folder
 * a project gets, and which root the environment and the stored setting select. The health tests
 * pass an inspection on to cacheHealthOf, and one of them feeds that verdict through
 * settleCacheHealth twice to follow a loss over time. An inspection writes the marker only when
 * asked to probe, so the order of probed and unprobed calls matters within a test. The process
 * tests depend on environment variables and therefore run their assertions in a child process
 * started by the same test.
 */
#include <base/SettingsKeys.h>
#include <base/SettingsStore.h>
#include <engine/chunks/CacheRoot.h>

#include <FreshProcess.h>
#include <ScratchFolder.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;
using engine::CacheHealth;
using engine::inspectCacheRoot;

namespace
{
// The load result is ignored, so a missing marker reads the same as an empty one; comparing with
// the expected text fails for both.
std::string markerBytes (const juce::File& root)
{
    juce::MemoryBlock bytes;
    root.getChildFile (".vantrope-cache").loadFileAsData (bytes);
    return bytes.toString().toStdString();
}

// Everything in the root but the marker: a probe must leave nothing behind.
juce::StringArray otherEntries (const juce::File& root)
{
    juce::StringArray names;
    // Hidden files are listed too, because the flags do not exclude them, so a leftover whose name
    // starts with a dot would also show up.
    for (const auto& entry : root.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        if (entry.getFileName() != ".vantrope-cache")
            names.add (entry.getFileName());
    return names;
}

// With probe set this may write the marker into the root, which changes what a later call on the
// same folder finds.
CacheHealth healthOf (const juce::File& root, bool wasMarked, bool probe)
{
    return engine::cacheHealthOf (inspectCacheRoot (root, wasMarked, probe));
}
} // namespace

TEST (CacheRootHealth, MissingOrNoFolderIsUnavailable)
{
    ScratchFolder scratch;
    const auto file = scratch / "a-file";
    ASSERT_TRUE (file.replaceWithText ("not a folder"));
    const std::pair<const char*, juce::File> cases[] = {
        { "no path", juce::File() },
        { "missing", scratch / "missing" },
        { "below a missing folder", scratch / "missing/cache" },
        { "a file where the folder should be", file },
        { "below a file", file.getChildFile ("cache") },
    };
    for (const auto& [name, root] : cases)
    {
        SCOPED_TRACE (name);
        // Neither a probe nor an earlier mark may make a root that is no folder usable, so all
        // four combinations must give the same answer.
        for (const bool probe : { false, true })
            for (const bool marked : { false, true })
            {
                const auto inspection = inspectCacheRoot (root, marked, probe);
                EXPECT_FALSE (inspection.isFolder);
                EXPECT_FALSE (inspection.writable);
                EXPECT_FALSE (inspection.hasMarker);
                // wasMarked is the caller's own knowledge handed through, not something found on
                // disk.
                EXPECT_EQ (inspection.wasMarked, marked);
                EXPECT_EQ (engine::cacheHealthOf (inspection), CacheHealth::unavailable);
            }
    }
    // exists and isFolder answer different questions: a plain file exists, yet it is unavailable
    // as a root.
    EXPECT_TRUE (inspectCacheRoot (file, false, true).exists);
    // The loop also probed this file, so its text shows that a probe does not write over a file
    // standing at the root's path.
    EXPECT_EQ (file.loadFileAsString(), "not a folder");
    EXPECT_FALSE ((scratch / "missing").exists()); // inspecting never creates the root
}

TEST (CacheRootHealth, ProbeOfAWritableRootWritesTheMarkerAndLeavesNoProbe)
{
    ScratchFolder scratch;
    const auto root = scratch / "cache";
    ASSERT_TRUE (root.createDirectory());

    // Taken before the probe, because afterwards the marker is there and the unmarked state can no
    // longer be seen.
    const auto unprobed = inspectCacheRoot (root, false, false);
    EXPECT_TRUE (unprobed.exists && unprobed.isFolder && unprobed.writable);
    EXPECT_FALSE (unprobed.hasMarker);
    EXPECT_FALSE (root.getChildFile (".vantrope-cache").exists());
    EXPECT_EQ (engine::cacheHealthOf (unprobed), CacheHealth::ok); // never chosen, never marked

    const auto probed = inspectCacheRoot (root, false, true);
    EXPECT_TRUE (probed.writable);
    // The inspection describes the root after the probe: the marker it reports is the one this
    // very call wrote.
    EXPECT_TRUE (probed.hasMarker);
    EXPECT_EQ (markerBytes (root), "Vantrope cache root");
    EXPECT_EQ (otherEntries (root), juce::StringArray());

    // A present marker is left as it is, whatever it holds.
    ASSERT_TRUE (root.getChildFile (".vantrope-cache").replaceWithText ("older content"));
    EXPECT_TRUE (inspectCacheRoot (root, true, true).hasMarker);
    EXPECT_EQ (markerBytes (root), "older content");
}

TEST (CacheRootHealth, ARootThatCannotBeWrittenIsSeenOnlyByAProbe)
{
    // Not even root may create files in /proc: a folder that is there but cannot be written.
    const juce::File root ("/proc");
    // Stops here where /proc does not exist; the verdict would then be unavailable and say nothing
    // about writing.
    ASSERT_TRUE (root.isDirectory());
    EXPECT_EQ (healthOf (root, false, true), CacheHealth::notWritable);
    // The write failure outranks the lost marker: this root counts as marked and holds none, yet
    // the verdict is notWritable rather than markerMissing.
    EXPECT_EQ (healthOf (root, true, true), CacheHealth::notWritable);
    // wasMarked has to be false here. With true, the absent marker alone would change the verdict
    // and hide that an unprobed inspection misses the write problem.
    EXPECT_EQ (healthOf (root, false, false), CacheHealth::ok);
    EXPECT_FALSE (inspectCacheRoot (root, false, true).hasMarker);
}

TEST (CacheRootHealth, AMarkedRootReplacedByAnotherFolderIsNoLongerTheCache)
{
    ScratchFolder scratch;
    const auto root = scratch / "chosen";
    ASSERT_TRUE (root.createDirectory());
    ASSERT_TRUE (engine::writeCacheRootMarker (root));
    EXPECT_EQ (healthOf (root, true, false), CacheHealth::ok);

    // The folder is swapped for an empty one at the same path (a drive not mounted, a reset).
    ASSERT_TRUE (root.deleteRecursively());
    ASSERT_TRUE (root.createDirectory());
    // No probe here: it would write the marker into the empty folder and the swap would go
    // unnoticed, as the ok further down shows.
    const auto found = healthOf (root, true, false);
    EXPECT_EQ (found, CacheHealth::markerMissing);
    auto settled = engine::settleCacheHealth (found, CacheHealth::ok, false, false);
    EXPECT_EQ (settled.health, CacheHealth::markerMissing);

    // The next probe writes the marker again; the folder works, but stays reported until cleared.
    const auto reprobed = healthOf (root, true, true);
    EXPECT_EQ (reprobed, CacheHealth::ok);
    EXPECT_EQ (markerBytes (root), "Vantrope cache root");
    // Passing in the health and markerLost of the first result is what carries the loss forward.
    // The fresh verdict is ok, but the settled one stays markerMissing, and latchedButUsable tells
    // that the folder itself works.
    settled = engine::settleCacheHealth (reprobed, settled.health, settled.markerLost, true);
    EXPECT_EQ (settled.health, CacheHealth::markerMissing);
    EXPECT_TRUE (settled.latchedButUsable);
}

TEST (CacheRootHealth, AFolderNamedLikeTheMarkerIsNoMarker)
{
    ScratchFolder scratch;
    const auto root = scratch / "cache";
    // createDirectory also makes the missing parent, so this one call creates the root as well.
    ASSERT_TRUE (root.getChildFile (".vantrope-cache").createDirectory());
    for (const bool probe : { false, true })
    {
        SCOPED_TRACE (probe);
        const auto inspection = inspectCacheRoot (root, true, probe);
        EXPECT_TRUE (inspection.writable);
        EXPECT_FALSE (inspection.hasMarker);
        EXPECT_EQ (engine::cacheHealthOf (inspection), CacheHealth::markerMissing);
        // The same folder passes when it was never marked: a marker can only be missing where one
        // was written before.
        EXPECT_EQ (healthOf (root, false, probe), CacheHealth::ok);
    }
    // The probe must neither replace the folder that occupies the marker's name nor leave its own
    // file behind.
    EXPECT_TRUE (root.getChildFile (".vantrope-cache").isDirectory());
    EXPECT_EQ (otherEntries (root), juce::StringArray());
}

TEST (CacheRootProjects, ExistingFolderBelowTheRootThenTheLegacyRootElseANewOne)
{
    ScratchFolder scratch;
    const auto root = scratch / "cache";
    const auto legacy = scratch / "Gantrook Cache";
    const juce::String inLegacy ("11111111-2222-4333-8444-555555555555");
    const juce::String inBoth ("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
    const juce::String inNeither ("99999999-8888-4777-8666-555555555555");
    ASSERT_TRUE (legacy.getChildFile (inLegacy).createDirectory());
    ASSERT_TRUE (legacy.getChildFile (inBoth).createDirectory());
    ASSERT_TRUE (root.getChildFile (inBoth).createDirectory());
    // The sibling resolves to "unrelated" directly below the root, so the root has content but
    // still no folder for inNeither.
    ASSERT_TRUE (root.getChildFile (inNeither).getSiblingFile ("unrelated").create());

    EXPECT_EQ (pickProjectCacheDir (root, legacy, inLegacy), legacy.getChildFile (inLegacy));
    // Both places hold this project, and the root wins over the legacy one.
    EXPECT_EQ (pickProjectCacheDir (root, legacy, inBoth), root.getChildFile (inBoth));
    EXPECT_EQ (pickProjectCacheDir (root, legacy, inNeither), root.getChildFile (inNeither));
    // Without a legacy root the same project goes below the root, although its folder exists only
    // in the legacy place.
    EXPECT_EQ (pickProjectCacheDir (root, {}, inLegacy), root.getChildFile (inLegacy));
    // Picking only computes a path; creating the folder is left to the caller.
    EXPECT_FALSE (root.getChildFile (inNeither).exists());
}

namespace
{
// Both XDG folders point into the scratch folder, so the child's defaults land there and not in
// the user's own. The folders are only named here, not created.
ScopedEnvironment::Assignments cacheEnvironment (const ScratchFolder& scratch, std::optional<std::string> settingsDir)
{
    return { { "VANTROPE_SETTINGS_DIR", std::move (settingsDir) },
             { "GANTROOK_SETTINGS_DIR", std::nullopt },
             { "XDG_CONFIG_HOME", (scratch / "config").getFullPathName().toStdString() },
             { "XDG_DATA_HOME", (scratch / "data").getFullPathName().toStdString() } };
}

// Used in the child, so the expected paths come from the same variables that the code under test
// sees.
juce::File folderFromEnvironment (const char* name) { return juce::File (juce::SystemStats::getEnvironmentVariable (name, {})); }
} // namespace

TEST (CacheRootProcess, DefaultRootIsInTheLocalDataFolderAndTheSettingChoosesAnother)
{
    // The child runs this block and returns; the parent skips it and launches the child. A failure
    // in here reaches the parent only through the outcome.
    if (isFreshProcess())
    {
        const auto product = folderFromEnvironment ("XDG_DATA_HOME").getChildFile ("Vantrope");
        EXPECT_EQ (localAppDataProductFolder(), product);
        EXPECT_TRUE (product.isDirectory());
        EXPECT_EQ (defaultCacheRoot(), product.getChildFile ("cache"));
        EXPECT_EQ (cacheRootFolder(), product.getChildFile ("cache"));
        EXPECT_EQ (legacyCacheRootIfDefault(), product.getChildFile ("Gantrook Cache"));

        const auto chosen = folderFromEnvironment ("XDG_DATA_HOME").getSiblingFile ("chosen");
        // The padding has to be stripped: the root expected next is the bare path.
        writeSetting (appSettings(), settings::cacheFolder, "  " + chosen.getFullPathName() + "\n");
        EXPECT_EQ (cacheRootFolder(), chosen);
        EXPECT_EQ (legacyCacheRootIfDefault(), juce::File());

        // A relative path is not taken as a root, so the default applies again. The legacy root
        // still stays empty, which shows that it depends on the setting being absent and not on
        // the resulting folder being the default.
        writeSetting (appSettings(), settings::cacheFolder, "relative/folder");
        EXPECT_EQ (cacheRootFolder(), product.getChildFile ("cache"));
        EXPECT_EQ (legacyCacheRootIfDefault(), juce::File());
        return;
    }
    ScratchFolder scratch;
    const auto outcome = runCurrentTestInFreshProcess (cacheEnvironment (scratch, std::nullopt), scratch / "fresh-process.txt");
    EXPECT_TRUE (outcome.passed) << outcome.report;
}

TEST (CacheRootProcess, SettingsOverrideHoldsTheDefaultRootAndNoLegacyRoot)
{
    if (isFreshProcess())
    {
        const auto settingsFolder = folderFromEnvironment ("VANTROPE_SETTINGS_DIR");
        EXPECT_EQ (defaultCacheRoot(), settingsFolder.getChildFile ("cache"));
        EXPECT_EQ (cacheRootFolder(), settingsFolder.getChildFile ("cache"));
        // With the override even the unconditional query gives no legacy root, not just the one
        // tied to the default.
        EXPECT_EQ (legacyCacheRoot(), juce::File());
        EXPECT_EQ (legacyCacheRootIfDefault(), juce::File());
        // The parent never created this folder, so finding it would mean that the child had used
        // the data folder despite the override.
        EXPECT_FALSE (folderFromEnvironment ("XDG_DATA_HOME").exists());
        return;
    }
    ScratchFolder scratch;
    const auto outcome = runCurrentTestInFreshProcess (cacheEnvironment (scratch, (scratch / "settings").getFullPathName().toStdString()),
                                                       scratch / "fresh-process.txt");
    EXPECT_TRUE (outcome.passed) << outcome.report;
}
