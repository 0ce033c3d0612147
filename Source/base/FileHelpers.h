#pragma once

#include <juce_core/juce_core.h>

namespace gantrook::rewrite
{
/** Creates the folder with any missing parents; true when it exists as a folder afterwards. Another
    thread or process making the same folders at the same moment is no failure, as it is for
    juce::File::createDirectory (whose mkdir then fails with "exists"). */
bool createDirectoryTree (const juce::File& folder);

/** Copies a file from its legacy name to its new name once: nothing is done (false) when anything
    already has the new name or the legacy file is missing. The copy is written beside the new name
    and renamed into place, so an interrupted copy never leaves a partial file under the new name.
    The legacy file stays. */
bool migrateLegacyFile (const juce::File& legacyFile, const juce::File& newFile);

/** True for a project cache id: 36 characters, "-" at 8, 13, 18 and 23, lower-case hex elsewhere. */
bool isUuidString (const juce::String& text);
} // namespace gantrook::rewrite
