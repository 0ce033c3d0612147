#include "FileWrites.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace gantrook::rewrite::platform
{
namespace
{
bool writeAll (int descriptor, const char* bytes, std::size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (descriptor, bytes, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t> (written);
    }
    return true;
}

bool renameWithoutReplacing (const char* from, const char* to)
{
    if (::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the no-replace rename still refuse to link over an existing name.
    if (::link (from, to) != 0)
        return false;
    ::unlink (from);
    return true;
}
} // namespace

bool appendToFile (const juce::File& file, const char* bytes, std::size_t size)
{
    const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return false;
    const bool written = writeAll (descriptor, bytes, size);
    return (::close (descriptor) == 0) && written;
}

bool moveFileIfAbsent (const juce::File& source, const juce::File& target)
{
    if (! renameWithoutReplacing (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()))
        return false;
    flushFolder (target.getParentDirectory());
    return true;
}

ReplaceOutcome replaceFileAtomically (const juce::File& target, const juce::File& temporary,
                                     std::initializer_list<FileBytes> contents)
{
    const auto temporaryPath = temporary.getFullPathName();
    // A name planted as a link must not redirect the write elsewhere.
    const int descriptor = ::open (temporaryPath.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (descriptor < 0)
        return ReplaceOutcome::temporaryNotOpened;

    bool written = true;
    for (const auto& piece : contents)
        written = written && writeAll (descriptor, static_cast<const char*> (piece.data), piece.size);

    written = written && ::fsync (descriptor) == 0;
    written = (::close (descriptor) == 0) && written;

    if (! written)
    {
        ::unlink (temporaryPath.toRawUTF8());
        return ReplaceOutcome::notWritten;
    }

    if (::rename (temporaryPath.toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        ::unlink (temporaryPath.toRawUTF8());
        return ReplaceOutcome::notRenamed;
    }
    return ReplaceOutcome::replaced;
}

bool renameFile (const juce::File& source, const juce::File& target)
{
    return ::rename (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
}

void flushFolder (const juce::File& folder)
{
    const int descriptor = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    ::fsync (descriptor);
    ::close (descriptor);
}
} // namespace gantrook::rewrite::platform
