// What an instance starts once when it comes up: the sweep of old project caches and crash
// reports, and the crash reporter, chained to the host's handlers and bound by the user's consent.
#include "CacheTestChunks.h"
#include "ProcessorHarness.h"

#include <base/CrashReportFolder.h>
#include <base/CrashReporter.h>
#include <base/SettingsKeys.h>
#include <base/SettingsStore.h>
#include <engine/cache/ProjectCacheFolders.h>
#include <engine/chunks/CacheRoot.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

using gantrook::rewrite::PluginProcessor;
using namespace processor_testing;
using cache_test::audioChunk;
using cache_test::audioKey;

namespace
{
// Tests start-up work with real folders and real signals. For the sweep, project folders are given
// old timestamps and a newly built processor is left to choose among them. For the crash reporter,
// a forked child faults and dies while the test process lives on to read the report it left. Order
// matters in both: folders are aged after their files are written, since writing renews the times,
// and the host's handler is installed before the first processor.
constexpr int64_t dayMs = 86400000;

/** Sets the last-write time of the folder and everything in it. */
void ageTree (const juce::File& folder, int64_t ageMs)
{
    const auto then = juce::Time::currentTimeMillis() - ageMs;
    // Whole seconds are enough for ages counted in days. The two entries are the access time and
    // the modification time, set alike.
    timeval times[2] { { (time_t) (then / 1000), 0 }, { (time_t) (then / 1000), 0 } };
    for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
        ASSERT_EQ (::utimes (entry.getFullPathName().toRawUTF8(), times), 0);
    ASSERT_EQ (::utimes (folder.getFullPathName().toRawUTF8(), times), 0);
}

juce::File staleProject (const juce::File& root, const juce::String& id)
{
    const auto project = root.getChildFile (id);
    // Creating the file also creates the project folder and its "self" folder above it.
    project.getChildFile ("self/0_0_0_0_3840.gkchunk").create();
    return project;
}

// Filled in before the fault, as a signal handler must not allocate and so cannot build a path
// itself.
char hostMarkerPath[512];

void hostFaultHandler (int)
{
    // Keeps to open and close, which may be called inside a signal handler. That the file exists
    // is the whole message.
    const int fd = ::open (hostMarkerPath, O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (fd >= 0)
        ::close (fd);
}

// Volatile keeps the compiler from dropping the store. Address 16 lies in the first page, which is
// normally unmapped, so the write raises SIGSEGV.
[[gnu::noinline]] void writeToAnInvalidAddress()
{
    *reinterpret_cast<volatile int*> ((uintptr_t) 16) = 1;
}

/** A child of this process that faults; true when it ended by the signal, as it must. */
bool faultInChild()
{
    // The child inherits the installed handlers and the consent as they stand at the fork. Should
    // the write not fault, _exit ends the child normally, without running the parent's exit
    // handlers, and the result is false.
    const pid_t child = fork();
    if (child == 0)
    {
        writeToAnInvalidAddress();
        _exit (0);
    }
    int status = 0;
    waitpid (child, &status, 0);
    return WIFSIGNALED (status);
}

juce::var onlyReport (const juce::File& folder)
{
    const auto reports = folder.findChildFiles (juce::File::findFiles, false, "*.json");
    // More than one report fails too, so a test clears the folder between two crashes. With none,
    // the empty value lets the caller's checks go on without reading a missing file.
    EXPECT_EQ (reports.size(), 1);
    return reports.isEmpty() ? juce::var() : juce::JSON::parse (reports.getFirst());
}
} // namespace

TEST (ProcessorStartUpJobs, TheSweepSparesLiveAndRecentProjectsAndTakesStaleOnes)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    PluginProcessor running;
    ASSERT_TRUE (pumpMessagesUntil ([&] { return running.isCacheLoaded(); }));
    running.getOwnStore().put (audioChunk (audioKey (0), 1));
    const auto runningFolder = gantrook::rewrite::engine::ownCacheFolder (running.projectCacheDir());
    // Waits until the chunk is on disk, so the running project has a file to lose and no later
    // write renews the times set below.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return runningFolder.getNumberOfChildFiles (juce::File::findFiles) == 1; }));

