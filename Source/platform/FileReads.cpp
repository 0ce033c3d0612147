/*
 * Reads a file whole or reports why not. readRegularFile opens the path and sorts out failures to
 * open; readOpenFile then judges the open descriptor, sizes the block and fills it. The bytes are
 * kept only with the outcome read.
 */
#include "FileReads.h"

#include "Descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gantrook::rewrite::platform
{
namespace
{
FileReadResult::Outcome readOpenFile (int descriptor, std::size_t maxBytes, juce::MemoryBlock& bytes)
{
    struct stat status {};
    // Asking the descriptor, not the path, ties type and size to the very file read below, even if
    // the path is renamed meanwhile.
    if (::fstat (descriptor, &status) != 0)
        return FileReadResult::Outcome::unreadable;
    if (S_ISDIR (status.st_mode))
        return FileReadResult::Outcome::absent;
    if (! S_ISREG (status.st_mode) || status.st_size < 0 || static_cast<std::size_t> (status.st_size) > maxBytes)
        return FileReadResult::Outcome::unreadable;

    const auto size = static_cast<std::size_t> (status.st_size);
    bytes.setSize (size);
    if (size > 0 && ! readAll (descriptor, static_cast<char*> (bytes.getData()), size))
        return FileReadResult::Outcome::unreadable;
    return FileReadResult::Outcome::read;
}
} // namespace

FileReadResult readRegularFile (const juce::File& file, std::size_t maxBytes)
{
    FileReadResult result;
    if (file == juce::File())
        return result;

    // Non-blocking, so that opening a pipe without a writer returns at once.
    const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
    {
        // ENOTDIR means a parent in the path is not a folder, so nothing can be there.
        result.outcome = (errno == ENOENT || errno == ENOTDIR) ? FileReadResult::Outcome::absent
                                                               : FileReadResult::Outcome::unreadable;
        return result;
    }
    result.outcome = readOpenFile (descriptor, maxBytes, result.bytes);
    ::close (descriptor);
    // A failed read may have left the block partly filled.
    if (result.outcome != FileReadResult::Outcome::read)
        result.bytes.reset();
    return result;
}
} // namespace gantrook::rewrite::platform
