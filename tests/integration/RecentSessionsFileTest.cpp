// The recent-sessions file shared by every instance and process that uses one settings folder.
#include "FreshProcess.h"
#include "ScratchFolder.h"

#include <base/DiagnosticsLog.h>
#include <processor/RecentSessions.h>

#include <gtest/gtest.h>

#include <spawn.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace gantrook::rewrite::engine;

namespace
{
RecentSessionEntry entryFor (const juce::String& id, int64_t lastOpenedMs)
{
    RecentSessionEntry entry;
    entry.sessionId = id;
    entry.label = "label of " + id;
    entry.lastOpenedMs = lastOpenedMs;
    return entry;
}

// Keeps the order of the entries, so comparing with a list of ids checks their order as well.
juce::StringArray idsIn (const std::vector<RecentSessionEntry>& entries)
{
    juce::StringArray ids;
    for (const auto& entry : entries)
        ids.add (entry.sessionId);
    return ids;
}

/** Starts a writer process whose settings, and so its log, live in the file's folder. */
pid_t startWriter (const juce::File& file, const std::string& prefix, int count)
{
    // posix_spawn takes pointers to writable characters, so each argument gets a named string that
    // lives until the call returns.
    std::string program = VANTROPE_RECENT_SESSIONS_WRITER;
    std::string path = file.getFullPathName().toStdString();
    std::string prefixArgument = prefix;
    std::string countArgument = std::to_string (count);
    char* argv[] = { program.data(), path.data(), prefixArgument.data(), countArgument.data(), nullptr };

    // envp points into these strings, so entries must not change or go away before the spawn.
    auto entries = freshprocess_detail::environmentWith ({ { "VANTROPE_SETTINGS_DIR", file.getParentDirectory().getFullPathName().toStdString() } });
    std::vector<char*> envp;
    for (auto& entry : entries)
        envp.push_back (entry.data());
    // The environment array, like argv, ends with a null pointer.
    envp.push_back (nullptr);

    pid_t pid = 0;
    // EXPECT rather than ASSERT, because ASSERT can be used only in a function that returns void.
    EXPECT_EQ (posix_spawn (&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    return pid;
}

// Waits for the process to end. Gives -1 when a signal ended it, and also when waitpid fails,
// because the starting status of -1 does not read as a normal exit.
int exitStatusOf (pid_t pid)
{
    int status = -1;
    waitpid (pid, &status, 0);
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}
} // namespace

TEST (RecentSessionsSharedFile, WritersInSeveralProcessesAtOnceLoseNoEntry)
{
    const ScratchFolder scratch;
    const auto file = scratch / "settings/Vantrope.recentsessions.json";

    // Four processes each remember five sessions, all at the same time: twenty entries, which
    // the list holds exactly.
    std::vector<pid_t> writers;
    // Every writer is started before the first one is waited for; waiting inside this loop would
    // run them one after another and test no sharing.
    for (const auto* prefix : { "alpha", "bravo", "charlie", "delta" })
        writers.push_back (startWriter (file, prefix, 5));
    for (const auto pid : writers)
        EXPECT_EQ (exitStatusOf (pid), 0);

    // A new instance, so the ids checked come from the file and not from memory.
    RecentSessions sessions;
    sessions.setFileAndLoad (file);
    const auto ids = idsIn (sessions.snapshot());
    EXPECT_EQ (ids.size(), 20) << ids.joinIntoString (" ");
    // Each writer names its entries by prefix and letter, alpha-a to alpha-e for the first, so a
    // missing one shows which writer lost it.
    for (const auto* prefix : { "alpha", "bravo", "charlie", "delta" })
        for (const auto* letter : { "a", "b", "c", "d", "e" })
            EXPECT_TRUE (ids.contains (juce::String (prefix) + "-" + letter)) << prefix << "-" << letter;

    struct stat info {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
    // The mask drops the file type bits. Only the owner may read or write the list.
    EXPECT_EQ (info.st_mode & 0777, 0600u);
}

TEST (RecentSessionsSharedFile, AChangeIsMadeToWhatIsOnDiskNowNotToAnOlderCopy)
{
    const ScratchFolder scratch;
    const auto file = scratch / "Vantrope.recentsessions.json";
    RecentSessions first, second;
    // Both load before either writes, so each starts with an empty list and must read the file
    // again to see the other's entry.
    first.setFileAndLoad (file);
    second.setFileAndLoad (file);

    first.putFirst (entryFor ("able-aged-acorn-acorn", 1000));
    second.putFirst (entryFor ("brave-blue-bagel-bagel", 2000));
    EXPECT_EQ (idsIn (second.snapshot()), juce::StringArray ("brave-blue-bagel-bagel", "able-aged-acorn-acorn"));

    // The first instance removes its own entry and keeps the one the second added meanwhile.
    EXPECT_TRUE (first.remove ("able-aged-acorn-acorn"));
    // The second removal finds nothing and says so.
    EXPECT_FALSE (first.remove ("able-aged-acorn-acorn"));
    RecentSessions reader;
    reader.setFileAndLoad (file);
    EXPECT_EQ (idsIn (reader.snapshot()), juce::StringArray ("brave-blue-bagel-bagel"));

    // The 21st entry falls off the end; putting an entry again moves it to the front.
    for (int i = 0; i < 20; ++i)
        first.putFirst (entryFor ("s" + juce::String::charToString ((juce::juce_wchar) ('a' + i)), 3000 + i));
    // The loop added sa to st, twenty entries, which pushed out brave-blue-bagel-bagel as the
    // 21st. Since sb is already among them, putting it again must leave twenty entries and not
    // drop another.
    first.putFirst (entryFor ("sb", 9000));
    const auto ids = idsIn (first.snapshot());
    EXPECT_EQ (ids.size(), 20);
    EXPECT_EQ (ids[0], "sb");
    EXPECT_FALSE (ids.contains ("brave-blue-bagel-bagel"));
}

TEST (RecentSessionsSharedFile, AFailedWriteIsLoggedAndLeavesTheOldFile)
{
    const ScratchFolder scratch;
    // The file size limit and the ignored signal set below hold for the whole process, and the
    // hard limit cannot in general be raised again. The test therefore runs its body in a process
    // of its own, and the parent only checks the outcome.
    if (! isFreshProcess())
    {
        const auto outcome = runCurrentTestInFreshProcess ({ { "VANTROPE_SETTINGS_DIR", (scratch / "settings").getFullPathName().toStdString() } },
                                                           scratch / "fresh-process.txt");
        EXPECT_TRUE (outcome.passed) << outcome.report;
        return;
    }

    const auto file = scratch / "recent/Vantrope.recentsessions.json";
    RecentSessions sessions;
    sessions.setFileAndLoad (file);
    sessions.putFirst (entryFor ("kept-entry", 1000));
    const auto before = file.loadFileAsString();
    ASSERT_TRUE (before.contains ("kept-entry"));

    // The disk refuses the next file: no file of this process may grow past 4 KiB, and the new
    // list is far longer.
    std::signal (SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process.
    const rlimit limit { 4096, 4096 };
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limit), 0);
    auto big = entryFor ("too-big", 2000);
    // The label alone, 8000 characters, is longer than the 4096 bytes allowed.
    big.label = juce::String::repeatedString ("x", 8000);
    sessions.putFirst (big);

    // The caller of putFirst goes on as usual; the failure shows in this counter and in the log.
    EXPECT_EQ (sessions.failedWrites(), 1);
    EXPECT_EQ (file.loadFileAsString(), before) << "the previous list stays on disk";
    // The log belongs to the settings folder handed to the fresh process, so the line comes from
    // this test.
    EXPECT_TRUE (gantrook::rewrite::diagnosticsLogFile().loadFileAsString().contains (
        "RECENT: could not write " + file.getFullPathName() + " - the previous list stays on disk"));
}
