/*
 * Covers settings that have a current and a legacy environment name, and the log lines that
 * explain which one was used. chooseEnvSetting decides between two given values, while
 * readEnvSetting fetches them from the environment and puts the explanation into the list behind
 * deferredLogLines. That list is shared by all callers, so a test must empty it before counting
 * lines.
 */
#include <base/DeferredLogLines.h>
#include <base/EnvSettings.h>

#include <ScopedEnvironment.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;

namespace
{
const juce::String conflictLine ("ENV VANTROPE_X and GANTROOK_X are both set and differ: using VANTROPE_X, IGNORING GANTROOK_X.");
const juce::String deprecationLine ("ENV GANTROOK_X is DEPRECATED: set VANTROPE_X instead. The legacy name stops being read after 2027-02-12.");
} // namespace

TEST (EnvSettings, ChoosesCurrentOverLegacyAndSaysWhy)
{
    struct Case
    {
        const char* current;
        const char* legacy;
        const char* value;
        juce::String line;
    };
    // An empty value counts as not set. Equal values produce no line even though the legacy name
    // is in use; only a difference, or a legacy value standing alone, is reported.
    const Case cases[] = {
        { "", "", "", {} },
        { "https://a", "", "https://a", {} },
        { "https://a", "https://a", "https://a", {} },
        { "https://a", "https://b", "https://a", conflictLine },
        { "https://a", "https://A", "https://a", conflictLine }, // compared case-sensitively
        { "", "https://b", "https://b", deprecationLine },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("current '") + c.current + "', legacy '" + c.legacy + "'");
        const auto choice = chooseEnvSetting ("VANTROPE_X", "GANTROOK_X", c.current, c.legacy);
        EXPECT_EQ (choice.value, juce::String (c.value));
        EXPECT_EQ (choice.logLine, c.line);
    }
}

TEST (EnvSettings, ReadsTheEnvironmentTrimmedAndDefersEachLegacyLineOnce)
{
    // Throws away lines that earlier reads in the same process may have left, as the count below
    // must cover only this test.
    deferredLogLines().takeAll();
    const ScopedEnvironment env ({ { "VANTROPE_UNITENV_A", " \t value-a \n" },
                                   { "GANTROOK_UNITENV_A", "value-a" },
                                   { "VANTROPE_UNITENV_B", "   " },
                                   { "GANTROOK_UNITENV_B", " legacy-b " },
                                   { "VANTROPE_UNITENV_C", std::nullopt },
                                   { "GANTROOK_UNITENV_C", "\t" } });

    // The raw values differ in white space only. No conflict line appears below, so trimming
    // happens before the comparison.
    EXPECT_EQ (readEnvSetting ("VANTROPE_UNITENV_A", "GANTROOK_UNITENV_A"), "value-a");
    // The current value is blank and counts as unset, so the legacy value is used. Reading it
    // twice must still leave a single line.
    EXPECT_EQ (readEnvSetting ("VANTROPE_UNITENV_B", "GANTROOK_UNITENV_B"), "legacy-b");
    EXPECT_EQ (readEnvSetting ("VANTROPE_UNITENV_B", "GANTROOK_UNITENV_B"), "legacy-b");
    // The legacy value is a lone tab, empty once trimmed, and so causes no deprecation line.
    EXPECT_EQ (readEnvSetting ("VANTROPE_UNITENV_C", "GANTROOK_UNITENV_C"), "");

    const auto lines = deferredLogLines().takeAll();
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_EQ (lines[0], "ENV GANTROOK_UNITENV_B is DEPRECATED: set VANTROPE_UNITENV_B instead. "
                         "The legacy name stops being read after 2027-02-12.");
    EXPECT_TRUE (deferredLogLines().takeAll().empty());

    // After a flush has taken the lines, a later read defers its line again.
    readEnvSetting ("VANTROPE_UNITENV_B", "GANTROOK_UNITENV_B");
    EXPECT_EQ (deferredLogLines().takeAll().size(), 1u);
}

TEST (EnvSettings, DeferredLinesKeepOrderAndHoldEachDistinctLineOnce)
{
    DeferredLogLines list;
    for (const char* line : { "one", "two", "one", "three", "two" })
        list.add (line);
    EXPECT_EQ (list.takeAll(), (std::vector<juce::String> { "one", "two", "three" }));
    EXPECT_TRUE (list.takeAll().empty());
    // Duplicates are judged against waiting lines only, so "one" is accepted again once takeAll
    // has emptied the list.
    list.add ("one");
    EXPECT_EQ (list.takeAll(), std::vector<juce::String> { "one" });
}

TEST (EnvSettings, SettingsOverrideMustBeAnAbsolutePath)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // Surrounding white space is trimmed first. A blank or relative value gives an empty File, and
    // a leading ~ stands for the home folder, which is looked up at run time so that the case
    // holds for any user.
    const std::pair<const char*, juce::File> cases[] = {
        { "", juce::File() },
        { "  \t", juce::File() },
        { "relative/settings", juce::File() },
        { "./settings", juce::File() },
        { "/srv/vantrope", juce::File ("/srv/vantrope") },
        { "  /srv/vantrope \n", juce::File ("/srv/vantrope") },
        { "~/vantrope", home.getChildFile ("vantrope") },
    };
    for (const auto& [value, expected] : cases)
    {
        SCOPED_TRACE (value);
        EXPECT_EQ (settingsOverrideFolder (value), expected);
    }
}
