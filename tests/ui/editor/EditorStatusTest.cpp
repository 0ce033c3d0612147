// The status tick on the held clock: one heartbeat per 3 s however many editors tick, the wait for
// the project to settle, and the window size saved once the user stops dragging.
#include "EditorFixture.h"
#include "CacheTestChunks.h"

#include <base/SettingsKeys.h>
#include <base/SettingsStore.h>

#include <gtest/gtest.h>

using namespace editor_test;
using namespace gantrook::rewrite;

namespace
{
struct TickedEditor
{
    TickedEditor() { writeSetting (appSettings(), settings::firstRunTourSeen, true); }

    PluginProcessor processor;
    OpenEditor editor { processor };
};

TEST (EditorStatus, TwoEditorsLogOneHeartbeatEveryThreeSecondsBetweenThem)
{
    gui_test::HeldUiClock clock (0x40000000u);
    TickedEditor first, second;
    const LogSince log;

    for (int tick = 0; tick < 180; ++tick) // 9 s of ticks, each editor ticking every 50 ms
        tickAt (clock, 50, { &*first.editor, &*second.editor });

    EXPECT_EQ (log.containing ("EDITOR: msg-thread heartbeat").size(), 3);
}

TEST (EditorStatus, TheSettleWaitEndsWhenTheProjectHasContentOrAfterFifteenSeconds)
{
    gui_test::HeldUiClock clock (0xfffff000u); // the wait runs across the counter's wrap

    TickedEditor unsettled;
    ASSERT_FALSE (unsettled.processor.isProjectStateSettled());
    ASSERT_FALSE (unsettled.processor.hasSessionContent());
    tickAt (clock, 10, { &*unsettled.editor }); // the first tick starts the wait
    tickAt (clock, 14999, { &*unsettled.editor });
    EXPECT_TRUE (EditorTestSeams::isSettleWaitActive (*unsettled.editor));
    tickAt (clock, 1, { &*unsettled.editor });
    EXPECT_FALSE (EditorTestSeams::isSettleWaitActive (*unsettled.editor));
    EXPECT_EQ (EditorTestSeams::viewChoice (*unsettled.editor), 0) << "giving up changes nothing";

    TickedEditor withContent;
    withContent.processor.getOwnStore().put (cache_test::audioChunk (cache_test::audioKey (0), 7), true);
    ASSERT_TRUE (withContent.processor.hasSessionContent());
    tickAt (clock, 50, { &*withContent.editor });
    EXPECT_FALSE (EditorTestSeams::isSettleWaitActive (*withContent.editor));
    EXPECT_EQ (EditorTestSeams::viewChoice (*withContent.editor), 1) << "the solo playlist";
}

TEST (EditorStatus, TheWindowSizeIsSavedHalfASecondAfterTheLastResize)
{
    gui_test::HeldUiClock clock (300000);
    TickedEditor ticked;
    const auto opened = ticked.processor.getSettings();

    ticked.editor->setSize (1100, 900);
    tickAt (clock, 300, { &*ticked.editor });
    ticked.editor->setSize (1200, 950); // still dragging
    tickAt (clock, 499, { &*ticked.editor });
    EXPECT_EQ (ticked.processor.getSettings().uiWindowW, opened.uiWindowW);
    tickAt (clock, 1, { &*ticked.editor });
    EXPECT_EQ (ticked.processor.getSettings().uiWindowW, 1200);
    EXPECT_EQ (ticked.processor.getSettings().uiWindowH, 950);

    // Back to the saved size within the wait: nothing more is saved.
    ticked.editor->setSize (800, 700);
    ticked.editor->setSize (1200, 950);
    tickAt (clock, 600, { &*ticked.editor });
    EXPECT_EQ (ticked.processor.getSettings().uiWindowW, 1200);
}
} // namespace
