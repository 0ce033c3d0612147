/*
 * Makes folder trees, carries files over to new names and checks the form of ids, with
 * migrateLegacyFile() relying on createDirectoryTree() and copyContents().
 */
#include "FileHelpers.h"

#include <platform/FileWrites.h>

namespace gantrook::rewrite
{
namespace
{
bool copyContents (const juce::File& from, const juce::File& to)
{
    juce::FileInputStream in (from);
    if (! in.openedOk())
        return false;
    juce::FileOutputStream out (to);
    if (! out.openedOk())
        return false;
    out.writeFromInputStream (in, -1);
    out.flush();
    // Both ends are checked: reading must have reached the end of the source, and writing must
    // have met no error, such as a full disk.
    return in.isExhausted() && out.getStatus().wasOk();
}

bool isLowerHexDigit (juce::juce_wchar c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}
} // namespace

bool createDirectoryTree (const juce::File& folder)
{
    if (folder == juce::File())
        return false;
    if (folder.isDirectory())
        return true;
    const auto parent = folder.getParentDirectory();
    // The root is its own parent, which ends the recursion there.
    if (parent != folder && ! createDirectoryTree (parent))
        return false;
    folder.createDirectory();
    return folder.isDirectory();
}

bool migrateLegacyFile (const juce::File& legacyFile, const juce::File& newFile)
{
    if (newFile == juce::File() || newFile.exists())
        return false;
    if (legacyFile == juce::File() || ! legacyFile.existsAsFile())
        return false;
    createDirectoryTree (newFile.getParentDirectory());

    // Its destructor deletes the temporary file if it is still there, so a failed copy leaves
    // nothing behind.
    const juce::TemporaryFile copy (newFile, juce::TemporaryFile::useHiddenFile);
    return copyContents (legacyFile, copy.getFile()) && platform::moveFileIfAbsent (copy.getFile(), newFile);
}

bool isUuidString (const juce::String& text)
{
    if (text.length() != 36)
        return false;
    for (int i = 0; i < 36; ++i)
    {
        const bool dashPosition = i == 8 || i == 13 || i == 18 || i == 23;
        if (dashPosition ? text[i] != '-' : ! isLowerHexDigit (text[i]))
            return false;
    }
    return true;
}
} // namespace gantrook::rewrite
