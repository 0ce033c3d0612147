/*
 * The diagnostics log is tested from its file handling up to whole processes that write to it.
 * Which settings folder applies and which lines are still deferred is state of the process, so
 * most tests run twice: the parent sets up a scratch folder and environment and starts the same
 * test in a fresh process, which takes the isFreshProcess() branch and logs. Back in the parent,
 * the files left behind are read as raw bytes and compared. The fresh branch must return before
 * the parent's part, or it would go on to start a process of its own.
 */
#include <base/DeferredLogLines.h>
#include <base/DiagnosticsLog.h>
#include <base/EnvSettings.h>
#include <base/LogLineLimiter.h>

#include <FreshProcess.h>
#include <ScratchFolder.h>

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

using namespace gantrook::rewrite;

namespace
{
// Each of these exists under two prefixes, VANTROPE_ for the current name and GANTROOK_ for the
// legacy one.
const char* const settingNames[] = { "SETTINGS_DIR", "BROKER_BASE", "CLOUD_API_BASE", "USAGE_METRICS", "USAGE_SALT" };

juce::String deprecationLine (const juce::String& name)
{
    return "ENV GANTROOK_" + name + " is DEPRECATED: set VANTROPE_" + name
         + " instead. The legacy name stops being read after 2027-02-12.";
}

// Every setting unset and the default settings folder inside the scratch folder, then the given changes.
ScopedEnvironment::Assignments environmentFor (const ScratchFolder& scratch, const ScopedEnvironment::Assignments& changes)
{
    // The default settings folder is derived from this variable. A test can therefore tell from
    // the presence of "xdg" whether the default folder was used, and the user's real settings stay
    // untouched.
    ScopedEnvironment::Assignments all { { "XDG_CONFIG_HOME", (scratch / "xdg").getFullPathName().toStdString() } };
    for (const char* name : settingNames)
    {
        all.push_back ({ std::string ("VANTROPE_") + name, std::nullopt });
        all.push_back ({ std::string ("GANTROOK_") + name, std::nullopt });
    }
    // The changes come last because they name variables that the loop has just listed as unset;
    // the later entry is the one meant to count.
    all.insert (all.end(), changes.begin(), changes.end());
    return all;
}

// Failures inside the fresh process reach the parent through the outcome, whose report is printed
// with the failed check.
void runInFreshProcess (const ScratchFolder& scratch, const ScopedEnvironment::Assignments& changes)
{
    const auto outcome = runCurrentTestInFreshProcess (environmentFor (scratch, changes), scratch / "fresh-process.txt");
    EXPECT_TRUE (outcome.passed) << outcome.report;
}

juce::File folderFromEnvironment (const char* name)
{
    return juce::File (juce::SystemStats::getEnvironmentVariable (name, {}));
}

// Reads the raw bytes, so that the CR LF line ends can be checked. A file that cannot be read
// gives an empty string and hence no messages.
std::string readBytes (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return std::string (static_cast<const char*> (data.getData()), data.getSize());
}

// The messages of log bytes whose lines all hold single-line messages; each line must be well formed.
std::vector<std::string> logMessages (const std::string& bytes)
{
    // The month is the first group, so the message is the second. "5 Mar 2027 9:04:07  EDITOR:
    // opened" gives "EDITOR: opened"; with one space instead of two the line counts as malformed.
    static const std::regex line (R"(\d{1,2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d{1,2}:\d{2}:\d{2}  ([^\r\n]*))");
    std::vector<std::string> messages;
    std::size_t start = 0;
    while (start < bytes.size())
    {
        const auto end = bytes.find ("\r\n", start);
        if (end == std::string::npos)
        {
            // Text without a line end can only be the tail of the file, so reading stops here. A
            // malformed line in the middle is reported too, but the lines after it are still read.
            ADD_FAILURE() << "unterminated line: " << bytes.substr (start);
            break;
        }
        std::smatch match;
        const auto text = bytes.substr (start, end - start);
        if (std::regex_match (text, match, line))
            messages.push_back (match[2]);
        else
            ADD_FAILURE() << "malformed line: " << text;
        start = end + 2;
    }
    return messages;
}

std::vector<std::string> logMessages (const juce::File& log) { return logMessages (readBytes (log)); }
} // namespace

