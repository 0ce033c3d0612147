#include "SharedSlot.h"

#include "Descriptor.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <map>
#include <optional>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace gantrook::rewrite::platform
{
namespace
{
constexpr int exitLockTimeoutMs = 2000;
// Where the system keeps named memory objects.
constexpr const char* sharedObjectFolder = "/dev/shm";

std::string objectPath (const std::string& name)
{
    return "/" + name;
}

bool lockWithin (int fd, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs < 0 ? 0 : timeoutMs);

    for (;;)
    {
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            return true;

        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

/** The slots this module has used. It keeps a shared lock on each for as long as it is loaded,
    so that as it goes (unloaded, or with the process) it can tell whether any other module of
    the process still uses the slot: the last one out removes the names. */
class SlotsInUse
{
public:
    ~SlotsInUse()
    {
        for (const auto& [slotName, use] : slots)
            endUse (slotName, use);
    }

    /** Takes the module's shared lock on the slot; once per slot. The lock lives on an open
        description of its own, apart from the one the caller visits the slot through. */
    void add (const std::string& slotName, const std::string& lockName)
    {
        const std::lock_guard<std::mutex> lock (mutex);

        if (slots.count (slotName) != 0)
            return;

        const int own = ::shm_open (objectPath (slotName).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);

        if (own >= 0 && ::flock (own, LOCK_SH | LOCK_NB) == 0)
            slots[slotName] = { lockName, own };
        else if (own >= 0)
            ::close (own);
    }

    /** Ends the module's use of the slot ahead of the module; see leaveSharedSlot. */
    bool leave (const std::string& slotName)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto found = slots.find (slotName);

        if (found == slots.end())
            return false;

        const auto wasLast = endUse (found->first, found->second);
        slots.erase (found);
        return wasLast;
    }

private:
    struct Use
    {
        std::string lockName;
        int sharedLock;
    };

    static bool endUse (const std::string& slotName, const Use& use)
    {
        ::close (use.sharedLock);
        return removeNamesWhenUnused (slotName, use.lockName);
    }

    /** True when no other module held the slot, and its names are gone. */
    static bool removeNamesWhenUnused (const std::string& slotName, const std::string& lockName)
    {
        const int lock = ::shm_open (objectPath (lockName).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
        if (lock < 0)
            return false;

        bool removed = false;

        if (lockWithin (lock, exitLockTimeoutMs))
        {
            const int slot = ::shm_open (objectPath (slotName).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);

            if (slot >= 0 && ::flock (slot, LOCK_EX | LOCK_NB) == 0)
            {
                ::shm_unlink (objectPath (slotName).c_str());
                ::shm_unlink (objectPath (lockName).c_str());
                removed = true;
            }

            if (slot >= 0)
                ::close (slot);
        }

        ::close (lock);
        return removed;
    }

    std::mutex mutex;
    std::map<std::string, Use> slots;
};

SlotsInUse& slotsInUse()
{
    static SlotsInUse slots;
    return slots;
}

SharedSlotAccess failure (int error)
{
    return { SharedSlotAccess::Outcome::failed, error, std::strerror (error) };
}

SharedSlotAccess refusal (std::string reason)
{
    return { SharedSlotAccess::Outcome::refused, 0, std::move (reason) };
}

/** Why an object opened under one of our names must not be used; empty when it may. */
std::string distrustReason (int fd, off_t requiredSize)
{
    struct stat info {};

    if (::fstat (fd, &info) != 0)
        return std::string ("fstat failed: ") + std::strerror (errno);

    if (! S_ISREG (info.st_mode))
        return "not a plain memory object";

    if (info.st_uid != ::geteuid())
        return "owned by uid " + std::to_string (info.st_uid) + ", not by this user";

    if ((info.st_mode & 07777) != 0600)
    {
        char mode[8];
        std::snprintf (mode, sizeof (mode), "%04o", (unsigned) (info.st_mode & 07777));
        return std::string ("mode ") + mode + " instead of 0600";
    }

    if (requiredSize > 0 && info.st_size != requiredSize && info.st_size != 0)
        return "size " + std::to_string ((long long) info.st_size) + " instead of " + std::to_string ((long long) requiredSize);

    return {};
}

/** Opens or creates the named object with mode 0600 regardless of the umask. */
int openObject (const std::string& name)
{
    const auto path = objectPath (name);
    int fd = ::shm_open (path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);

    if (fd >= 0)
    {
        ::fchmod (fd, 0600);
        return fd;
    }

    if (errno != EEXIST)
        return -1;

    return ::shm_open (path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
}

/** A process's start time in clock ticks since boot (field 22 of /proc/<pid>/stat). */
std::optional<uint64_t> startTicksOf (const std::string& process)
{
    std::FILE* stat = std::fopen (("/proc/" + process + "/stat").c_str(), "r");
    if (stat == nullptr)
        return std::nullopt;

    char line[1024] = {};
    const auto length = std::fread (line, 1, sizeof (line) - 1, stat);
    std::fclose (stat);
    line[length] = 0;

    // The command name may hold spaces and parentheses: the fields count from its last ')'.
    const char* afterName = std::strrchr (line, ')');
    if (afterName == nullptr)
        return std::nullopt;

    const char* field = afterName + 2; // field 3, the state
    for (int index = 3; index < 22 && field != nullptr; ++index)
    {
        field = std::strchr (field, ' ');
        if (field != nullptr)
            ++field;
    }

    if (field == nullptr)
        return std::nullopt;
    return std::strtoull (field, nullptr, 10);
}

} // namespace

uint32_t currentProcessId() noexcept
{
    return (uint32_t) ::getpid();
}

std::string processNameStem()
{
    return std::to_string (currentProcessId()) + "." + std::to_string (startTicksOf ("self").value_or (0));
}

bool isProcessRunning (uint32_t pid, uint64_t startTicks)
{
    return pid != 0 && startTicksOf (std::to_string (pid)) == std::optional<uint64_t> (startTicks);
}

SharedSlotAccess visitSharedSlot (const std::string& slotName, const std::string& lockName, int lockTimeoutMs,
                                  const std::function<void (SharedSlotHeader&)>& visit)
{
    // Built before any visitor runs, so that what a visitor keeps in static objects of its own is
    // destroyed while the module still holds its slots, and may leave them first.
    auto& inUse = slotsInUse();

    const Descriptor lock (openObject (lockName));
    if (lock.get() < 0)
        return failure (errno);

    if (auto reason = distrustReason (lock.get(), 0); ! reason.empty())
        return refusal ("lock object " + lockName + ": " + reason);

    if (! lockWithin (lock.get(), lockTimeoutMs))
        return failure (errno == EWOULDBLOCK ? ETIMEDOUT : errno);

    const Descriptor slot (openObject (slotName));
    if (slot.get() < 0)
        return failure (errno);

    if (auto reason = distrustReason (slot.get(), (off_t) sizeof (SharedSlotHeader)); ! reason.empty())
        return refusal ("slot " + slotName + ": " + reason);

    // A slot created but never sized (its creator stopped in between) reads as empty.
    if (::ftruncate (slot.get(), (off_t) sizeof (SharedSlotHeader)) != 0)
        return failure (errno);

    void* view = ::mmap (nullptr, sizeof (SharedSlotHeader), PROT_READ | PROT_WRITE, MAP_SHARED, slot.get(), 0);
    if (view == MAP_FAILED)
        return failure (errno);

    SharedSlotHeader header {};
    std::memcpy (&header, view, sizeof (header));
    visit (header);
    std::memcpy (view, &header, sizeof (header));
    ::munmap (view, sizeof (SharedSlotHeader));
    inUse.add (slotName, lockName);

    return { SharedSlotAccess::Outcome::visited, 0, {} };
}

bool isOwnWritableMemory (uint64_t address, uint64_t size)
{
    if (address == 0 || size == 0 || address + size < address)
        return false;

    std::FILE* maps = std::fopen ("/proc/self/maps", "r");
    if (maps == nullptr)
        return false;

    bool inside = false;
    char line[512];

    while (! inside && std::fgets (line, sizeof (line), maps) != nullptr)
    {
        unsigned long long start = 0, end = 0;
        char permissions[5] = {};

        if (std::sscanf (line, "%llx-%llx %4s", &start, &end, permissions) == 3)
            inside = permissions[0] == 'r' && permissions[1] == 'w' && permissions[3] == 'p'
                     && address >= start && address + size <= end;
    }

    std::fclose (maps);
    return inside;
}

bool leaveSharedSlot (const std::string& slotName)
{
    return slotsInUse().leave (slotName);
}

void unlinkSharedName (const std::string& name)
{
    ::shm_unlink (objectPath (name).c_str());
}

std::vector<std::string> sharedNamesOfThisUser (const std::string& prefix)
{
    std::vector<std::string> names;
    DIR* folder = ::opendir (sharedObjectFolder);
    if (folder == nullptr)
        return names;

    while (const auto* entry = ::readdir (folder))
    {
        const std::string name = entry->d_name;
        struct stat info {};
        if (name.compare (0, prefix.size(), prefix) == 0
            && ::fstatat (::dirfd (folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG (info.st_mode) && info.st_uid == ::geteuid())
            names.push_back (name);
    }

    ::closedir (folder);
    return names;
}

bool unlinkSharedNameUnlessLocked (const std::string& name)
{
    const Descriptor object (::shm_open (objectPath (name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
    if (object.get() < 0 || ! distrustReason (object.get(), 0).empty() || ::flock (object.get(), LOCK_EX | LOCK_NB) != 0)
        return false;

    return ::shm_unlink (objectPath (name).c_str()) == 0;
}
} // namespace gantrook::rewrite::platform
