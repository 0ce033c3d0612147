#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <string>

/** Reads what an X server's screen shows, as the user would see it, until it has stayed the same
    for `still` (its animations have come to rest) or `limit` has passed, and writes the last
    reading to a PNG file. True when the screen came to rest; false too, with nothing written, when
    the display cannot be read. */
bool writeRestingXScreenshot (const std::string& displayName, const juce::File& png,
                              std::chrono::milliseconds still, std::chrono::milliseconds limit);
