/*
 * Decides where cached projects live and whether that place can be used. The first half resolves
 * the root from the cache folder setting, a settings override or the local data folder, with an
 * empty File standing for "no folder" throughout. The second half inspects a root, reduces the
 * findings to one CacheHealth value and settles it against what earlier inspections found. The
 * functions that take all their inputs as parameters hold the rules, and the ones without
 * parameters feed them the live settings.
 */
#include "CacheRoot.h"

#include <base/EnvSettings.h>
#include <base/FileHelpers.h>
#include <base/SettingsKeys.h>
#include <platform/FileWrites.h>
#include <platform/Folders.h>

#include <cstring>

namespace gantrook::rewrite
{
juce::File chosenCacheRoot (const juce::String& cacheFolderSetting, const juce::File& defaultRoot)
{
    const auto path = cacheFolderSetting.trim();
    // An empty or relative path falls back to the default root.
    return path.isNotEmpty() && juce::File::isAbsolutePath (path) ? juce::File (path) : defaultRoot;
}

juce::File defaultCacheRootFor (const juce::File& settingsOverride, const juce::File& productFolder)
{
    const auto& parent = settingsOverride != juce::File() ? settingsOverride : productFolder;
    // Without a parent the result stays empty, so callers can test for it instead of getting a
    // path built on nothing.
    return parent == juce::File() ? juce::File() : parent.getChildFile ("cache");
}

juce::File legacyCacheRootFor (const juce::File& settingsOverride, const juce::File& defaultRoot)
{
    // The legacy folder lies beside the default root, in the same parent, and does not apply when
    // a settings override is in force.
    if (settingsOverride != juce::File() || defaultRoot == juce::File())
        return {};
    return defaultRoot.getSiblingFile ("Gantrook Cache");
}

bool cacheRootWasMarked (const juce::String& markedPathSetting, const juce::File& root)
{
    const auto marked = markedPathSetting.trim();
    // Compares the full path as text, so a mark recorded for one folder does not count for another
    // after the setting changes.
    return marked.isNotEmpty() && root != juce::File() && marked == root.getFullPathName();
}

juce::File localAppDataProductFolder()
{
    const auto dataFolder = platform::localDataFolder();
    if (dataFolder == juce::File())
        return {};
    const auto folder = dataFolder.getChildFile ("Vantrope");
    createDirectoryTree (folder);
    return folder;
}

juce::File defaultCacheRoot()
{
    const auto settingsOverride = settingsDirOverride();
    // localAppDataProductFolder creates its folder as a side effect, so it is called only when no
    // override makes it unnecessary.
    return defaultCacheRootFor (settingsOverride,
                                settingsOverride != juce::File() ? juce::File() : localAppDataProductFolder());
}

juce::File legacyCacheRoot() { return legacyCacheRootFor (settingsDirOverride(), defaultCacheRoot()); }

juce::File cacheRootFolder (const SettingsStore& settings)
{
    return chosenCacheRoot (readSetting (settings, settings::cacheFolder), defaultCacheRoot());
}

juce::File cacheRootFolder() { return cacheRootFolder (appSettings()); }

juce::File legacyCacheRootIfDefault()
{
    return readSetting (appSettings(), settings::cacheFolder).trim().isEmpty() ? legacyCacheRoot() : juce::File();
}

juce::File pickProjectCacheDir (const juce::File& root, const juce::File& legacyRoot, const juce::String& projectCacheId)
{
    // An id that isUuidString rejects yields no folder, which keeps arbitrary text out of the
    // path.
    if (root == juce::File() || ! isUuidString (projectCacheId))
        return {};
    const auto candidate = root.getChildFile (projectCacheId);
    if (candidate.isDirectory())
        return candidate;
    // The legacy folder is used only while the current root has none for this project, so an
    // existing folder in the root wins. The candidate returned at the end may not exist yet.
    if (legacyRoot != juce::File())
        if (const auto legacy = legacyRoot.getChildFile (projectCacheId); legacy.isDirectory())
            return legacy;
    return candidate;
}

bool detectCloudDriveFolder (const juce::String& path)
{
    if (path.isEmpty())
        return false;
    for (const char* variable : { "OneDrive", "OneDriveConsumer", "OneDriveCommercial" })
    {
        const auto folder = platform::environmentValue (variable).trim();
        // Every path starts with the empty string, so an unset variable would otherwise match them
        // all.
        if (folder.isNotEmpty() && path.startsWith (folder))
            return true;
    }
    for (const char* name : { "OneDrive", "Dropbox", "Google Drive", "GoogleDrive", "iCloudDrive", "iCloud Drive" })
        if (path.containsIgnoreCase (name))
            return true;
    return false;
}
} // namespace gantrook::rewrite

