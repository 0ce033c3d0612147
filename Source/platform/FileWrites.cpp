/*
 * Creates, appends to, moves and replaces files through direct system calls. Both replace
 * functions open a temporary file and share writeSyncedAndRename, which writes, syncs, closes and
 * renames in that order. replaceFileDurably picks a random hidden name and flushes the folder
 * itself, while replaceFileAtomically uses the caller's name and leaves that flush to the caller.
 */
#include "FileWrites.h"

#include "Descriptor.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace gantrook::rewrite::platform
{
namespace
{
bool renameWithoutReplacing (const char* from, const char* to)
{
    // The kernel checks and renames in one step, so no file can appear at the target between a
    // test and the rename.
    if (::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    // Only these two errors can mean that the call or the flag is unsupported; others, such as
    // EEXIST for a taken name, are final.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the no-replace rename still refuse to link over an existing name.
    if (::link (from, to) != 0)
        return false;
    ::unlink (from);
    return true;
}

// Opens a new hidden file beside the target; the random part keeps concurrent writers apart.
int openTemporaryBeside (const juce::File& target, mode_t mode, juce::File& temporary)
{
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        temporary = target.getSiblingFile ("." + target.getFileName() + ".tmp-" + juce::Uuid().toString());
        const int descriptor = ::open (temporary.getFullPathName().toRawUTF8(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        // Only a name already taken is worth another random one; a missing folder would fail the
        // same way again.
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    return -1;
}

// Writes the pieces into the open temporary file, flushes it to the disk and renames it over the
// target; on any failure the temporary file is removed and the target is as it was.
ReplaceOutcome writeSyncedAndRename (int descriptor, const juce::File& temporary, const juce::File& target,
                                     std::initializer_list<FileBytes> contents)
{
    bool written = true;
    // A failed piece makes the && skip the later pieces and the flush.
    for (const auto& piece : contents)
        written = written && writeAll (descriptor, static_cast<const char*> (piece.data), piece.size);
    // Without this flush before the rename, a crash could leave the new name on the disk with
    // missing contents.
    written = written && ::fsync (descriptor) == 0;
    // close stands first so that it runs even after a failed write; its own error also counts as a
    // failure.
    written = (::close (descriptor) == 0) && written;

    const auto temporaryPath = temporary.getFullPathName();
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
} // namespace

bool appendToFile (const juce::File& file, const char* bytes, std::size_t size)
{
    // O_APPEND puts each write at the current end of the file, even when another process has just
    // extended it.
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
    // The new name is part of the folder's entries, so syncing the file alone would not secure it.
    flushFolder (target.getParentDirectory());
    return true;
}

bool replaceFileDurably (const juce::File& target, const void* bytes, std::size_t size, FileAccess access)
{
    if (target == juce::File())
        return false;
    juce::File temporary;
    const int descriptor = openTemporaryBeside (target, access == FileAccess::ownerOnly ? 0600 : 0644, temporary);
    if (descriptor < 0)
        return false;
    if (writeSyncedAndRename (descriptor, temporary, target, { { bytes, size } }) != ReplaceOutcome::replaced)
        return false;
    flushFolder (target.getParentDirectory());
    return true;
}

bool createNewEmptyFile (const juce::File& file)
{
    if (file == juce::File())
        return false;
    // O_EXCL makes the existence test and the creation one step, so of two callers racing for a
    // name only one gets true.
    const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return false;
    ::close (descriptor);
    return true;
}

ReplaceOutcome replaceFileAtomically (const juce::File& target, const juce::File& temporary,
                                     std::initializer_list<FileBytes> contents)
{
    // A name planted as a link must not redirect the write elsewhere.
    const int descriptor = ::open (temporary.getFullPathName().toRawUTF8(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    // O_NOFOLLOW makes the open fail when the name is a symbolic link, which ends here with the
    // target untouched.
    if (descriptor < 0)
        return ReplaceOutcome::temporaryNotOpened;
    return writeSyncedAndRename (descriptor, temporary, target, contents);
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
