#pragma once

#include <base/SettingsStore.h>

#include <juce_core/juce_core.h>

namespace gantrook::rewrite
{
namespace net
{
/** The first of the three candidates, each trimmed, that passes the URL gate with loopback http
    allowed; empty when none does. Trailing slashes stay. */
juce::String resolveServiceBase (juce::String environmentValue, juce::String settingValue, juce::String builtInDefault);
} // namespace net

/** The maker's cloud API origin; the pairing broker lives there too unless configured elsewhere. */
inline constexpr const char* builtInCloudApiOrigin = "https://api.vantrope.app";

/** VANTROPE_CLOUD_API_BASE, then the setting "cloudApiBase", then the built-in origin. */
juce::String cloudApiBaseUrl (const SettingsStore& settings);

/** VANTROPE_BROKER_BASE, then the setting "brokerBase", then the built-in origin. */
juce::String brokerBaseUrl (const SettingsStore& settings);

/** VANTROPE_USAGE_SALT when set, else the setting "usageMetricsSalt", trimmed. */
juce::String usageMetricsSalt (const SettingsStore& settings);

/** VANTROPE_USAGE_METRICS "1" or "true" (any case) switches consent on; otherwise the setting
    decides, off when absent. */
bool usageMetricsConsent (const SettingsStore& settings);
} // namespace gantrook::rewrite
