#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

namespace gantrook::rewrite
{
/** How far a long copy or move has come, for whoever shows it while a worker does the work: done
    and total count the same units (bytes of files, or files). */
struct CopyProgress
{
    std::atomic<std::int64_t> done { 0 };
    std::atomic<std::int64_t> total { 0 };

    void restart (std::int64_t newTotal)
    {
        done = 0;
        total = newTotal;
    }
    /** 0..1; negative while nothing is known. */
    double fraction() const
    {
        const auto all = total.load();
        return all > 0 ? juce::jlimit (0.0, 1.0, (double) done.load() / (double) all) : -1.0;
    }
};

/** Copies one project cache folder into another. Without copyEverything only what an import
    needs arrives: the trash stays behind and a peer folder gives only its main lane's takes
    (stream 0, current and older). A file present on both sides keeps the destination's version
    unless the source's was written later: an older copy never replaces a newer take. Every copy
    is written beside its name, checked against the source and then renamed into place. True
    when every copy and folder it needed succeeded; nothing copied is rolled back. */
bool copyProjectCache (const juce::File& source, const juce::File& destination, bool copyEverything,
                       CopyProgress* progress = nullptr);

/** Moves a folder with everything in it: one rename when possible, else entry by entry, and the
    source is deleted only when every entry moved. A missing source counts as moved. */
bool moveFolderTree (const juce::File& source, const juce::File& destination);

/** Moves a project folder to another root, also onto another file system: a rename when the
    destination is free and the rename works, else a copy that merges into the destination (newer
    files win) and is checked, after which the source goes. False, with the source untouched,
    when any file could not be brought over. */
bool relocateProjectFolder (const juce::File& source, const juce::File& destination);

/** What moving the projects of one cache root to another did. */
struct CacheRootMoveOutcome
{
    int moved = 0;
    juce::StringArray leftBehind;  // every project of the old root when any could not be moved
    bool ok() const { return leftBehind.isEmpty(); }
};

/** Moves every project folder (UUID names) of the old root into the new one, or none: a project
    that cannot arrive puts the others back. Anything else in the old root is the user's and stays;
    the new root gets its marker. The progress, when given, counts the bytes of the projects' files. */
CacheRootMoveOutcome moveCacheRootProjects (const juce::File& oldRoot, const juce::File& newRoot, CopyProgress* progress = nullptr);
} // namespace gantrook::rewrite
