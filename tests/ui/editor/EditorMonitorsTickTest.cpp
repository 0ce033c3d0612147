// The monitors on a real editor's status tick: engine counters in, toasts and the what's-new
// card out, on the held clock.
#include "EditorFixture.h"
#include "CacheTestChunks.h"

#include <base/SettingsKeys.h>
#include <base/SettingsStore.h>
#include <engine/playback/PeerSlots.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace editor_test;
using namespace gantrook::rewrite;

namespace
{
int shownCount (PluginEditor& editor, const juce::String& title)
{
    const auto titles = EditorTestSeams::toasts (editor).visibleTitles();
    return (int) std::count (titles.begin(), titles.end(), title);
}

TEST (EditorMonitorsTick, OutagesAreToastedOnceAndTheWhatsNewCardComesWithAPeerAndGoesWhenClosed)
{
    gui_test::HeldUiClock clock (700000);
    writeSetting (appSettings(), settings::firstRunTourSeen, true);
    PluginProcessor processor;
    auto& transport = processor.getTransportSnapshot();
    transport.codecReady = false;
    transport.diskWritesFailed += 3;
    OpenEditor editor { processor };

    tickAt (clock, 50, { &*editor });
    EXPECT_EQ (shownCount (*editor, "Capture unavailable"), 1);
    EXPECT_EQ (shownCount (*editor, "Takes are not being saved to disk"), 1);
    tickAt (clock, 1000, { &*editor });
    transport.diskWritesDropped += 1;
    tickAt (clock, 1000, { &*editor });
    EXPECT_EQ (shownCount (*editor, "Capture unavailable"), 1) << "one toast per outage";
    EXPECT_EQ (shownCount (*editor, "Takes are not being saved to disk"), 1) << "no good writes since";

    // A peer's take arrives; the card waits for the peer to come live.
    auto& card = EditorTestSeams::digestPanel (*editor);
    auto& slots = processor.getPeerSlots();
    ASSERT_EQ (slots.claim (2), 2);
    slots.storeFor (2)->put (cache_test::audioChunk (cache_test::audioKey (0, 2), 9));
    ASSERT_FALSE (processor.whatsNewDigest().empty());
    tickAt (clock, 1000, { &*editor });
    EXPECT_FALSE (card.isVisible());

    transport.setSlotLive (2, true);
    tickAt (clock, 1000, { &*editor });
    ASSERT_TRUE (card.isVisible());
    EXPECT_EQ (card.getWidth(), 320);
    EXPECT_EQ (card.getHeight(), 26 + 40);

    // Closing marks everything seen; the card does not come back by itself.
    card.onClose();
    EXPECT_FALSE (card.isVisible());
    EXPECT_TRUE (processor.whatsNewDigest().empty());
    transport.setSlotLive (2, false);
    tickAt (clock, 1000, { &*editor });
    slots.storeFor (2)->put (cache_test::audioChunk (cache_test::audioKey (1, 2), 10));
    transport.setSlotLive (2, true);
    tickAt (clock, 1000, { &*editor });
    EXPECT_FALSE (card.isVisible());
}
} // namespace

namespace
{
/** The card's row for a line, as a point in the editor. */
juce::Point<float> rowCentre (PluginEditor& editor, int row)
{
    auto& card = EditorTestSeams::digestPanel (editor);
    return editor.getLocalArea (&card, shell::digest::rowBounds (row, card.getWidth())).getCentre().toFloat();
}

TEST (EditorMonitorsTick, AClickOnADigestLineFlashesItsRangeOnThatPeersLaneAndTheFooterOffersTheClosedCard)
{
    gui_test::HeldUiClock clock (710000);
    writeSetting (appSettings(), settings::firstRunTourSeen, true);
    PluginProcessor processor;
    auto& transport = processor.getTransportSnapshot();
    auto& slots = processor.getPeerSlots();
    ASSERT_EQ (slots.claim (3), 3);
    slots.storeFor (3)->put (cache_test::audioChunk (cache_test::audioKey (2, 3), 11)); // beats 8..12, bar 3
    transport.setSlotLive (3, true);
    // The card stands at its place at once instead of sliding in, for the pointer to find it.
    const auto reduceMotionBefore = processor.getSettings().reduceMotion;
    processor.setReduceMotion (true);

    OpenEditor editor { processor };
    editor.show();
    for (int i = 0; i < 4; ++i)
        tickAt (clock, 600, { &*editor });
    auto& card = EditorTestSeams::digestPanel (*editor);
    auto& playlist = EditorTestSeams::activeBody (*editor).playlist();
    ASSERT_TRUE (card.isVisible());
    ASSERT_TRUE (playlist.isShowing());
    auto* lane = playlist.findLaneByKey (3);
    ASSERT_NE (lane, nullptr) << "the peer's main lane";

    editor.shown().click (rowCentre (*editor, 0));
    const auto* flash = playlist.revealFlash();
    ASSERT_NE (flash, nullptr);
    EXPECT_TRUE (flash->isVisible());
    const auto laneArea = playlist.getLocalArea (lane, lane->getLocalBounds());
    EXPECT_TRUE (laneArea.contains (flash->getBounds())) << "on the lane of the peer the line names";
    const auto& view = playlist.timeline();
    EXPECT_EQ (flash->getX(), playlist.headerWidth() + (int) std::floor ((8.0f - view.firstBeat) * view.pixelsPerBeat()));
    EXPECT_EQ (flash->getRight(), playlist.headerWidth() + (int) std::ceil ((12.0f - view.firstBeat) * view.pixelsPerBeat()));

    // A chat line pinned to a bar shows that bar on its writer's main lane, the same way.
    EditorTestSeams::chatPopup (*editor).onRevealBar (5, 3);
    EXPECT_EQ (flash->getX(), playlist.headerWidth() + (int) std::floor ((20.0f - view.firstBeat) * view.pixelsPerBeat()));
    EXPECT_TRUE (laneArea.contains (flash->getBounds()));

    // Closed, the card leaves new material to the footer, whose chip brings it back once.
    editor.shown().click (editor->getLocalArea (&card.closeButton(), card.closeButton().getLocalBounds()).getCentre().toFloat());
    EXPECT_FALSE (card.isVisible());
    EXPECT_TRUE (processor.whatsNewDigest().empty());
    auto& footer = EditorTestSeams::footer (*editor);
    slots.storeFor (3)->put (cache_test::audioChunk (cache_test::audioKey (5, 3), 12));
    tickAt (clock, 1000, { &*editor });
    EXPECT_FALSE (card.isVisible()) << "not by itself after it was closed";
    const auto chip = footer.currentLayout().updates;
    ASSERT_FALSE (chip.isEmpty()) << "the footer offers it";

    editor.shown().click (editor->getLocalArea (&footer, chip).getCentre().toFloat());
    EXPECT_TRUE (card.isVisible());
    EXPECT_TRUE (footer.currentLayout().updates.isEmpty()) << "the chip goes once used";
    tickAt (clock, 1000, { &*editor });
    EXPECT_TRUE (card.isVisible());

    processor.setReduceMotion (reduceMotionBefore);
}
} // namespace
