/*
 * Deletes project folders under a cache root that have gone unused too long. Each UUID-named
 * folder that is not spared is judged by the newest write time inside it, with separate age limits
 * and deletion caps for folders with files and folders without. Doubt always leads to keeping.
 */
#include "StaleProjectSweep.h"

#include <base/FileHelpers.h>

#include <algorithm>
#include <optional>

namespace gantrook::rewrite
{
namespace
{
constexpr auto noLinks = juce::File::FollowSymlinks::no;

/** The newest time among the entries, or nothing when any of them cannot be read: a folder we
    cannot judge is one we keep. */
std::optional<int64_t> newestOf (const juce::Array<juce::File>& entries, int64_t start)
{
    // The start value takes part in the maximum, so with no entries it is the result.
    auto newest = start;
    for (const auto& entry : entries)
    {
        const auto time = lastWriteMs (entry);
        if (time <= 0)
            return std::nullopt;
        newest = std::max (newest, time);
    }
    return newest;
}

enum class Verdict { keep, staleWithFiles, staleEmpty };

Verdict judge (const juce::File& folder, const StaleSweepRequest& request, bool staleFull, bool emptyFull)
{
    // The search is recursive, so one file at any depth makes the folder count as having files.
    const auto files = folder.findChildFiles (juce::File::findFiles, true, "*", noLinks);

    if (! files.isEmpty())
    {
        // Checked before the times are read, which spares that work once this cap is reached;
        // empty folders can still be judged.
        if (staleFull)
            return Verdict::keep;
        const auto newest = newestOf (files, 0);
        return newest && *newest < request.nowMs - staleProjectAgeMs ? Verdict::staleWithFiles : Verdict::keep;
    }

    if (emptyFull)
        return Verdict::keep;

    // Without files, the folder's own time and those of its subfolders decide, so a recently
    // changed subfolder keeps the whole tree.
    const auto own = lastWriteMs (folder);
    if (own <= 0)
        return Verdict::keep;
    const auto newest = newestOf (folder.findChildFiles (juce::File::findDirectories, true, "*", noLinks), own);
    return newest && *newest < request.nowMs - emptyProjectAgeMs ? Verdict::staleEmpty : Verdict::keep;
}

bool isSpared (const juce::String& id, const StaleSweepRequest& request)
{
    // The callback may be unset; then only the kept ids spare a folder.
    return request.keptIds.contains (id) || (request.isLiveId && request.isLiveId (id));
}
} // namespace

int64_t lastWriteMs (const juce::File& file)
{
    // A link whose target is gone does not exist as a file but still gets past this test.
    if (! file.exists() && ! file.isSymbolicLink())
        return 0;
    // Times before 1970 become 0, which callers treat as unreadable.
    return std::max<int64_t> (0, file.getLastModificationTime().toMilliseconds());
}

int32_t sweepStaleProjectCaches (const StaleSweepRequest& request)
{
    if (! request.cacheRoot.isDirectory())
        return 0;

    int staleDeleted = 0;
    int emptyDeleted = 0;

    for (const auto& folder : request.cacheRoot.findChildFiles (juce::File::findDirectories, false, "*", noLinks))
    {
        const bool staleFull = staleDeleted >= maxStaleDeletionsPerRun;
        const bool emptyFull = emptyDeleted >= maxEmptyDeletionsPerRun;
        // One full cap is not enough to stop, as later folders may fall under the other.
        if (staleFull && emptyFull)
            break;

        const auto name = folder.getFileName();
        if (folder.isSymbolicLink() || ! isUuidString (name) || isSpared (name, request))
            continue;

        const auto verdict = judge (folder, request, staleFull, emptyFull);
        if (verdict == Verdict::keep)
            continue;

        // Asked again at the last moment: a host may have restored this project meanwhile.
        if (isSpared (name, request) || ! folder.deleteRecursively (false))
            continue;

        (verdict == Verdict::staleWithFiles ? staleDeleted : emptyDeleted) += 1;
    }

    // Folders whose deletion failed are in neither count and use up no cap.
    return staleDeleted + emptyDeleted;
}
} // namespace gantrook::rewrite
