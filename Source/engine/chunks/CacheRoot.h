#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace gantrook::rewrite
{
class SettingsStore;

/** The root the user chose in "cacheFolder" (trimmed) when that is an absolute path, else the
    default root. */
juce::File chosenCacheRoot (const juce::String& cacheFolderSetting, const juce::File& defaultRoot);

/** The default root: "cache" in the settings override folder when one is set, else "cache" in the
    product folder; empty when neither folder is known. */
juce::File defaultCacheRootFor (const juce::File& settingsOverride, const juce::File& productFolder);

/** The older root, "Gantrook Cache" beside the default root; none with a settings override. */
juce::File legacyCacheRootFor (const juce::File& settingsOverride, const juce::File& defaultRoot);

/** Whether the root is the one this system marked when the user chose it: the setting
    "cacheRootMarkedPath", trimmed, is the root's full path exactly. */
bool cacheRootWasMarked (const juce::String& markedPathSetting, const juce::File& root);

/** "Vantrope" in the user's local data folder, created when missing; empty when unknown. */
juce::File localAppDataProductFolder();

juce::File defaultCacheRoot();
juce::File legacyCacheRoot();

/** The current root, from the settings of this module's store. */
juce::File cacheRootFolder();
juce::File cacheRootFolder (const SettingsStore& settings);

/** legacyCacheRoot while "cacheFolder" is empty after trimming, else none. */
juce::File legacyCacheRootIfDefault();

/** The project's folder: below the root when that folder exists, else below the legacy root when
    it exists there, else below the root (not created). None when the id is not a project cache
    id, so that no id can name a folder outside the root. */
juce::File pickProjectCacheDir (const juce::File& root, const juce::File& legacyRoot, const juce::String& projectCacheId);

/** Whether the path lies in a cloud-synchronised folder: below the folder a OneDrive variable
    names, or with a well-known sync folder's name anywhere in it. */
bool detectCloudDriveFolder (const juce::String& path);
} // namespace gantrook::rewrite

namespace gantrook::rewrite::engine
{
/** The marker file in a root this system uses, and its exact content (no line end). */
inline constexpr const char* cacheRootMarkerName = ".vantrope-cache";
inline constexpr const char* cacheRootMarkerText = "Vantrope cache root";

/** What an inspection of the cache root found. */
struct CacheRootInspection
{
    bool exists = false;
    bool isFolder = false;
    bool writable = false;   // a write probe succeeded; true without a probe for a folder
    bool hasMarker = false;  // the marker exists as a file
    bool wasMarked = false;  // the caller's: this is the root the user chose and the system marked
};

enum class CacheHealth : std::int32_t
{
    ok = 0,
    unavailable = 1,    // no path, missing, or not a folder
    notWritable = 2,    // the write probe failed
    markerMissing = 3   // a marked root lost its marker, now or earlier without being cleared
};

/** Looks at the root. With probe, creates and deletes a file named ".gkwrite_" and a fresh UUID to
    learn whether the root can be written, and writes the marker into a writable root without one.
    Every failure is a result; nothing throws. */
CacheRootInspection inspectCacheRoot (const juce::File& root, bool wasMarked, bool probe);

/** The first that applies: unavailable, notWritable, markerMissing, ok. */
CacheHealth cacheHealthOf (const CacheRootInspection& inspection);

/** Writes the marker through a temporary file that replaces it; true when written. */
bool writeCacheRootMarker (const juce::File& root);

/** The health a completed check reports, given what it found and what was reported before. */
struct SettledCacheHealth
{
    CacheHealth health = CacheHealth::ok;
    bool markerLost = false;        // the latch after this check
    bool latchedButUsable = false;  // healthy again, but not the cache this computer had
};

/** A root found without its marker stays reported as markerMissing (latched) until the latch is
    cleared by choosing a root, even once the marker is back; only a probing check can end
    notWritable. */
SettledCacheHealth settleCacheHealth (CacheHealth found, CacheHealth previous, bool markerLost, bool probed);
} // namespace gantrook::rewrite::engine
