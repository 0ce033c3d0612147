#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The rendezvous between plug-in modules loaded into one process: a small named memory object,
// guarded by a named lock, through which one module hands the others the address of an object
// it made. Both names are this user's alone and unique to this process.
namespace gantrook::rewrite::platform
{
/** The 24 bytes of the shared slot. All zero while nobody has published anything. */
struct SharedSlotHeader
{
    uint32_t magic;
    uint32_t version;
    uint32_t layoutSize;
    uint32_t publisherPid;  // the process that wrote the address; a slot is never valid in another
    uint64_t address;
};
static_assert (sizeof (SharedSlotHeader) == 24);

/** "<pid>.<start time>": the process id and the process's start time in clock ticks since boot,
    so that a name left behind by an ended process never matches a later one with the same pid. */
std::string processNameStem();

uint32_t currentProcessId() noexcept;

/** True when a process with this id runs and started at this time (clock ticks since boot, as in
    processNameStem): a later process that reuses the id does not count. */
bool isProcessRunning (uint32_t pid, uint64_t startTicks);

struct SharedSlotAccess
{
    enum class Outcome
    {
        visited,   // the visitor ran on the slot's header
        refused,   // an object of that name exists but is not ours to trust (reason says why)
        failed,    // a system call failed (errorCode says which error)
    };

    Outcome outcome = Outcome::failed;
    int errorCode = 0;
    std::string reason;
};

/** Opens (creating when missing, mode 0600) the named lock and the named slot, waits up to
    lockTimeoutMs for the lock, and calls visit with the slot's header while the lock is held;
    the visitor may rewrite the header. An existing object is used only when it is a plain file
    of this user with mode 0600 and, for the slot, exactly 24 bytes; anything else is refused
    without being mapped. Names are single path components ("Name.with.dots"). */
SharedSlotAccess visitSharedSlot (const std::string& slotName, const std::string& lockName, int lockTimeoutMs,
                                  const std::function<void (SharedSlotHeader&)>& visit);

/** True when [address, address + size) lies inside one readable and writable private mapping
    of this process: an address that did not come from this process's own memory is never
    dereferenced. */
bool isOwnWritableMemory (uint64_t address, uint64_t size);

/** Ends this module's use of a slot it visited, ahead of the module going: the names are removed
    when no other module of the process still uses the slot. True when that was so, and so nothing
    of the process can reach what the slot pointed at any more; false when the slot is still used,
    or was not this module's. */
bool leaveSharedSlot (const std::string& slotName);

/** Removes the named objects. A module that visited a slot removes its names itself when it goes
    (unloaded, or with the process) and no other module of the process still uses the slot. */
void unlinkSharedName (const std::string& name);

/** The names of this user's named objects that start with the prefix. */
std::vector<std::string> sharedNamesOfThisUser (const std::string& prefix);

/** Removes the named object unless some process holds a lock on it (every module keeps one on
    the slots it uses); true when it was removed. */
bool unlinkSharedNameUnlessLocked (const std::string& name);
} // namespace gantrook::rewrite::platform
