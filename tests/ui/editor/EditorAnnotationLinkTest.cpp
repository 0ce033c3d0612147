// Two instances paired over a real WebRTC link on loopback, each with its editor open and its pen
// on: a stroke drawn on one lane at one side lies on the same material at the other, a fifth
// stroke within a second stays on its author's screen, erasing is never held back, and Clear takes
// away only its user's strokes, at both sides.
#include "PastedLinkExchange.h"
#include "EditorFixture.h"
#include "CacheTestChunks.h"
#include "RtcTransportPair.h"

#include <base/SettingsKeys.h>
#include <base/SettingsStore.h>
#include <engine/connectivity/ConnectivityService.h>
#include <engine/connectivity/RtcLinkTransport.h>
#include <engine/playback/PeerSlots.h>
#include <processor/HostState.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace editor_test;
using namespace gantrook::rewrite;

namespace
{
/** A processor on WebRTC links bound to loopback whose wall clock can be held at one instant,
    with its editor open. */
struct Station
{
    explicit Station (const juce::String& name)
    {
        SavedInstanceState state;
        state.displayName = name;
        state.instanceRole = role::hub;
        const auto blob = encodeStateBlob (*writeHostState (state, DeliverableVariant::audio));
        processor->setStateInformation (blob.getData(), (int) blob.getSize());
        processor->setLinkTransportFactory ([] (int32_t role, engine::IceConfig) {
            return std::make_unique<engine::RtcLinkTransport> (std::make_unique<connectivity_test::RtcTransport> (
                static_cast<connectivity_test::RtcTransport::Role> (role), connectivity_test::loopbackRtcConfiguration()));
        });
        processor->onPeerConnected = [this] { ++connected; };
    }

    /** The editor; its window comes only while the test draws in it, as two windows painting
        under the sanitiser outrun the message loop on a loaded machine. */
    void open() { editor = std::make_unique<OpenEditor> (*processor); }

    PluginEditor& view() { return **editor; }
    shell::PlaylistView& playlist() { return EditorTestSeams::activeBody (view()).playlist(); }
    shell::AnnotationOverlay& overlay() { return playlist().annotations(); }
    bool showsPlaylist() { return EditorTestSeams::activeBody (view()).isVisible() && playlist().isVisible(); }
    int slotOfPeer() const { return processor->getPrimaryPeerSlot(); }

    /** Draws one stroke with the pointer near the middle of the lane, offset px into its timeline. */
    void drawOn (int laneKey, float offset)
    {
        auto* lane = playlist().findLaneByKey (laneKey);
        ASSERT_NE (lane, nullptr) << "lane " << laneKey;
        gui_test::TestWindow window (view(), view().getLocalBounds());
        const auto area = view().getLocalArea (lane, lane->getLocalBounds());
        auto at = juce::Point<float> ((float) area.getX() + (float) playlist().headerWidth() + offset, (float) area.getCentreY() - 6.0f);
        window.moveTo (at);
        window.press (at);
        for (int step = 0; step < 12; ++step)
        {
            at += { 10.0f, step % 2 == 0 ? 8.0f : -8.0f };
            window.press (at);
        }
        window.release (at);
    }

    /** Erases the own stroke under the point where drawOn began it. */
    void eraseOn (int laneKey, float offset)
    {
        auto* lane = playlist().findLaneByKey (laneKey);
        ASSERT_NE (lane, nullptr);
        gui_test::TestWindow window (view(), view().getLocalBounds());
        const auto strip = view().getLocalArea (&overlay(), overlay().toolButton (1));
        window.click (strip.getCentre().toFloat());
        ASSERT_EQ (overlay().getMode(), shell::AnnotationOverlay::erase);
        const auto area = view().getLocalArea (lane, lane->getLocalBounds());
        window.click ({ (float) area.getX() + (float) playlist().headerWidth() + offset + 5.0f, (float) area.getCentreY() - 2.0f });
        window.click (strip.getCentre().toFloat());
    }

    void pressClear()
    {
        gui_test::TestWindow window (view(), view().getLocalBounds());
        window.click (view().getLocalArea (&overlay(), overlay().toolButton (2)).getCentre().toFloat());
    }

    const shell::AnnotationStroke& firstStrokeOf (int author)
    {
        const auto& strokes = overlay().strokeList().strokes();
        return *std::find_if (strokes.begin(), strokes.end(), [author] (const auto& stroke) { return stroke.author == author; });
    }

