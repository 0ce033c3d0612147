#pragma once

#include <juce_core/juce_core.h>

namespace gantrook::rewrite::engine
{
/** The folder of a project cache that holds the instance's own takes. */
inline juce::File ownCacheFolder (const juce::File& projectCacheDir)
{
    return projectCacheDir.getChildFile ("self");
}

/** The folder of a project cache that holds the takes received from the peer in slot 1..5. */
inline juce::File peerCacheFolder (const juce::File& projectCacheDir, int slot)
{
    return projectCacheDir.getChildFile ("peer-" + juce::String (slot));
}
} // namespace gantrook::rewrite::engine