    const auto root = gantrook::rewrite::cacheRootFolder();
    const auto stale = staleProject (root, "0000000a-0000-4000-8000-000000000000");
    const auto recent = staleProject (root, "0000000b-0000-4000-8000-000000000000");
    const auto fresh = staleProject (root, "0000000c-0000-4000-8000-000000000000");
    // This folder and the next are equally old at 31 days; what separates them is the
    // recent-session entry made below. The 29-day folder lies on the other side of the age limit.
    ageTree (stale, 31 * dayMs);
    ageTree (recent, 31 * dayMs);
    ageTree (running.projectCacheDir(), 31 * dayMs); // held by a running instance, however old
    ageTree (fresh, 29 * dayMs);

    gantrook::rewrite::engine::RecentSessionEntry remembered;
    remembered.sessionId = "quiet-amber-river-stone";
    // The entry refers to the project by its folder name, which is how the sweep can match the
    // two.
    remembered.projectId = recent.getFileName();
    running.getRecentSessionList().putFirst (remembered);

    {
        // Seeing the stale folder vanish doesn't mean the sweep is over. The checks come after
        // this block, so they look at its finished work.
        PluginProcessor starting;
        ASSERT_TRUE (pumpMessagesUntil ([&] { return ! stale.exists(); })) << "the stale project was not swept";
    } // its teardown joins the sweep

    EXPECT_TRUE (recent.exists());
    EXPECT_TRUE (fresh.exists());
    EXPECT_TRUE (runningFolder.getChildFile ("0_0_0_0_3840.gkchunk").existsAsFile());
}

TEST (ProcessorStartUpJobs, TheCrashReporterChainsToTheHostAndWritesTheFingerprintOnlyWithConsent)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    const auto crashes = gantrook::rewrite::crashReportFolder();
    const auto hostMarker = crashes.getSiblingFile ("host handler ran");
    hostMarker.getFullPathName().copyToUTF8 (hostMarkerPath, sizeof (hostMarkerPath));

    // The host had its own handler before any plug-in came.
    struct sigaction host {};
    host.sa_handler = &hostFaultHandler;
    sigemptyset (&host.sa_mask);
    ASSERT_EQ (sigaction (SIGSEGV, &host, nullptr), 0);

    // Two instances share the process, yet one crash must leave one report and still reach the
    // host's handler.
    PluginProcessor first;
    PluginProcessor second;
    ASSERT_TRUE (gantrook::rewrite::CrashReporter::isInstalled());
    EXPECT_FALSE (first.crashReportUploadConsent());

    ASSERT_TRUE (faultInChild());
    EXPECT_TRUE (hostMarker.existsAsFile()) << "the host's handler was not called";
    EXPECT_FALSE (onlyReport (crashes).hasProperty ("machineFingerprint"));
    // Clears the first report, so the next count starts from nothing.
    crashes.deleteRecursively();

    // Consent is given with the reporter already installed and no new instance built, so it has to
    // reach the running reporter. The child forked next carries it along.
    first.setCrashReportUploadConsent (true);
    EXPECT_TRUE (readSetting (gantrook::rewrite::appSettings(), gantrook::rewrite::settings::crashReportUploadConsent));
    ASSERT_TRUE (faultInChild());
    const auto report = onlyReport (crashes);
    EXPECT_EQ (report["machineFingerprint"].toString(), gantrook::rewrite::machineFingerprint());
    EXPECT_EQ (report["reason"].toString(), "crash");

    PluginProcessor later;
    EXPECT_TRUE (later.crashReportUploadConsent()) << "a new instance takes the stored consent";
}
