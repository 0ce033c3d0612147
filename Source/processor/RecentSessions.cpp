/*
 * Keeps a list of recently opened sessions in memory and in a JSON file that other processes may
 * also write. Naming the file fills the memory list; without a file, changes stay in memory.
 * Lookups answer from memory under the mutex, while a removal or insertion is a function applied
 * first to the memory list and then to the list freshly read from disk under a file lock. What is
 * written back then becomes the memory list.
 */
#include "RecentSessions.h"

#include <base/DiagnosticsLog.h>
#include <engine/web/JsonReaders.h>
#include <engine/web/UntrustedJson.h>
#include <platform/FileLock.h>
#include <platform/FileWrites.h>

#include <algorithm>
#include <cmath>
#include <base/FileHelpers.h>

namespace gantrook::rewrite::engine
{
namespace
{
constexpr int maxJsonNesting = 8;

// Fractions are cut off, so 1.5 gives 1. The bound of 9.0e18 lies below the int64 limit of about
// 9.22e18, because casting a double outside that range is undefined; 1e19, infinities, text and
// booleans all give 0.
int64_t integerOrZero (const juce::var& value)
{
    if (value.isInt() || value.isInt64())
        return (juce::int64) value;

    if (value.isDouble() && std::isfinite ((double) value) && std::abs ((double) value) < 9.0e18)
        return (int64_t) (double) value;

    return 0;
}

// A missing or mistyped field falls back to empty, zero or false without losing the entry; peers
// are the exception, as each array element is turned into text whatever its type.
RecentSessionEntry readEntry (const juce::var& object)
{
    RecentSessionEntry entry;
    entry.sessionId = object["sessionId"].isString() ? object["sessionId"].toString() : juce::String();
    entry.label = object["label"].isString() ? object["label"].toString() : juce::String();
    entry.lastOpenedMs = integerOrZero (object["lastOpenedMs"]);
    entry.projectId = object["projectId"].isString() ? object["projectId"].toString() : juce::String();
    entry.cachedBytes = integerOrZero (object["cachedBytes"]);
    entry.inCloud = object["inCloud"].isBool() && (bool) object["inCloud"];

    if (const auto* peers = object["peers"].getArray())
        for (const auto& peer : *peers)
            entry.peers.add (peer.toString());

    return entry;
}

juce::var writeEntry (const RecentSessionEntry& entry)
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("sessionId", entry.sessionId);
    object->setProperty ("label", entry.label);
    object->setProperty ("lastOpenedMs", (juce::int64) entry.lastOpenedMs);
    object->setProperty ("projectId", entry.projectId);
    object->setProperty ("cachedBytes", (juce::int64) entry.cachedBytes);
    object->setProperty ("inCloud", entry.inCloud);

    juce::Array<juce::var> peers;
    for (const auto& peer : entry.peers)
        peers.add (peer);
    object->setProperty ("peers", peers);

    return juce::var (object.release());
}

std::vector<RecentSessionEntry> readFile (const juce::File& file)
{
    // The size is checked before loading, so an oversized file is never read into memory. It then
    // counts as an empty list, just like a missing one.
    if (file == juce::File() || ! file.existsAsFile() || file.getSize() > RecentSessions::maxFileBytes)
        return {};

    return parseRecentSessions (file.loadFileAsString());
}
} // namespace

std::vector<RecentSessionEntry> parseRecentSessions (const juce::String& text)
{
    // The framework's reader descends once per level and overflows on long integers: a file built
    // to exhaust the stack or to overflow never reaches it.
    if (! json::isWithinLimits (text, (int) RecentSessions::maxFileBytes, maxJsonNesting))
        return {};

    const auto root = parseUntrustedJson (text);
    if (! root.isObject())
        return {};

    const auto* sessions = root["sessions"].getArray();
    if (sessions == nullptr)
        return {};

    std::vector<RecentSessionEntry> entries;

    for (const auto& element : *sessions)
    {
        if (! element.isObject())
            continue;

        auto entry = readEntry (element);
        if (entry.sessionId.isEmpty())
            continue;

        entries.push_back (std::move (entry));
        // The cap counts accepted entries in file order, before sorting; skipped elements do not
        // use up places.
        if ((int) entries.size() == RecentSessions::maxEntries)
            break;
    }

    // Newest first; entries with equal times keep their file order. After a reload, lastOpenedMs
    // therefore decides the order, not the place an entry had when it was inserted.
    std::stable_sort (entries.begin(), entries.end(), [] (const auto& a, const auto& b) { return a.lastOpenedMs > b.lastOpenedMs; });
    return entries;
}

