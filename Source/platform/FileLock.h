#pragma once

#include <juce_core/juce_core.h>

namespace gantrook::rewrite::platform
{
/** An exclusive lock on a lock file, held for the life of the object, that excludes every other
    holder of the same file: other processes, other modules of this process and other objects in
    this module alike. The lock file is created when missing (readable by its owner only) and is
    left in place afterwards. */
class ExclusiveFileLock
{
public:
    /** Waits up to timeoutMs for the lock; isLocked() tells whether it was obtained. */
    ExclusiveFileLock (const juce::File& lockFile, int timeoutMs);
    ~ExclusiveFileLock();

    ExclusiveFileLock (const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator= (const ExclusiveFileLock&) = delete;

    bool isLocked() const { return descriptor >= 0; }

    /** True when another holder kept the lock for the whole wait (as opposed to a lock file
        that could not be opened at all). */
    bool wasHeldElsewhere() const { return heldElsewhere; }

private:
    int descriptor = -1;
    bool heldElsewhere = false;
};
} // namespace gantrook::rewrite::platform
