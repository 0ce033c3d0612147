// Closing the editor: the ordered log lines, every hook it set emptied before its members die, and
// engine events that come later, from a worker thread, reaching nothing.
#include "EditorFixture.h"
#include "ScopedEnvironment.h"
#include "StubService.h"
#include "TestSigningKeys.h"

#include <base/SettingsKeys.h>
#include <base/SettingsStore.h>

#include <gtest/gtest.h>

using namespace editor_test;
using namespace gantrook::rewrite;

namespace
{
TEST (EditorTeardown, ACloseLogsItsStepsInOrderAndEmptiesEveryHookItSet)
{
    writeSetting (appSettings(), settings::firstRunTourSeen, true);
    PluginProcessor processor;
    OpenEditor editor (processor);
    ASSERT_GT (EditorTestSeams::installedHookCount (*editor), 0);
    ASSERT_NE (processor.onUpdateAvailable, nullptr);

    // A hook call already posted when the window closes runs afterwards and finds the hook empty.
    int reachedEditor = 0, foundEmpty = 0;
    processor.postToMessageThread ([&] {
        if (processor.onUpdateAvailable != nullptr)
        {
            ++reachedEditor;
            processor.onUpdateAvailable ("9.9.9");
        }
        else
        {
            ++foundEmpty;
        }
    });

    const LogSince log;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    editor.close();
    const auto closeMs = juce::Time::getMillisecondCounterHiRes() - started;

    EXPECT_EQ (log.containing ("EDITOR: "), juce::StringArray ({ "EDITOR: ~PluginEditor ENTER",
                                                                 "EDITOR: openGLContext.detach() begin (watchdog armed 4000ms)",
                                                                 "EDITOR: openGLContext.detach() done" }));
    EXPECT_EQ (processor.onUpdateAvailable, nullptr);
    EXPECT_LT (closeMs, 2000.0) << "the watchdog is joined at once, not after its time-out";

    ASSERT_TRUE (pumpMessagesUntil ([&] { return reachedEditor + foundEmpty > 0; }, std::chrono::seconds (20)));
    EXPECT_EQ (reachedEditor, 0);
    EXPECT_EQ (foundEmpty, 1);
}

/** The update route on loopback, with a manifest signed by a key made for the test. */
struct UpdateService
{
    UpdateService()
    {
        const auto manifest = "{\"keyId\":\"" + key.ringEntry().keyId + "\",\"latestVersion\":\"7.0.0\"}";
        published = stub.started()
                 && stub.publishManifest (200, "{\"manifest\":" + juce::JSON::toString (manifest) + ",\"signature\":\"" + key.sign (manifest) + "\"}");
    }

    StubService stub;
    ScopedEnvironment environment { { { "VANTROPE_CLOUD_API_BASE", stub.base().toStdString() } } };
    signing_test::Ed25519TestKey key;
    bool published = false;
};

TEST (EditorTeardown, AnUpdateFoundByAWorkerReachesAnOpenEditorAndNothingOnceItClosed)
{
    writeSetting (appSettings(), settings::firstRunTourSeen, true);
    UpdateService service;
    ASSERT_TRUE (service.published);
    PluginProcessor processor;
    processor.setUpdateKeyRing ({ service.key.ringEntry() });
    const auto checkedAgain = [&] {
        return processor.updateStatus().state == engine::UpdateCheckResult::updateAvailable;
    };

    {
        OpenEditor editor (processor);
        processor.startUpdateCheck (true);
        ASSERT_TRUE (pumpMessagesUntil (checkedAgain, std::chrono::seconds (60)));
        EXPECT_EQ (EditorTestSeams::toasts (*editor).visibleTitles(), juce::StringArray ({ "Update available" }));
    }

    // The worker's result is posted while, or after, the window closes: the call looks the hook up
    // when it runs, finds it empty and reaches nothing (a copy made when posting would call into
    // the deleted editor, which the address sanitizer reports).
    for (int round = 0; round < 3; ++round)
    {
        {
            OpenEditor editor (processor);
            processor.startUpdateCheck (true);
        }
        ASSERT_TRUE (pumpMessagesUntil (checkedAgain, std::chrono::seconds (60)));
        EXPECT_EQ (processor.onUpdateAvailable, nullptr);
    }
}
} // namespace
