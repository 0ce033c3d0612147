// The settings the editor changes through the processor: what the engine takes, what reaches the
// settings file, what is clamped, what an unchanged value does, and what another process reads.
#include "FreshProcess.h"
#include "ProcessorHarness.h"
#include "ScratchFolder.h"

#include <base/SettingsFile.h>
#include <base/SettingsStore.h>
#include <platform/FileLock.h>
#include <processor/ProcessorSettings.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using gantrook::rewrite::PluginProcessor;
using gantrook::rewrite::SettingsStore;
using gantrook::rewrite::SettingsValues;
using namespace processor_testing;

namespace
{
// Runs a table of setting changes against a real PluginProcessor and compares three views of the
// outcome: the engine's state, the shared settings store in memory, and the settings file parsed
// back from disk. One processor and one file carry over from row to row, so the order of the table
// decides the final values. The first pass applies the rows, a second process then reads what they
// left, and a last pass repeats them over text put there by a separate store. The remaining tests
// use the same helpers for refused window sizes, the session label, a locked file and the delayed
// write.
constexpr int64_t mib = 1048576;

// One row of the table. The engine check runs straight after the change and before the save, so it
// proves the value is taken without waiting for the file; the saved values are the text expected
// once the save is done.
struct SettingsOpCase
{
    const char* name;
    std::function<void (PluginProcessor&)> change;
    SettingsValues saved;                                  // what the file holds afterwards
    std::function<bool (PluginProcessor&)> engineTookIt;
    // Chooses what the repeat pass expects after other text has been put under the key. True means
    // a second identical call writes the value back over that text; false means the call notices
    // nothing changed and the foreign text stays.
    bool writesAnUnchangedValue;
};

/** Every mixer of the slot: its main lane's and those of further streams. */
bool slotMixersCrossfade (PluginProcessor& p, int slot, float ms)
{
    // More than one mixer is required because all_of also holds for an empty list, and a lone main
    // lane would say nothing about further streams. The test surfaces lane 4 of slots 1 and 2
    // beforehand to meet this. Comparing floats exactly is fine for 20 and 0, which have exact
    // representations.
    const auto mixers = p.getPeerSlots().mixersOf (slot);
    return mixers.size() > 1 && std::all_of (mixers.begin(), mixers.end(), [ms] (const auto& m) { return m->getCrossfadeMs() == ms; });
}

int64_t slotStoreBudget (PluginProcessor& p, int slot)
{
    // The store is dereferenced unchecked, so ask only for a slot the test has already claimed.
    return p.getPeerSlots().storeFor (slot)->byteBudgetBytes();
}

std::vector<SettingsOpCase> settingsOpCases()
{
    // Rows that share a key must keep their order: the later one is what the file holds in the
    // end. Crossfade goes 20.0 then 0.0, the cache 50, 2000, then 300, the scale 1.25 then 0.75.
    // The fresh-process branch of the first test spells out some of these end values, so a row
    // added or moved here may need a change there.
    return {
        { "peer mix off", [] (auto& p) { p.setPeerMixLive (false); }, { { "peerMixLive", "0" } },
          [] (auto& p) { return ! p.peerMixLive.load() && ! p.getSettings().peerMixLive; }, false },
        { "LAN auto-connect off", [] (auto& p) { p.setLanAutoConnectEnabled (false); }, { { "lanAutoConnectEnabled", "0" } },
          [] (auto& p) { return ! p.getSettings().lanAutoConnectEnabled; }, false },
        { "silence gate off", [] (auto& p) { p.setSilenceGateEnabled (false); }, { { "silenceGateEnabled", "0" } },
          [] (auto& p) { return ! p.getEncoder().isGateEnabled(); }, false },
        { "crossfade above its range", [] (auto& p) { p.setCrossfadeMs (25.0f); }, { { "crossfadeMs", "20.0" } },
          [] (auto& p) {
              // 25 ms is cut to 20 and has to arrive in the self-monitor mixer, the receive mixer
              // and the mixers of both slots. The file holds it as text with one decimal, hence
              // "20.0".
              return p.getSelfMonitorMixer().getCrossfadeMs() == 20.0f && p.getReceiveMixer().getCrossfadeMs() == 20.0f
                  && slotMixersCrossfade (p, 1, 20.0f) && slotMixersCrossfade (p, 2, 20.0f);
          },
          true },
        { "crossfade below its range", [] (auto& p) { p.setCrossfadeMs (-3.0f); }, { { "crossfadeMs", "0.0" } },
          [] (auto& p) { return p.getSelfMonitorMixer().getCrossfadeMs() == 0.0f && slotMixersCrossfade (p, 2, 0.0f); }, true },
        { "cache budget below its range", [] (auto& p) { p.setCacheMaxMB (0); }, { { "cacheMaxMB", "50" } },
          [] (auto& p) {
              // The setter takes bytes despite its name, while the file holds whole MiB. Zero is
              // raised to 50 MiB, and a slot's store gets a fifth of the budget: 50 / 5 = 10 here,
              // 2000 / 5 = 400 in the next row. The row after that passes one byte less than 301
              // MiB and ends at 300.
              return p.getOwnStore().byteBudgetBytes() == 50 * mib && p.getSettings().cacheBudgetBytes == 50 * mib
                  && slotStoreBudget (p, 1) == 10 * mib && slotStoreBudget (p, 2) == 10 * mib;
          },
          true },
        { "cache budget of 3 GiB", [] (auto& p) { p.setCacheMaxMB (3 * 1024 * mib); }, { { "cacheMaxMB", "2000" } },
          [] (auto& p) { return p.getOwnStore().byteBudgetBytes() == 2000 * mib && slotStoreBudget (p, 2) == 400 * mib; }, true },
        { "cache budget rounds down to whole MiB", [] (auto& p) { p.setCacheMaxMB (300 * mib + mib - 1); }, { { "cacheMaxMB", "300" } },
          [] (auto& p) { return p.getOwnStore().byteBudgetBytes() == 300 * mib; }, true },
        { "upload limit", [] (auto& p) { p.setUploadThrottleKBps (64); }, { { "uploadThrottleKBps", "64" } },
          [] (auto& p) { return p.getUploadThrottleKBps() == 64; }, true },
        { "negative upload limit means none", [] (auto& p) { p.setUploadThrottleKBps (-3); }, { { "uploadThrottleKBps", "0" } },
          [] (auto& p) { return p.getUploadThrottleKBps() == 0; }, true },
        { "cloud sync off", [] (auto& p) { p.setCloudSyncEnabled (false); }, { { "cloudSyncEnabled", "0" } },
          [] (auto& p) { return ! p.getSettings().cloudSyncEnabled; }, true },
        { "scale between steps", [] (auto& p) { p.setUiScale (1.23); }, { { "uiScale", "1.25" } },
          [] (auto& p) { return p.getSettings().uiScale == 1.25; }, false },
        { "scale below its range", [] (auto& p) { p.setUiScale (0.5); }, { { "uiScale", "0.75" } },
          [] (auto& p) { return p.getSettings().uiScale == 0.75; }, false },
        { "window size", [] (auto& p) { p.setUiWindowSize (800, 600); }, { { "uiWindowW", "800" }, { "uiWindowH", "600" } },
          [] (auto& p) { return p.getSettings().uiWindowW == 800 && p.getSettings().uiWindowH == 600; }, false },
        { "colour above its range", [] (auto& p) { p.setSelfColorIndex (15); }, { { "selfColorIndex", "11" } },
          [] (auto& p) { return p.getSettings().selfColorIndex == 11; }, false },
        { "theme below its range", [] (auto& p) { p.setThemeId (-4); }, { { "themeId", "0" } },
          [] (auto& p) { return p.getSettings().themeId == 0; }, false },
        { "join approval off", [] (auto& p) { p.setRequireJoinApproval (false); }, { { "requireJoinApproval", "0" } },
          [] (auto& p) { return ! p.getSettings().requireJoinApproval; }, false },
        { "streamer mode on", [] (auto& p) { p.setStreamerMode (true); }, { { "streamerMode", "1" } },
          [] (auto& p) { return p.getSettings().streamerMode; }, false },
        { "reduce motion on", [] (auto& p) { p.setReduceMotion (true); }, { { "reduceMotion", "1" } },
          [] (auto& p) { return p.getSettings().reduceMotion; }, false },
        { "IP exposure disclosed", [] (auto& p) { p.setIpExposureDisclosed(); }, { { "ipExposureDisclosed", "1" } },
          [] (auto& p) { return p.ipExposureDisclosed(); }, true },
        { "first-run tour seen", [] (auto&) { gantrook::rewrite::setFirstRunTourSeen(); }, { { "firstRunTourSeen", "1" } },
          [] (auto&) { return gantrook::rewrite::firstRunTourSeen(); }, true },
        { "display name of blanks", [] (auto& p) { p.setDisplayName ("   "); }, { { "displayName", "Producer" } },
          [] (auto& p) { return p.getDisplayName() == "Producer"; }, true },
        { "display name trimmed", [] (auto& p) { p.setDisplayName ("  Ada Lovelace "); }, { { "displayName", "Ada Lovelace" } },
          [] (auto& p) { return p.getDisplayName() == "Ada Lovelace"; }, true },
    };
}

/** Every key's value after all cases ran, in order. */
SettingsValues finalValues()
{
    // Assigning by key lets a later row replace an earlier one, as the real saves do:
    // uploadThrottleKBps is first "64" and ends as "0".
    SettingsValues values;
    for (const auto& c : settingsOpCases())
        for (const auto& [key, value] : c.saved)
            values[key] = value;
    return values;
}

SettingsValues valuesOnDisk()
{
    // Reads the file itself and goes round the shared store, so a value that exists just in memory
    // does not count as saved. A file that cannot be read and one that does not parse both give an
    // empty map.
    juce::MemoryBlock bytes;
    if (! gantrook::rewrite::settingsFilePath().loadFileAsData (bytes))
        return {};
    return gantrook::rewrite::parseSettingsDocument (bytes.getData(), bytes.getSize()).value_or (SettingsValues {});
}

/** Another store on the same file, standing for another process, writes over these keys. */
void overwriteFromElsewhere (const SettingsValues& keys, const juce::String& value)
{
    // The second store has its own copy of the values, so its save changes the file behind the
    // shared store's back. The reload then brings the shared store up to date, while the processor
    // still holds its own value; that difference is what the repeat pass works on. A failed
    // assertion leaves this helper, not the calling test.
    SettingsStore elsewhere (gantrook::rewrite::settingsFilePath());
    for (const auto& entry : keys)
        elsewhere.setValue (entry.first, value);
    ASSERT_TRUE (elsewhere.save());
    ASSERT_TRUE (gantrook::rewrite::appSettings().reload());
}
} // namespace

