#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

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
} // namespace gantrook::rewrite::platform
