// The monitors on a real editor's status tick: engine counters in, toasts and the what's-new
// card out, on the held clock.
#include "EditorFixture.h"
#include "CacheTestChunks.h"

#include <base/SettingsKeys.h>
#include <base/SettingsStore.h>
#include <engine/playback/PeerSlots.h>

#include <gtest/gtest.h>

#include <algorithm>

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