TEST (ProcessorSettingsOps, EachOperationAppliesClampsSavesAndAnotherProcessReadsIt)
{
    // The parent starts this same test again in a new process, and this branch is the child's
    // whole part. It must return before the code below, which would start a further process.
    if (isFreshProcess())
    {
        // A process of its own, started after the parent saved: it reads the file afresh.
        auto& settings = gantrook::rewrite::appSettings();
        // The fallback text makes a key that was never written show up as "<absent>" instead of as
        // an empty value.
        for (const auto& [key, value] : finalValues())
            EXPECT_EQ (settings.getValue (key, "<absent>"), value) << key;

        // An instance built there starts with them.
        const PluginProcessor later;
        const auto taken = later.getSettings();
        EXPECT_EQ (later.getDisplayName(), "Ada Lovelace");
        // The last of the three cache rows wins, in bytes again: 300 MiB.
        EXPECT_EQ (taken.cacheBudgetBytes, 300 * mib);
        EXPECT_EQ (taken.crossfadeMs, 0.0f);
        EXPECT_EQ (taken.uiScale, 0.75);
        EXPECT_EQ (taken.themeId, 0);
        EXPECT_EQ (taken.selfColorIndex, 11);
        EXPECT_FALSE (taken.requireJoinApproval);
        EXPECT_FALSE (later.peerMixLive.load());
        // The -3 row comes after the one that set 64, so no limit is left.
        EXPECT_EQ (later.getUploadThrottleKBps(), 0);
        return;
    }

    // Declared before the processor so that it is destroyed after it: the message system has to
    // outlive the objects that use it.
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    PluginProcessor processor;
    // The slots whose mixers and stores the cases look at: the one claimed at start-up and one
    // more, each playing a further stream on a lane of its own.
    ASSERT_EQ (processor.getPrimaryPeerSlot(), 1);
    ASSERT_EQ (processor.getPeerSlots().claim (2), 2);
    for (int slot : { 1, 2 })
        ASSERT_NE (processor.getPeerSlots().surfaceLane (slot, 4), nullptr);

    for (const auto& c : settingsOpCases())
    {
        SCOPED_TRACE (c.name);
        c.change (processor);
        EXPECT_TRUE (c.engineTookIt (processor));
        // Setters leave the writing for later, so the save is forced here; without it the file
        // could still hold the previous row's value.
        processor.saveSettingsNow();
        const auto onDisk = valuesOnDisk();
        for (const auto& [key, value] : c.saved)
        {
            EXPECT_EQ (gantrook::rewrite::appSettings().getValue (key), value) << key;
            // Looks before calling at(), so a missing key is reported as "<absent>" and the
            // remaining keys are still checked.
            EXPECT_EQ (onDisk.count (key) != 0 ? onDisk.at (key) : "<absent>", value) << key;
        }
    }

    ScratchFolder scratch;
    // Started after the loop, when the file holds the end state of the whole table.
    const auto outcome = runCurrentTestInFreshProcess ({}, scratch / "fresh-process.txt");
    EXPECT_TRUE (outcome.passed) << outcome.report;

    // The same value again: an operation that compares first leaves the file alone, the others
    // write it again.
    for (const auto& c : settingsOpCases())
    {
        SCOPED_TRACE (c.name);
        // The first call brings the processor back to this row's value, as a later row with the
        // same key may have moved it on. Crossfade stands at 0 when the 25 ms row comes round
        // again, so this call moves it to 20 and the one below is a true repeat. Saving in between
        // leaves no earlier change waiting that could overwrite the foreign text.
        c.change (processor);
        processor.saveSettingsNow();
        overwriteFromElsewhere (c.saved, "written elsewhere");
        c.change (processor);
        processor.saveSettingsNow();
        const auto onDisk = valuesOnDisk();
        // Example: the crossfade row finds "20.0" again because its setter writes regardless,
        // whereas the theme row still finds "written elsewhere".
        for (const auto& [key, value] : c.saved)
            EXPECT_EQ (onDisk.at (key), c.writesAnUnchangedValue ? value : juce::String ("written elsewhere")) << key;
    }
}

