#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace gantrook::rewrite::platform
{
/** A folder that only this user may change, held open from the moment it was checked, so that a
    path swapped afterwards cannot redirect what is read or written. Names inside it are plain file
    names, opened relative to the held folder and never through a symbolic link. */
class PrivateFolder
{
public:
    /** Why a folder was not taken. */
    enum class Refusal
    {
        none,
        missing,
        notAFolder,
        notOwned,      // another user owns it
        openToOthers,  // group or others may write into it
        unreadable,
    };

    struct Opened
    {
        std::unique_ptr<PrivateFolder> folder;  // null when refused
        Refusal refusal = Refusal::none;
    };

    /** Takes the folder when it exists, belongs to this user and grants no write access to group
        or others. */
    static Opened open (const juce::File& folder);

    ~PrivateFolder();
    PrivateFolder (const PrivateFolder&) = delete;
    PrivateFolder& operator= (const PrivateFolder&) = delete;

    struct Read
    {
        enum class Outcome
        {
            absent,      // nothing of that name, or a folder
            read,
            tooLarge,
            unreadable,  // a link, a special file, another user's file, or a failed read
        };
        Outcome outcome = Outcome::absent;
        juce::MemoryBlock bytes;
    };

    /** Reads a regular file of this user of at most maxBytes; never blocks on a pipe. */
    Read readFile (const juce::String& name, std::size_t maxBytes) const;

    /** Appends the bytes in one write to a regular file of this user, created readable and
        writable by its owner only when missing. False, writing nothing, when a link or anything
        but such a file has that name. */
    bool appendToFile (const juce::String& name, const void* bytes, std::size_t size) const;

private:
    explicit PrivateFolder (int descriptorIn) : descriptor (descriptorIn) {}

    int descriptor = -1;
};

/** A few words for the log: "does not exist", "is open to other users", ... */
juce::String describeRefusal (PrivateFolder::Refusal refusal);
} // namespace gantrook::rewrite::platform
