// Every row of the settings dialog as the user changes it on its tab: what the running instance
// takes, what the settings file holds, and what a second process reads back from it.
#include "FreshProcess.h"
#include "MessagePump.h"
#include "ScratchFolder.h"

#include <base/CrashReportFolder.h>
#include <base/SettingsStore.h>
#include <ui/editor/SettingsRows.h>
#include <ui/tokens/Palette.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

using namespace gantrook::rewrite;
using Row = shell::settings_tabs::SyncTab::SwitchRow;

namespace
{
constexpr std::int64_t mib = 1048576;

// One change and its expected result: change fires the tab's callback or calls the rows object,
// then key must hold stored, compared by sameValue.
struct RowCase
{
    const char* what;
    std::function<void (shell::SettingsDialog&, editor::SettingsRows&)> change;
    const char* key;
    const char* stored;
};

/** Each row as its tab reports it; later cases of a key leave the value the second process reads. */
std::vector<RowCase> rowCases()
{
    // The cases run in this order on one processor and dialog, so they are not independent.
    // Several go past a limit on purpose: a crossfade of 25 is stored as 20 and -3 as 0, a cache
    // of 10 MB as 50 and 3000 MB as 2000, and lane colour 15 as 11. The UI scale is stored as a
    // factor: 180 % becomes 1.75 and 112 % becomes 1.1.
    return {
        { "crossfade 25 ms", [] (auto& d, auto&) { d.audio().onCrossfadeChanged (25.0f); }, "crossfadeMs", "20" },
        { "crossfade -3 ms", [] (auto& d, auto&) { d.audio().onCrossfadeChanged (-3.0f); }, "crossfadeMs", "0" },
        { "crossfade 12.5 ms", [] (auto& d, auto&) { d.audio().onCrossfadeChanged (12.5f); }, "crossfadeMs", "12.5" },
        { "silence gate off", [] (auto& d, auto&) { d.audio().onSilenceGateChanged (false); }, "silenceGateEnabled", "0" },
        { "cache of 10 MB", [] (auto& d, auto&) { d.cache().onMaxSizeChanged (10 * mib); }, "cacheMaxMB", "50" },
        { "cache of 3000 MB", [] (auto& d, auto&) { d.cache().onMaxSizeChanged (3000 * mib); }, "cacheMaxMB", "2000" },
        { "one byte under 50 MiB", [] (auto& d, auto&) { d.cache().onMaxSizeChanged (50 * mib - 1); }, "cacheMaxMB", "50" },
        { "cache of 300 MB", [] (auto& d, auto&) { d.cache().onMaxSizeChanged (300 * mib); }, "cacheMaxMB", "300" },
        { "display name", [] (auto& d, auto&) { d.network().onDisplayNameChanged ("  Ada  "); }, "displayName", "Ada" },
        { "upload limit 0", [] (auto& d, auto&) { d.network().onUploadLimitChanged (0); }, "uploadThrottleKBps", "0" },
        { "upload limit -5", [] (auto& d, auto&) { d.network().onUploadLimitChanged (-5); }, "uploadThrottleKBps", "0" },
        { "upload limit 64", [] (auto& d, auto&) { d.network().onUploadLimitChanged (64); }, "uploadThrottleKBps", "64" },
        { "cloud sync off", [] (auto& d, auto&) { d.network().onCloudSyncChanged (false); }, "cloudSyncEnabled", "0" },
        { "reduce motion on", [] (auto& d, auto&) { d.display().onSwitchChanged (Row::reduceMotionRow, true); }, "reduceMotion", "1" },
        { "streamer mode on", [] (auto& d, auto&) { d.display().onSwitchChanged (Row::streamerModeRow, true); }, "streamerMode", "1" },
        { "join approval off", [] (auto& d, auto&) { d.display().onSwitchChanged (Row::joinApprovalRow, false); }, "requireJoinApproval", "0" },
        { "LAN auto-connect off", [] (auto& d, auto&) { d.display().onSwitchChanged (Row::lanDiscoveryRow, false); }, "lanAutoConnectEnabled", "0" },
        { "UI scale 180 %", [] (auto& d, auto&) { d.display().onUiScaleChanged (180); }, "uiScale", "1.75" },
        { "UI scale 74 %", [] (auto& d, auto&) { d.display().onUiScaleChanged (74); }, "uiScale", "0.75" },
        { "UI scale 112 %", [] (auto& d, auto&) { d.display().onUiScaleChanged (112); }, "uiScale", "1.1" },
        { "theme Daylight", [] (auto& d, auto&) { d.theme().onThemeChanged (tokens::ThemeId::daylight); }, "themeId", "6" },
        { "crash reports on", [] (auto& d, auto&) { d.about().onConsentChanged (shell::settings_tabs::AboutTab::crashReports, true); },
          "crashReportUploadConsent", "1" },
        { "usage metrics on", [] (auto& d, auto&) { d.about().onConsentChanged (shell::settings_tabs::AboutTab::bandwidthStats, true); },
          "usageMetricsConsent", "1" },
        { "footer mix badge", [] (auto&, auto& rows) { rows.togglePeerMix(); }, "peerMixLive", "0" },
        { "own lane colour 15", [] (auto&, auto& rows) { rows.ownLaneColourChosen (15); }, "selfColorIndex", "11" },
    };
}

// Builds the expected end state from the same table both processes use, so the two cannot drift
// apart. Assigning through the key lets a later case overwrite an earlier one: cacheMaxMB goes 50,
// 2000, 50, 300 and ends as 300.
std::map<juce::String, juce::String> finalValues()
{
    std::map<juce::String, juce::String> values;
    for (const auto& c : rowCases())
        values[c.key] = c.stored;
    return values;
}

/** Numbers compare as numbers ("20" and "20.0" are one value), everything else as text. */
bool sameValue (const juce::String& read, const juce::String& expected)
{
    // The test for a non-empty read matters because containsOnly holds for an empty string, whose
    // double value is 0: a blank setting would otherwise pass as "0". The "<absent>" marker has
    // letters in it, so it falls through to the text comparison and fails against a number.
    if (expected.containsOnly ("0123456789.-") && read.containsOnly ("0123456789.-") && read.isNotEmpty())
        return std::abs (read.getDoubleValue() - expected.getDoubleValue()) < 1.0e-9;
    return read == expected;
}

/** Puts the keys back as they were, so that the tests after this one in the process start from
    the settings they would have met without it. */
class KeysPutBack
{
public:
    // Takes its snapshot at construction, so it has to exist before the first change to the
    // settings.
    explicit KeysPutBack (const std::map<juce::String, juce::String>& changed)
    {
        for (const auto& entry : changed)
            before.emplace_back (entry.first, appSettings().containsKey (entry.first)
                                                  ? std::optional<juce::String> (appSettings().getValue (entry.first))
                                                  : std::nullopt);
    }

