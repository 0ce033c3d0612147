/*
 * Builds a path beside the settings file; nothing is created on disk here.
 */
#include "CrashReportFolder.h"

#include "SettingsStore.h"

namespace gantrook::rewrite
{
juce::File crashReportFolder()
{
    return settingsFilePath().getParentDirectory().getChildFile ("GantrookRewrite").getChildFile ("crashes");
}
} // namespace gantrook::rewrite
