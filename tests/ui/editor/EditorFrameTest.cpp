// The editor's frame on a real processor: the window it opens with, the layout under the UI scale,
// the splash that gives way to the interface, the theme, and the first-run tour.
#include "EditorFixture.h"
#include "ScopedEnvironment.h"

#include <base/SettingsKeys.h>
#include <base/SettingsStore.h>
#include <platform/DisplayProbe.h>
#include <processor/ProcessorSettings.h>
#include <ui/editor/EditorGeometry.h>

#include <gtest/gtest.h>

using namespace editor_test;
using namespace gantrook::rewrite;

namespace
{
// Writes the application-wide setting that decides whether an editor opens with the first-run
// tour. It outlives a single processor, so each test here sets it before opening an editor and
// does not depend on what an earlier test left there.
void markTourSeen (bool seen)
{
    writeSetting (appSettings(), settings::firstRunTourSeen, seen);
}

// One processor serves every case, so a size saved by one case is still there for the next. The
// case without a saved size therefore has to come first.
TEST (EditorFrame, OpensAtTheSavedSizeUnderTheSavedScaleWithItsLimits)
{
    markTourSeen (true);
    // An earlier test in this process may have saved a size; the first case is the fresh one.
    for (const auto* side : { "uiWindowW", "uiWindowH" })
        appSettings().removeValue (side);
    PluginProcessor processor;

    // The minimum is 480 x 600 times the scale: 360 x 450 at 0.75 and 720 x 900 at 1.5. The saved
    // size itself is not scaled, only clamped. In the last case the width of 900 is above its
    // minimum and stays, while the height of 700 is raised to 900.
    struct Case
    {
        int savedWidth, savedHeight;
        double scale;
        int width, height;
        int minimumWidth, minimumHeight;
    };
    // A size of 0 is never stored, so the first case runs on the processor's fresh settings.
    const Case cases[] = {
        { 0, 0, 1.0, 1056, 984, 480, 600 },
        { 300, 300, 1.0, 480, 600, 480, 600 },
        { 9000, 9000, 1.0, 8192, 8192, 480, 600 },
        { 900, 700, 0.75, 900, 700, 360, 450 },
        { 900, 700, 1.5, 900, 900, 720, 900 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.savedWidth) + " x " + juce::String (c.savedHeight) + " at " + juce::String (c.scale));
        if (c.savedWidth > 0)
            processor.setUiWindowSize (c.savedWidth, c.savedHeight);
        // Set before the editor is made, because the expectations are about the size and limits it
        // opens with. The editor closes at the end of each pass, before the next size and scale
        // are set.
        processor.setUiScale (c.scale);

        OpenEditor editor (processor);
        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
        const auto& limits = EditorTestSeams::constrainer (*editor);
        EXPECT_EQ (limits.getMinimumWidth(), c.minimumWidth);
        EXPECT_EQ (limits.getMinimumHeight(), c.minimumHeight);
        // Unlike the minimum, the upper limit stays at 8192 whatever the scale.
        EXPECT_EQ (limits.getMaximumWidth(), 8192);
        EXPECT_EQ (EditorTestSeams::root (*editor).getTransform().isIdentity(), c.scale == 1.0);
        EXPECT_TRUE (editor->isResizable());
    }
}

