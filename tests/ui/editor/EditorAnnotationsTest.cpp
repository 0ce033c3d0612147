// The header's pen on a real editor: offered only while the playlist is on screen, it shows and
// hides the drawing layer, a stroke finished on it takes its id from the processor, and a stroke
// still being drawn when the pen is pressed again is dropped.
#include "EditorFixture.h"

#include <base/SettingsKeys.h>
#include <base/SettingsStore.h>

#include <gtest/gtest.h>

using namespace editor_test;
using namespace gantrook::rewrite;

namespace
{
struct PenEditor
{
    PenEditor()
    {
        editor.show();
        tick (600);
        tick (300);
    }

    void tick (juce::uint32 ms = 50) { tickAt (clock, ms, { &*editor }); }
    shell::PlaylistView& playlist() { return EditorTestSeams::activeBody (*editor).playlist(); }
    shell::AnnotationOverlay& overlay() { return playlist().annotations(); }
    widgets::GKIconButton& pen() { return EditorTestSeams::header (*editor).annotateButton(); }

    void pressPen()
    {
        editor.shown().click (editor->getLocalArea (&pen(), pen().getLocalBounds()).getCentre().toFloat());
        tick();
    }

    /** A press and a drag across the middle of a lane, left where the button is still held. */
    void startStroke (int laneKey)
    {
        auto* lane = playlist().findLaneByKey (laneKey);
        ASSERT_NE (lane, nullptr);
        const auto area = editor->getLocalArea (lane, lane->getLocalBounds());
        auto at = juce::Point<float> ((float) area.getX() + (float) playlist().headerWidth() + 30.0f, (float) area.getCentreY());
        editor.shown().moveTo (at);
        editor.shown().press (at);
        for (int step = 0; step < 6; ++step)
        {
            at += { 10.0f, 2.0f };
            editor.shown().press (at);
        }
        strokeEnd = at;
    }

    void finishStroke() { editor.shown().release (strokeEnd); }

    /** Written before the editor opens, which reads it once. */
    struct TourSeen
    {
        TourSeen() { writeSetting (appSettings(), settings::firstRunTourSeen, true); }
    } tourSeen;
    gui_test::HeldUiClock clock { 820000 };
    PluginProcessor processor;
    OpenEditor editor { processor };
    juce::Point<float> strokeEnd;
};

TEST (EditorAnnotations, ThePenDrawsOverTheOnScreenPlaylistWithTheProcessorsStrokeIds)
{
    PenEditor session;
    EXPECT_FALSE (session.pen().isEnabled()) << "the start screen has no playlist to draw on";

    EditorTestSeams::runScriptVerb (*session.editor, "work-solo");
    session.tick();
    ASSERT_TRUE (session.playlist().isShowing());
    EXPECT_TRUE (session.pen().isEnabled());
    EXPECT_FALSE (session.overlay().isVisible());

    session.pressPen();
    EXPECT_TRUE (session.overlay().isVisible());
    EXPECT_EQ (session.overlay().getMode(), shell::AnnotationOverlay::draw);
    EXPECT_EQ (session.pen().getVariant(), widgets::GKIconButton::accent);

    session.startStroke (0);
    session.finishStroke();
    const auto& strokes = session.overlay().strokeList().strokes();
    ASSERT_EQ (strokes.size(), 1u);
    EXPECT_EQ (strokes[0].author, 0);
    EXPECT_GT (strokes[0].points.size(), 1u);
    EXPECT_EQ (strokes[0].points.front().lanePeer, 0u) << "on the own lane it was drawn on";
    EXPECT_EQ (session.processor.nextAnnotationStrokeId(), strokes[0].strokeId + 1) << "the id came from the processor's counter";

    // The pen pressed again in the middle of a stroke: the layer goes and the stroke with it.
    session.startStroke (0);
    ASSERT_TRUE (session.overlay().isDrawing());
    session.pen().onClick();
    session.finishStroke();
    EXPECT_FALSE (session.overlay().isVisible());
    EXPECT_EQ (session.overlay().getMode(), shell::AnnotationOverlay::off);
    EXPECT_EQ (session.pen().getVariant(), widgets::GKIconButton::neutral);
    EXPECT_FALSE (session.overlay().isDrawing());
    EXPECT_EQ (session.overlay().strokeList().size(), 1u) << "the unfinished stroke is dropped, not kept";

    session.editor.close();
    EXPECT_EQ (session.processor.onAnnotation, nullptr) << "a closed editor hears no more strokes";
}
} // namespace
