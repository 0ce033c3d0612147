// Usage reports: with consent, the traffic of each reporting window per kind of path, under a
// salted pseudonym of the session, posted on the web-job pool.
#include "PluginProcessor.h"
#include "ProcessorCloudSync.h"

#include <base/DiagnosticsLog.h>
#include <base/JobPool.h>
#include <base/SettingsStore.h>
#include <engine/connectivity/ConnectivityService.h>
#include <engine/web/HttpTransport.h>
#include <engine/web/ServiceEndpoints.h>
#include <engine/web/UsagePseudonym.h>
#include <processor/UsageReport.h>

namespace gantrook::rewrite
{
namespace
{
// The timer looks once a minute, and a window is reported at the first tick at least five minutes
// after the last report. With ticks at 60 s, 120 s and so on, that is the one at 300 s.
constexpr int usageTimerIntervalMs = 60000;
constexpr int64_t usageWindowMs = 300000;
constexpr int minimumSaltLength = 16;

// The peer count is capped at INT32_MAX before it is narrowed, so a larger one cannot turn
// negative.
UsagePathTotals pathTotals (const ConnectivityService::UsageGroup& group)
{
    return { group.bytesSent, group.bytesReceived, (int32_t) juce::jmin<uint64_t> (group.peers, (uint64_t) INT32_MAX) };
}
} // namespace

// Built stopped; armUsageReporting() starts it. It reads the processor's members directly, so the
// processor must outlive it.
class PluginProcessor::UsageReportTimer final : public juce::Timer
{
public:
    explicit UsageReportTimer (PluginProcessor& owner) : processor (owner) {}
    ~UsageReportTimer() override { stopTimer(); }

    void timerCallback() override
    {
        const auto now = processor.wallClock();
        if (processor.usageLastReportMs <= 0 || now - processor.usageLastReportMs >= usageWindowMs)
            processor.reportUsageWindow (false);
    }

private:
    PluginProcessor& processor;
};

// Holds its own copies of the address, credential and documents, so a credential changed after
// queuing does not affect a report already on its way.
class PluginProcessor::UsageReportJob final : public juce::ThreadPoolJob
{
public:
    UsageReportJob (engine::CloudJsonTransport transportToUse, juce::String urlToPost, juce::String bearer, std::vector<std::string> texts)
        : juce::ThreadPoolJob ("gantrook usage report"),
          transport (std::move (transportToUse)),
          url (std::move (urlToPost)),
          credential (std::move (bearer)),
          documents (std::move (texts))
    {
    }

