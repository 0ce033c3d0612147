#pragma once

#include "SettingsFile.h"

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <mutex>

namespace gantrook::rewrite
{
/** The user's preferences, in one settings file shared by every instance, module and process.

    Reads are served from memory: the store's own pending edits first, then the values last read
    from or written to the file. A save never writes memory over the file blindly: under a lock
    that every store on the same file shares, across processes, it reads the file afresh, applies
    only this store's pending edits on top, writes the result and adopts it. */
class SettingsStore
{
public:
    /** An edit not yet known to be on disk: a new value, or the key's removal (value then empty). */
    struct PendingEdit
    {
        juce::String value;
        bool removed = false;

        bool operator== (const PendingEdit& other) const { return removed == other.removed && value == other.value; }
    };

    /** Opens the store on a settings file and reads it; a missing or unreadable file starts empty. */
    explicit SettingsStore (const juce::File& settingsFile);

    /** Saves pending edits, unless the process is shutting down. */
    ~SettingsStore();

    SettingsStore (const SettingsStore&) = delete;
    SettingsStore& operator= (const SettingsStore&) = delete;

    juce::String getValue (const juce::String& key, const juce::String& defaultValue = {}) const;

    /** A leading decimal integer of the text, non-zero meaning true; "true" reads as false. */
    bool getBoolValue (const juce::String& key, bool defaultValue) const;

    /** The leading decimal integer of the text (blanks and a sign allowed before it, anything after
        it ignored, 0 without digits), saturated at the limits of int. */
    int getIntValue (const juce::String& key, int defaultValue) const;

    double getDoubleValue (const juce::String& key, double defaultValue) const;

    bool containsKey (const juce::String& key) const;

    /** Records the value (bool as "1" or "0", numbers in decimal, text as itself) as a pending edit;
        nothing is written until a save. */
    void setValue (const juce::String& key, const juce::var& value);

    void removeValue (const juce::String& key);

    /** Saves when an edit is pending; true when none is. */
    bool saveIfNeeded();

    /** Merges the pending edits into the file as it is now on disk and writes it; true when written.
        False at once, and nothing changed, while the process is shutting down. False, with the
        file untouched, the edits kept and settingsFileBusyMessage as the message, when another
        holder keeps the file's lock beyond the wait. */
    bool save();

    /** Adopts the file's current values; pending edits go on overriding them. False when the file
        exists but could not be read, or while the process is shutting down. */
    bool reload();

    /** The values last read from or written to the file become these. */
    void adoptValues (SettingsValues values);

    /** Puts the theme back to its default after settings were copied from an older file. */
    void resetThemeId();

    const juce::File& file() const { return settingsFile; }

    /** The name of the lock every store on this file shares: "vantrope-settings-" and the hash of
        the file's path in lower-case hexadecimal. */
    juce::String lockName() const;

    bool lastSaveSucceeded() const;
    /** How often this store has written its file. */
    int fileWrites() const;

    /** Empty, "The settings file was unreadable and has been rewritten.", settingsFileBusyMessage
        or "Could not write " followed by the file's full path. */
    juce::String lastSaveMessage() const;

    /** Guards every store's in-memory state; never held across file input or output. */
    static std::recursive_mutex& mutex();

    /** Serialises whole saves and reloads within this module. */
    static std::mutex& fileMutex();

    static constexpr const char* settingsFileBusyMessage =
        "The settings file is busy in another program. Your changes are kept and will be saved shortly.";

private:
    bool postponeSave (size_t pendingCount);

    const juce::File settingsFile;
    const juce::File lockFile;
    SettingsValues loadedValues;
    std::map<juce::String, PendingEdit> pendingEdits;
    bool saveSucceeded = true;
    juce::String saveMessage;
    int filesWritten = 0;
};

/** Where the settings file lives: "Vantrope.settings" in the override folder when one is set,
    else in the maker's settings folder; empty when neither is known. */
juce::File settingsFileIn (const juce::File& overrideFolder, const juce::File& makerSettingsFolder);

/** Opens a store on the file. When the file does not exist yet and "GantrookRewrite.settings"
    does beside it, that older file is copied first (it stays) and the copy's theme is reset. */
std::unique_ptr<SettingsStore> openSettingsStore (const juce::File& settingsFile);

/** This module's store, on the file for VANTROPE_SETTINGS_DIR (created when missing) or the
    maker's settings folder; made on first use. */
SettingsStore& appSettings();

juce::File settingsFilePath();
bool saveSettingsNow();
juce::String settingsSaveMessage();
bool settingsSaveSucceeded();
} // namespace gantrook::rewrite
