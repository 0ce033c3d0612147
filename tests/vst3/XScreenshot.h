#pragma once

#include <juce_core/juce_core.h>

#include <string>

// What an X server's screen shows, as the user would see it, written to a PNG file. False, with
// nothing written, when the display cannot be read.
bool writeXScreenshot (const std::string& displayName, const juce::File& png);
