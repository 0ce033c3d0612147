// The start-up sweep over a cache root of many projects, and moving projects to another root:
// by rename on one file system, by copy and check onto another (/dev/shm, when it is a tmpfs).
#include <engine/cache/ProjectCacheCopy.h>
#include <engine/cache/StaleProjectSweep.h>

#include <benchmark/benchmark.h>

#include <sys/time.h>

namespace
{
using namespace gantrook::rewrite;

constexpr int filesPerProject = 20;
constexpr int takeBytes = 48 * 1024; // a 2-second chunk at 192 kbit/s

juce::File freshFolder (const juce::File& parent)
{
    const auto folder = parent.getNonexistentChildFile ("vantrope-bench", {}, false);
    folder.createDirectory();
    return folder;
}

juce::File benchFolder()
{
    return freshFolder (juce::File::getSpecialLocation (juce::File::tempDirectory));
}

juce::String projectId (int index)
{
    return juce::String::toHexString (index).paddedLeft ('0', 8) + "-0000-4000-8000-000000000000";
}

void fillProject (const juce::File& project, int files, int bytes)
{
    juce::MemoryBlock take ((size_t) bytes, true);
    const auto self = project.getChildFile ("self");
    self.createDirectory();
    for (int i = 0; i < files; ++i)
        self.getChildFile ("0_0_0_" + juce::String (i * 3840) + "_" + juce::String ((i + 1) * 3840) + ".gkchunk").replaceWithData (take.getData(), take.getSize());
}

void makeStale (const juce::File& project, int64_t nowMs)
{
    const auto then = (time_t) ((nowMs - 40LL * 86400000) / 1000);
    timeval times[2] { { then, 0 }, { then, 0 } };
    for (const auto& entry : project.findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
        ::utimes (entry.getFullPathName().toRawUTF8(), times);
}

/** A root of projects that are all in use: the sweep looks at every file and deletes nothing. */
void sweepOfFreshProjects (benchmark::State& state)
{
    const auto root = benchFolder();
    const auto projects = (int) state.range (0);
    for (int p = 0; p < projects; ++p)
        fillProject (root.getChildFile (projectId (p)), filesPerProject, 0);

    const StaleSweepRequest request { root, {}, [] (const juce::String&) { return false; }, juce::Time::currentTimeMillis() };
    for (auto _ : state)
        benchmark::DoNotOptimize (sweepStaleProjectCaches (request));

    state.SetItemsProcessed (state.iterations() * projects);
    state.counters["files"] = projects * filesPerProject;
    root.deleteRecursively();
}

/** A run's full share of stale projects, each deleted with its takes. */
void sweepOfStaleProjects (benchmark::State& state)
{
    const auto root = benchFolder();
    const auto now = juce::Time::currentTimeMillis();
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int p = 0; p < maxStaleDeletionsPerRun; ++p)
        {
            fillProject (root.getChildFile (projectId (p)), filesPerProject, 4096);
            makeStale (root.getChildFile (projectId (p)), now);
        }
        state.ResumeTiming();
        if (sweepStaleProjectCaches ({ root, {}, {}, now }) != maxStaleDeletionsPerRun)
            state.SkipWithError ("the sweep left stale projects");
    }
    state.SetItemsProcessed (state.iterations() * maxStaleDeletionsPerRun);
    root.deleteRecursively();
}

/** Moves a root's projects to another root and back, on one file system: renames. */
void rootMoveByRename (benchmark::State& state)
{
    const auto base = benchFolder();
    const auto projects = (int) state.range (0);
    auto from = base.getChildFile ("a");
    auto to = base.getChildFile ("b");
    for (int p = 0; p < projects; ++p)
        fillProject (from.getChildFile (projectId (p)), filesPerProject, 0);

    for (auto _ : state)
    {
        if (! moveCacheRootProjects (from, to).ok())
            state.SkipWithError ("a project stayed behind");
        std::swap (from, to);
    }
    state.SetItemsProcessed (state.iterations() * projects);
    base.deleteRecursively();
}

/** Moves one project onto another file system: copied, checked against its source, then the
    source goes. Bytes per second of takes moved. */
void rootMoveAcrossFileSystems (benchmark::State& state)
{
    const juce::File shm ("/dev/shm");
    const auto base = benchFolder();
    if (! shm.isDirectory())
    {
        state.SkipWithError ("no /dev/shm to move onto");
        return;
    }
    const auto target = freshFolder (shm);
    const auto files = (int) state.range (0);
    const auto source = base.getChildFile (projectId (1));
    const auto destination = target.getChildFile (projectId (1));

    for (auto _ : state)
    {
        state.PauseTiming();
        destination.deleteRecursively();
        fillProject (source, files, takeBytes);
        state.ResumeTiming();
        if (! relocateProjectFolder (source, destination))
            state.SkipWithError ("the project did not arrive");
    }
    state.SetBytesProcessed (state.iterations() * files * (int64_t) takeBytes);
    base.deleteRecursively();
    target.deleteRecursively();
}

/** Copying one project into another folder of the same file system (an import, a follow). */
void projectCopy (benchmark::State& state)
{
    const auto base = benchFolder();
    const auto files = (int) state.range (0);
    const auto source = base.getChildFile (projectId (1));
    fillProject (source, files, takeBytes);

    for (auto _ : state)
    {
        state.PauseTiming();
        const auto destination = base.getChildFile (projectId (2));
        destination.deleteRecursively();
        state.ResumeTiming();
        if (! copyProjectCache (source, destination, true))
            state.SkipWithError ("the copy failed");
    }
    state.SetBytesProcessed (state.iterations() * files * (int64_t) takeBytes);
    base.deleteRecursively();
}
} // namespace

BENCHMARK (sweepOfFreshProjects)->Arg (100)->Arg (1000)->Unit (benchmark::kMillisecond);
BENCHMARK (sweepOfStaleProjects)->Unit (benchmark::kMillisecond);
BENCHMARK (rootMoveByRename)->Arg (100)->Arg (1000)->Unit (benchmark::kMillisecond);
BENCHMARK (rootMoveAcrossFileSystems)->Arg (200)->Unit (benchmark::kMillisecond);
BENCHMARK (projectCopy)->Arg (200)->Unit (benchmark::kMillisecond);
