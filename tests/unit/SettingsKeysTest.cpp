/*
 * Checks how a settings store answers reads, and how typed settings on top of it supply defaults
 * and keep numbers in range. The lower layer holds text: setters turn numbers and switches into
 * strings, and getters parse them back or return the caller's fallback. The typed layer, through
 * readSetting and writeSetting, adds a key, a default and limits. Since a file can be edited by
 * hand, limits are tested on reading as well as on writing. Tests of reading therefore put raw
 * text under the key, and tests of writing look at the raw text stored.
 */
#include <base/SettingsKeys.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace gantrook::rewrite;

// A store without a file keeps everything in memory: what these tests look at.
namespace
{
// Made anew in each test or loop pass, so a key set for one case cannot affect the next.
struct MemoryStore
{
    SettingsStore store { juce::File() };
};
} // namespace

TEST (SettingsValues, PendingEditsDecideOverLoadedValues)
{
    MemoryStore memory;
    auto& store = memory.store;
    EXPECT_FALSE (store.containsKey ("k"));
    EXPECT_EQ (store.getValue ("k", "fallback"), "fallback");

    store.setValue ("k", "v");
    EXPECT_TRUE (store.containsKey ("k"));
    EXPECT_EQ (store.getValue ("k", "fallback"), "v");
    EXPECT_FALSE (store.containsKey ("K")); // keys are case-sensitive

    // Adopted values stand for what a file held. The edit of "k" was made earlier and still wins,
    // so a late load cannot undo it, while "other" has no edit and shows through.
    store.adoptValues ({ { "k", "from file" }, { "other", "7" } });
    EXPECT_EQ (store.getValue ("k"), "v");
    EXPECT_EQ (store.getIntValue ("other", 0), 7);

    // A removal is an edit as well: it hides the loaded "7", and reads fall back to whatever
    // default the caller passes.
    store.removeValue ("other");
    EXPECT_FALSE (store.containsKey ("other"));
    EXPECT_EQ (store.getIntValue ("other", 42), 42);
    EXPECT_EQ (store.getValue ("other", "gone"), "gone");
}

