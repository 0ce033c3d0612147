#pragma once

#include <juce_core/juce_core.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

namespace testing_support
{
/** Moves the calling thread, and every thread it starts from now on, into a mount namespace of
    its own in which nothing mounted shows outside the process; the namespace goes with the
    process. Call it before starting the threads that must see a tmpfs. False, with the reason,
    where this process may not. */
inline bool enterPrivateMountNamespace (std::string& why)
{
    if (::geteuid() != 0)
    {
        why = "mounting needs root (CAP_SYS_ADMIN)";
        return false;
    }
    if (::unshare (CLONE_NEWNS) != 0)
    {
        why = "no mount namespace of our own";
        return false;
    }
    if (::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    {
        why = "the mount namespace could not be made private";
        return false;
    }
    return true;
}

/** A tmpfs of a given size over a folder, so that a write can run out of room, or a move cross
    file systems, for real. Mount it after `enterPrivateMountNamespace`; unmounted when it goes. */
class PrivateTmpfs
{
public:
    bool mount (const juce::File& folder, int kilobytes, std::string& why)
    {
        const auto options = "size=" + std::to_string (kilobytes) + "k";
        if (! folder.createDirectory() || ::mount ("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", 0, options.c_str()) != 0)
        {
            why = "tmpfs could not be mounted on " + folder.getFullPathName().toStdString();
            return false;
        }
        mounted = folder;
        return true;
    }

    ~PrivateTmpfs()
    {
        if (mounted != juce::File())
            ::umount2 (mounted.getFullPathName().toRawUTF8(), MNT_DETACH);
    }

private:
    juce::File mounted;
};
} // namespace testing_support