    ~KeysPutBack()
    {
        for (const auto& [key, value] : before)
        {
            if (value.has_value())
                appSettings().setValue (key, *value);
            else
                appSettings().removeValue (key);
        }
        // The test has written its values to the file as well, so putting back only the values in
        // memory would leave the file changed.
        appSettings().save();
    }

private:
    std::vector<std::pair<juce::String, std::optional<juce::String>>> before;
};

// Opens a new store on the settings file, so the value comes from what was saved and not from the
// values appSettings() holds in memory. A missing key reads as "<absent>".
juce::String onDisk (const juce::String& key)
{
    SettingsStore fresh (settingsFilePath());
    return fresh.getValue (key, "<absent>");
}
} // namespace

TEST (SettingsRows, EveryRowReachesTheInstanceAndTheFileAndASecondProcessReadsItBack)
{
    // The test starts itself again in a second process, and this branch is what runs there. It
    // only reads, and returns before the part that would change settings and start yet another
    // process.
    if (isFreshProcess())
    {
        auto& settings = appSettings();
        for (const auto& [key, value] : finalValues())
            EXPECT_PRED2 (sameValue, settings.getValue (key, "<absent>"), value) << key;
        return;
    }

    // Declared first so that it is destroyed last: whatever the processor, dialog or rows might
    // still write while they go away is put back afterwards.
    const KeysPutBack putBack (finalValues());
    PluginProcessor processor;
    shell::SettingsDialog dialog;
    dialog.setPalette (&tokens::paletteFor (tokens::ThemeId::vantrope));
    editor::SettingsRows rows (processor, dialog);
    rows.install();

    int cacheRefreshes = 0, cloudRefreshes = 0, scaleApplied = 0;
    std::vector<bool> motion, streamer, mix;
    std::vector<tokens::ThemeId> themes;
    // The hooks are set after install(), so the counts and lists below hold only what happens from
    // here on.
    rows.refreshCacheUsage = [&] { ++cacheRefreshes; };
    rows.refreshCloudSyncState = [&] { ++cloudRefreshes; };
    rows.applyUiScale = [&] { ++scaleApplied; };
    rows.applyReduceMotion = [&] (bool on) { motion.push_back (on); };
    rows.applyStreamerMode = [&] (bool on) { streamer.push_back (on); };
    rows.applyTheme = [&] (tokens::ThemeId theme) { themes.push_back (theme); };
    rows.showPeerMix = [&] (bool live) { mix.push_back (live); };

    for (const auto& c : rowCases())
    {
        SCOPED_TRACE (c.what);
        c.change (dialog, rows);
        // Saving after each case lets the file be checked for that case alone. With one save at
        // the end, a value that a later case of the same key overwrites, such as the crossfade of
        // 20, would never be seen on disk.
        processor.saveSettingsNow();
        EXPECT_PRED2 (sameValue, appSettings().getValue (c.key, "<absent>"), c.stored);
        EXPECT_PRED2 (sameValue, onDisk (c.key), c.stored);
    }

    // What the instance took, and what the editor was asked to apply.
    const auto taken = processor.getSettings();
    // These values come from the last case of each row, so they show the processor itself took the
    // change and not just the settings store.
    EXPECT_EQ (taken.crossfadeMs, 12.5f);
    // The stored 300 counts units of 1048576 bytes, so the budget is 314572800 bytes.
    EXPECT_EQ (processor.getOwnStore().byteBudgetBytes(), 300 * mib);
    EXPECT_EQ (processor.getDisplayName(), "Ada");
    EXPECT_EQ (processor.getUploadThrottleKBps(), 64);
    EXPECT_DOUBLE_EQ (taken.uiScale, 1.1);
    // The last scale case asked for 112 and 1.1 was taken, so the slider has to move to 110 and
    // not stay where the user left it.
    EXPECT_EQ (dialog.display().getUiScaleSlider().getValue(), 110.0f) << "the slider shows the scale taken";
    // One refresh for each of the four cache cases, including those whose size was brought back to
    // a limit.
    EXPECT_EQ (cacheRefreshes, 4);
    EXPECT_EQ (cloudRefreshes, 1);
    // The three scale cases each apply once; moving the slider to the scale taken must not count
    // as a further change.
    EXPECT_EQ (scaleApplied, 3);
    // Comparing the whole list checks the number of calls as well as the value, so a hook called
    // twice fails here.
    EXPECT_EQ (motion, std::vector<bool> { true });
    EXPECT_EQ (streamer, std::vector<bool> { true });
    EXPECT_EQ (themes, std::vector<tokens::ThemeId> { tokens::ThemeId::daylight });
    EXPECT_EQ (mix, std::vector<bool> { false });
    // Join approval was switched off after streamer mode came on, and the file holds "0" for it.
    // The switch shows on all the same, so what is shown and what is stored differ here.
    EXPECT_TRUE (dialog.display().getSwitch (Row::joinApprovalRow).isOn()) << "streamer mode keeps join approval shown on";

    // The same theme again is no change at all.
    dialog.theme().onThemeChanged (tokens::ThemeId::daylight);
    EXPECT_EQ (themes.size(), 1u);

    ScratchFolder scratch;
    // Has to run while putBack is alive, because the second process reads the file with the final
    // values still in it. Its report goes to the scratch folder and is printed if it fails.
    const auto outcome = runCurrentTestInFreshProcess ({}, scratch / "fresh-process.txt");
    EXPECT_TRUE (outcome.passed) << outcome.report;
}