TEST (SettingsValues, NumbersAndSwitchesAreReadFromALeadingInteger)
{
    struct Case
    {
        const char* text;
        int integer;
        bool flag;
    };
    // Leading blanks and one sign are skipped, then digits are taken up to the first other
    // character, so "5.0" gives 5. In "- 3" a blank follows the sign, which leaves no number and
    // gives 0. Values beyond int stop at its limits instead of wrapping: 2147483648 is one over
    // the maximum and reads as the maximum. The flag is true for any integer other than 0, so the
    // word "true" reads as false.
    const Case cases[] = {
        { "1", 1, true },
        { "0", 0, false },
        { "2", 2, true },
        { "true", 0, false },
        { "", 0, false },
        { "  -17px", -17, true },
        { "+5", 5, true },
        { "\t42 and more", 42, true },
        { "- 3", 0, false },
        { "5.0", 5, true },
        { "99999999999999999999", std::numeric_limits<int>::max(), true },
        { "-99999999999999999999", std::numeric_limits<int>::min(), true },
        { "2147483648", std::numeric_limits<int>::max(), true },
        { "-2147483648", std::numeric_limits<int>::min(), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        MemoryStore memory;
        memory.store.setValue ("k", c.text);
        // The fallbacks 123 and true differ from what unreadable text gives. They show that a key
        // which is present but holds "" or "true" reads as 0 and false; the fallback is for absent
        // keys.
        EXPECT_EQ (memory.store.getIntValue ("k", 123), c.integer);
        EXPECT_EQ (memory.store.getBoolValue ("k", true), c.flag);
    }
}

TEST (SettingsValues, ValuesAreStoredAsText)
{
    MemoryStore memory;
    auto& store = memory.store;
    store.setValue ("on", true);
    store.setValue ("off", false);
    store.setValue ("int", -12);
    // Five billion does not fit into 32 bits, so this fails if the value passes through an int on
    // its way to text.
    store.setValue ("big", juce::int64 (5000000000));
    store.setValue ("double", 1.25);
    store.setValue ("whole", 5.0);
    store.setValue ("text", " keep blanks ");
    EXPECT_EQ (store.getValue ("on"), "1");
    EXPECT_EQ (store.getValue ("off"), "0");
    EXPECT_EQ (store.getValue ("int"), "-12");
    EXPECT_EQ (store.getValue ("big"), "5000000000");
    EXPECT_EQ (store.getValue ("double"), "1.25");
    // Compared as a number, so this line does not depend on how a whole double is spelled in the
    // store.
    EXPECT_DOUBLE_EQ (store.getDoubleValue ("whole", 0.0), 5.0);
    EXPECT_EQ (store.getValue ("text"), " keep blanks ");
    EXPECT_DOUBLE_EQ (store.getDoubleValue ("absent", 2.5), 2.5);
}

TEST (SettingsKeys, DefaultsWhenAbsent)
{
    MemoryStore memory;
    const auto& store = memory.store;
    // Nothing is stored, so each of these reads returns the default that the setting object
    // carries. Changing such a default changes behaviour for users who have not stored a value,
    // and has to be repeated here.
    EXPECT_FALSE (readSetting (store, settings::reduceMotion));
    EXPECT_TRUE (readSetting (store, settings::cloudSyncEnabled));
    EXPECT_FALSE (readSetting (store, settings::streamerMode));
    EXPECT_TRUE (readSetting (store, settings::requireJoinApproval));
    EXPECT_EQ (readSetting (store, settings::themeId), 8);
    EXPECT_EQ (readSetting (store, settings::selfColorIndex), -1);
    EXPECT_DOUBLE_EQ (readSetting (store, settings::uiScale), 1.0);
    EXPECT_EQ (readSetting (store, settings::cacheMaxMB), 250);
    EXPECT_DOUBLE_EQ (readSetting (store, settings::crossfadeMs), 5.0);
    EXPECT_TRUE (readSetting (store, settings::silenceGateEnabled));
    EXPECT_TRUE (readSetting (store, settings::lanAutoConnectEnabled));
    EXPECT_TRUE (readSetting (store, settings::peerMixLive));
    EXPECT_FALSE (readSetting (store, settings::crashReportUploadConsent));
    EXPECT_EQ (readSetting (store, settings::uploadThrottleKBps), 0);
    EXPECT_FALSE (readSetting (store, settings::ipExposureDisclosed));
    EXPECT_FALSE (readSetting (store, settings::firstRunTourSeen));
    EXPECT_FALSE (readSetting (store, settings::usageMetricsConsent));
    EXPECT_EQ (readSetting (store, settings::displayName), "");
    EXPECT_EQ (readSetting (store, settings::cacheFolder), "");
    EXPECT_EQ (readSetting (store, settings::cacheRootMarkedPath), "");
    // Zero by zero is the answer for "no size stored", which a caller has to tell apart from a
    // usable size.
    EXPECT_EQ (readWindowSize (store).width, 0);
    EXPECT_EQ (readWindowSize (store).height, 0);
}

TEST (SettingsKeys, StoredNumbersAreClampedOnReading)
{
    struct Case
    {
        settings::IntSetting setting;
        const char* stored;
        int read;
    };
    // Text is first read as a leading integer and then clamped. "garbage" therefore becomes 0 and
    // then the lower limit 50, not the default 250, and "99999999999999" stops at the largest int
    // before it is cut to 2000.
    const Case cases[] = {
        { settings::themeId, "12", 8 },
        { settings::themeId, "-1", 0 },
        { settings::themeId, "3", 3 },
        { settings::selfColorIndex, "-5", -1 },
        { settings::selfColorIndex, "12", 11 },
        { settings::cacheMaxMB, "10", 50 },
        { settings::cacheMaxMB, "5000", 2000 },
        { settings::cacheMaxMB, "99999999999999", 2000 },
        { settings::cacheMaxMB, "garbage", 50 },
        { settings::uploadThrottleKBps, "-3", 0 },
        { settings::uploadThrottleKBps, "800", 800 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.setting.key) + " = " + c.stored);
        MemoryStore memory;
        memory.store.setValue (c.setting.key, c.stored);
        EXPECT_EQ (readSetting (memory.store, c.setting), c.read);
    }

    // Numbers outside 0 to 20 go to the nearer limit. "nan" has no nearer limit, so the default
    // 5.0 is returned.
    const std::pair<const char*, double> crossfades[] = { { "25", 20.0 }, { "-1", 0.0 }, { "7.5", 7.5 }, { "nan", 5.0 } };
    for (const auto& [stored, read] : crossfades)
    {
        SCOPED_TRACE (stored);
        MemoryStore memory;
        // Stored under the literal key, past writeSetting, so that the value is still out of range
        // when it is read.
        memory.store.setValue ("crossfadeMs", stored);
        EXPECT_DOUBLE_EQ (readSetting (memory.store, settings::crossfadeMs), read);
    }
}

