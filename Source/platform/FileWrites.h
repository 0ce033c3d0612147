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
} // namespace gantrook::rewrite::platform
