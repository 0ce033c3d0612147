#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The host's window: a plain component on the desktop that holds the plug-in's editor. The
    framework's hosted view attaches the plug-in's window when the window that holds it is shown,
    as a host shows its plug-in window once the editor is in it. */
struct HostWindow : juce::Component
{
    HostWindow()
    {
        setOpaque (true);
        addToDesktop (0);
        setTopLeftPosition (0, 0);
    }
    ~HostWindow() override { removeFromDesktop(); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::magenta); }

    void show (juce::Component& editor)
    {
        setSize (editor.getWidth(), editor.getHeight());
        addAndMakeVisible (editor);
        setVisible (true);
    }

    void close (juce::Component& editor)
    {
        setVisible (false);
        removeChildComponent (&editor);
    }
};
