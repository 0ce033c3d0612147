/*
 * Turns an environment variable's text into a folder, refusing relative paths because their
 * meaning would depend on the working directory.
 */
#include "UiScriptDirectory.h"

namespace gantrook::rewrite::shell
{
juce::File uiScriptDirectoryFrom (const juce::String& variableText)
{
    const auto path = variableText.trim();
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return {};
    return juce::File (path);
}

const juce::File& uiScriptDirectory()
{
    // Later changes to the variable have no effect.
    static const auto folder = uiScriptDirectoryFrom (juce::SystemStats::getEnvironmentVariable ("VANTROPE_UI_SCRIPT_DIR", {}));
    return folder;
}

} // namespace gantrook::rewrite::shell
