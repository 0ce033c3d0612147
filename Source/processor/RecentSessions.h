#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace gantrook::rewrite::engine
{
/** One session the user took part in, as the start screen offers it again. */
struct RecentSessionEntry
{
    juce::String sessionId;
    juce::String label;
    juce::StringArray peers;
    int64_t lastOpenedMs = 0;
    juce::String projectId;
    int64_t cachedBytes = 0;
    bool inCloud = false;

    bool operator== (const RecentSessionEntry& other) const
    {
        return sessionId == other.sessionId && label == other.label && peers == other.peers && lastOpenedMs == other.lastOpenedMs
               && projectId == other.projectId && cachedBytes == other.cachedBytes && inCloud == other.inCloud;
    }
};

/** The sessions remembered, newest first, in a small JSON file that every instance and
    deliverable using the same settings folder shares. Every change is made under an
    inter-process lock on the freshly re-read file, so that writers in other instances or
    processes never lose each other's entries, and is written durably. */
class RecentSessions
{
public:
    static constexpr int maxEntries = 20;
    static constexpr int maxPeers = 24;
    static constexpr int64_t maxFileBytes = 262144;
    /** Writers in other processes hold the lock only while they re-read and durably write this
        small file; a wait this long means a disk so slow that giving up would lose the entry. */
    static constexpr int lockTimeoutMs = 10000;

    /** Sets the file (empty: none) and loads it. */
    void setFileAndLoad (const juce::File& file);
    juce::File getFile() const;

    std::vector<RecentSessionEntry> snapshot() const;
    std::optional<RecentSessionEntry> find (const juce::String& sessionId) const;

    /** Removes every entry with this id (exact comparison); false, writing nothing, when none
        was in the list. */
    bool remove (const juce::String& sessionId);

    /** Puts the entry first, replacing any with its id, and keeps the newest maxEntries. */
    void putFirst (const RecentSessionEntry& entry);

    /** How many times writing the file failed (each is also logged). */
    int failedWrites() const noexcept { return writeFailures.load(); }

private:
    using Change = std::function<bool (std::vector<RecentSessionEntry>&)>;

    /** Re-reads the file under the lock, applies the change to it and, when the change says it
        changed something, writes it back. The caller holds the mutex. */
    bool changeLocked (const Change& change);
    void loadLocked();

    mutable std::mutex mutex;  // guards file and entries
    juce::File file;
    std::vector<RecentSessionEntry> entries;
    std::atomic<int> writeFailures { 0 };
};

/** The entries of a file's text: at most maxEntries objects with a non-empty "sessionId", in file
    order, then sorted newest first (ties keep their order). Anything else reads as no entries. */
std::vector<RecentSessionEntry> parseRecentSessions (const juce::String& text);

/** The file's text: {"version": 1, "sessions": [...]} with each entry's keys in a fixed order. */
juce::String formatRecentSessions (const std::vector<RecentSessionEntry>& entries);
} // namespace gantrook::rewrite::engine