// Every editor->setSize here is in physical pixels, while the regions inside the root are expected
// in logical ones. The two agree only at scale 1.0.
TEST (EditorFrame, LaysTheRegionsOutInLogicalPixelsAndTheSplashOverThePhysicalWindow)
{
    markTourSeen (true);
    PluginProcessor processor;

    processor.setUiScale (1.0);
    {
        // The block closes this editor before the next one opens. A processor that still has an
        // editor hands that same one back, and two OpenEditor objects would then delete it twice.
        OpenEditor editor (processor);
        editor->setSize (1056, 984);
        EXPECT_EQ (EditorTestSeams::root (*editor).getBounds(), juce::Rectangle<int> (0, 0, 1056, 984));
        EXPECT_EQ (EditorTestSeams::header (*editor).getBounds(), juce::Rectangle<int> (0, 0, 1056, 52));
        // The regions stack from both ends: the footer starts at 984 - 28 = 956 and the role
        // switch at 956 - 44 = 912. The content between begins 24 px below the 52 px header, at
        // 76, and ends at 892, 20 px above the switch.
        EXPECT_EQ (EditorTestSeams::footer (*editor).getBounds(), juce::Rectangle<int> (0, 956, 1056, 28));
        EXPECT_EQ (EditorTestSeams::roleSwitch (*editor).getBounds(), juce::Rectangle<int> (0, 912, 1056, 44));
        EXPECT_EQ (EditorTestSeams::startScreen (*editor).getBounds(), juce::Rectangle<int> (24, 76, 1008, 816));
        EXPECT_EQ (EditorTestSeams::trackRole (*editor).getBounds(), juce::Rectangle<int> (24, 76, 1008, 816));
        // The casts give the braced list a single element type; without them the pointers differ
        // and the loop does not compile.
        for (juce::Component* overlay : { (juce::Component*) &EditorTestSeams::pairPopover (*editor), (juce::Component*) &EditorTestSeams::toasts (*editor),
                                          (juce::Component*) &EditorTestSeams::diagnosticsDrawer (*editor), (juce::Component*) &EditorTestSeams::firstRun (*editor) })
            EXPECT_EQ (overlay->getBounds(), juce::Rectangle<int> (0, 0, 1056, 984));

        // A window 60 px high: the header keeps its height, the footer gets what is left.
        editor->setSize (1056, 60);
        EXPECT_EQ (EditorTestSeams::header (*editor).getBounds(), juce::Rectangle<int> (0, 0, 1056, 52));
        EXPECT_EQ (EditorTestSeams::footer (*editor).getBounds(), juce::Rectangle<int> (0, 52, 1056, 8));
        // With header and footer taking all 60 px, the regions between collapse to zero height and
        // never go negative.
        EXPECT_EQ (EditorTestSeams::roleSwitch (*editor).getHeight(), 0);
        EXPECT_EQ (EditorTestSeams::startScreen (*editor).getHeight(), 0);
    }

    processor.setUiScale (1.25);
    OpenEditor editor (processor);
    editor->setSize (1056, 984);
    // 1056 / 1.25 = 844.8 and 984 / 1.25 = 787.2, rounded to 845 x 787. The footer keeps its 28
    // logical pixels and so starts at 787 - 28 = 759.
    EXPECT_EQ (EditorTestSeams::root (*editor).getBounds(), juce::Rectangle<int> (0, 0, 845, 787));
    EXPECT_EQ (EditorTestSeams::root (*editor).getTransform(), juce::AffineTransform::scale (1.25f));
    EXPECT_EQ (EditorTestSeams::footer (*editor).getBounds(), juce::Rectangle<int> (0, 759, 845, 28));
    EXPECT_EQ (EditorTestSeams::loadingOverlay (*editor).getBounds(), juce::Rectangle<int> (0, 0, 1056, 984))
        << "the splash covers the physical window, unscaled";
    processor.setUiScale (1.0);
}

TEST (EditorFrame, TheMidiBuildOffersNoHubRoleAndTheSwitchShowsTheRole)
{
    markTourSeen (true);
    PluginProcessor audio;
    OpenEditor audioEditor (audio);
    EXPECT_EQ (EditorTestSeams::roleSwitch (*audioEditor).getItems(), juce::StringArray ({ "Hub", "Contribute", "Playback" }));
    EXPECT_EQ (EditorTestSeams::roleSwitch (*audioEditor).getSelectedIndex(), audio.getInstanceRole());

    PluginProcessor midi (DeliverableVariant::midi);
    OpenEditor midiEditor (midi);
    EXPECT_EQ (EditorTestSeams::roleSwitch (*midiEditor).getItems(), juce::StringArray ({ "Contribute", "Playback" }));
    // In the audio build the role number is also the index in the switch. Without the Hub entry
    // each remaining role moves up one place, so Contribute, role 1, sits at index 0.
    EXPECT_EQ (EditorTestSeams::roleSwitch (*midiEditor).getSelectedIndex(), midi.getInstanceRole() - 1);
}

