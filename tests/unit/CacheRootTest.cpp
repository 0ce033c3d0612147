/*
 * Tests how the cache folder is chosen and how its condition is judged, mostly as tables of input
 * and expected result. The first group works on paths: user setting, default, legacy folder,
 * project subfolder and cloud-synced locations. The second works on states: cacheHealthOf turns
 * one inspection into a state, and settleCacheHealth weighs a newly found state against the
 * previous one, the marker latch and whether a probe was made. The expected paths assume a
 * platform where absolute paths start with a slash and case matters.
 */
#include <engine/chunks/CacheRoot.h>

#include <ScopedEnvironment.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;
using engine::CacheHealth;
using engine::CacheRootInspection;

TEST (CacheRootChoice, AbsoluteSettingTrimmedElseTheDefault)
{
    const juce::File defaultRoot ("/home/u/.local/share/Vantrope/cache");
    // Only an absolute path replaces the default. The drive-letter path is not absolute on this
    // platform, so it falls back just like relative/cache.
    const std::pair<const char*, juce::File> cases[] = {
        { "", defaultRoot },
        { "   ", defaultRoot },
        { "/media/disk/cache", juce::File ("/media/disk/cache") },
        { "  /media/disk/cache \t\n", juce::File ("/media/disk/cache") },
        { "/media/Disk/Cache", juce::File ("/media/Disk/Cache") },
        { "relative/cache", defaultRoot },
        { "C:\\cache", defaultRoot },
    };
    for (const auto& [setting, root] : cases)
    {
        SCOPED_TRACE (setting);
        EXPECT_EQ (chosenCacheRoot (setting, defaultRoot).getFullPathName(), root.getFullPathName());
    }
}

// The settings override takes precedence over the product folder and has no legacy folder.
// Otherwise the legacy folder is a sibling of the default one, and empty inputs give an empty
// File, not a path relative to somewhere.
TEST (CacheRootChoice, DefaultAndLegacyRootsFollowTheSettingsOverride)
{
    const juce::File product ("/home/u/.local/share/Vantrope");
    const juce::File settingsOverride ("/tmp/settings");

    EXPECT_EQ (defaultCacheRootFor ({}, product), juce::File ("/home/u/.local/share/Vantrope/cache"));
    EXPECT_EQ (defaultCacheRootFor (settingsOverride, product), juce::File ("/tmp/settings/cache"));
    EXPECT_EQ (defaultCacheRootFor ({}, {}), juce::File());

    EXPECT_EQ (legacyCacheRootFor ({}, product.getChildFile ("cache")), juce::File ("/home/u/.local/share/Vantrope/Gantrook Cache"));
    EXPECT_EQ (legacyCacheRootFor (settingsOverride, settingsOverride.getChildFile ("cache")), juce::File());
    EXPECT_EQ (legacyCacheRootFor ({}, {}), juce::File());
}

TEST (CacheRootChoice, MarkedOnlyWhenTheMarkedPathIsExactlyTheRoot)
{
    const juce::File root ("/media/disk/cache");
    const std::pair<const char*, bool> cases[] = {
        { "/media/disk/cache", true },
        { "  /media/disk/cache  ", true },
        { "/media/Disk/cache", false }, // paths differ by case on this platform
        { "/media/disk", false },
        { "", false },
        { "   ", false },
    };
    for (const auto& [marked, expected] : cases)
    {
        SCOPED_TRACE (marked);
        EXPECT_EQ (cacheRootWasMarked (marked, root), expected);
    }
    // An empty marked path and an empty root are equal as text, yet must not count as marked.
    EXPECT_FALSE (cacheRootWasMarked ("", juce::File()));
}

