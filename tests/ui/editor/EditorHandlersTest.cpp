// The frame's own handlers, driven by clicks in a real window: the diagnostics drawer, pausing sync
// from the header or the pairing panel, the Receive and Freeze chips, and the update notice.
#include "EditorFixture.h"

#include <base/SettingsKeys.h>
#include <base/SettingsStore.h>

#include <gtest/gtest.h>

using namespace editor_test;
using namespace gantrook::rewrite;

namespace
{
/** An editor shown in its window with the interface revealed. */
struct ShownEditor
{
    ShownEditor()
    {
        writeSetting (appSettings(), settings::firstRunTourSeen, true);
        editor.show();
        tickAt (clock, 600, { &*editor });
    }

    /** Clicks the centre of a component inside the editor. */
    void click (juce::Component& target)
    {
        editor.shown().click (editor->getLocalPoint (&target, target.getLocalBounds().getCentre()).toFloat());
    }

    gui_test::HeldUiClock clock { 500000 };
    PluginProcessor processor;
    OpenEditor editor { processor };
};

/** The index of a child among its parent's children: a higher one lies in front. */
int depthOf (juce::Component& child) { return child.getParentComponent()->getIndexOfChildComponent (&child); }

TEST (EditorHandlers, TheBuildLineTogglesTheDrawerWhichShowsLiveCountersBehindTheToasts)
{
    ShownEditor shown;
    auto& drawer = EditorTestSeams::diagnosticsDrawer (*shown.editor);
    auto& footer = EditorTestSeams::footer (*shown.editor);
    const auto buildLine = shown.editor->getLocalPoint (&footer, footer.currentLayout().leftTextArea.getCentre());
    ASSERT_FALSE (drawer.isVisible());

    shown.editor.shown().click (buildLine.toFloat());
    ASSERT_TRUE (drawer.isVisible());
    EXPECT_GT (depthOf (drawer), depthOf (EditorTestSeams::pairPopover (*shown.editor)));
    EXPECT_LT (depthOf (drawer), depthOf (EditorTestSeams::toasts (*shown.editor)));

    // Each tick repaints it from a fresh reading: here the transport's tempo the audio thread wrote.
    tickAt (shown.clock, 50, { &*shown.editor });
    ASSERT_TRUE (pumpMessagesUntil ([&] { return drawer.lastReading().has_value(); }, std::chrono::seconds (20)));
    EXPECT_DOUBLE_EQ (drawer.lastReading()->sampleRate, 48000.0) << "before the host prepared the processor";
    EXPECT_TRUE (drawer.lastReading()->counters.codecAvailable);

    shown.click (drawer.hideButton());
    EXPECT_FALSE (drawer.isVisible());
    shown.editor.shown().click (buildLine.toFloat());
    EXPECT_TRUE (drawer.isVisible());
    shown.editor.shown().click ({ 5.0f, 5.0f }); // outside the drawer's panel
    EXPECT_FALSE (drawer.isVisible());
}

TEST (EditorHandlers, PausingSyncFromTheHeaderOrThePairingPanelKeepsBothInStep)
{
    ShownEditor shown;
    auto& header = EditorTestSeams::header (*shown.editor);
    auto& popover = EditorTestSeams::pairPopover (*shown.editor);
    const auto paused = [&] { return shown.processor.getSyncGate().syncPaused.load(); };
    ASSERT_TRUE (header.sendChip().isOn());
    ASSERT_FALSE (paused());

    shown.click (header.sendChip());
    EXPECT_TRUE (paused());
    EXPECT_FALSE (header.sendChip().isOn());
    EXPECT_EQ (header.sendChip().getTooltip(), "Share your captures with the session");

    popover.onPauseSync (false); // the panel's own toggle
    EXPECT_FALSE (paused());
    EXPECT_TRUE (header.sendChip().isOn());
    popover.onPauseSync (true);
    EXPECT_FALSE (header.sendChip().isOn());
    shown.click (header.sendChip());
    EXPECT_FALSE (paused());
}

TEST (EditorHandlers, TheReceiveAndFreezeChipsGateTheProcessor)
{
    ShownEditor shown;
    auto& header = EditorTestSeams::header (*shown.editor);
    ASSERT_TRUE (shown.processor.isReceiveGateOpen());
    EXPECT_TRUE (header.receiveChip().isOn());
    EXPECT_FALSE (header.freezeChip().isOn());

    shown.click (header.receiveChip());
    EXPECT_FALSE (shown.processor.isReceiveGateOpen());
    shown.click (header.freezeChip());
    EXPECT_TRUE (shown.processor.lanesFrozen());

    // A new editor shows what the processor holds.
    shown.editor.close();
    OpenEditor again (shown.processor);
    EXPECT_FALSE (EditorTestSeams::header (*again).receiveChip().isOn());
    EXPECT_TRUE (EditorTestSeams::header (*again).freezeChip().isOn());
    shown.processor.setReceiveGate (true);
    shown.processor.setLanesFrozen (false);
}

TEST (EditorHandlers, AnUpdateIsAnnouncedOncePerEditor)
{
    ShownEditor shown;
    auto& toasts = EditorTestSeams::toasts (*shown.editor);
    ASSERT_NE (shown.processor.onUpdateAvailable, nullptr);

    shown.processor.onUpdateAvailable ("");
    EXPECT_TRUE (toasts.visibleTitles().isEmpty()) << "no version, no notice";
    shown.processor.onUpdateAvailable ("1.0.0");
    shown.processor.onUpdateAvailable ("1.0.1");
    EXPECT_EQ (toasts.visibleTitles(), juce::StringArray ({ "Update available" }));
    EXPECT_TRUE (toasts.isVisible());
}
} // namespace
