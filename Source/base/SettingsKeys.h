#pragma once

#include "SettingsStore.h"

#include <juce_core/juce_core.h>

#include <limits>

namespace gantrook::rewrite
{
namespace settings
{
struct BoolSetting
{
    const char* key;
    bool defaultValue;
};

struct IntSetting
{
    const char* key;
    int defaultValue;
    int minimum;
    int maximum;
};

/** A value outside minimum..maximum is clamped; with a step, it is then rounded to a multiple of the
    step (halves away from zero) and clamped again. */
struct DoubleSetting
{
    const char* key;
    double defaultValue;
    double minimum;
    double maximum;
    double step;
};

struct TextSetting
{
    const char* key;
};

inline constexpr TextSetting displayName { "displayName" };
inline constexpr BoolSetting reduceMotion { "reduceMotion", false };
inline constexpr BoolSetting cloudSyncEnabled { "cloudSyncEnabled", true };
inline constexpr BoolSetting streamerMode { "streamerMode", false };
inline constexpr BoolSetting requireJoinApproval { "requireJoinApproval", true };
inline constexpr IntSetting themeId { "themeId", 8, 0, 8 };
inline constexpr IntSetting selfColorIndex { "selfColorIndex", -1, -1, 11 };  // -1: automatic
inline constexpr DoubleSetting uiScale { "uiScale", 1.0, 0.75, 1.75, 0.05 };
inline constexpr IntSetting cacheMaxMB { "cacheMaxMB", 250, 50, 2000 };
inline constexpr DoubleSetting crossfadeMs { "crossfadeMs", 5.0, 0.0, 20.0, 0.0 };
inline constexpr BoolSetting silenceGateEnabled { "silenceGateEnabled", true };
inline constexpr BoolSetting lanAutoConnectEnabled { "lanAutoConnectEnabled", true };
inline constexpr BoolSetting peerMixLive { "peerMixLive", true };
inline constexpr BoolSetting crashReportUploadConsent { "crashReportUploadConsent", false };
inline constexpr IntSetting uploadThrottleKBps { "uploadThrottleKBps", 0, 0, std::numeric_limits<int>::max() };  // 0: no limit
inline constexpr BoolSetting ipExposureDisclosed { "ipExposureDisclosed", false };
inline constexpr BoolSetting firstRunTourSeen { "firstRunTourSeen", false };
inline constexpr BoolSetting usageMetricsConsent { "usageMetricsConsent", false };
inline constexpr TextSetting cacheFolder { "cacheFolder" };
inline constexpr TextSetting cacheRootMarkedPath { "cacheRootMarkedPath" };
// "uiWindowW" and "uiWindowH" go together: readWindowSize and writeWindowSize.
} // namespace settings

int validSetting (const settings::IntSetting& setting, int value);

/** A NaN becomes the default. */
double validSetting (const settings::DoubleSetting& setting, double value);

/** The editor scale: 0.75..1.75 in steps of 0.05. */
double clampUiScale (double scale);

/** The cache budget in MiB: 50..2000. */
int clampCacheMaxMB (int64_t megabytes);

/** The stored value, or the default when the key is absent; numbers made valid. */
bool readSetting (const SettingsStore& store, const settings::BoolSetting& setting);
int readSetting (const SettingsStore& store, const settings::IntSetting& setting);
double readSetting (const SettingsStore& store, const settings::DoubleSetting& setting);
juce::String readSetting (const SettingsStore& store, const settings::TextSetting& setting);

/** Records the value, numbers made valid first, as a pending edit of the store. */
void writeSetting (SettingsStore& store, const settings::BoolSetting& setting, bool value);
void writeSetting (SettingsStore& store, const settings::IntSetting& setting, int value);
void writeSetting (SettingsStore& store, const settings::DoubleSetting& setting, double value);
void writeSetting (SettingsStore& store, const settings::TextSetting& setting, const juce::String& value);

/** The display name as it is stored: trimmed, "Producer" when nothing is left. */
juce::String storedDisplayName (const juce::String& name);

/** The editor window size; 0 x 0 (no saved size) unless both sides are at least 1. */
struct WindowSize
{
    int width = 0;
    int height = 0;
};

WindowSize readWindowSize (const SettingsStore& store);

/** Records both sides; false, and nothing recorded, when either is below 1. */
bool writeWindowSize (SettingsStore& store, int width, int height);
} // namespace gantrook::rewrite