TEST (CacheRootChoice, ProjectIdThatIsNoCacheIdNamesNoFolder)
{
    const juce::File root ("/nonexistent-vantrope-root");
    const juce::String id ("0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ (pickProjectCacheDir (root, {}, id), root.getChildFile (id));
    // A dot-dot id would climb out of the root, and getChildFile returns an absolute argument such
    // as /abs as it is. Only the lowercase form of an id is accepted, so the uppercase spelling of
    // the valid id above is refused too.
    for (const char* bad : { "..", "../../etc", "0F8FAD5B-D9CB-469F-A165-70867728950E", "", "/abs" })
    {
        SCOPED_TRACE (bad);
        EXPECT_EQ (pickProjectCacheDir (root, {}, bad), juce::File());
    }
    // The second folder does not stand in for a missing root, even with a valid id.
    EXPECT_EQ (pickProjectCacheDir ({}, root, id), juce::File());
}

TEST (CloudDriveFolder, NamesAnywhereAndOneDriveVariablesAsPrefix)
{
    // Values are trimmed before use. The blank one has to be skipped: as an empty prefix it would
    // match every path and turn the /srv/other row true.
    const ScopedEnvironment environment ({ { "OneDrive", std::nullopt },
                                           { "OneDriveConsumer", "  " },
                                           { "OneDriveCommercial", " /srv/work-sync " } });
    // Service names match in any case, with or without the space, and as part of a longer folder
    // name such as onedrive-backup.
    const std::pair<const char*, bool> cases[] = {
        { "", false },
        { "/home/u/.local/share/Vantrope/cache", false },
        { "/home/u/Dropbox/cache", true },
        { "/home/u/dropBOX/cache", true },
        { "/home/u/My Google Drive/x", true },
        { "/home/u/googledrive", true },
        { "/home/u/icloud drive", true },
        { "/home/u/iCloudDrive", true },
        { "/mnt/onedrive-backup", true },
        { "/srv/work-sync/cache", true },
        { "/SRV/work-sync/cache", false }, // a path prefix compares case-sensitively here
        { "/srv/other", false },
    };
    for (const auto& [path, expected] : cases)
    {
        SCOPED_TRACE (path);
        EXPECT_EQ (detectCloudDriveFolder (path), expected);
    }
}

TEST (CacheHealthOf, FirstMatchingStateWins)
{
    struct Case
    {
        CacheRootInspection inspection;
        CacheHealth health;
    };
    // The checks run from existence and folder type through writability to the marker. A folder
    // that is not writable and has lost its marker reports notWritable. A missing marker matters
    // only if the root was marked before, so a new, unmarked folder is ok.
    const Case cases[] = {
        { { false, false, false, false, false }, CacheHealth::unavailable },
        { { false, false, false, false, true }, CacheHealth::unavailable },
        { { true, false, false, false, true }, CacheHealth::unavailable },
        { { true, true, false, false, true }, CacheHealth::notWritable },
        { { true, true, false, true, false }, CacheHealth::notWritable },
        { { true, true, true, false, true }, CacheHealth::markerMissing },
        { { true, true, true, false, false }, CacheHealth::ok },
        { { true, true, true, true, true }, CacheHealth::ok },
    };
    for (const auto& c : cases)
    {
        const auto& i = c.inspection;
        SCOPED_TRACE (::testing::Message() << i.exists << i.isFolder << i.writable << i.hasMarker << i.wasMarked);
        EXPECT_EQ (engine::cacheHealthOf (i), c.health);
    }
}

TEST (CacheHealthSettle, LatchAndProbeRules)
{
    using H = CacheHealth;
    struct Case
    {
        const char* name;
        H found, previous;
        bool latched, probed;
        H health;
        bool latchedAfter, usable;
    };
    // Finding the marker gone sets the latch, and from then on a healthy folder is still reported
    // as markerMissing, but with latchedButUsable set. An unavailable folder is reported as such
    // while the latch stays on. The state notWritable is left for ok only when a probe was made,
    // whereas unavailable heals without one.
    const Case cases[] = {
        { "healthy stays healthy", H::ok, H::ok, false, false, H::ok, false, false },
        { "marker gone latches", H::markerMissing, H::ok, false, false, H::markerMissing, true, false },
        { "healthy while latched is still marker-missing", H::ok, H::markerMissing, true, true, H::markerMissing, true, true },
        { "unavailable while latched keeps the latch", H::unavailable, H::markerMissing, true, true, H::unavailable, true, false },
        { "not-writable left only by a probe", H::ok, H::notWritable, false, false, H::notWritable, false, false },
        { "a probe clears not-writable", H::ok, H::notWritable, false, true, H::ok, false, false },
        { "unavailable heals", H::ok, H::unavailable, false, false, H::ok, false, false },
        { "goes bad", H::unavailable, H::ok, false, true, H::unavailable, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto settled = engine::settleCacheHealth (c.found, c.previous, c.latched, c.probed);
        EXPECT_EQ (settled.health, c.health);
        EXPECT_EQ (settled.markerLost, c.latchedAfter);
        EXPECT_EQ (settled.latchedButUsable, c.usable);
    }
}
