/*
 * Puts typed, range-checked access on top of a store that keeps texts. Numbers go through the same
 * validation on the way in and on the way out, so a value edited by hand in the file still reaches
 * callers within its limits. Writing only records edits in the store; saving is left to the
 * caller.
 */
#include "SettingsKeys.h"

#include <cmath>

namespace gantrook::rewrite
{
int validSetting (const settings::IntSetting& setting, int value)
{
    return juce::jlimit (setting.minimum, setting.maximum, value);
}

double validSetting (const settings::DoubleSetting& setting, double value)
{
    // A NaN fails every comparison and would pass through the clamp unchanged.
    if (std::isnan (value))
        return setting.defaultValue;
    value = juce::jlimit (setting.minimum, setting.maximum, value);
    if (setting.step <= 0.0)
        return value;
    // With the step 0.05, 1.13 is 22.6 steps, rounds to 23 and gives 1.15. The second clamp covers
    // a multiple that lands outside the limits.
    return juce::jlimit (setting.minimum, setting.maximum, std::round (value / setting.step) * setting.step);
}

double clampUiScale (double scale) { return validSetting (settings::uiScale, scale); }

int clampCacheMaxMB (int64_t megabytes)
{
    // Clamped in 64 bits before narrowing, so 5000000000 gives 2000 and not a wrapped number.
    return (int) juce::jlimit ((int64_t) settings::cacheMaxMB.minimum, (int64_t) settings::cacheMaxMB.maximum, megabytes);
}

bool readSetting (const SettingsStore& store, const settings::BoolSetting& setting)
{
    return store.getBoolValue (setting.key, setting.defaultValue);
}

int readSetting (const SettingsStore& store, const settings::IntSetting& setting)
{
    // Corrects only the returned value; the stored text stays as it is.
    return validSetting (setting, store.getIntValue (setting.key, setting.defaultValue));
}

double readSetting (const SettingsStore& store, const settings::DoubleSetting& setting)
{
    return validSetting (setting, store.getDoubleValue (setting.key, setting.defaultValue));
}

juce::String readSetting (const SettingsStore& store, const settings::TextSetting& setting)
{
    return store.getValue (setting.key);
}

void writeSetting (SettingsStore& store, const settings::BoolSetting& setting, bool value)
{
    store.setValue (setting.key, value);
}

void writeSetting (SettingsStore& store, const settings::IntSetting& setting, int value)
{
    store.setValue (setting.key, validSetting (setting, value));
}

void writeSetting (SettingsStore& store, const settings::DoubleSetting& setting, double value)
{
    store.setValue (setting.key, validSetting (setting, value));
}

void writeSetting (SettingsStore& store, const settings::TextSetting& setting, const juce::String& value)
{
    store.setValue (setting.key, value);
}

juce::String storedDisplayName (const juce::String& name)
{
    const auto trimmed = name.trim();
    return trimmed.isEmpty() ? juce::String ("Producer") : trimmed;
}

WindowSize readWindowSize (const SettingsStore& store)
{
    const int width = store.getIntValue ("uiWindowW", 0);
    const int height = store.getIntValue ("uiWindowH", 0);
    // One missing or invalid side discards both, so a caller never gets half a size.
    return width >= 1 && height >= 1 ? WindowSize { width, height } : WindowSize {};
}

bool writeWindowSize (SettingsStore& store, int width, int height)
{
    if (width < 1 || height < 1)
        return false;
    store.setValue ("uiWindowW", width);
    store.setValue ("uiWindowH", height);
    return true;
}
} // namespace gantrook::rewrite
