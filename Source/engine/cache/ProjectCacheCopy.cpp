#include "ProjectCacheCopy.h"

#include <base/FileHelpers.h>
#include <engine/chunks/CacheRoot.h>
#include <platform/FileWrites.h>

#include <vector>

namespace gantrook::rewrite
{
namespace
{
constexpr auto noLinks = juce::File::FollowSymlinks::no;

juce::Array<juce::File> entriesOf (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", noLinks);
}

/** A take of a peer's main lane: "<peer>_0_<kind>_<start>_<end>" before the first ".". */
bool isMainLaneTake (const juce::File& file)
{
    if (! file.getFileName().endsWithIgnoreCase (".gkchunk"))
        return false;
    const auto parts = juce::StringArray::fromTokens (file.getFileName().upToFirstOccurrenceOf (".", false, false), "_", {});
    return parts.size() >= 5 && parts[1] == "0";
}

/** Copies beside the target, checks the copy byte for byte and renames it into place, so that a
    target never holds a partial or unchecked file. */
bool copyCheckedFile (const juce::File& source, const juce::File& target)
{
    const auto staging = target.getSiblingFile ("." + target.getFileName() + ".copying");
    // The copy keeps the source's time, so that a later merge still sees which take is newer.
    const bool ok = source.copyFileTo (staging) && staging.hasIdenticalContentTo (source)
                    && staging.setLastModificationTime (source.getLastModificationTime())
                    && platform::renameFile (staging, target);
    if (! ok)
        staging.deleteFile();
    return ok;
}

bool copyFileUnlessNewerThere (const juce::File& source, const juce::File& target, CopyProgress* progress)
{
    const auto copied = [&] (bool ok) {
        if (progress != nullptr)
            progress->done += source.getSize();
        return ok;
    };
    if (target.existsAsFile()
        && target.getLastModificationTime() >= source.getLastModificationTime())
        return copied (true);
    if (target.exists() && ! target.existsAsFile())
        return copied (false);
    return copied (copyCheckedFile (source, target));
}

bool copyMainLaneTakes (const juce::File& peerFolder, const juce::File& target, CopyProgress* progress)
{
    bool ok = createDirectoryTree (target);
    for (const auto& file : peerFolder.findChildFiles (juce::File::findFiles, false, "*", noLinks))
        if (isMainLaneTake (file))
            ok = copyFileUnlessNewerThere (file, target.getChildFile (file.getFileName()), progress) && ok;
    return ok;
}

std::int64_t bytesOfFilesIn (const juce::File& folder)
{
    std::int64_t bytes = 0;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*", noLinks))
        bytes += file.getSize();
    return bytes;
}
} // namespace

bool copyProjectCache (const juce::File& source, const juce::File& destination, bool copyEverything, CopyProgress* progress)
{
    if (! source.isDirectory())
        return false;

    bool ok = createDirectoryTree (destination);

    for (const auto& entry : entriesOf (source))
    {
        const auto name = entry.getFileName();
        const auto target = destination.getChildFile (name);

        if (entry.isSymbolicLink())
            continue; // never followed out of the cache
        if (! copyEverything && entry.isDirectory() && name.startsWithIgnoreCase ("peer-"))
            ok = copyMainLaneTakes (entry, target, progress) && ok;
        else if (! copyEverything && entry.isDirectory() && name.equalsIgnoreCase ("trash"))
            continue;
        else if (entry.isDirectory())
            ok = copyProjectCache (entry, target, copyEverything, progress) && ok;
        else
            ok = copyFileUnlessNewerThere (entry, target, progress) && ok;
    }

    return ok;
}

bool moveFolderTree (const juce::File& source, const juce::File& destination)
{
    if (! source.isDirectory())
        return true;

    if (! destination.exists() && platform::renameFile (source, destination))
        return true;

    if (! createDirectoryTree (destination))
        return false;

    bool ok = true;
    for (const auto& entry : entriesOf (source))
    {
        const auto target = destination.getChildFile (entry.getFileName());
        ok = (entry.isDirectory() && ! entry.isSymbolicLink() ? moveFolderTree (entry, target) : platform::renameFile (entry, target)) && ok;
    }

    if (ok)
        source.deleteRecursively (false);
    return ok;
}

bool relocateProjectFolder (const juce::File& source, const juce::File& destination)
{
    if (! source.isDirectory())
        return true;

    if (! destination.exists() && platform::renameFile (source, destination))
        return true;

    // Another file system, or the project is already there in part: merge, check, then let go.
    if (! copyProjectCache (source, destination, true))
        return false;
    return source.deleteRecursively (false);
}

CacheRootMoveOutcome moveCacheRootProjects (const juce::File& oldRoot, const juce::File& newRoot, CopyProgress* progress)
{
    CacheRootMoveOutcome outcome;
    if (! oldRoot.isDirectory() || oldRoot == newRoot)
        return outcome;

    // First every project arrives (a rename, else a checked copy that leaves the source); only
    // when all arrived do the copied sources go. One failure puts the renamed ones back, so the
    // old root stays complete and the move can be reported as not done.
    struct Arrival
    {
        juce::File source, destination;
        bool renamed = false;
        bool newHere = false; // the destination did not exist before this move
    };
    std::vector<Arrival> arrived;
    juce::StringArray projects;

    for (const auto& entry : entriesOf (oldRoot))
        if (entry.isDirectory() && ! entry.isSymbolicLink() && isUuidString (entry.getFileName()))
            projects.add (entry.getFileName());

    std::vector<std::int64_t> projectBytes;
    if (progress != nullptr)
    {
        std::int64_t total = 0;
        for (const auto& name : projects)
            total += projectBytes.emplace_back (bytesOfFilesIn (oldRoot.getChildFile (name)));
        progress->total += total;
    }

    for (int i = 0; i < projects.size(); ++i)
    {
        const auto& name = projects[i];
        const auto source = oldRoot.getChildFile (name);
        const auto destination = newRoot.getChildFile (name);

        const bool newHere = ! destination.exists();
        if (newHere && platform::renameFile (source, destination))
        {
            if (progress != nullptr)
                progress->done += projectBytes[(size_t) i];
            arrived.push_back ({ source, destination, true, true });
        }
        else if (copyProjectCache (source, destination, true, progress))
            arrived.push_back ({ source, destination, false, newHere });
        else
        {
            // The old root keeps every project whole; copies this move made in the new root,
            // whole or in part, would only fill the user's disk there.
            if (newHere)
                destination.deleteRecursively (false);
            for (const auto& done : arrived)
            {
                if (done.renamed)
                    platform::renameFile (done.destination, done.source);
                else if (done.newHere)
                    done.destination.deleteRecursively (false);
            }
            outcome.leftBehind = projects;
            return outcome;
        }
    }

    for (const auto& done : arrived)
        if (! done.renamed)
            done.source.deleteRecursively (false);

    outcome.moved = (int) arrived.size();
    if (! newRoot.getChildFile (engine::cacheRootMarkerName).exists())
        engine::writeCacheRootMarker (newRoot);
    return outcome;
}
} // namespace gantrook::rewrite
