/*
 * Works in two phases that share the file's statics: install() fills prepared and hooks the fatal
 * handlers, and a fatal event later reaches writeReport() through onFatal(). There the captured
 * frames pass through formatStack() and redactLine() into stackBuffer, are quoted as one JSON
 * string into reportBuffer, and go to a file named after the time in milliseconds. The
 * reportWritten flag admits a single call, so the static buffers need no lock. pruneCrashReports()
 * later reads that file name back to age the report; like redactPaths() and machineFingerprint(),
 * it uses the heap and is no part of the fatal path.
 */
#include "CrashReporter.h"

#include "FileHelpers.h"

#include <platform/CrashCapture.h>
#include <platform/MachineIdentity.h>
#include <platform/ProcessShutdown.h>

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace gantrook::rewrite
{
namespace
{
/** Appends to a fixed buffer without allocating; what does not fit is cut off. */
class FixedText
{
public:
    // The last byte is kept for the terminator, so capacity must be at least 1: a capacity of 0
    // would wrap limit round to the largest size_t.
    FixedText (char* storage, std::size_t capacity) noexcept : data (storage), limit (capacity - 1) { data[0] = 0; }

    void put (char c) noexcept
    {
        if (length < limit)
        {
            data[length++] = c;
            data[length] = 0;
        }
    }
    void put (const char* text) noexcept
    {
        while (text != nullptr && *text != 0)
            put (*text++);
    }
    void putDecimal (int64_t value) noexcept
    {
        if (value < 0)
        {
            put ('-');
            value = -value;
        }
        char digits[24];
        int count = 0;
        do
            digits[count++] = (char) ('0' + value % 10);
        while ((value /= 10) > 0);
        while (count > 0)
            put (digits[--count]);
    }
    void putHex (uintptr_t value) noexcept
    {
        char digits[24];
        int count = 0;
        do
            digits[count++] = "0123456789abcdef"[value % 16];
        while ((value /= 16) > 0);
        while (count > 0)
            put (digits[--count]);
    }
    void putJsonString (const char* text, std::size_t count) noexcept
    {
        put ('"');
        for (std::size_t i = 0; i < count; ++i)
        {
            const auto c = (unsigned char) text[i];
            if (c == '"' || c == '\\')
            {
                put ('\\');
                put ((char) c);
            }
            else if (c == '\n')
                put ("\\n");
            else if (c < 0x20)
            {
                put ("\\u00");
                put ("0123456789abcdef"[c >> 4]);
                put ("0123456789abcdef"[c & 15]);
            }
            else
                put ((char) c);
        }
        put ('"');
    }

    const char* text() const noexcept { return data; }
    std::size_t size() const noexcept { return length; }

private:
    char* data;
    std::size_t limit;
    std::size_t length = 0;
};

bool opensPath (char previous) noexcept
{
    // Zero stands for the start of the line. A slash after a character not listed here is ordinary
    // text, so "and/or" is kept as it is.
    return previous == 0 || std::strchr ("\t \"'(,=[", previous) != nullptr;
}

bool endsPath (char c) noexcept
{
    return c == 0 || std::strchr ("\t\n\r ()[]", c) != nullptr;
}

bool startsPath (const char* at, const char* end) noexcept
{
    const auto left = end - at;
    if (at[0] == '/')
        return true;
    if (left >= 2 && at[0] == '\\' && at[1] == '\\')
        return true;
    const bool letter = (at[0] >= 'a' && at[0] <= 'z') || (at[0] >= 'A' && at[0] <= 'Z');
    return left >= 3 && letter && at[1] == ':' && (at[2] == '\\' || at[2] == '/');
}

/** Copies one line, reducing each path to what follows its last separator (a path that ends with
    a separator stays whole). */
void redactLine (const char* line, std::size_t count, FixedText& out) noexcept
{
    const char* end = line + count;
    char previous = 0;

    for (const char* at = line; at < end;)
    {
        // For example "at /usr/lib/a.so(/opt/b)" becomes "at a.so(b)": the bracket ends the first
        // path, is copied as text, and then opens the second.
        if (opensPath (previous) && startsPath (at, end))
        {
            const char* pathEnd = at;
            while (pathEnd < end && ! endsPath (*pathEnd))
                ++pathEnd;
            const char* lastPart = at;
            for (const char* c = at; c < pathEnd; ++c)
                if (*c == '/' || *c == '\\')
                    lastPart = c + 1;
            if (lastPart == pathEnd)
                lastPart = at;
            for (const char* c = lastPart; c < pathEnd; ++c)
                out.put (*c);
            // A path begins with a separator or a letter, neither of which endsPath() accepts, so
            // pathEnd lies beyond at: the index is valid and the loop moves on.
            previous = pathEnd[-1];
            at = pathEnd;
            continue;
        }
        out.put (*at);
        previous = *at++;
    }
}

// Everything the handler reads, prepared while the process is still healthy.
struct Prepared
{
    char folder[4096] {};
    char version[64] {};
    char osName[128] {};
    char fingerprint[128] {};
};

Prepared prepared;
std::atomic<bool> installedFlag { false };
// Stays set once true: uninstalling and installing again does not allow a second report.
std::atomic<bool> reportWritten { false };
std::atomic<bool> uploadConsent { false };

// Static so that a report needs neither the heap nor much of a possibly overflowed stack.
char reportBuffer[64 * 1024];
char stackBuffer[48 * 1024];
char lineBuffer[2048];
char pathBuffer[4200];
platform::CrashFrame frames[platform::maxCrashFrames];

void copyInto (char* destination, std::size_t capacity, const juce::String& text)
{
    std::strncpy (destination, text.toRawUTF8(), capacity - 1);
    destination[capacity - 1] = 0;
}

/** The module's file name: a module loaded by a relative path would otherwise keep folders. */
const char* fileNameOf (const char* path) noexcept
{
    const char* name = path;
    for (const char* c = path; *c != 0; ++c)
        if (*c == '/')
            name = c + 1;
    return name;
}

void formatStack (FixedText& stack) noexcept
{
    const int count = platform::captureCrashFrames (frames, platform::maxCrashFrames);
    bool first = true;

    for (int i = 0; i < count; ++i)
    {
        // Rebuilt over the same buffer for each frame, as "3: libx.so: run + 0x1f". The newline
        // between frames goes straight to stack, so redactLine() sees one frame at a time.
        FixedText line (lineBuffer, sizeof (lineBuffer));
        line.putDecimal (frames[i].index);
        line.put (": ");
        if (frames[i].module != nullptr && frames[i].module[0] != 0)
        {
            line.put (fileNameOf (frames[i].module));
            line.put (": ");
        }
        // An unnamed frame keeps its offset in the module, for whoever holds its symbols.
        line.put (frames[i].symbol != nullptr ? frames[i].symbol : "??");
        line.put (" + 0x");
        line.putHex (frames[i].offset);

        if (! first)
            stack.put ('\n');
        first = false;
        redactLine (line.text(), line.size(), stack);
    }
}

void putField (FixedText& out, const char* key) noexcept
{
    out.put ("  \"");
    out.put (key);
    out.put ("\": ");
}

void endField (FixedText& out, bool last) noexcept
{
    out.put (last ? "\r\n" : ",\r\n");
}

void putStringField (FixedText& out, const char* key, const char* value, bool last = false) noexcept
{
    putField (out, key);
    out.putJsonString (value, std::strlen (value));
    endField (out, last);
}

void onFatal (const char* reason) noexcept
{
    CrashReporter::writeReport (reason);
}
} // namespace

void CrashReporter::install (const juce::File& crashFolder, const juce::String& version, const juce::String& fingerprint)
{
    // The exchange lets one caller through even when several race. uninstall() clears the flag,
    // after which install() prepares and hooks anew.
    if (installedFlag.exchange (true))
        return;

    createDirectoryTree (crashFolder);
    copyInto (prepared.folder, sizeof (prepared.folder), crashFolder.getFullPathName());
    copyInto (prepared.version, sizeof (prepared.version), version);
    copyInto (prepared.osName, sizeof (prepared.osName), juce::SystemStats::getOperatingSystemName());
    copyInto (prepared.fingerprint, sizeof (prepared.fingerprint), fingerprint);

    // Asked once now, so that the answer is ready during teardown.
    (void) platform::processExitHasBegun();

    // Comes last because onFatal() may run from here on, and the report reads prepared without a
    // lock.
    platform::installFatalHandlers (&onFatal);
}

void CrashReporter::uninstall()
{
    // The order of the two tests matters: once exit has begun the exchange is not reached, so
    // isInstalled() keeps its answer and the handlers are left alone.
    if (platform::processExitHasBegun() || ! installedFlag.exchange (false))
        return;

    platform::uninstallFatalHandlers();
}

bool CrashReporter::isInstalled() noexcept
{
    return installedFlag.load();
}

void CrashReporter::setUploadConsent (bool consent) noexcept
{
    uploadConsent = consent;
}

void CrashReporter::writeReport (const char* reason) noexcept
{
    // Comes before any buffer is touched: a second thread that faults, or a fault inside the
    // report itself, returns here instead of overwriting a report in progress.
    if (reportWritten.exchange (true))
        return;

    const auto nowMs = platform::wallClockMsSignalSafe();
    // Consent is read at the time of the report, so a change made after install() counts. An empty
    // fingerprint leaves the field out.
    const bool withFingerprint = uploadConsent.load() && prepared.fingerprint[0] != 0;

    FixedText stack (stackBuffer, sizeof (stackBuffer));
    formatStack (stack);

    FixedText out (reportBuffer, sizeof (reportBuffer));
    out.put ("{\r\n");
    putField (out, "schemaVersion");
    out.putDecimal (1);
    endField (out, false);
    putStringField (out, "product", crashReportProduct);
    putStringField (out, "pluginVersion", prepared.version);
    putStringField (out, "osName", prepared.osName);
    putField (out, "timestampMs");
    out.putDecimal (nowMs);
    endField (out, false);
    putStringField (out, "reason", reason);
    putField (out, "stackTrace");
    out.putJsonString (stack.text(), stack.size());
    // stackTrace is the final field unless the fingerprint follows, and JSON permits no comma
    // after the final one.
    endField (out, ! withFingerprint);
    if (withFingerprint)
        putStringField (out, "machineFingerprint", prepared.fingerprint, true);
    out.put ("}");

    // Repeated here because the folder may have been removed since install().
    platform::createFolderTreeSignalSafe (prepared.folder);
    FixedText path (pathBuffer, sizeof (pathBuffer));
    path.put (prepared.folder);
    path.put ('/');
    path.putDecimal (nowMs);
    path.put (".json");

    platform::writeFileSignalSafe (path.text(), out.text(), out.size());
}

juce::StringArray CrashReporter::redactPaths (const juce::StringArray& lines)
{
    juce::StringArray result;
    for (const auto& line : lines)
    {
        const auto utf8 = line.toStdString();
        // Redaction only drops characters, so the line's own length plus a terminator is room
        // enough and nothing is cut.
        std::vector<char> storage (utf8.size() + 1);
        FixedText out (storage.data(), storage.size());
        redactLine (utf8.data(), utf8.size(), out);
        result.add (juce::String::fromUTF8 (out.text(), (int) out.size()));
    }
    return result;
}

int pruneCrashReports (const juce::File& folder, int64_t nowMs)
{
    constexpr int kept = 20;
    constexpr int64_t maxAgeMs = 2592000000LL;

    struct Report
    {
        juce::File file;
        int64_t age;
    };
    std::vector<Report> reports;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.json", juce::File::FollowSymlinks::no))
    {
        // writeReport() names its files by time, as 1700000000000.json; a name that yields no
        // positive number falls back to the file's modification time.
        auto time = file.getFileNameWithoutExtension().getLargeIntValue();
        if (time <= 0)
            time = std::max<int64_t> (0, file.getLastModificationTime().toMilliseconds());
        // A time ahead of nowMs, as after the clock was set back, counts as age 0 and so among the
        // youngest.
        reports.push_back ({ file, std::max<int64_t> (0, nowMs - time) });
    }

    std::sort (reports.begin(), reports.end(), [] (const Report& a, const Report& b) {
        return a.age != b.age ? a.age < b.age : a.file.getFileName() < b.file.getFileName();
    });

    int deleted = 0;
    // Index 20 is the 21st youngest. Of 25 reports that are 40 days old the last 5 go; of 25 that
    // are a week old none does. A failed deletion is not counted.
    for (std::size_t i = kept; i < reports.size(); ++i)
        if (reports[i].age > maxAgeMs && reports[i].file.deleteFile())
            ++deleted;
    return deleted;
}

juce::String machineFingerprint()
{
    // The identifiers are hashed in the order given, so another order gives another fingerprint;
    // the "|" keeps "ab", "c" apart from "a", "bc".
    const auto text = platform::machineHardwareIdentifiers().joinIntoString ("|");
    return "sha256:" + juce::SHA256 (text.toUTF8()).toHexString().removeCharacters (" ").toLowerCase();
}
} // namespace gantrook::rewrite