namespace gantrook::rewrite::engine
{
namespace
{
bool markerPresent (const juce::File& root) { return root.getChildFile (cacheRootMarkerName).existsAsFile(); }

bool probeWrite (const juce::File& root)
{
    // The fresh UUID keeps probes that run at the same time from meeting on one file name.
    const auto probe = root.getChildFile (".gkwrite_" + juce::Uuid().toDashedString());
    if (! platform::createNewEmptyFile (probe))
        return false;
    probe.deleteFile();
    return true;
}
} // namespace

bool writeCacheRootMarker (const juce::File& root)
{
    return platform::replaceFileDurably (root.getChildFile (cacheRootMarkerName), cacheRootMarkerText,
                                         std::strlen (cacheRootMarkerText), platform::FileAccess::everyone);
}

CacheRootInspection inspectCacheRoot (const juce::File& root, bool wasMarked, bool probe)
{
    CacheRootInspection inspection;
    inspection.wasMarked = wasMarked;
    if (root == juce::File())
        return inspection;
    inspection.exists = root.exists();
    if (! root.isDirectory())
        return inspection;

    inspection.isFolder = true;
    // Without a probe the folder is merely assumed to be writable; settleCacheHealth makes up for
    // that.
    inspection.writable = ! probe || probeWrite (root);
    inspection.hasMarker = markerPresent (root);
    // A probing inspection puts a missing marker back, even if the root was marked before. The
    // loss then no longer shows in hasMarker and is remembered only by the markerLost flag passed
    // to settleCacheHealth. The second markerPresent confirms that the file is really there.
    if (probe && inspection.writable && ! inspection.hasMarker)
        inspection.hasMarker = writeCacheRootMarker (root) && markerPresent (root);
    return inspection;
}

// The first problem found wins, from the most basic on: a missing marker is reported only for a
// folder that exists and counts as writable.
CacheHealth cacheHealthOf (const CacheRootInspection& inspection)
{
    if (! inspection.exists || ! inspection.isFolder)
        return CacheHealth::unavailable;
    if (! inspection.writable)
        return CacheHealth::notWritable;
    if (inspection.wasMarked && ! inspection.hasMarker)
        return CacheHealth::markerMissing;
    return CacheHealth::ok;
}

// Once markerLost is set, this function does not clear it. If one inspection finds the marker
// missing and a later probe rewrites it, found is ok but the health stays markerMissing, with
// latchedButUsable telling that the folder itself works.
SettledCacheHealth settleCacheHealth (CacheHealth found, CacheHealth previous, bool markerLost, bool probed)
{
    SettledCacheHealth settled { found, markerLost, false };
    if (found == CacheHealth::markerMissing)
        settled.markerLost = true;
    else if (found == CacheHealth::ok && markerLost)
    {
        settled.health = CacheHealth::markerMissing;
        settled.latchedButUsable = true;
    }
    // An inspection without a probe cannot show that writing works again, so an earlier
    // notWritable stands until a probe succeeds.
    if (! probed && settled.health == CacheHealth::ok && previous == CacheHealth::notWritable)
        settled.health = CacheHealth::notWritable;
    return settled;
}
} // namespace gantrook::rewrite::engine
