#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace gantrook::rewrite::platform
{
/** What readRegularFile found. */
struct FileReadResult
{
    enum class Outcome
    {
        absent,      // no path, nothing at the path, or a folder there
        read,        // a regular file, read whole into bytes
        unreadable   // something that is not a folder is there but could not be read in full
    };

    Outcome outcome = Outcome::absent;
    juce::MemoryBlock bytes;
};

/** Reads a whole regular file of at most maxBytes. Special files (pipes, devices, sockets) are
    never opened for a blocking read: they are unreadable, as is a file larger than maxBytes. */
FileReadResult readRegularFile (const juce::File& file, std::size_t maxBytes);
} // namespace gantrook::rewrite::platform