TEST (DiagnosticsLogFile, StartsAfreshOnlyWhenLargerThanOneMebibyte)
{
    // The limit itself is still kept and one byte more is not, so the comparison has to be
    // strictly greater.
    const std::pair<juce::int64, bool> cases[] = {
        { 0, true },
        { 10, true },
        { diagnosticsLogResetBytes, true },
        { diagnosticsLogResetBytes + 1, false },
        { 2000000, false },
    };
    for (const auto& [size, kept] : cases)
    {
        SCOPED_TRACE (size);
        ScratchFolder scratch;
        const auto log = scratch / "diagnostics.log";
        ASSERT_TRUE (log.create());
        // The parentheses matter: with braces this would be a string of two characters instead of
        // size copies of 'x'.
        const std::string content ((size_t) size, 'x');
        // The temporary stream is closed at the end of this statement, so the size read next
        // includes everything written.
        ASSERT_TRUE (juce::FileOutputStream (log).write (content.data(), content.size()));
        ASSERT_EQ (log.getSize(), size);

        EXPECT_EQ (prepareDiagnosticsLogFile (scratch.path()), log);
        EXPECT_EQ (log.existsAsFile(), kept);
        if (kept)
            EXPECT_EQ (log.getSize(), size);
    }
}

TEST (DiagnosticsLogFile, CreatesItsFolderAndLeavesAFolderOfTheSameNameAlone)
{
    ScratchFolder scratch;
    const auto folder = scratch / "a/b/c";
    // Preparing creates the folder but not the log, which first appears when a line is written.
    EXPECT_EQ (prepareDiagnosticsLogFile (folder), folder.getChildFile ("diagnostics.log"));
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_FALSE (folder.getChildFile ("diagnostics.log").exists());

    const auto odd = scratch / "odd";
    // A folder stands where the log should be. It and its content must survive, as only a file may
    // be cleared away.
    ASSERT_TRUE (odd.getChildFile ("diagnostics.log/inside.txt").create());
    prepareDiagnosticsLogFile (odd);
    EXPECT_TRUE (odd.getChildFile ("diagnostics.log/inside.txt").existsAsFile());

    EXPECT_EQ (prepareDiagnosticsLogFile (juce::File()), juce::File());
}

TEST (DiagnosticsLogProcess, OnlyLegacySettingsDirIsUsedAndLoggedOnceAtStart)
{
    if (isFreshProcess())
    {
        flushDeferredLogLines(); // what a processor does once it starts, here before anything else
        EXPECT_EQ (settingsDirOverride(), folderFromEnvironment ("GANTROOK_SETTINGS_DIR"));
        // The log must still hold the deprecation line once only, so a repeated flush may not
        // write it again.
        flushDeferredLogLines(); // a second processor in the same process
        return;
    }
    ScratchFolder scratch;
    const auto settings = scratch / "legacy-settings";
    runInFreshProcess (scratch, { { "GANTROOK_SETTINGS_DIR", settings.getFullPathName().toStdString() } });

    EXPECT_EQ (logMessages (settings.getChildFile ("diagnostics.log")),
               std::vector<std::string> { deprecationLine ("SETTINGS_DIR").toStdString() });
    EXPECT_FALSE ((scratch / "xdg").exists());
}