    JobStatus runJob() override
    {
        // Each window is posted once; a failed post is not worth a retry or a log line.
        for (const auto& document : documents)
            if (! shouldExit() && transport)
                transport ("POST", url, credential, {}, juce::String (document));
        return jobHasFinished;
    }

private:
    const engine::CloudJsonTransport transport;
    const juce::String url, credential;
    const std::vector<std::string> documents;
};

// Later usage reports read the stored copy, while the cloud sync worker is told directly.
void PluginProcessor::setAccountCredential (const juce::String& credential)
{
    accountCredential = credential;
    cloudSync->worker.setCredential (credential);
}

void PluginProcessor::setUsageTransport (engine::CloudJsonTransport transportToUse) { usageTransport = std::move (transportToUse); }

// Does nothing when already armed or without consent. Otherwise it needs both a service address
// and a salt of at least 16 characters after trimming, and the log names whichever is missing.
void PluginProcessor::armUsageReporting()
{
    if (usageReportTimer != nullptr && usageReportTimer->isTimerRunning())
        return;
    if (! usageConsent.load())
        return;

    const bool hasBase = cloudApiBaseUrl (appSettings()).isNotEmpty();
    const bool saltUsable = usageSalt.trim().length() >= minimumSaltLength;
    if (hasBase && saltUsable)
    {
        // Both times start at the moment of arming, so the first window holds no earlier time and
        // the first report comes a full window later.
        usageWindowStartMs = usageLastReportMs = wallClock();
        if (usageReportTimer == nullptr)
            usageReportTimer = std::make_unique<UsageReportTimer> (*this);
        usageReportTimer->startTimer (usageTimerIntervalMs);
        logDiagnostic ("PROC[" + logTag() + "] usage-metrics: reporting ARMED (consent on, origin configured, salt usable)");
        return;
    }
    logDiagnostic ("PROC[" + logTag() + "] usage-metrics: NOT reporting (" + juce::String (hasBase ? "" : "no cloud origin; ")
                   + (saltUsable ? "" : "no usable VANTROPE_USAGE_SALT; ") + "consent on)");
}

// Closes the current window and opens the next at the same instant, so windows follow each other
// without gap or overlap. The job is queued only if usageWindowDocuments() returns something for
// these facts.
void PluginProcessor::reportUsageWindow (bool final)
{
    // The exchange lets the final report through once; later final calls return before touching
    // the totals.
    if (final && std::exchange (finalUsageReportDone, true))
        return;

    const auto now = wallClock();
    // Taken before the checks below, so traffic of a window that goes unreported is not carried
    // into the next.
    const auto totals = connectivity->takeUsageWindowTotals();
    const auto start = usageWindowStartMs;
    // A start of 0 means that no window is open. It stays 0 here, so only arming opens one.
    if (start > 0)
        usageWindowStartMs = now;
    // Set even when nothing is posted, so the timer waits a whole window before it tries again.
    usageLastReportMs = now;
    if (start <= 0)
        return;

    const auto base = cloudApiBaseUrl (appSettings());
    UsageWindowFacts facts;
    facts.consent = usageConsent.load();
    facts.hasServiceBase = base.isNotEmpty();
    facts.credential = accountCredential.toStdString();
    facts.pseudonym = usagePseudonym (getSessionId(), usageSalt).toStdString();
    facts.windowStartMs = start;
    facts.nowMs = now;
    auto documents = usageWindowDocuments (facts, pathTotals (totals.relay), pathTotals (totals.direct), pathTotals (totals.unclassified));
    if (documents.empty())
        return;

    if (webJobs == nullptr)
        webJobs = makeJobPool (1);
    // A transport set for usage reports wins; otherwise one is made for this job, with the same
    // stop query as the update check.
    webJobs->addJob (new UsageReportJob (usageTransport ? usageTransport : engine::makeCloudJsonTransport ([this] { return webJobsStopping.load(); }),
                                         base + "/v1/telemetry/usage", accountCredential, std::move (documents)),
                     true);
}

// Saves the choice, then starts or stops reporting only if it really changed.
void PluginProcessor::setUsageMetricsConsent (bool on)
{
    const bool was = usageConsent.exchange (on);
    auto& store = appSettings();
    // Compared as text, so a missing entry is written even when consent is off.
    if (store.getValue ("usageMetricsConsent") != juce::String (on ? "1" : "0"))
    {
        store.setValue ("usageMetricsConsent", on);
        saveSettingsSoon();
    }
    if (on == was)
        return;

    if (on)
    {
        armUsageReporting();
        return;
    }
    // The traffic counted so far under consent is dropped, never reported later.
    if (usageReportTimer != nullptr)
        usageReportTimer->stopTimer();
    connectivity->takeUsageWindowTotals();
    // With no window open, the final report at teardown posts nothing after consent was withdrawn.
    usageWindowStartMs = 0;
}

bool PluginProcessor::isUsageReportingArmed() const noexcept
{
    return usageReportTimer != nullptr && usageReportTimer->isTimerRunning();
}

// Consent and salt must be loaded before arming, which tests both.
void PluginProcessor::startUsageReporting()
{
    usageConsent = gantrook::rewrite::usageMetricsConsent (appSettings());
    usageSalt = usageMetricsSalt (appSettings());
    armUsageReporting();
}

// The timer stops first, so no regular report can follow the final one. Call this before
// drainWebJobs(), which gives the queued post its time to finish.
void PluginProcessor::finishUsageReporting()
{
    if (usageReportTimer != nullptr)
        usageReportTimer->stopTimer();
    reportUsageWindow (true);
}
} // namespace gantrook::rewrite
