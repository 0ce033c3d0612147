#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

/** Points every processor of the benchmark program, a loaded module's included, at a settings
    folder of its own that goes with the program, and keeps LAN discovery off: a benchmark never
    touches the user's settings or announces itself on the network. */
inline void useScratchSettings (const char* name)
{
    static const struct Scratch
    {
        juce::File folder;

        explicit Scratch (const char* folderName)
            : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (folderName, {}, false))
        {
            folder.createDirectory();
            setenv ("VANTROPE_SETTINGS_DIR", folder.getFullPathName().toRawUTF8(), 1);
            setenv ("VANTROPE_LAN_DISCOVERY", "off", 1);
            unsetenv ("GANTROOK_SETTINGS_DIR");
            unsetenv ("VANTROPE_SIM_TRANSPORT");
        }

        ~Scratch() { folder.deleteRecursively(); }
    } scratch (name);
}