TEST (SettingsRows, TempoAndCaptureRowsChangeTheInstanceOnlyAndTheFileRowsShowRealPaths)
{
    PluginProcessor processor;
    shell::SettingsDialog dialog;
    editor::SettingsRows rows (processor, dialog);
    rows.install();
    int tempoRefreshes = 0, laneRebuilds = 0;
    std::vector<juce::File> revealed;
    rows.refreshTempoPanel = [&] { ++tempoRefreshes; };
    rows.clearLaneSignature = [&] { ++laneRebuilds; };
    rows.reveal = [&] (const juce::File& file) { revealed.push_back (file); };

    // Tempo authority: the default, this host, an index past the list.
    auto& tempo = processor.getSessionTempo();
    // Entry 1 names this host, which is peer 0, as the holder; entry 0 goes back to having no
    // named holder.
    dialog.display().onTempoSourceChanged (1);
    EXPECT_TRUE (tempo.authority().hasNamedHolder());
    EXPECT_EQ (tempo.authority().peer, 0);
    const auto epoch = tempo.authority().epoch;
    dialog.display().onTempoSourceChanged (0);
    EXPECT_FALSE (tempo.authority().hasNamedHolder());
    // Giving the authority up must raise the epoch too, so that the release counts as newer than
    // the naming before it.
    EXPECT_GT (tempo.authority().epoch, epoch);

    tempo.observeHostTempo (0, 133.0);
    dialog.display().onApplySessionTempoChanged (true);
    EXPECT_TRUE (processor.tempoAutoApply());
    dialog.display().onClearCapturedTempo();
    EXPECT_TRUE (tempo.tempoMap().isEmpty());
    // Four changes were made above: the source twice, the apply switch once and the clearing once.
    EXPECT_EQ (tempoRefreshes, 4);

    // Hub capture, track captures and paused tracks travel with the project, not the file.
    dialog.about().onHubCaptureChanged (false);
    EXPECT_FALSE (processor.isHubCaptureMaster());
    dialog.about().onAcceptTrackCapturesChanged (false);
    EXPECT_FALSE (processor.acceptsSpokeCaptures());
    processor.setSpokeStreamPaused (3, true);
    processor.setSpokeStreamPaused (4, true);
    // Asserted first, because a count of 0 after resuming would prove nothing if no track had been
    // paused.
    ASSERT_EQ (processor.pausedSpokeStreamCount(), 2);
    dialog.about().onResumePausedTracks();
    EXPECT_EQ (processor.pausedSpokeStreamCount(), 0);
    EXPECT_EQ (laneRebuilds, 2);
    for (const auto* key : { "hubCaptureMaster", "hubAcceptSpokeCaptures", "tempoAuthority" })
        EXPECT_FALSE (appSettings().containsKey (key)) << key << " travels with the project only";

    // "Show file": the file itself while it exists, else the folder it would be in (a path with
    // no backslash in it, as every path here is).
    const auto settingsFile = settingsFilePath();
    // Saving makes sure the settings file exists; without it showSettingsFile() could reveal the
    // folder, and the check on revealed[0] would fail.
    ASSERT_TRUE (appSettings().save());
    rows.showSettingsFile();
    ScratchFolder scratch;
    const auto missing = (scratch / "not yet").getChildFile ("settings.json");
    // The folder "not yet" was not made either, so the parent is returned without regard to
    // whether it exists.
    EXPECT_EQ (editor::settingsFileToReveal (missing), missing.getParentDirectory());
    // The shortest path there is: the parent of a file in the root is the root itself.
    EXPECT_EQ (editor::settingsFileToReveal (juce::File ("/settings.json")), juce::File ("/"));
    dialog.about().onOpenReportFolder();
    // Only the two calls through rows and dialog reveal something; settingsFileToReveal just
    // returns a path. Asserted because the next lines index the list.
    ASSERT_EQ (revealed.size(), 2u);
    EXPECT_EQ (revealed[0], settingsFile);
    EXPECT_EQ (revealed[1], crashReportFolder());
    EXPECT_TRUE (crashReportFolder().isDirectory()) << "made when missing";
}