TEST (DiagnosticsLogProcess, DifferingSettingsDirNamesUseTheCurrentOneAndSaySo)
{
    if (isFreshProcess())
    {
        // The log line about the conflict is produced by reading the setting, so this call has to
        // come before the flush.
        EXPECT_EQ (settingsDirOverride(), folderFromEnvironment ("VANTROPE_SETTINGS_DIR"));
        flushDeferredLogLines();
        return;
    }
    ScratchFolder scratch;
    runInFreshProcess (scratch, { { "VANTROPE_SETTINGS_DIR", (scratch / "current").getFullPathName().toStdString() },
                                  { "GANTROOK_SETTINGS_DIR", (scratch / "legacy").getFullPathName().toStdString() } });

    EXPECT_EQ (logMessages (scratch / "current/diagnostics.log"),
               std::vector<std::string> { "ENV VANTROPE_SETTINGS_DIR and GANTROOK_SETTINGS_DIR are both set and differ: "
                                          "using VANTROPE_SETTINGS_DIR, IGNORING GANTROOK_SETTINGS_DIR." });
    EXPECT_FALSE ((scratch / "legacy").exists());
}

TEST (DiagnosticsLogProcess, RelativeSettingsDirIsIgnoredForTheDefaultFolder)
{
    const juce::String relative ("vantrope-relative-settings-dir");
    if (isFreshProcess())
    {
        EXPECT_EQ (settingsDirOverride(), juce::File());
        logDiagnostic ("EDITOR: opened");
        return;
    }
    ScratchFolder scratch;
    runInFreshProcess (scratch, { { "VANTROPE_SETTINGS_DIR", relative.toStdString() } });

    // Only the opened line is expected: the relative folder is passed over without a line of its
    // own.
    EXPECT_EQ (logMessages (scratch / "xdg/Halvecrest/GantrookRewrite/diagnostics.log"),
               std::vector<std::string> { "EDITOR: opened" });
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile (relative).exists());
}

TEST (DiagnosticsLogProcess, LineIsLocalTimeTwoSpacesAndCrLfEndedLines)
{
    if (isFreshProcess())
    {
        logDiagnostic ("a\nb");
        return;
    }
    ScratchFolder scratch;
    const auto before = juce::Time::getCurrentTime();
    runInFreshProcess (scratch, { { "VANTROPE_SETTINGS_DIR", scratch.path().getFullPathName().toStdString() } });
    const auto after = juce::Time::getCurrentTime();

    // The exact bytes for one of the seconds the fresh process ran in.
    const auto written = readBytes (scratch / "diagnostics.log");
    // The fresh process ran at some moment between the two times, and the log shows whole seconds.
    // If it was started at 10.9 s and had ended by 12.1 s, the lines for seconds 10, 11 and 12 are
    // candidates, and one of them must match exactly.
    std::set<std::string> candidates;
    for (auto second = before.toMilliseconds() / 1000; second <= after.toMilliseconds() / 1000; ++second)
        candidates.insert (formatLogLine (juce::Time (second * 1000), "a\nb"));
    EXPECT_EQ (candidates.count (written), 1u) << written;
    // Two spaces, "a", CR LF, "b" and CR LF make 8 bytes. A line break inside a message becomes CR
    // LF, and the continuation carries no time.
    EXPECT_EQ (written.substr (written.size() - 8), "  a\r\nb\r\n");
}