TEST (ProcessorSettingsOps, AWindowSizeWithoutBothSidesChangesNothing)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    PluginProcessor processor;
    // A valid pair first, so that a refused one has something to leave untouched.
    processor.setUiWindowSize (1024, 700);

    // One side missing, the other side missing, both negative. The pair is refused as a whole: the
    // usable 800 or 600 must not be taken on its own.
    for (const auto& [width, height] : { std::pair { 800, 0 }, { 0, 600 }, { -5, -5 } })
    {
        processor.setUiWindowSize (width, height);
        EXPECT_EQ (processor.getSettings().uiWindowW, 1024);
        EXPECT_EQ (processor.getSettings().uiWindowH, 700);
    }
    // Saved after the refused calls, to show that none of them reached the file either.
    processor.saveSettingsNow();
    EXPECT_EQ (valuesOnDisk().at ("uiWindowW"), "1024");
    EXPECT_EQ (valuesOnDisk().at ("uiWindowH"), "700");
}

TEST (ProcessorSettingsOps, ASessionLabelIsTrimmedAndNotASetting)
{
    PluginProcessor processor;
    // Just the outer blanks go; the one between the words stays.
    processor.setSessionLabel ("  Friday mix  ");
    EXPECT_EQ (processor.getSessionLabel(), "Friday mix");
    EXPECT_EQ (valuesOnDisk().count ("sessionLabel"), 0u);
}

