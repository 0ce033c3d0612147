/*
 * Checks where service addresses and usage settings come from: an environment variable wins over a
 * stored setting, and for addresses a built-in origin comes last. An address that is not
 * acceptable is passed over and the next source is asked. Each test clears the variables first, so
 * that the machine it runs on cannot change the outcome.
 */
#include <base/SettingsStore.h>
#include <engine/web/ServiceEndpoints.h>

#include <ScopedEnvironment.h>
#include <ScratchFolder.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;

namespace
{
const ScopedEnvironment::Assignments noServiceEnvironment {
    { "VANTROPE_CLOUD_API_BASE", std::nullopt }, { "GANTROOK_CLOUD_API_BASE", std::nullopt },
    { "VANTROPE_BROKER_BASE", std::nullopt },    { "GANTROOK_BROKER_BASE", std::nullopt },
    { "VANTROPE_USAGE_SALT", std::nullopt },     { "GANTROOK_USAGE_SALT", std::nullopt },
    { "VANTROPE_USAGE_METRICS", std::nullopt },  { "GANTROOK_USAGE_METRICS", std::nullopt },
};
} // namespace

TEST (ServiceEndpoints, EnvironmentThenSettingsThenTheBuiltInOrigin)
{
    ScratchFolder scratch;
    SettingsStore settings (scratch / "Vantrope.settings");
    ScopedEnvironment clean (noServiceEnvironment);

    EXPECT_EQ (cloudApiBaseUrl (settings), builtInCloudApiOrigin);
    EXPECT_EQ (brokerBaseUrl (settings), builtInCloudApiOrigin);

    // The blanks around the address are trimmed, while its path and closing slash stay.
    settings.setValue ("brokerBase", " http://127.0.0.1:8123/broker/ ");
    settings.setValue ("cloudApiBase", "http://cloud.example.com"); // plain http off this machine: skipped
    EXPECT_EQ (brokerBaseUrl (settings), "http://127.0.0.1:8123/broker/");
    EXPECT_EQ (cloudApiBaseUrl (settings), builtInCloudApiOrigin);

    {
        ScopedEnvironment configured ({ { "GANTROOK_BROKER_BASE", "http://localhost:9000" },
                                        { "VANTROPE_CLOUD_API_BASE", "https://cloud.example.com/api" } });
        EXPECT_EQ (brokerBaseUrl (settings), "http://localhost:9000");
        EXPECT_EQ (cloudApiBaseUrl (settings), "https://cloud.example.com/api");
    }
    {
        // Even with https, this address of another machine is dropped, and the lookup goes on to
        // the setting rather than straight to the built-in origin.
        ScopedEnvironment unsafe ({ { "VANTROPE_BROKER_BASE", "https://192.168.1.10/" } });
        EXPECT_EQ (brokerBaseUrl (settings), "http://127.0.0.1:8123/broker/");
    }
}

TEST (ServiceEndpoints, UsageSaltAndConsent)
{
    ScratchFolder scratch;
    SettingsStore settings (scratch / "Vantrope.settings");
    ScopedEnvironment clean (noServiceEnvironment);

    EXPECT_EQ (usageMetricsSalt (settings), "");
    EXPECT_FALSE (usageMetricsConsent (settings));

    settings.setValue ("usageMetricsSalt", "  settings-salt-0123456789  ");
    EXPECT_EQ (usageMetricsSalt (settings), "settings-salt-0123456789");
    {
        ScopedEnvironment salted ({ { "VANTROPE_USAGE_SALT", "environment-salt" } });
        EXPECT_EQ (usageMetricsSalt (settings), "environment-salt");
    }

    struct Case
    {
        std::optional<std::string> environment;
        std::optional<bool> setting;
        bool consent;
    };
    // Blanks and letter case do not matter, as "  TRUE " shows. "1" and "0" each beat the opposite
    // setting, and an unset variable leaves the choice to the setting.
    const Case cases[] = {
        { "  TRUE ", std::nullopt, true }, { "1", false, true },  { "0", true, true },
        { "false", false, false },         { "yes", std::nullopt, false }, { std::nullopt, true, true },
    };
    for (const auto& c : cases)
    {
        // The store outlives a row, so a row without a setting must remove the key; otherwise the
        // "yes" row would inherit false from the row before.
        if (c.setting)
            settings.setValue ("usageMetricsConsent", *c.setting);
        else
            settings.removeValue ("usageMetricsConsent");
        ScopedEnvironment consent ({ { "VANTROPE_USAGE_METRICS", c.environment } });
        EXPECT_EQ (usageMetricsConsent (settings), c.consent) << c.environment.value_or ("(unset)");
    }
}