TEST (DiagnosticsLogProcess, LogOverOneMebibyteIsMovedAsideBeforeTheNextLineWhileLogging)
{
    // Both fillers are larger than the limit, so the log is moved aside twice: first the x's
    // before "PROC first", then that line and the y's before "PROC second". The second move
    // replaces the file left by the first.
    const std::string otherModule (2000000, 'y');
    if (isFreshProcess())
    {
        logDiagnostic ("PROC first");
        // Another module keeps writing; the log is moved aside again before this process's next line.
        juce::FileOutputStream (diagnosticsLogFile()).write (otherModule.data(), otherModule.size());
        logDiagnostic ("PROC second");
        return;
    }
    ScratchFolder scratch;
    const auto log = scratch / "diagnostics.log";
    const std::string old (2000000, 'x');
    ASSERT_TRUE (log.replaceWithData (old.data(), old.size()));

    runInFreshProcess (scratch, { { "VANTROPE_SETTINGS_DIR", scratch.path().getFullPathName().toStdString() } });

    EXPECT_EQ (logMessages (log), std::vector<std::string> { "PROC second" });
    auto aside = readBytes (scratch / "diagnostics.log.1");
    // Neither the time stamp nor "PROC first" contains an 'x', so finding one could only mean that
    // the older content survived.
    EXPECT_EQ (aside.find ('x'), std::string::npos) << "only one generation is kept aside";
    const auto firstEnd = aside.find ("  PROC first\r\n");
    ASSERT_NE (firstEnd, std::string::npos);
    // "  PROC first" and its CR LF are 14 bytes long, so the other module's bytes must start right
    // behind them and reach to the end of the file.
    EXPECT_EQ (aside.compare (firstEnd + 14, otherModule.size(), otherModule), 0);
    EXPECT_EQ (aside.size(), firstEnd + 14 + otherModule.size());
}

TEST (DiagnosticsLogProcess, AFloodOfOneKindIsCutToABurstAndTheCutIsCountedAndLogNeverPassesItsLimit)
{
    if (isFreshProcess())
    {
        // Every line has a different number, so a limiter that only looked for identical text
        // would let all of them through. At more than 130 bytes each, 20000 lines would come to
        // over 2.6 million bytes and push the log past its limit.
        for (int i = 0; i < 20000; ++i)
            logDiagnostic ("LAN-DISCOVERY: new peer 'fake " + juce::String (i) + "' " + juce::String::repeatedString ("z", 100));
        // A different kind of line must still be written right after the flood, so the limit may
        // not be shared between kinds.
        logDiagnostic ("EDITOR: still heard");
        return;
    }
    ScratchFolder scratch;
    runInFreshProcess (scratch, { { "VANTROPE_SETTINGS_DIR", scratch.path().getFullPathName().toStdString() } });

    const auto messages = logMessages (scratch / "diagnostics.log");
    ASSERT_FALSE (messages.empty());
    EXPECT_EQ (messages.back(), "EDITOR: still heard");
    // The burst and the trickle of the seconds the flood took; nothing close to all of them.
    EXPECT_GE (messages.size(), (size_t) LogLineLimiter::burstLines + 1);
    EXPECT_LT (messages.size(), 1000u);
    EXPECT_LE ((scratch / "diagnostics.log").getSize(), diagnosticsLogResetBytes + 4096);
    EXPECT_FALSE ((scratch / "diagnostics.log.1").exists());
}