TEST (EditorFrame, TheSplashGivesWayFiveHundredFiftyMillisecondsAfterTheRendererIsInPlace)
{
    markTourSeen (true);
    PluginProcessor processor;
    const bool glx = platform::displayOffersOpenGl();

    // The software renderer, and, on a display without GLX (the test command runs this there
    // too), OpenGL asked for and refused. Where GLX is offered the context would be attached, and
    // the framework's X11 context leaks the visual it asks for (JUCE 7.0.5), so that case is left
    // to a display without the sanitizer's leak check.
    for (const bool glAsked : { false, true })
    {
        if (glAsked && glx)
            continue;

        SCOPED_TRACE (glAsked ? "OpenGL asked for" : "software");
        const ScopedEnvironment environment ({ { "VANTROPE_OPENGL", glAsked ? std::optional<std::string> ("on") : std::nullopt } });
        // Made anew on each pass, so the counts of one line below cover this pass's editor alone.
        const LogSince log;
        // The clock starts 256 ms before the 32-bit counter wraps, so the wrap falls inside the
        // 499 ms step below. Elapsed time must be taken as an unsigned difference for the reveal
        // to come on time.
        gui_test::HeldUiClock clock (0xffffff00u); // the counter wraps during the splash
        OpenEditor editor (processor);
        editor.show();
        auto& root = EditorTestSeams::root (*editor);
        auto& splash = EditorTestSeams::loadingOverlay (*editor);

        // The search returns each line without the prefix before its first double space, which is
        // why whole messages can be compared.
        const auto renderer = log.containing ("EDITOR: ");
        ASSERT_FALSE (renderer.isEmpty());
        if (! glAsked)
            EXPECT_EQ (renderer[0], "EDITOR: software renderer; splash reveal scheduled");
        else
            EXPECT_EQ (renderer[0], "EDITOR: OpenGL asked for, but the display offers no GLX; software renderer; splash reveal scheduled");

        EXPECT_FALSE (root.isVisible());
        EXPECT_TRUE (splash.isVisible());
        tickAt (clock, 50, { &*editor });
        tickAt (clock, 499, { &*editor });
        EXPECT_FALSE (root.isVisible()) << "549 ms after the attach";
        tickAt (clock, 1, { &*editor });
        EXPECT_TRUE (root.isVisible());
        EXPECT_TRUE (splash.isFading());
        // Once fading, the splash must stop claiming to be opaque, or the interface behind it
        // would not be painted.
        EXPECT_FALSE (splash.isOpaque());
        tickAt (clock, 219, { &*editor });
        EXPECT_TRUE (splash.isVisible());
        tickAt (clock, 1, { &*editor });
        EXPECT_FALSE (splash.isVisible()) << "the fade lasts 220 ms";
        EXPECT_EQ (log.containing ("splash revealed root").size(), 1);
        EXPECT_TRUE (log.containing ("SPLASH FAILSAFE").isEmpty());

        // Closed by hand because the detach line is written on closing and the log is read right
        // after. The destructor's own close then finds no editor and does nothing.
        editor.close();
        EXPECT_EQ (log.containing ("EDITOR: openGLContext.detach() done").size(), 1) << "detached, under the watchdog";
    }
}

