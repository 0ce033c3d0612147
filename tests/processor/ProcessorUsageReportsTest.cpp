// Arming usage reports: consent, the service base and the salt decide, and the log says why not.
#include "ProcessorHarness.h"
#include "ScopedEnvironment.h"

#include <base/SettingsStore.h>

#include <gtest/gtest.h>

using gantrook::rewrite::PluginProcessor;
using namespace processor_testing;

namespace
{
// Returns the text after the tag for each matching line written since the offset, and an empty
// list when nothing was logged, which is what the case without consent expects.
juce::StringArray usageLinesSince (juce::int64 offset)
{
    juce::StringArray found;
    for (const auto& line : logLinesSince (offset))
        if (line.contains ("usage-metrics: "))
            found.add (line.fromFirstOccurrenceOf ("usage-metrics: ", false, false));
    return found;
}
} // namespace

TEST (ProcessorUsageReports, ArmingNeedsConsentAndAUsableSaltAndSaysWhyNot)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    struct Case
    {
        const char* consent;
        const char* salt;
        juce::StringArray lines;
        bool armed;
    };
    // The first two cases differ by one character of salt: 16 are enough, 15 are not. Without
    // consent nothing is logged, even though the salt is usable.
    const Case cases[] {
        { "1", "0123456789abcdef", { "reporting ARMED (consent on, origin configured, salt usable)" }, true },
        { "1", "0123456789abcde", { "NOT reporting (no usable VANTROPE_USAGE_SALT; consent on)" }, false },
        { "0", "0123456789abcdef", {}, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.consent) + " / " + c.salt);
        // Made before the processor, which decides on arming while it is constructed, and undone
        // at the end of each turn after the processor is gone.
        const ScopedEnvironment environment { { { "VANTROPE_USAGE_METRICS", c.consent }, { "VANTROPE_USAGE_SALT", c.salt } } };
        // Taken before construction, so lines of the earlier cases do not count.
        const auto offset = logSize();
        const auto processor = std::make_unique<PluginProcessor>();
        EXPECT_EQ (usageLinesSince (offset), c.lines);
        EXPECT_EQ (processor->isUsageReportingArmed(), c.armed);
    }
}

TEST (ProcessorUsageReports, SwitchingConsentOffDisarmsAndOnArmsAgain)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    const ScopedEnvironment environment { { { "VANTROPE_USAGE_SALT", "0123456789abcdef" } } };
    // Here consent comes from the saved setting and the environment gives only the salt. It is
    // saved before construction so that the processor starts disarmed.
    gantrook::rewrite::appSettings().setValue ("usageMetricsConsent", false);
    const auto processor = std::make_unique<PluginProcessor>();
    EXPECT_FALSE (processor->isUsageReportingArmed());

    processor->setUsageMetricsConsent (true);
    EXPECT_TRUE (processor->isUsageReportingArmed());
    EXPECT_EQ (gantrook::rewrite::appSettings().getValue ("usageMetricsConsent"), "1") << "saved at once";

    // Withdrawing consent disarms the running processor at once and is saved as 0; no new
    // processor is needed.
    processor->setUsageMetricsConsent (false);
    EXPECT_FALSE (processor->isUsageReportingArmed());
    EXPECT_EQ (gantrook::rewrite::appSettings().getValue ("usageMetricsConsent"), "0");
}