TEST (DiagnosticsLogProcess, LinesFromSettingsReadBeforeTheLogOpensAreFlushedInOrder)
{
    if (isFreshProcess())
    {
        // The value is set with spaces in front and a tab behind, so this also checks that
        // settings are trimmed. It is read again below, and the repeated read may not add a second
        // deprecation line.
        EXPECT_EQ (readEnvSetting ("VANTROPE_BROKER_BASE", "GANTROOK_BROKER_BASE"), "http://127.0.0.1:9/broker");
        EXPECT_EQ (readEnvSetting ("VANTROPE_USAGE_SALT", "GANTROOK_USAGE_SALT"), "salt");
        EXPECT_EQ (readEnvSetting ("VANTROPE_BROKER_BASE", "GANTROOK_BROKER_BASE"), "http://127.0.0.1:9/broker");
        // Both names are set and differ only in the surrounding spaces. That counts as equal, so
        // no line about it is expected.
        EXPECT_EQ (readEnvSetting ("VANTROPE_CLOUD_API_BASE", "GANTROOK_CLOUD_API_BASE"), "http://127.0.0.1:9/api");
        // Reading settings only queues lines; the log does not exist until they are flushed.
        EXPECT_FALSE ((folderFromEnvironment ("GANTROOK_SETTINGS_DIR").getChildFile ("diagnostics.log")).exists());

        // Opening the log during the flush reads the legacy settings folder name: its line is flushed too.
        flushDeferredLogLines();
        EXPECT_TRUE (deferredLogLines().takeAll().empty());
        logDiagnostic ("PROC started");
        return;
    }
    ScratchFolder scratch;
    runInFreshProcess (scratch, { { "GANTROOK_SETTINGS_DIR", scratch.path().getFullPathName().toStdString() },
                                  { "GANTROOK_BROKER_BASE", "  http://127.0.0.1:9/broker\t" },
                                  { "GANTROOK_USAGE_SALT", "salt" },
                                  { "VANTROPE_CLOUD_API_BASE", "http://127.0.0.1:9/api" },
                                  { "GANTROOK_CLOUD_API_BASE", " http://127.0.0.1:9/api " } });

    // Lines appear in the order in which the settings were first read. SETTINGS_DIR comes third
    // because that setting is not read until the flush opens the log.
    EXPECT_EQ (logMessages (scratch / "diagnostics.log"),
               (std::vector<std::string> { deprecationLine ("BROKER_BASE").toStdString(),
                                           deprecationLine ("USAGE_SALT").toStdString(),
                                           deprecationLine ("SETTINGS_DIR").toStdString(),
                                           "PROC started" }));
}

TEST (DiagnosticsLogProcess, ConcurrentWritersKeepEveryLineWhole)
{
    constexpr int threadCount = 8;
    constexpr int linesPerThread = 250;
    const auto message = [] (int thread, int line) {
        // Each line a kind of its own, so that the per-kind rate limit leaves every line in.
        return "LANES-" + std::to_string (thread) + "-" + std::to_string (line) + ": " + std::string (120, 'p');
    };
    if (isFreshProcess())
    {
        std::vector<std::thread> writers;
        for (int t = 0; t < threadCount; ++t)
            writers.emplace_back ([t, &message] {
                for (int i = 0; i < linesPerThread; ++i)
                    logDiagnostic (message (t, i));
            });
        for (auto& writer : writers)
            writer.join();
        return;
    }
    ScratchFolder scratch;
    runInFreshProcess (scratch, { { "VANTROPE_SETTINGS_DIR", scratch.path().getFullPathName().toStdString() } });

    const auto messages = logMessages (scratch / "diagnostics.log");
    // Threads interleave freely, so the order is not compared. A multiset still notices a line
    // that is lost or written twice. The 2000 lines of roughly 160 bytes stay far below the reset
    // limit, so the log is not moved aside in between.
    std::multiset<std::string> expected;
    for (int t = 0; t < threadCount; ++t)
        for (int i = 0; i < linesPerThread; ++i)
            expected.insert (message (t, i));
    EXPECT_EQ (std::multiset<std::string> (messages.begin(), messages.end()), expected);
}

TEST (DiagnosticsLogProcess, UnwritableLogLosesLinesQuietly)
{
    if (isFreshProcess())
    {
        logDiagnostic ("SESSION: nowhere to go");
        logDiagnostic ("SESSION: still nowhere");
        flushDeferredLogLines();
        return;
    }
    ScratchFolder scratch;
    // A plain file stands where the parent folder should be, so neither the settings folder nor
    // the log can be created. The fresh process passes only if logging and flushing get through
    // that without bringing it down.
    const auto blocker = scratch / "blocker";
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));
    runInFreshProcess (scratch, { { "VANTROPE_SETTINGS_DIR", blocker.getChildFile ("settings").getFullPathName().toStdString() } });

    EXPECT_EQ (blocker.loadFileAsString(), "not a folder");
    // There is no falling back to the default folder: lines that cannot be written are dropped.
    EXPECT_FALSE ((scratch / "xdg").exists());
}
