#include "WindowManagerAtoms.h"

#include <ui/shell/BrandTypeLookAndFeel.h>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// One framework GUI for the whole run, with the brand look-and-feel installed as the editor does.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    announceWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI gui;
    gantrook::rewrite::shell::BrandTypeLookAndFeel::installAsDefault();
    return RUN_ALL_TESTS();
}
