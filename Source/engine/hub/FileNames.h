#pragma once

#include <juce_core/juce_core.h>

namespace gantrook::rewrite::engine
{
/** Makes a shared file's name safe to create on any local disk: no control characters, no
    path or shell characters (\ / : * ? " < > |), no runs of dots, no dots or blanks at either
    end, no bare device name (CON, PRN, AUX, NUL, COM1..9, LPT1..9 get a leading "_"), and below
    256 bytes of UTF-8. An empty result is "file". */
juce::String sanitiseFileName (const juce::String& name);
} // namespace gantrook::rewrite::engine
