#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <initializer_list>

// File writes whose atomicity the callers rely on.
namespace gantrook::rewrite::platform
{
/** Appends the bytes to the file (created when missing) in one write at the file's end, so that
    writers in other modules or processes may interleave whole records but never clobber one.
    True when every byte was written. */
bool appendToFile (const juce::File& file, const char* bytes, std::size_t size);

/** Renames a finished file onto a target name only while no file or folder of that name exists,
    then flushes the folder; false (and the source left where it is) when the target exists. */
bool moveFileIfAbsent (const juce::File& source, const juce::File& target);

/** Who may read a file that replaceFileDurably writes. */
enum class FileAccess
{
    ownerOnly,  // 0600
    everyone    // 0644
};

/** Replaces the target's content so that a crash at any moment leaves either the old file or the
    new one: the bytes go to a hidden temporary file beside the target, which is flushed to disk,
    renamed over the target and the folder flushed. False (target untouched, temporary removed)
    when any step fails, including when a folder has the target's name. */
bool replaceFileDurably (const juce::File& target, const void* bytes, std::size_t size, FileAccess access);

/** Creates an empty file that must not exist yet; symbolic links are not followed. True when this
    call created it. */
bool createNewEmptyFile (const juce::File& file);
/** A run of bytes to be written, in order with others, as one file's contents. */
struct FileBytes
{
    const void* data = nullptr;
    std::size_t size = 0;
};

enum class ReplaceOutcome
{
    replaced,
    temporaryNotOpened,
    notWritten,  // writing or flushing the temporary file failed (disk full?)
    notRenamed,
};

/** Replaces the target's contents so that a crash at any moment leaves either the old file or the
    new one complete, never neither and never a mix: the bytes go into the temporary file (which
    must be in the target's folder; anything there is replaced), which is flushed to the disk
    before it is renamed over the target. On failure the temporary file is gone and the target is
    as it was. The rename itself is on disk once the folder is flushed (flushFolder); a caller
    replacing many files flushes the folder once after them. */
ReplaceOutcome replaceFileAtomically (const juce::File& target, const juce::File& temporary,
                                     std::initializer_list<FileBytes> contents);

/** Renames a file onto a name in the same folder, replacing whatever file had that name. */
bool renameFile (const juce::File& source, const juce::File& target);

/** Flushes the folder's entries (created, renamed and deleted names) to the disk. */
void flushFolder (const juce::File& folder);
} // namespace gantrook::rewrite::platform
