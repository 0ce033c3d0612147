#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace gantrook::rewrite
{
class SettingsStore;

/** The user's settings a processor takes over when it is built, made valid (clamped to their
    ranges) on the way in. */
struct ProcessorSettings
{
    juce::String displayNameSetting;
    bool reduceMotion = false;
    bool cloudSyncEnabled = true;
    bool streamerMode = false;
    bool requireJoinApproval = true;
    int themeId = 8;
    int selfColorIndex = -1;
    int uiWindowW = 0;
    int uiWindowH = 0;
    double uiScale = 1.0;
    int64_t cacheBudgetBytes = 250 * 1048576LL;
    float crossfadeMs = 5.0f;
    bool silenceGateEnabled = true;
    bool lanAutoConnectEnabled = true;
    bool peerMixLive = true;
    bool crashReportUploadConsent = false;
    int uploadThrottleKBps = 0;
};

/** Reads every processor setting from the store; a missing key gives its default. */
ProcessorSettings readProcessorSettings (const SettingsStore& store);

/** Whether the first-run tour was shown: only ever recorded as true, in this module's settings. */
bool firstRunTourSeen();
void setFirstRunTourSeen();
} // namespace gantrook::rewrite
