/*
 * Holds settings in two layers: the values last taken from the file, and pending edits laid over
 * them. Reads look at the edits first. A save reads the file again under a lock shared between
 * processes, applies the edits to what it finds and replaces the file, so changes made by others
 * survive. One mutex lets a single save or reload run at a time, and a second guards the layers
 * and the save status. When both are needed, the file mutex is taken first. The functions at the
 * end open the module's one store and forward to it.
 */
#include "SettingsStore.h"

#include "DiagnosticsLog.h"
#include "EnvSettings.h"
#include "FileHelpers.h"
#include "WorkerStop.h"

#include <platform/FileLock.h>
#include <platform/FileReads.h>
#include <platform/FileWrites.h>
#include <platform/Folders.h>

#include <cmath>
#include <limits>
#include <type_traits>

namespace gantrook::rewrite
{
namespace
{
constexpr int fileLockWaitMs = 1500;

struct FileContent
{
    platform::FileReadResult::Outcome outcome = platform::FileReadResult::Outcome::absent;
    SettingsValues values;
};

// Passes on why a file could not be read. Bytes that are read but are no settings document count
// as unreadable too, and the values are then empty.
FileContent readSettingsFile (const juce::File& file)
{
    using Outcome = platform::FileReadResult::Outcome;
    auto read = platform::readRegularFile (file, settingsFileMaxBytes);
    if (read.outcome != Outcome::read)
        return { read.outcome, {} };
    if (auto values = parseSettingsDocument (read.bytes.getData(), read.bytes.getSize()))
        return { Outcome::read, std::move (*values) };
    return { Outcome::unreadable, {} };
}

bool isAsciiBlank (juce::juce_wchar c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads an integer from the start of the text and ignores the rest: " -12px" gives -12, and a text
// without leading digits gives 0.
int leadingInteger (const juce::String& text)
{
    constexpr juce::int64 beyondInt = juce::int64 (std::numeric_limits<int>::max()) + 1;
    auto p = text.getCharPointer();
    while (isAsciiBlank (*p))
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    juce::int64 magnitude = 0;
    // Stopping at one above the largest int keeps the multiplication within 64 bits however long
    // the number is, and still lets a negative one reach the smallest int. "99999999999" ends as
    // 2147483647.
    for (; *p >= '0' && *p <= '9'; ++p)
        magnitude = juce::jmin (beyondInt, magnitude * 10 + (*p - '0'));
    const auto value = negative ? -magnitude : magnitude;
    return static_cast<int> (juce::jlimit (juce::int64 (std::numeric_limits<int>::min()),
                                           juce::int64 (std::numeric_limits<int>::max()), value));
}

juce::String settingText (const juce::var& value)
{
    if (value.isBool())
        return static_cast<bool> (value) ? "1" : "0";
    if (value.isDouble())
    {
        // The framework's text form of a double converts a NaN to int on the way (undefined).
        const double number = value;
        if (std::isnan (number))
            return "nan";
        if (std::isinf (number))
            return number > 0 ? "inf" : "-inf";
    }
    return value.toString();
}

juce::File moduleSettingsFile()
{
    const auto overrideFolder = settingsDirOverride();
    if (overrideFolder != juce::File())
        createDirectoryTree (overrideFolder);
    return settingsFileIn (overrideFolder, platform::makerSettingsFolder());
}
} // namespace

// Guards the values, edits and save status of every store. It is recursive because getIntValue and
// getDoubleValue hold it while they call containsKey and getValue, which lock it again.
std::recursive_mutex& SettingsStore::mutex()
{
    // Never destroyed, so that it outlives every store, including one saved as the module unloads.
    static_assert (std::is_trivially_destructible_v<std::recursive_mutex>);
    static std::recursive_mutex shared;
    return shared;
}

// Held for a whole save or reload, file access included, while the state mutex is taken only
// briefly inside it. Readers therefore do not wait for the disk.
std::mutex& SettingsStore::fileMutex()
{
    static_assert (std::is_trivially_destructible_v<std::mutex>);
    static std::mutex shared;
    return shared;
}

// The lock file lies beside the settings file. lockName() uses settingsFile, so that member has to
// be initialised before lockFile. A file that is absent or unreadable leaves the loaded values
// empty.
SettingsStore::SettingsStore (const juce::File& file)
    : settingsFile (file),
      lockFile (file == juce::File() ? juce::File() : file.getSiblingFile ("." + lockName() + ".lock")),
      loadedValues (readSettingsFile (file).values)
{
}

SettingsStore::~SettingsStore()
{
    if (isProcessShuttingDown())
        return;
    try
    {
        saveIfNeeded();
    }
    catch (...)
    {
        // The values stay pending in nobody's memory; a destructor has no one to report to.
    }
}

juce::String SettingsStore::lockName() const
{
    // Derived from the full path alone, so processes that open the same path arrive at the same
    // lock file.
    return "vantrope-settings-" + juce::String::toHexString (static_cast<juce::int64> (settingsFile.getFullPathName().hashCode64()));
}

juce::String SettingsStore::getValue (const juce::String& key, const juce::String& defaultValue) const
{
    const std::lock_guard<std::recursive_mutex> state (mutex());
    // A pending removal hides the loaded value, so the key already looks absent before the file is
    // saved.
    if (const auto edit = pendingEdits.find (key); edit != pendingEdits.end())
        return edit->second.removed ? defaultValue : edit->second.value;
    if (const auto loaded = loadedValues.find (key); loaded != loadedValues.end())
        return loaded->second;
    return defaultValue;
}

bool SettingsStore::getBoolValue (const juce::String& key, bool defaultValue) const
{
    return getIntValue (key, defaultValue ? 1 : 0) != 0;
}

int SettingsStore::getIntValue (const juce::String& key, int defaultValue) const
{
    const std::lock_guard<std::recursive_mutex> state (mutex());
    // The lock spans both calls, so the key cannot disappear between them. The default applies
    // only to an absent key: one that is present with a text that is no number gives 0.
    return containsKey (key) ? leadingInteger (getValue (key)) : defaultValue;
}

double SettingsStore::getDoubleValue (const juce::String& key, double defaultValue) const
{
    const std::lock_guard<std::recursive_mutex> state (mutex());
    return containsKey (key) ? getValue (key).getDoubleValue() : defaultValue;
}

bool SettingsStore::containsKey (const juce::String& key) const
{
    const std::lock_guard<std::recursive_mutex> state (mutex());
    if (const auto edit = pendingEdits.find (key); edit != pendingEdits.end())
        return ! edit->second.removed;
    return loadedValues.count (key) > 0;
}

void SettingsStore::setValue (const juce::String& key, const juce::var& value)
{
    // Converted before the lock is taken, which keeps the locked part short.
    auto text = settingText (value);
    const std::lock_guard<std::recursive_mutex> state (mutex());
    pendingEdits[key] = { std::move (text), false };
}

void SettingsStore::removeValue (const juce::String& key)
{
    const std::lock_guard<std::recursive_mutex> state (mutex());
    // The removal is kept as an edit of its own, because the next save must also erase the key
    // from the values it reads from the file.
    pendingEdits[key] = { {}, true };
}

bool SettingsStore::saveIfNeeded()
{
    {
        // Released before save() is called: waiting for the file mutex with this one held would
        // reverse the lock order and could deadlock.
        const std::lock_guard<std::recursive_mutex> state (mutex());
        if (pendingEdits.empty())
            return true;
    }
    return save();
}

// Writes the file even when no edit is pending; saveIfNeeded is the call that skips this.
bool SettingsStore::save()
{
    if (isProcessShuttingDown())
        return false;
    const std::lock_guard<std::mutex> wholeSave (fileMutex());

    std::map<juce::String, PendingEdit> edits;
    SettingsValues merged;
    {
        const std::lock_guard<std::recursive_mutex> state (mutex());
        // Works on copies, so other threads can read and edit while the file is being written.
        edits = pendingEdits;
        merged = loadedValues;
    }
    createDirectoryTree (settingsFile.getParentDirectory());

    bool rewritten = false;
    bool written = false;
    {
        // Writing without the lock could drop keys that the holder is writing at this moment:
        // the edits stay pending and the next save tries again.
        const platform::ExclusiveFileLock fileLock (lockFile, fileLockWaitMs);
        if (fileLock.wasHeldElsewhere())
            return postponeSave (edits.size());

        // Read again under the file lock, because another process may have saved since. If the
        // file now holds A=1 and B=2 and the pending edit is A=3, the result is A=3 and B=2.
        // Unless the read succeeds, the values loaded earlier serve as the base.
        auto current = readSettingsFile (settingsFile);
        if (current.outcome == platform::FileReadResult::Outcome::read)
            merged = std::move (current.values);
        rewritten = current.outcome == platform::FileReadResult::Outcome::unreadable;

        for (const auto& [key, edit] : edits)
        {
            if (edit.removed)
                merged.erase (key);
            else
                merged[key] = edit.value;
        }
        // Adopted before the outcome of the write is known. The edits are still pending at this
        // point, so a failed write loses none of them and the next save applies them again.
        adoptValues (merged);

        const auto document = settingsDocument (merged);
        written = platform::replaceFileDurably (settingsFile, document.data(), document.size(),
                                                platform::FileAccess::ownerOnly);
    }

    const std::lock_guard<std::recursive_mutex> state (mutex());
    if (! written)
    {
        saveSucceeded = false;
        saveMessage = "Could not write " + settingsFile.getFullPathName();
        return false;
    }
    // An edit changed while the file was written stays pending for the next save.
    for (const auto& [key, edit] : edits)
        if (const auto live = pendingEdits.find (key); live != pendingEdits.end() && live->second == edit)
            pendingEdits.erase (live);
    saveSucceeded = true;
    saveMessage = rewritten ? "The settings file was unreadable and has been rewritten." : "";
    ++filesWritten;
    return true;
}

// Records the failure and returns false for save() to pass on. The pending edits are not touched.
bool SettingsStore::postponeSave (size_t pendingCount)
{
    logDiagnostic ("SETTINGS: save postponed - another process held the settings file lock for more than "
                   + juce::String (fileLockWaitMs) + " ms; " + juce::String ((int) pendingCount)
                   + " change(s) kept for the next save");
    const std::lock_guard<std::recursive_mutex> state (mutex());
    saveSucceeded = false;
    saveMessage = settingsFileBusyMessage;
    return false;
}

bool SettingsStore::reload()
{
    if (isProcessShuttingDown())
        return false;
    const std::lock_guard<std::mutex> wholeSave (fileMutex());
    auto current = readSettingsFile (settingsFile);
    // Pending edits stay on top of the newly read values. If the file is absent, the old values
    // are kept and the result is still true.
    if (current.outcome == platform::FileReadResult::Outcome::read)
        adoptValues (std::move (current.values));
    return current.outcome != platform::FileReadResult::Outcome::unreadable;
}

void SettingsStore::adoptValues (SettingsValues values)
{
    const std::lock_guard<std::recursive_mutex> state (mutex());
    loadedValues = std::move (values);
}

void SettingsStore::resetThemeId()
{
    // Goes through a normal edit and is saved at once. If that save fails, the edit stays pending.
    setValue ("themeId", 8);
    saveIfNeeded();
}

bool SettingsStore::lastSaveSucceeded() const
{
    const std::lock_guard<std::recursive_mutex> state (mutex());
    return saveSucceeded;
}

int SettingsStore::fileWrites() const
{
    const std::lock_guard<std::recursive_mutex> state (mutex());
    return filesWritten;
}

juce::String SettingsStore::lastSaveMessage() const
{
    const std::lock_guard<std::recursive_mutex> state (mutex());
    return saveMessage;
}

juce::File settingsFileIn (const juce::File& overrideFolder, const juce::File& makerSettingsFolder)
{
    const auto& folder = overrideFolder != juce::File() ? overrideFolder : makerSettingsFolder;
    // With neither folder known the result is an empty File, not a path relative to nothing.
    return folder == juce::File() ? juce::File() : folder.getChildFile ("Vantrope.settings");
}

std::unique_ptr<SettingsStore> openSettingsStore (const juce::File& settingsFile)
{
    // Has to run before the store is built, since the constructor reads the file. The theme is
    // reset only when a file was copied, so later starts keep the user's choice.
    const bool copied = migrateLegacyFile (settingsFile.getSiblingFile ("GantrookRewrite.settings"), settingsFile);
    auto store = std::make_unique<SettingsStore> (settingsFile);
    if (copied)
        store->resetThemeId();
    return store;
}

SettingsStore& appSettings()
{
    struct ModuleStore
    {
        std::unique_ptr<SettingsStore> store = openSettingsStore (moduleSettingsFile());

        ~ModuleStore()
        {
            // While the process ends, threads of other modules may still reach the store: it is
            // left alive, neither saved nor freed.
            if (isProcessShuttingDown())
                (void) store.release();
        }
    };
    // Created on the first call; the language makes other threads wait until the store has been
    // opened.
    static ModuleStore module;
    return *module.store;
}

juce::File settingsFilePath() { return appSettings().file(); }

// Calls save(), not saveIfNeeded(), so the file is written even without pending edits.
bool saveSettingsNow() { return appSettings().save(); }

juce::String settingsSaveMessage() { return appSettings().lastSaveMessage(); }

bool settingsSaveSucceeded() { return appSettings().lastSaveSucceeded(); }
} // namespace gantrook::rewrite
