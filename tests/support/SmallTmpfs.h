#pragma once

#include <juce_core/juce_core.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

namespace testing_support
{
/** A tiny tmpfs mounted over a folder in a mount namespace of this process's own, so that a
    write can run out of room for real without touching the machine's file systems. Unmounted
    when it goes; the namespace goes with the process. */
class SmallTmpfs
{
public:
    /** False, with the reason, where this process may not make one. */
    bool mount (const juce::File& folder, int kilobytes, std::string& why)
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
        // Nothing mounted here may show outside this process.
        if (::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        {
            why = "the mount namespace could not be made private";
            return false;
        }
        const auto options = "size=" + std::to_string (kilobytes) + "k";
        if (::mount ("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", 0, options.c_str()) != 0)
        {
            why = "tmpfs could not be mounted";
            return false;
        }
        mounted = folder;
        return true;
    }

    ~SmallTmpfs()
    {
        if (mounted != juce::File())
            ::umount2 (mounted.getFullPathName().toRawUTF8(), MNT_DETACH);
    }

private:
    juce::File mounted;
};
} // namespace testing_support
