#pragma once

#include <juce_core/juce_core.h>

namespace gantrook::rewrite::shell
{
/** The folder of the editor's file-driven UI script channel: VANTROPE_UI_SCRIPT_DIR, trimmed, when
    it is an absolute path; else the empty file (channel off). Read once per process. */
const juce::File& uiScriptDirectory();

/** The rule applied to the variable's text. */
juce::File uiScriptDirectoryFrom (const juce::String& variableText);

} // namespace gantrook::rewrite::shell