juce::String formatRecentSessions (const std::vector<RecentSessionEntry>& entries)
{
    auto root = std::make_unique<juce::DynamicObject>();
    root->setProperty ("version", 1);

    juce::Array<juce::var> sessions;
    for (const auto& entry : entries)
        sessions.add (writeEntry (entry));
    root->setProperty ("sessions", sessions);

    return juce::JSON::toString (juce::var (root.release()));
}

//==============================================================================
void RecentSessions::setFileAndLoad (const juce::File& newFile)
{
    const std::lock_guard<std::mutex> lock (mutex);
    file = newFile;
    loadLocked();
}

juce::File RecentSessions::getFile() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return file;
}

// The caller must hold the mutex, which is not recursive.
void RecentSessions::loadLocked()
{
    entries = readFile (file);
}

std::vector<RecentSessionEntry> RecentSessions::snapshot() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return entries;
}

// Returns a copy, so the result stays valid after the mutex is released and the list changes.
std::optional<RecentSessionEntry> RecentSessions::find (const juce::String& sessionId) const
{
    const std::lock_guard<std::mutex> lock (mutex);

    for (const auto& entry : entries)
        if (entry.sessionId == sessionId)
            return entry;

    return std::nullopt;
}

bool RecentSessions::remove (const juce::String& sessionId)
{
    const std::lock_guard<std::mutex> lock (mutex);

    const auto removeFrom = [&sessionId] (std::vector<RecentSessionEntry>& list) {
        const auto before = list.size();
        list.erase (std::remove_if (list.begin(), list.end(), [&] (const auto& e) { return e.sessionId == sessionId; }), list.end());
        return list.size() != before;
    };

    // What this instance listed decides the answer; the file may hold the entry too when
    // another process added it since.
    const bool listed = removeFrom (entries);
    if (! listed)
        return false;

    // The result is ignored: the entry has already left the memory list, so the answer is true
    // even when the file could not be updated.
    changeLocked (removeFrom);
    return true;
}

void RecentSessions::putFirst (const RecentSessionEntry& entry)
{
    if (entry.sessionId.isEmpty())
        return;

    // Erasing before inserting keeps each session id unique and lets a reopened session move to
    // the front; past the cap, entries drop off the back. Returning true makes the file be written
    // each time.
    const auto placeFirst = [&entry] (std::vector<RecentSessionEntry>& list) {
        list.erase (std::remove_if (list.begin(), list.end(), [&] (const auto& e) { return e.sessionId == entry.sessionId; }), list.end());
        list.insert (list.begin(), entry);
        if ((int) list.size() > maxEntries)
            list.resize ((size_t) maxEntries);
        return true;
    };

    const std::lock_guard<std::mutex> lock (mutex);
    placeFirst (entries);
    changeLocked (placeFirst);
}

// Applies the change to the file's list; the caller holds the mutex and has already changed the
// memory list. Waiting for the file lock can therefore hold up lookups for as long as
// lockTimeoutMs.
bool RecentSessions::changeLocked (const Change& change)
{
    if (file == juce::File())
        return true;

    const auto folderReady = createDirectoryTree (file.getParentDirectory());
    // The lock is taken on a sibling, such as "recent.json.lock" for "recent.json", since the list
    // file itself is replaced below. It is held until return, so reading, changing and writing
    // form one step for every process using the same lock.
    const platform::ExclusiveFileLock fileLock (file.getSiblingFile (file.getFileName() + ".lock"), lockTimeoutMs);

    if (! folderReady || ! fileLock.isLocked())
    {
        writeFailures.fetch_add (1);
        logDiagnostic ("RECENT: could not lock " + file.getFullPathName() + " within " + juce::String (lockTimeoutMs)
                       + " ms - the recent-sessions change stays in memory only");
        return false;
    }

    // Another instance or process may have written since this one last read: change what is on
    // disk now, never an older copy of it.
    auto current = readFile (file);
    // False means the disk list did not contain the entry, so there is nothing to write and the
    // memory list stays as the caller left it.
    if (! change (current))
        return true;

    const auto text = formatRecentSessions (current);
    const bool written = platform::replaceFileDurably (file, text.toRawUTF8(), text.getNumBytesAsUTF8(), platform::FileAccess::ownerOnly);

    if (! written)
    {
        writeFailures.fetch_add (1);
        logDiagnostic ("RECENT: could not write " + file.getFullPathName() + " - the previous list stays on disk");
        return false;
    }

    // Taken over only after a successful write, which also brings in entries that other processes
    // added.
    entries = std::move (current);
    return true;
}
} // namespace gantrook::rewrite::engine
