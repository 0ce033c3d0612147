// The notices the About tab shows against what the built deliverables really link: every library
// a deliverable needs must have its package's copyright file in the notices, word for word.
#include "OutsideTool.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <map>
#include <set>

using testing_support::runTool;

namespace
{
// The C and C++ runtime belongs to the operating system the program runs on.
const std::set<juce::String> operatingSystemRuntime { "libc6", "libstdc++6", "libgcc-s1" };

juce::File vst3Module (const char* bundle)
{
    const juce::File root (bundle);
    return root.getChildFile ("Contents/x86_64-linux/" + root.getFileNameWithoutExtension() + ".so");
}

/** The libraries a binary names as needed, with the file each resolves to on this machine. */
std::map<juce::String, juce::String> neededLibraries (const juce::File& binary)
{
    std::set<juce::String> needed;
    const auto dynamic = runTool ({ "readelf", "-d", binary.getFullPathName() });
    for (const auto& line : juce::StringArray::fromLines (dynamic.output))
        if (line.contains ("(NEEDED)"))
            needed.insert (line.fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf ("]", false, false));

    std::map<juce::String, juce::String> resolved;
    const auto loader = runTool ({ "ldd", binary.getFullPathName() });
    for (const auto& line : juce::StringArray::fromLines (loader.output))
    {
        const auto name = line.trim().upToFirstOccurrenceOf (" ", false, false);
        if (needed.count (name) != 0 && line.contains ("=> /"))
            resolved[name] = line.fromFirstOccurrenceOf ("=> ", false, false).upToFirstOccurrenceOf (" (", false, false).trim();
    }
    for (const auto& name : needed)
        if (resolved.count (name) == 0 && ! name.startsWith ("ld-linux"))
            ADD_FAILURE() << binary.getFileName() << " needs " << name << ", which does not resolve";
    return resolved;
}

/** The Debian package that installed a file. */
juce::String packageOwning (const juce::String& path)
{
    const auto real = juce::File (path).getLinkedTarget().getFullPathName();
    const auto result = runTool ({ "dpkg-query", "-S", juce::File (real).getFullPathName() });
    if (result.exitCode != 0)
        return {};
    return result.output.upToFirstOccurrenceOf (":", false, false).trim();
}
} // namespace

TEST (ThirdPartyNotices, EveryLibraryTheDeliverablesLinkHasItsCopyrightFileInTheNotices)
{
    const juce::File noticesFile (VANTROPE_NOTICES_FILE);
    ASSERT_TRUE (noticesFile.existsAsFile());
    const auto notices = noticesFile.loadFileAsString();

    std::map<juce::String, juce::String> packageOfLibrary;
    for (const auto& binary : { vst3Module (VANTROPE_AUDIO_BUNDLE), vst3Module (VANTROPE_MIDI_BUNDLE), juce::File (VANTROPE_STANDALONE) })
    {
        ASSERT_TRUE (binary.existsAsFile()) << binary.getFullPathName();
        for (const auto& [name, path] : neededLibraries (binary))
        {
            const auto package = packageOwning (path);
            EXPECT_TRUE (package.isNotEmpty()) << name << " at " << path << " belongs to no package";
            packageOfLibrary[name] = package;
        }
    }
    for (const auto& expected : { "libopus.so.0", "libssl.so.3", "libnice.so.10", "libusrsctp.so.2", "libcurl.so.4", "libFLAC.so.12" })
        EXPECT_EQ (packageOfLibrary.count (expected), 1u) << "the deliverables no longer link " << expected << "?";

    // The JUCE modules are compiled in and the typefaces embedded: no library names them.
    std::map<juce::String, juce::String> covered { { "JUCE", "juce-modules-source" }, { "Inter", "fonts-inter" },
                                                   { "DejaVu", "fonts-dejavu-core" } };
    for (const auto& [name, package] : packageOfLibrary)
        if (package.isNotEmpty() && operatingSystemRuntime.count (package) == 0)
            covered[name] = package;

    for (const auto& [what, package] : covered)
    {
        const juce::File copyright ("/usr/share/doc/" + package + "/copyright");
        if (! copyright.existsAsFile())
            continue; // a package without its documentation has nothing to quote
        EXPECT_TRUE (notices.contains (copyright.loadFileAsString())) << what << ": the copyright file of " << package;
    }

    EXPECT_TRUE (notices.contains ("DM Mono (typeface)"));
    EXPECT_TRUE (notices.contains ("SIL OPEN FONT LICENSE")) << "DM Mono's licence from its package";
  
}
