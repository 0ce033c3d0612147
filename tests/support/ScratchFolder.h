#pragma once

#include <juce_core/juce_core.h>

// A fresh folder for one test below $VANTROPE_TEST_TMP (the build tree under CTest) or the system
// temp folder, deleted with everything in it at the end of the scope.
class ScratchFolder
{
public:
    ScratchFolder()
    {
        const auto base = juce::SystemStats::getEnvironmentVariable ("VANTROPE_TEST_TMP", {});
        const auto root = base.isNotEmpty() && juce::File::isAbsolutePath (base)
                            ? juce::File (base)
                            : juce::File::getSpecialLocation (juce::File::tempDirectory);
        folder = root.getNonexistentChildFile ("scratch-" + juce::String::toHexString (juce::Random().nextInt64()), {}, false);
        folder.createDirectory();
    }

    ~ScratchFolder() { folder.deleteRecursively(); }

    ScratchFolder (const ScratchFolder&) = delete;
    ScratchFolder& operator= (const ScratchFolder&) = delete;

    const juce::File& path() const { return folder; }
    juce::File operator/ (const char* relative) const { return folder.getChildFile (relative); }

private:
    juce::File folder;
};
