/*
 * Looks up service addresses and usage-metrics settings, asking the environment before the
 * settings store and, for addresses, falling back to a built-in origin.
 */
#include "ServiceEndpoints.h"
#include "UrlSafety.h"

#include <base/EnvSettings.h>
#include <base/SettingsKeys.h>

namespace gantrook::rewrite
{
namespace net
{
juce::String resolveServiceBase (juce::String environmentValue, juce::String settingValue, juce::String builtInDefault)
{
    // A candidate that fails the gate is passed over, not fatal: a malformed environment value
    // still lets the setting or the default win.
    for (const auto* candidate : { &environmentValue, &settingValue, &builtInDefault })
    {
        const auto trimmed = candidate->trim();
        if (isSafeUrl (trimmed, true))
            return trimmed;
    }
    return {};
}
} // namespace net

juce::String cloudApiBaseUrl (const SettingsStore& settings)
{
    const auto setting = settings.getValue ("cloudApiBase");
    return net::resolveServiceBase (readEnvSetting ("VANTROPE_CLOUD_API_BASE", "GANTROOK_CLOUD_API_BASE"), setting,
                                    builtInCloudApiOrigin);
}

juce::String brokerBaseUrl (const SettingsStore& settings)
{
    const auto setting = settings.getValue ("brokerBase");
    return net::resolveServiceBase (readEnvSetting ("VANTROPE_BROKER_BASE", "GANTROOK_BROKER_BASE"), setting,
                                    builtInCloudApiOrigin);
}

juce::String usageMetricsSalt (const SettingsStore& settings)
{
    const auto environment = readEnvSetting ("VANTROPE_USAGE_SALT", "GANTROOK_USAGE_SALT");
    // The environment text is returned just as readEnvSetting gives it; only the setting is
    // trimmed here.
    if (environment.isNotEmpty())
        return environment;
    return settings.getValue ("usageMetricsSalt").trim();
}

bool usageMetricsConsent (const SettingsStore& settings)
{
    const auto environment = readEnvSetting ("VANTROPE_USAGE_METRICS", "GANTROOK_USAGE_METRICS").toLowerCase();
    // The environment can only switch consent on. A value such as "0" or "false" falls through,
    // and the stored setting decides.
    if (environment == "1" || environment == "true")
        return true;
    return readSetting (settings, settings::usageMetricsConsent);
}
} // namespace gantrook::rewrite