TEST (EditorFrame, WithoutAScheduledRevealTheFailSafeShowsTheInterfaceFourSecondsAfterTheFirstTick)
{
    markTourSeen (true);
    PluginProcessor processor;
    const LogSince log;
    gui_test::HeldUiClock clock (200000);
    OpenEditor editor (processor);
    // With the schedule gone the normal reveal cannot happen, which leaves the fail-safe as the
    // only way to the interface.
    EditorTestSeams::forgetRevealSchedule (*editor);
    auto& root = EditorTestSeams::root (*editor);

    tickAt (clock, 10, { &*editor }); // the first tick
    // The four seconds count from the first tick, not from opening: 4009 ms after opening the
    // interface is still hidden, and it shows at 4010.
    tickAt (clock, 3999, { &*editor });
    EXPECT_FALSE (root.isVisible());
    tickAt (clock, 1, { &*editor });
    EXPECT_TRUE (root.isVisible());
    EXPECT_EQ (log.containing ("EDITOR: SPLASH FAILSAFE fired - reveal never scheduled or never reached; forcing the UI on screen").size(), 1);
}

TEST (EditorFrame, TheThemeColoursTheWindowAndTheSplashAndEveryPanelGetsItsPalette)
{
    markTourSeen (true);
    PluginProcessor processor;
    processor.setThemeId ((int) tokens::ThemeId::daylight);
    OpenEditor editor (processor);
    editor->setSize (640, 640);
    const auto& daylight = tokens::paletteFor (tokens::ThemeId::daylight);

    // No tick has run yet, so the splash still covers the whole window and the pixel near the
    // corner is its background.
    const auto image = gui_test::render (*editor);
    EXPECT_EQ (image.getPixelAt (5, 5), daylight[tokens::colour::windowBackground]) << "the splash, in the theme";
    EXPECT_TRUE (EditorTestSeams::loadingOverlay (*editor).isOpaque());

    processor.setThemeId ((int) tokens::ThemeId::vantrope);
}

TEST (EditorFrame, AFirstEditorOpensTheTourWhichRecordsThatItWasSeenWhenClosed)
{
    markTourSeen (false);
    PluginProcessor processor;
    processor.setDisplayName ("Sam");
    {
        OpenEditor editor (processor);
        editor.show();
        auto& tour = EditorTestSeams::firstRun (*editor);
        EXPECT_TRUE (tour.isVisible());
        EXPECT_EQ (tour.getStep(), 1);
        EXPECT_FALSE (tour.backButton.isVisible());
        EXPECT_EQ (tour.nameEditor.getText(), "Sam");

        // The handlers are called directly, so each step takes effect at once without pumping
        // messages. Two forward and one back go 1, 2, 3, 2.
        tour.nextButton.onClick();
        tour.nextButton.onClick();
        tour.backButton.onClick();
        EXPECT_EQ (EditorTestSeams::tourStep (*editor), 2);
        tour.backButton.onClick();
        tour.backButton.onClick();
        EXPECT_EQ (EditorTestSeams::tourStep (*editor), 1) << "never below the first step";
        // Three clicks lead from step 1 to step 4, the last. The tour is recorded as seen only by
        // the fourth click, on "Get started".
        for (int step = 1; step < 4; ++step)
            tour.nextButton.onClick();
        EXPECT_EQ (tour.nextButton.getText(), "Get started");
        EXPECT_FALSE (firstRunTourSeen());
        tour.nextButton.onClick();
        EXPECT_FALSE (tour.isVisible());
        EXPECT_TRUE (firstRunTourSeen());
    }
    {
        OpenEditor later (processor);
        EXPECT_FALSE (EditorTestSeams::firstRun (*later).isVisible()) << "seen once, on this computer";
    }

    // The first part has already recorded the tour as seen, so it is cleared again for Skip to
    // have something to record.
    markTourSeen (false);
    OpenEditor skipped (processor);
    EditorTestSeams::firstRun (*skipped).skipButton.onClick();
    EXPECT_TRUE (firstRunTourSeen()) << "Skip on the first step records it too";
}
} // namespace
