// What an instance starts once when it comes up with a message loop, before anything else: the
// sweep of old project caches and crash reports, and the crash reporter, with the consent that
// decides whether a report may carry the machine fingerprint.
#include "PluginProcessor.h"

#include <base/CrashReportFolder.h>
#include <base/CrashReporter.h>
#include <base/SettingsKeys.h>
#include <base/SettingsStore.h>
#include <engine/cache/StaleProjectSweep.h>
#include <platform/ModuleStatic.h>

namespace gantrook::rewrite
{
namespace
{
/** Puts the handlers that were there before back when this module is unloaded while the process
    goes on (a host that closes the plug-in); at process exit the reporter stays to the end. */
struct CrashReporterUnloader
{
    ~CrashReporterUnloader() { CrashReporter::uninstall(); }
};

void armCrashReporterUnloader()
{
    static platform::ModuleStatic<CrashReporterUnloader> unloader;
    (void) unloader;
}

bool isHeldByLiveInstance (const juce::String& id)
{
    return PluginProcessor::liveProjectCacheIds().contains (id);
}
} // namespace

void PluginProcessor::startStaleSweep()
{
    StaleSweepRequest request;
    request.cacheRoot = cacheRootFolder();
    request.keptIds.add (getProjectCacheId());
    for (const auto& entry : recentSessionList.snapshot())
        if (entry.projectId.isNotEmpty())
            request.keptIds.addIfNotAlreadyThere (entry.projectId);
    // A host restores the project's id after the sweep began; every instance's id is asked for
    // again just before a folder goes.
    request.isLiveId = &isHeldByLiveInstance;
    request.nowMs = wallClock();

    cacheSweeper = std::thread ([request = std::move (request), crashFolder = crashReportFolder()] {
        sweepStaleProjectCaches (request);
        pruneCrashReports (crashFolder, request.nowMs);
    });
}

void PluginProcessor::joinStaleSweep()
{
    if (cacheSweeper.joinable())
        cacheSweeper.join();
}

void PluginProcessor::installCrashReporter()
{
    // The first instance of the process installs it; the fingerprint is only worked out then.
    if (CrashReporter::isInstalled())
        return;
    armCrashReporterUnloader();
    CrashReporter::install (crashReportFolder(), crashReportVersion, machineFingerprint());
}

void PluginProcessor::setCrashReportUploadConsent (bool on)
{
    if (crashConsent.exchange (on) == on)
        return;
    CrashReporter::setUploadConsent (on);
    {
        const std::lock_guard<std::mutex> lock (settingsMutex);
        settings.crashReportUploadConsent = on;
    }
    writeSetting (appSettings(), settings::crashReportUploadConsent, on);
    saveSettingsSoon();
}
} // namespace gantrook::rewrite
