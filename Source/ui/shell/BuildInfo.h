#pragma once

#include <juce_core/juce_core.h>

namespace gantrook::rewrite::shell
{
/** The product's version as the build names it (the project's version), e.g. "0.98.5". */
juce::String productVersion();

/** When this build's editor was compiled, e.g. "Aug 19 2026 20:53:50 UTC". */
juce::String buildStamp();

} // namespace gantrook::rewrite::shell
