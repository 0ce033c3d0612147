#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace gantrook::rewrite::platform
{
/** One mounted file system: the folder it is mounted on and its type ("ext4", "fuse.x", ...). */
struct Mount
{
    juce::String path;
    juce::String type;
};

/** The lines of a mount table ("device folder type options ..."), with the kernel's octal escapes
    (\040 for a space) undone; lines that do not parse are skipped. */
std::vector<Mount> parseMountTable (const juce::String& text);

/** This process's mounts; empty where the system does not tell. */
std::vector<Mount> mountedFileSystems();
} // namespace gantrook::rewrite::platform
