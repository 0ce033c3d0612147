#pragma once

#include <juce_core/juce_core.h>

namespace gantrook::rewrite
{
/** The only form in which a pairing code may reach the log: "#" and 12 hex digits, the same for
    one code throughout a process run and different in the next; "<none>" for an empty code. */
juce::String redactCodeForLog (const juce::String& code);
} // namespace gantrook::rewrite