TEST (SettingsKeys, UiScaleIsClampedToStepsOfFiveHundredths)
{
    // The scale is rounded to the nearest multiple of 0.05 and kept within 0.75 to 1.75. For
    // example 1.23 / 0.05 = 24.6 rounds to 25, giving 1.25, while 1.224 / 0.05 = 24.48 rounds to
    // 24, giving 1.2. Infinity goes to the upper limit, and NaN becomes 1.0.
    const std::pair<double, double> cases[] = {
        { 1.23, 1.25 }, { 0.5, 0.75 }, { 3.0, 1.75 }, { 1.0, 1.0 }, { 1.224, 1.2 }, { 0.76, 0.75 },
        { 1.74, 1.75 }, { std::numeric_limits<double>::infinity(), 1.75 }, { std::nan (""), 1.0 },
    };
    for (const auto& [given, expected] : cases)
    {
        SCOPED_TRACE (given);
        // Multiples of 0.05 have no exact binary form, hence a tolerance and not equality.
        EXPECT_NEAR (clampUiScale (given), expected, 1e-12);
        MemoryStore memory;
        memory.store.setValue ("uiScale", given);
        EXPECT_NEAR (readSetting (memory.store, settings::uiScale), expected, 1e-12);
    }
}

TEST (SettingsKeys, CacheBudgetInMiBIsClampedWithoutOverflow)
{
    // The clamp has to happen in 64 bits, before narrowing to int. Narrowed first, the largest int
    // plus one would typically turn negative and end at 50 instead of 2000.
    const std::pair<int64_t, int> cases[] = {
        { 0, 50 }, { 49, 50 }, { 50, 50 }, { 1234, 1234 }, { 2000, 2000 }, { 2001, 2000 },
        { -1, 50 }, { std::numeric_limits<int64_t>::max(), 2000 }, { std::numeric_limits<int64_t>::min(), 50 },
        { int64_t (std::numeric_limits<int>::max()) + 1, 2000 },
    };
    for (const auto& [given, expected] : cases)
        EXPECT_EQ (clampCacheMaxMB (given), expected) << given;
}

TEST (SettingsKeys, WritesAreMadeValidFirst)
{
    MemoryStore memory;
    auto& store = memory.store;
    writeSetting (store, settings::themeId, 12);
    writeSetting (store, settings::selfColorIndex, -5);
    writeSetting (store, settings::cacheMaxMB, 3 * 1024);
    writeSetting (store, settings::uploadThrottleKBps, -3);
    writeSetting (store, settings::crossfadeMs, 25.0);
    writeSetting (store, settings::uiScale, 1.23);
    writeSetting (store, settings::streamerMode, true);
    writeSetting (store, settings::cacheFolder, "/data/cache");
    // Reads the raw text, since readSetting would clamp again and hide a bad value that had been
    // written. As an example, 3 * 1024 = 3072 is stored as 2000.
    EXPECT_EQ (store.getValue ("themeId"), "8");
    EXPECT_EQ (store.getValue ("selfColorIndex"), "-1");
    EXPECT_EQ (store.getValue ("cacheMaxMB"), "2000");
    EXPECT_EQ (store.getValue ("uploadThrottleKBps"), "0");
    EXPECT_EQ (store.getValue ("crossfadeMs"), "20.0");
    EXPECT_NEAR (store.getValue ("uiScale").getDoubleValue(), 1.25, 1e-12);
    EXPECT_EQ (store.getValue ("streamerMode"), "1");
    EXPECT_EQ (store.getValue ("cacheFolder"), "/data/cache");
}

TEST (SettingsKeys, WindowSizeIsAPairOfPositiveSides)
{
    MemoryStore memory;
    auto& store = memory.store;
    EXPECT_FALSE (writeWindowSize (store, 800, 0));
    EXPECT_FALSE (writeWindowSize (store, -1, 600));
    // A refused pair writes neither key. If the valid 800 were kept, the store would hold half a
    // size.
    EXPECT_FALSE (store.containsKey ("uiWindowW"));
    EXPECT_FALSE (store.containsKey ("uiWindowH"));

    EXPECT_TRUE (writeWindowSize (store, 800, 600));
    EXPECT_EQ (readWindowSize (store).width, 800);
    EXPECT_EQ (readWindowSize (store).height, 600);

    // The width 800 is still stored here, yet one bad side makes the whole pair read as 0 by 0.
    store.setValue ("uiWindowH", -4); // a hand-edited file
    EXPECT_EQ (readWindowSize (store).width, 0);
    EXPECT_EQ (readWindowSize (store).height, 0);
}

// Trimming comes before the check for emptiness, so a name of blanks ends up as the substitute
// just as an empty one does.
TEST (SettingsKeys, DisplayNameIsStoredTrimmedOrAsProducer)
{
    EXPECT_EQ (storedDisplayName ("  Ann  "), "Ann");
    EXPECT_EQ (storedDisplayName ("   "), "Producer");
    EXPECT_EQ (storedDisplayName (""), "Producer");
}
