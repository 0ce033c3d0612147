#pragma once

#include <juce_core/juce_core.h>

namespace gantrook::rewrite
{
/** Where crash reports go: the folder of the settings file, then "GantrookRewrite", then
    "crashes". Apart from the reporter, which needs nothing of the settings. */
juce::File crashReportFolder();
} // namespace gantrook::rewrite