    /** The strokes of one author, oldest first, as their ids. */
    std::vector<std::uint32_t> strokesOf (int author)
    {
        std::vector<std::uint32_t> ids;
        for (const auto& stroke : overlay().strokeList().strokes())
            if (stroke.author == author)
                ids.push_back (stroke.strokeId);
        return ids;
    }

    std::atomic<juce::int64> heldAt { 0 }; // 0: the clock runs
    std::unique_ptr<PluginProcessor> processor = std::make_unique<PluginProcessor> (DeliverableVariant::audio, [this] {
        const auto held = heldAt.load();
        return held != 0 ? held : juce::Time::currentTimeMillis();
    });
    std::unique_ptr<OpenEditor> editor;
    int connected = 0;
};

bool pairByPastedLink (Station& host, Station& guest)
{
    if (! exchangePastedLinks (host.processor->getConnectivity(), guest.processor->getConnectivity()))
        return false;
    return pumpMessagesUntil ([&] {
        return host.connected == 1 && guest.connected == 1 && host.processor->peerSlotName (host.slotOfPeer()).isNotEmpty()
            && guest.processor->peerSlotName (guest.slotOfPeer()).isNotEmpty();
    });
}
} // namespace

TEST (EditorAnnotationLink, StrokesReachThePeerOnTheirLaneWithinTheRateAndClearTakesOnlyTheOwn)
{
    writeSetting (appSettings(), settings::firstRunTourSeen, true);
    gui_test::HeldUiClock clock { 910000 };

    Station ada ("Ada"), bo ("Bo");
    ASSERT_TRUE (pumpMessagesUntil ([&] {
        return ada.processor->isCacheLoaded() && bo.processor->isCacheLoaded() && ada.processor->getInstanceRole() == role::hub
            && bo.processor->getInstanceRole() == role::hub;
    }));
    ASSERT_TRUE (pairByPastedLink (ada, bo));
    // A take of each has reached the other: a peer's lane shows once it holds sound.
    for (auto* station : { &ada, &bo })
        station->processor->getPeerSlots().storeFor (station->slotOfPeer())->put (
            cache_test::audioChunk (cache_test::audioKey (0, (uint32_t) station->slotOfPeer()), 21));
    ada.open();
    bo.open();
    // The interfaces are revealed and the splashes gone before anyone can draw.
    tickAt (clock, 600, { &ada.view(), &bo.view() });
    tickAt (clock, 300, { &ada.view(), &bo.view() });

    const auto runUntil = [&] (const std::function<bool()>& done, int seconds) {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) seconds * 1000;
        while (! done() && juce::Time::getMillisecondCounter() < end)
        {
            for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
            {
            }
            ada.processor->syncWithHub();
            bo.processor->syncWithHub();
            // The editors' own pace: a held clock racing ahead of the real one would fill the
            // log with their once-every-three-seconds lines.
            tickAt (clock, PluginEditor::tickMs, { &ada.view(), &bo.view() });
            std::this_thread::sleep_for (std::chrono::milliseconds (PluginEditor::tickMs));
        }
        return done();
    };
    const auto bosLaneAtAda = ada.slotOfPeer(), adasLaneAtBo = bo.slotOfPeer();
    ASSERT_TRUE (runUntil ([&] {
        return ada.showsPlaylist() && bo.showsPlaylist() && ada.playlist().findLaneByKey (bosLaneAtAda) != nullptr
            && bo.playlist().findLaneByKey (adasLaneAtBo) != nullptr;
    }, 60)) << "both show the session's playlist with the other's lane";
    for (auto* station : { &ada, &bo })
    {
        EditorTestSeams::header (station->view()).annotateButton().onClick();
        ASSERT_TRUE (station->overlay().isVisible());
    }

    // Ada marks Bo's lane, Bo marks his own: each arrives on the same material at the other side,
    // under the slot it came through.
    ada.drawOn (bosLaneAtAda, 20.0f);
    bo.drawOn (0, 400.0f);
    ASSERT_TRUE (runUntil ([&] { return bo.strokesOf (adasLaneAtBo).size() == 1 && ada.strokesOf (bosLaneAtAda).size() == 1; }, 30));

    struct Arrival
    {
        const char* what;
        Station& from;
        Station& at;
        int authorThere;
        std::uint32_t laneThere;
    };
    const Arrival arrivals[] = {
        { "Ada's stroke on Bo's lane lies on Bo's own lane", ada, bo, adasLaneAtBo, 0u },
        { "Bo's stroke on his lane lies on Bo's lane at Ada's", bo, ada, bosLaneAtAda, (std::uint32_t) bosLaneAtAda },
    };
    for (const auto& a : arrivals)
    {
        const auto& sent = a.from.firstStrokeOf (0);
        const auto& heard = a.at.firstStrokeOf (a.authorThere);
        EXPECT_EQ (heard.strokeId, sent.strokeId) << a.what;
        ASSERT_EQ (heard.points.size(), sent.points.size()) << a.what;
        for (size_t i = 0; i < heard.points.size(); ++i)
        {
            EXPECT_EQ (heard.points[i].lanePeer, a.laneThere) << a.what;
            EXPECT_FLOAT_EQ (heard.points[i].beat, sent.points[i].beat) << a.what;
            EXPECT_FLOAT_EQ (heard.points[i].y, sent.points[i].y) << a.what;
        }
        auto* lane = a.at.playlist().findLaneByKey ((int) a.laneThere);
        ASSERT_NE (lane, nullptr);
        const auto row = a.at.view().getLocalArea (lane, lane->getLocalBounds());
        const auto drawnAt = a.at.view().getLocalPoint (&a.at.overlay(), a.at.overlay().pointToScreen (heard.points.front()));
        EXPECT_TRUE (row.toFloat().contains (drawnAt)) << a.what << ": drawn inside that lane's row";
    }

    if (const auto shots = juce::SystemStats::getEnvironmentVariable ("VANTROPE_SHOTS_DIR", {}); shots.isNotEmpty())
    {
        juce::FileOutputStream out (juce::File (shots).getChildFile ("editor-annotation-from-peer.png"));
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (gui_test::render (bo.view()), out);
    }

    // Five strokes within one second of Ada's clock: four reach Bo, the fifth stays with Ada.
    ada.heldAt = juce::Time::currentTimeMillis() + 5000;
    for (int stroke = 0; stroke < 5; ++stroke)
        ada.drawOn (bosLaneAtAda, 160.0f + 130.0f * (float) stroke);
    const auto adasOwn = ada.strokesOf (0);
    ASSERT_EQ (adasOwn.size(), 6u);
    ASSERT_TRUE (runUntil ([&] { return bo.strokesOf (adasLaneAtBo).size() == 5; }, 30));
    runUntil ([] { return false; }, 1); // time for a stray record to arrive
    EXPECT_EQ (bo.strokesOf (adasLaneAtBo), std::vector<std::uint32_t> (adasOwn.begin(), adasOwn.begin() + 5)) << "the fifth of the second is not sent";

    // Still within that second, erasing goes out: Bo loses the stroke Ada erased.
    ada.eraseOn (bosLaneAtAda, 160.0f);
    EXPECT_EQ (ada.strokesOf (0).size(), 5u);
    ASSERT_TRUE (runUntil ([&] { return bo.strokesOf (adasLaneAtBo).size() == 4; }, 30)) << "removal is never held back";
    EXPECT_EQ (bo.strokesOf (adasLaneAtBo), (std::vector<std::uint32_t> { adasOwn[0], adasOwn[2], adasOwn[3], adasOwn[4] }));
    ada.heldAt = 0;

    // Clear at Ada's: her strokes go at both sides, Bo's stay at both.
    ada.pressClear();
    EXPECT_TRUE (ada.strokesOf (0).empty());
    EXPECT_EQ (ada.strokesOf (bosLaneAtAda).size(), 1u) << "the peer's stroke stays";
    ASSERT_TRUE (runUntil ([&] { return bo.strokesOf (adasLaneAtBo).empty(); }, 30));
    EXPECT_EQ (bo.strokesOf (0).size(), 1u) << "Bo's own stroke stays";

    // And Clear at Bo's does the same the other way.
    bo.pressClear();
    EXPECT_TRUE (bo.overlay().strokeList().strokes().empty());
    ASSERT_TRUE (runUntil ([&] { return ada.overlay().strokeList().strokes().empty(); }, 30));
}
