// The first-run tour of a real editor, worked with the pointer in its window: the name typed on
// its name step is kept however the user leaves the step, the tour is recorded as seen once it
// closes, and a later editor starts without it but shows the name as it stands now.
#include "EditorFixture.h"

#include <base/SettingsKeys.h>
#include <base/SettingsStore.h>
#include <processor/ProcessorSettings.h>

#include <gtest/gtest.h>

using namespace editor_test;
using namespace gantrook::rewrite;

namespace
{
struct TourEditor
{
    explicit TourEditor (PluginProcessor& owner) : editor (owner)
    {
        editor.show();
        // The interface is revealed and the splash has faded before the user can reach it.
        tick (600);
        tick (300);
    }

    void tick (juce::uint32 ms = 50) { tickAt (clock, ms, { &*editor }); }
    shell::FirstRunOverlay& tour() { return EditorTestSeams::firstRun (*editor); }
    int step() const { return EditorTestSeams::tourStep (*editor); }

    void click (juce::Component& target)
    {
        editor.shown().click (editor->getLocalArea (&target, target.getLocalBounds()).getCentre().toFloat());
        tick();
    }

    /** Clicks into the name field and types over what it holds. */
    void typeName (const juce::String& name)
    {
        click (tour().nameEditor);
        ASSERT_TRUE (tour().nameEditor.hasKeyboardFocus (false)) << "a click puts the caret in the field";
        tour().nameEditor.selectAll();
        tour().nameEditor.insertTextAtCaret (name);
    }

    gui_test::HeldUiClock clock { 800000 };
    OpenEditor editor;
};

TEST (EditorTour, ANameTypedOnItsStepIsKeptWhicheverButtonLeavesIt)
{
    struct Case
    {
        const char* name;
        const char* typed;
        bool leaveBySkip; // else by Next
        int stepAfter;
    };
    const Case cases[] = {
        { "Next after typing", "Robin", false, 3 },
        { "Skip after typing", "Noor", true, 0 },
    };

    for (const auto& c : cases)
    {
        writeSetting (appSettings(), settings::firstRunTourSeen, false);
        PluginProcessor processor;
        processor.setDisplayName ("Sam");
        TourEditor session (processor);
        ASSERT_EQ (session.step(), 1) << c.name;

        session.click (session.tour().nextButton);
        ASSERT_EQ (session.tour().getStep(), 2) << c.name;
        ASSERT_EQ (shell::FirstRunOverlay::stepInfo (2).pageKind, shell::FirstRunOverlay::namePage);
        ASSERT_TRUE (session.tour().nameEditor.isShowing()) << c.name;
        EXPECT_EQ (session.tour().nameEditor.getText(), "Sam") << c.name;

        session.typeName (c.typed);
        session.click (c.leaveBySkip ? session.tour().skipButton : session.tour().nextButton);

        EXPECT_EQ (session.step(), c.stepAfter) << c.name;
        EXPECT_EQ (processor.getDisplayName(), juce::String (c.typed)) << c.name << ": the name typed is the name stored";
        EXPECT_EQ (c.leaveBySkip, firstRunTourSeen()) << c.name << ": only a closed tour counts as seen";
    }
}

TEST (EditorTour, FromFirstRunThroughItsStepsToSeenAndNotShownAgain)
{
    writeSetting (appSettings(), settings::firstRunTourSeen, false);
    PluginProcessor processor;
    processor.setDisplayName ("Sam");
    {
        TourEditor session (processor);
        auto& tour = session.tour();
        ASSERT_TRUE (tour.isShowing());
        EXPECT_FALSE (tour.backButton.isVisible());
        EXPECT_EQ (tour.nextButton.getText(), "Next");

        if (const auto shots = juce::SystemStats::getEnvironmentVariable ("VANTROPE_SHOTS_DIR", {}); shots.isNotEmpty())
        {
            juce::FileOutputStream out (juce::File (shots).getChildFile ("editor-first-run-tour-step1.png"));
            out.setPosition (0);
            out.truncate();
            juce::PNGImageFormat().writeImageToStream (gui_test::render (*session.editor), out);
        }

        // Each step with the captions the user sees, moved through with the pointer.
        struct Expected
        {
            int step;
            bool back;
            const char* next;
        };
        const Expected walk[] = { { 2, true, "Next" }, { 3, true, "Next" }, { 4, true, "Get started" } };
        for (const auto& expected : walk)
        {
            session.click (tour.nextButton);
            EXPECT_EQ (tour.getStep(), expected.step);
            EXPECT_EQ (tour.backButton.isVisible(), expected.back) << "step " << expected.step;
            EXPECT_EQ (tour.nextButton.getText(), expected.next) << "step " << expected.step;
        }
        session.click (tour.backButton);
        EXPECT_EQ (session.step(), 3);
        session.click (tour.nextButton);
        EXPECT_FALSE (firstRunTourSeen()) << "still open";

        session.click (tour.nextButton);
        EXPECT_EQ (session.step(), 0);
        EXPECT_FALSE (tour.isVisible());
        EXPECT_TRUE (firstRunTourSeen());
    }

    // Seen on this computer: the next editor opens without it, and "Show tour" brings it back
    // with the name as it was changed meanwhile.
    processor.setDisplayName ("Samira");
    TourEditor later (processor);
    EXPECT_EQ (later.step(), 0);
    EXPECT_FALSE (later.tour().isVisible());
    EditorTestSeams::settingsDialog (*later.editor).about().getShowTourButton().onClick();
    EXPECT_TRUE (later.tour().isShowing());
    EXPECT_EQ (later.tour().nameEditor.getText(), "Samira");
}
} // namespace