// Another process holds the settings file's lock past the wait: the change works at once, the
// file (and the keys the holder is writing) is left alone, and the timer's next pass saves it.
TEST (ProcessorSettingsOps, AChangeHeldBackByABusySettingsFileIsSavedByTheNextTimerPass)
{
    PluginProcessor processor;
    const auto logStart = logSize();
    auto& settings = gantrook::rewrite::appSettings();
    // This has to be the very path the store locks, a dot file beside the settings file named
    // after its lock name; with another path the two would never contend.
    const auto lockFile = settings.file().getSiblingFile ("." + settings.lockName() + ".lock");
    {
        // Held until the end of this block. The destructor then releases it, which is what lets
        // the pass further down succeed.
        const gantrook::rewrite::platform::ExclusiveFileLock otherProcess (lockFile, 0);
        ASSERT_TRUE (otherProcess.isLocked());
        processor.setThemeId (3);
        processor.saveSettingsNow();
        EXPECT_EQ (processor.getSettings().themeId, 3);
        // Memory and disk differ on purpose here: the store already has 3, and the file has no
        // such key. The check on the file relies on themeId not having been saved there before
        // this test.
        EXPECT_EQ (settings.getValue ("themeId"), "3");
        EXPECT_EQ (valuesOnDisk().count ("themeId"), 0u);
        EXPECT_FALSE (gantrook::rewrite::settingsSaveSucceeded());
        EXPECT_EQ (gantrook::rewrite::settingsSaveMessage(), SettingsStore::settingsFileBusyMessage);
        EXPECT_TRUE (logLinesSince (logStart).joinIntoString ("\n").contains ("SETTINGS: save postponed"));
    }

    // Calls the timer's work directly instead of waiting for the timer. Besides pruning, the pass
    // retries the save that was held back, and the success flag turns true again.
    processor.runOrphanPrunePass();
    EXPECT_EQ (valuesOnDisk().at ("themeId"), "3");
    EXPECT_TRUE (gantrook::rewrite::settingsSaveSucceeded());
}

