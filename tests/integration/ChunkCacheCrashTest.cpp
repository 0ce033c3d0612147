#include <engine/cache/ChunkDiskStore.h>

#include "CacheTestChunks.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <random>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

using namespace gantrook::rewrite::engine;
using namespace cache_test;

namespace
{
// As the writer uses them: audio keys, then file-part keys whose replacements have no older take.
constexpr int audioKeys = 6;
constexpr int keyCount = 8;
constexpr int kills = 30;

Key keyFor (int k)
{
    return k < audioKeys ? audioKey (k) : filePartKey (1, k - audioKeys);
}

/** What a load of the folder shows for a key: the current take's hash and the older take's
    (0 for none). */
struct View
{
    uint64_t current = 0;
    uint64_t older = 0;
    bool operator== (const View& other) const { return current == other.current && older == other.older; }
};

std::string describe (const View& view)
{
    return "(" + std::to_string (view.current) + ", " + std::to_string (view.older) + ")";
}

/** Read from a detached store: released file parts keep their hash but not their bytes. */
View viewOf (ChunkStore& store, int k)
{
    const auto key = keyFor (k);
    std::vector<ChunkStore::KeyAndHash> keys;
    store.listKeys (key.peer, keys);
    View view;
    for (const auto& [present, hash] : keys)
        if (present == key)
            view.current = hash;

    if (k < audioKeys && store.takeCount (key) == 2)
    {
        store.restorePreviousTake (key);
        Chunk older;
        view.older = store.get (key, older) ? older.contentHash : 0;
        store.restorePreviousTake (key);
    }
    return view;
}

/** File parts are compared by their current take only: whether a replaced part still had its
    bytes in memory, and so kept them as an older take, depends on timing. */
bool sameTakes (int k, const View& a, const View& b)
{
    return k < audioKeys ? a == b : a.current == b.current;
}

/** The take states each key went through in one run of the writer, from what it logged. */
struct WriterRun
{
    std::map<int, std::vector<View>> states; // per key: the state before the run, then one per operation
    std::map<int, size_t> completed;         // per key: the last state known to be on disk

    explicit WriterRun (const std::map<int, View>& before)
    {
        for (const auto& [key, view] : before)
        {
            states[key] = { view };
            completed[key] = 0;
        }
    }

    void apply (const std::string& line)
    {
        std::istringstream fields (line);
        std::string op;
        int key = 0;
        fields >> op >> key;
        if (op == "P")
        {
            uint64_t hash = 0;
            fields >> hash;
            states[key].push_back ({ hash, states[key].back().current });
        }
        else if (op == "S")
        {
            const auto last = states[key].back();
            states[key].push_back ({ last.older, last.current });
        }
        else if (op == "D")
        {
            for (auto& [k, list] : states)
                completed[k] = list.size() - 1;
        }
    }
};

pid_t startWriter (const juce::File& folder, const juce::File& log, const juce::File& output, uint32_t seed)
{
    std::string program = VANTROPE_CHUNK_CACHE_CRASH_WRITER;
    auto folderPath = folder.getFullPathName().toStdString();
    auto logPath = log.getFullPathName().toStdString();
    auto seedText = std::to_string (seed);
    const auto outputPath = output.getFullPathName().toStdString();
    char* argv[] = { program.data(), folderPath.data(), logPath.data(), seedText.data(), nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = -1;
    const auto error = posix_spawn (&child, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy (&actions);
    return error == 0 ? child : -1;
}

bool waitForReadyLine (const juce::File& log, pid_t child)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (log.loadFileAsString().startsWith ("R\n"))
            return true;
        int status = 0;
        if (waitpid (child, &status, WNOHANG) == child)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return false;
}
} // namespace

TEST (ChunkCacheCrash, AKilledWriterLeavesEveryCompletedTakeAndNoTornFile)
{
    ScratchFolder scratch;
    const auto folder = scratch / "self";
    const auto output = scratch / "writer-output.txt";
    std::map<int, View> model;
    for (int k = 0; k < keyCount; ++k)
        model[k] = {};

    std::mt19937 random (20240611u);
    int interruptedOperations = 0, leftoverTemporaryFiles = 0;

    for (int round = 0; round < kills; ++round)
    {
        SCOPED_TRACE ("kill " + std::to_string (round));
        const auto log = scratch.path().getChildFile ("run-" + juce::String (round) + ".log");
        const auto child = startWriter (folder, log, output, uint32_t (round + 1));
        ASSERT_GT (child, 0);
        ASSERT_TRUE (waitForReadyLine (log, child)) << output.loadFileAsString();

        std::this_thread::sleep_for (std::chrono::microseconds (random() % 40000));
        ASSERT_EQ (kill (child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ (waitpid (child, &status, 0), child);
        ASSERT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL)
            << "the writer ended by itself:\n" << output.loadFileAsString();

        WriterRun run (model);
        juce::StringArray lines;
        lines.addLines (log.loadFileAsString());
        for (const auto& line : lines)
            run.apply (line.toStdString());

        leftoverTemporaryFiles += folder.getNumberOfChildFiles (juce::File::findFiles, "*.tmp");

        CapturedLog loadLog;
        ChunkStore store;
        ChunkDiskStore disk (loadLog.sink());
        disk.loadInto (store, folder, -1, false);
        store.setBackend (nullptr);
        disk.stop();

        ASSERT_EQ (loadLog.containing ("quarantined=0").size(), 1u) << "a file was torn:\n" << loadLog.all().front();
        for (int k = 0; k < keyCount; ++k)
        {
            const auto view = viewOf (store, k);
            const auto& states = run.states[k];
            const auto& completedState = states[run.completed[k]];
            const auto& latestState = states.back();
            EXPECT_TRUE (sameTakes (k, view, completedState) || sameTakes (k, view, latestState))
                << "key " << k << " loads as " << describe (view) << ", expected the completed "
                << describe (completedState) << " or the latest " << describe (latestState);
            if (! sameTakes (k, view, completedState))
                ++interruptedOperations;
            model[k] = view;
        }
    }

    // How often a kill found work in flight: printed to show the kills land inside writes.
    std::cout << "kills: " << kills << ", operations found done that were not yet reported: " << interruptedOperations
              << ", leftover temporary files: " << leftoverTemporaryFiles << std::endl;
}
