// The diagnostics drawer: its texts from one reading of the counters, the panel's geometry, the
// clicks that close it, and that it reads its source once per paint.
#include "GuiFixture.h"

#include <ui/panels/diagnostics/DiagnosticsDrawer.h>
#include <ui/tokens/Palette.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;
namespace diagnostics = shell::diagnostics;

namespace
{
const juce::String dot = juce::CharPointer_UTF8 (" \xc2\xb7 ");

// Each value is chosen to show a formatting rule when it is turned into text. The sample rate and
// the codec flag keep their defaults: 96000 samples reading as 2.0 s relies on a default rate of
// 48000, and the status line relies on the codec counting as available.
diagnostics::Reading busyReading()
{
    diagnostics::Reading reading;
    auto& c = reading.counters;
    c.capturedSamples = 96000;
    c.droppedSamples = 12;
    c.nanScrubbed = 3;
    c.bpm = 123.456;
    c.positionPpq = 17.126;
    c.playing = true;
    c.encodedChunks = 40;
    c.skippedChunks = 2;
    c.silentGated = 5;
    c.cacheBytes = 1024 * 1024 + 512 * 1024 - 1; // one byte below 1.5 MiB
    c.cacheChunks = 38;
    c.decoded = 77;
    c.decodeErrors = 1;
    return reading;
}

TEST (DiagnosticsDrawer, CardsTellOneReadingAndWaitWithoutOne)
{
    auto reading = busyReading();
    auto cards = diagnostics::cards (&reading);
    // Order is part of what is checked, since the cards are compared index by index. The numbers
    // show the rounding: 123.456 becomes 123.5, 17.126 becomes 17.13, and the cache size just
    // under 1.5 MiB still reads 1.5 MB.
    const std::array<diagnostics::Card, 6> expected { {
        { "CAPTURED", "96000", "2.0s" + dot + "12 dropped" },
        { "ENCODED", "40", "chunks" + dot + "2 skipped" },
        { "CACHE", "1.5 MB", "38 chunks" },
        { "TRANSPORT", "PLAYING", "123.5 BPM" },
        { "POSITION", "17.13", "ppq (beats)" },
        { "PLAYBACK", "77", "decoded" + dot + "1 errors" },
    } };
    for (size_t i = 0; i < cards.size(); ++i)
    {
        SCOPED_TRACE (expected[i].label);
        EXPECT_EQ (cards[i].label, expected[i].label);
        EXPECT_EQ (cards[i].value, expected[i].value);
        EXPECT_EQ (cards[i].detail, expected[i].detail);
    }

    // 96000 / 44100 = 2.18, shown as 2.2 s, so the duration has to come from the reading's own
    // rate and not from a fixed one.
    reading.sampleRate = 44100.0; // the same samples at the host's other rate
    reading.counters.playing = false;
    cards = diagnostics::cards (&reading);
    EXPECT_EQ (cards[0].detail, "2.2s" + dot + "12 dropped");
    EXPECT_EQ (cards[3].value, "STOPPED");

    // A null reading means no audio yet. The cards at index 3 and 4 then carry network labels in
    // place of TRANSPORT and POSITION, so code must not identify a card by its index alone.
    const auto waiting = diagnostics::cards (nullptr);
    EXPECT_EQ (waiting[3].label, juce::String (juce::CharPointer_UTF8 ("NETWORK \xe2\x86\x91")));
    EXPECT_EQ (waiting[4].label, juce::String (juce::CharPointer_UTF8 ("NETWORK \xe2\x86\x93")));
    for (const auto& card : waiting)
    {
        EXPECT_EQ (card.value, juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")));
        EXPECT_EQ (card.detail, "Waiting for audio");
    }
}

TEST (DiagnosticsDrawer, StatusLineAndPeerLinks)
{
    auto reading = busyReading();
    EXPECT_EQ (diagnostics::statusLine (&reading), "NaN scrubbed: 3" + dot + "silent gated: 5");
    EXPECT_EQ (diagnostics::statusLine (nullptr), "-");

    reading.counters.prepareFailures = 3;
    EXPECT_EQ (diagnostics::statusLine (&reading), "NaN scrubbed: 3" + dot + "silent gated: 5" + dot + "prepare failures: 3");
    // prepareFailures is still 3 here, yet its text is gone: an unavailable codec takes its place
    // in the line. The two not-persisted counters are added together, 2 + 1 = 3.
    reading.counters.codecAvailable = false;
    reading.counters.notPersistedA = 2;
    reading.counters.notPersistedB = 1;
    EXPECT_EQ (diagnostics::statusLine (&reading), "NaN scrubbed: 3" + dot + "silent gated: 5" + dot + "capture: OFF (codec unavailable)"
                                                      + dot + "NOT PERSISTED: 3 take(s)");

    // Slots count from 1 and the array from 0, so index 1 is slot 2. The first value says whether
    // the peer is connected and the second is the kind of route.
    auto& links = reading.counters.peerLinks;
    links[1] = { true, 4 };  // slot 2, relayed
    links[3] = { true, 1 };  // slot 4, LAN
    links[4] = { false, 2 }; // slot 5, not connected
    // Unconnected peers get no row, even when they have a route kind, and the rows keep slot
    // order.
    const auto rows = diagnostics::peerLinkRows (reading.counters);
    ASSERT_EQ (rows.size(), 2u);
    EXPECT_EQ (rows[0].slot, 2);
    EXPECT_EQ (rows[0].route, "RELAY");
    EXPECT_TRUE (rows[0].relayed);
    EXPECT_EQ (rows[1].slot, 4);
    EXPECT_EQ (rows[1].route, "LAN");
    EXPECT_FALSE (rows[1].relayed);
    EXPECT_EQ (diagnostics::peerLinksBoxHeight ((int) rows.size()), 74);
    // The box keeps a height of 56 with no rows and does not collapse to nothing.
    EXPECT_EQ (diagnostics::peerLinksBoxHeight (0), 56);

    // Kinds 2 and 3 share one word. Both 0 and a kind outside the known ones, such as 9, give an
    // ellipsis.
    const std::pair<int, const char*> routes[] = { { 0, "\xe2\x80\xa6" }, { 1, "LAN" }, { 2, "DIRECT" }, { 3, "DIRECT" }, { 4, "RELAY" }, { 9, "\xe2\x80\xa6" } };
    for (const auto& [kind, word] : routes)
        EXPECT_EQ (diagnostics::routeName (kind), juce::String (juce::CharPointer_UTF8 (word))) << kind;
}

TEST (DiagnosticsDrawer, AClickOutsideThePanelHidesItAndHideIsPlacedTopRight)
{
    shell::DiagnosticsDrawer drawer;
    drawer.setPalette (&tokens::paletteFor (tokens::ThemeId::vantrope));
    int hides = 0;
    drawer.setOnHide ([&] { ++hides; });
    gui_test::TestWindow window (drawer, { 0, 0, 1000, 700 });

    // At this size the panel takes 80 % of each side and is centred: 800 by 560, with margins of
    // 100 and 70. The hide button sits 24 px in from its top right corner, at 900 - 24 = 876 and
    // 70 + 24 = 94.
    EXPECT_EQ (diagnostics::panelIn (1000, 700), juce::Rectangle<int> (100, 70, 800, 560));
    const auto hide = drawer.hideButton().getBounds();
    EXPECT_EQ (hide.getRight(), 876);
    EXPECT_EQ (hide.getY(), 94);
    EXPECT_EQ (hide.getHeight(), 28);
    EXPECT_EQ (drawer.hideButton().getText(), "Hide");

    // x 100 is the panel's first column and x 99 the last one outside it, so the two presses pin
    // the edge to the pixel.
    window.click ({ 100.0f, 300.0f });
    EXPECT_EQ (hides, 0) << "inside the panel";
    window.click ({ 99.0f, 300.0f });
    EXPECT_EQ (hides, 1);
    // The drawer still receives this press after the one that asked to hide it, because it just
    // calls back and leaves the hiding to its owner. The button and the outside press share the
    // one callback.
    window.click (hide.getCentre().toFloat());
    EXPECT_EQ (hides, 2);
}

TEST (DiagnosticsDrawer, EachPaintTakesOneReadingFromItsSource)
{
    shell::DiagnosticsDrawer drawer;
    drawer.setBounds (0, 0, 1000, 700);
    drawer.setPalette (&tokens::paletteFor (tokens::ThemeId::daylight));
    gui_test::render (drawer);
    EXPECT_FALSE (drawer.lastReading().has_value()) << "without a source it waits for audio";

    int reads = 0;
    // The number of the read is written into the reading itself, so the stored copy shows which
    // read it came from.
    drawer.setSource ([&] {
        ++reads;
        auto reading = busyReading();
        reading.counters.encodedChunks = reads;
        return reading;
    });
    gui_test::render (drawer);
    gui_test::render (drawer);
    // Two paints must give two reads. A source read once per card would count higher and could mix
    // counters from different moments in a single picture.
    EXPECT_EQ (reads, 2);
    ASSERT_TRUE (drawer.lastReading().has_value());
    EXPECT_EQ (drawer.lastReading()->counters.encodedChunks, 2);
}
} // namespace
