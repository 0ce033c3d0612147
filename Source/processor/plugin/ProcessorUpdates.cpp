// The update check: a signed manifest fetched on the web-job pool, its outcome kept for the editor.
#include "PluginProcessor.h"

#include <base/JobPool.h>
#include <base/SettingsStore.h>
#include <engine/web/HttpTransport.h>
#include <engine/web/ServiceEndpoints.h>

namespace gantrook::rewrite
{
namespace
{
// Settings entry that carries the time of the last check from one run to the next, as decimal text
// in milliseconds.
constexpr const char* lastCheckKey = "updateLastCheckMs";
// Long enough for a queued report to be posted at teardown, short enough not to hold up the host.
constexpr int webJobsGraceMs = 2000;

// A missing entry reads as "0" and so gives time 0.
int64_t readLastCheckMs()
{
    return appSettings().getValue (lastCheckKey, "0").getLargeIntValue();
}

// Text equal to the stored one is not written again, which spares a save of the settings file.
void writeLastCheckMs (int64_t ms)
{
    auto& settings = appSettings();
    const auto text = juce::String (ms);
    if (settings.getValue (lastCheckKey) == text)
        return;
    settings.setValue (lastCheckKey, text);
    settings.saveIfNeeded();
}
} // namespace

// Owns its checker, but the checker's callbacks point back at the processor. The pool must
// therefore be emptied by drainWebJobs() before the processor goes.
class PluginProcessor::UpdateJob final : public juce::ThreadPoolJob
{
public:
    UpdateJob (engine::UpdateChecker checkerToRun, bool forced)
        : juce::ThreadPoolJob ("gantrook update check"), checker (std::move (checkerToRun)), force (forced)
    {
    }

    JobStatus runJob() override
    {
        engine::runUpdateJob (checker, force);
        return jobHasFinished;
    }

private:
    engine::UpdateChecker checker;
    const bool force;
};

void PluginProcessor::setHttpTransport (engine::HttpTransport transportToUse) { httpTransport = std::move (transportToUse); }

void PluginProcessor::setUpdateKeyRing (std::vector<engine::SigningKey> ring) { updateKeyRing = std::move (ring); }

void PluginProcessor::startUpdateCheck (bool force)
{
    const auto baseUrl = cloudApiBaseUrl (appSettings());
    if (baseUrl.isEmpty())
    {
        // Without a service address the outcome is set at once, for a background check too, and no
        // job is made.
        setUpdateStatus ({ engine::UpdateCheckResult::notAvailable, {}, wallClock() });
        return;
    }
    // Made on first use and then kept; one given to setHttpTransport() earlier stays in place. The
    // stop query reads webJobsStopping, which drainWebJobs() raises.
    if (! httpTransport)
        httpTransport = engine::makeHttpTransport ([this] { return webJobsStopping.load(); });
    // Shared with the usage reports. One thread means that the jobs run one after another.
    if (webJobs == nullptr)
        webJobs = makeJobPool (1);

    engine::UpdateChecker checker;
    checker.baseUrl = baseUrl;
    checker.keyRing = updateKeyRing.value_or (engine::builtInKeyRing());
    checker.transport = httpTransport;
    checker.clock = wallClock;
    checker.readLastCheckMs = readLastCheckMs;
    checker.writeLastCheckMs = writeLastCheckMs;
    // Called with the job's outcome, which is copied and posted so that setUpdateStatus() and the
    // editor's callbacks run on the message thread.
    checker.deliver = [this] (const engine::UpdateCheckResult& result) {
        postToMessageThread ([this, result] { setUpdateStatus (result); });
    };

    // A background check leaves the last outcome showing until its own arrives.
    if (force)
        setUpdateStatus ({ engine::UpdateCheckResult::checking, {}, wallClock() });
    // The true hands the job to the pool, which deletes it when it is done.
    webJobs->addJob (new UpdateJob (std::move (checker), force), true);
}

engine::UpdateCheckResult PluginProcessor::updateStatus() const
{
    const std::lock_guard lock (updateStatusMutex);
    return currentUpdateStatus;
}

// Stores the outcome under the lock and calls the callbacks after releasing it, so a callback may
// call updateStatus() without deadlock. An outcome dropped as throttled triggers no callback:
// after upToDate, a checkedEarlier changes nothing.
void PluginProcessor::setUpdateStatus (const engine::UpdateCheckResult& result)
{
    {
        const std::lock_guard lock (updateStatusMutex);
        // A throttled check never hides a real outcome.
        if (result.state == engine::UpdateCheckResult::checkedEarlier && currentUpdateStatus.state != engine::UpdateCheckResult::noOutcomeYet
            && currentUpdateStatus.state != engine::UpdateCheckResult::checking)
            return;
        currentUpdateStatus = result;
        // Other outcomes leave availableVersion as it was, so a version found once is still known
        // while a new check runs.
        if (result.state == engine::UpdateCheckResult::updateAvailable)
            availableVersion = result.latestVersion;
        else if (result.state == engine::UpdateCheckResult::upToDate)
            availableVersion.clear();
    }
    if (result.state == engine::UpdateCheckResult::updateAvailable && onUpdateAvailable)
        onUpdateAvailable (result.latestVersion);
    if (onUpdateStatusChanged)
        onUpdateStatusChanged (result);
}

// Gives queued and running jobs up to two seconds to end by themselves, then cancels the rest.
void PluginProcessor::drainWebJobs()
{
    if (webJobs == nullptr)
        return;
    const auto graceEnd = juce::Time::getMillisecondCounter() + (juce::uint32) webJobsGraceMs;
    while (webJobs->getNumJobs() > 0 && juce::Time::getMillisecondCounter() < graceEnd)
        juce::Thread::sleep (10);

    // What is left is cancelled and waited for without limit: the pool's own destructor would
    // kill a thread that outlives its short wait.
    webJobsStopping = true;
    // With a timeout of 0 this only drops waiting jobs and signals running ones, so the loop below
    // does the waiting.
    webJobs->removeAllJobs (true, 0);
    while (webJobs->getNumJobs() > 0)
        juce::Thread::sleep (10);
    webJobs.reset();
}
} // namespace gantrook::rewrite
