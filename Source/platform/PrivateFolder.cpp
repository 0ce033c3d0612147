/*
 * Checks a folder through an open descriptor and then reaches its files with openat relative to
 * that same descriptor, so the folder's path is resolved a single time. open hands out an object
 * only when no check has failed. readFile and appendToFile treat a file alike: they open it first
 * and call fstat on the result, so what was checked is what is used.
 */
#include "PrivateFolder.h"

#include "Descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gantrook::rewrite::platform
{
namespace
{
bool isPlainName (const juce::String& name)
{
    // A slash would let a name lead out of the held folder, and openat ignores the folder for an
    // absolute path, so "../x" and "/x" end here.
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsChar ('/') && ! name.containsChar (0);
}

bool isOwnRegularFile (int descriptor, struct stat& status)
{
    return ::fstat (descriptor, &status) == 0 && S_ISREG (status.st_mode) && status.st_uid == ::geteuid();
}
} // namespace

PrivateFolder::Opened PrivateFolder::open (const juce::File& folder)
{
    Opened opened;
    const auto path = folder.getFullPathName();
    if (path.isEmpty())
    {
        opened.refusal = Refusal::missing;
        return opened;
    }

    const int descriptor = ::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
    {
        // ENOTDIR also comes back when a parent in the path is a file, so that case counts as
        // notAFolder too.
        opened.refusal = errno == ENOENT ? Refusal::missing : errno == ENOTDIR ? Refusal::notAFolder : Refusal::unreadable;
        return opened;
    }

    // The first failing test decides the refusal: another user's folder with mode 0777 gives
    // notOwned. For an own folder, 0755 passes and 0775 gives openToOthers.
    struct stat status {};
    if (::fstat (descriptor, &status) != 0)
        opened.refusal = Refusal::unreadable;
    else if (status.st_uid != ::geteuid())
        opened.refusal = Refusal::notOwned;
    else if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        opened.refusal = Refusal::openToOthers;

    if (opened.refusal != Refusal::none)
    {
        ::close (descriptor);
        return opened;
    }
    opened.folder.reset (new PrivateFolder (descriptor));
    return opened;
}

PrivateFolder::~PrivateFolder()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

PrivateFolder::Read PrivateFolder::readFile (const juce::String& name, std::size_t maxBytes) const
{
    Read result;
    if (! isPlainName (name))
    {
        result.outcome = Read::Outcome::unreadable;
        return result;
    }

    // Without O_NONBLOCK, opening a pipe would wait for a writer. O_NOFOLLOW makes a link fail
    // here, which ends as unreadable.
    const Descriptor file (::openat (descriptor, name.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
    {
        result.outcome = errno == ENOENT ? Read::Outcome::absent : errno == EISDIR ? Read::Outcome::absent : Read::Outcome::unreadable;
        return result;
    }

    struct stat status {};
    // A folder can be opened for reading, so it is told apart here. The size is tested for a
    // negative value before the cast, which would turn it into a huge one. The limit is inclusive:
    // with maxBytes 10, a file of 10 bytes is read and one of 11 is tooLarge.
    if (::fstat (file.get(), &status) != 0)
        result.outcome = Read::Outcome::unreadable;
    else if (S_ISDIR (status.st_mode))
        result.outcome = Read::Outcome::absent;
    else if (! isOwnRegularFile (file.get(), status) || status.st_size < 0)
        result.outcome = Read::Outcome::unreadable;
    else if (static_cast<std::size_t> (status.st_size) > maxBytes)
        result.outcome = Read::Outcome::tooLarge;
    else
    {
        const auto size = static_cast<std::size_t> (status.st_size);
        result.bytes.setSize (size);
        const bool complete = size == 0 || readAll (file.get(), static_cast<char*> (result.bytes.getData()), size);
        result.outcome = complete ? Read::Outcome::read : Read::Outcome::unreadable;
    }

    // A read that failed midway must not hand out part of a file.
    if (result.outcome != Read::Outcome::read)
        result.bytes.reset();
    return result;
}

bool PrivateFolder::appendToFile (const juce::String& name, const void* bytes, std::size_t size) const
{
    if (! isPlainName (name))
        return false;

    // O_APPEND places each write at the current end of the file. The mode applies only to a file
    // created here; an existing one keeps its own.
    const Descriptor file (::openat (descriptor, name.toRawUTF8(),
                                     O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, S_IRUSR | S_IWUSR));
    struct stat status {};
    if (file.get() < 0 || ! isOwnRegularFile (file.get(), status))
        return false;
    return writeAll (file.get(), static_cast<const char*> (bytes), size);
}

juce::String describeRefusal (PrivateFolder::Refusal refusal)
{
    switch (refusal)
    {
        case PrivateFolder::Refusal::none: return "is usable";
        case PrivateFolder::Refusal::missing: return "does not exist";
        case PrivateFolder::Refusal::notAFolder: return "is not a folder";
        case PrivateFolder::Refusal::notOwned: return "belongs to another user";
        case PrivateFolder::Refusal::openToOthers: return "is writable by group or others";
        case PrivateFolder::Refusal::unreadable: return "cannot be opened";
    }
    return "cannot be opened";
}
} // namespace gantrook::rewrite::platform