// A slider dragged across its range changes the value at every step: the engine takes each at
// once, the file is written once the drag pauses, and a change still waiting when the instance
// goes is written then.
TEST (ProcessorSettingsOps, ADraggedSliderWritesTheFileOnceItPauses)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    auto& settings = gantrook::rewrite::appSettings();
    // Held by pointer so that the test can end the instance at a chosen moment and look at the
    // file afterwards.
    auto processor = std::make_unique<PluginProcessor>();
    // Flushes what construction may have left waiting, so the count taken next covers the slider
    // alone.
    processor->saveSettingsNow();
    const auto writesBefore = settings.fileWrites();

    // 101 steps of 0.2 ms, from 0 to 100 / 5 = 20, which stays within the range so no step is
    // clamped.
    for (int step = 0; step <= 100; ++step)
    {
        processor->setCrossfadeMs ((float) step / 5.0f);
        EXPECT_EQ (processor->getSelfMonitorMixer().getCrossfadeMs(), (float) step / 5.0f);
    }
    EXPECT_EQ (settings.fileWrites(), writesBefore) << "nothing is written while the slider moves";

    // Pumping messages gives the waiting write its chance to run. A count exactly one higher shows
    // that the 101 changes were gathered into a single write holding the last value.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return settings.fileWrites() > writesBefore; }));
    EXPECT_EQ (settings.fileWrites(), writesBefore + 1);
    EXPECT_EQ (valuesOnDisk().at ("crossfadeMs"), "20.0");

    // No save and no pumping between the change and the reset, so the destructor is what has to
    // write it.
    processor->setThemeId (5);
    processor.reset();
    EXPECT_EQ (valuesOnDisk().at ("themeId"), "5") << "the last change is written when the instance goes";
}
