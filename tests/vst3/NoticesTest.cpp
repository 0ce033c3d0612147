// The notices the About tab shows against what the built deliverables really link: every library
// a deliverable needs must have its package's copyright file in the notices, word for word.
#include "OutsideTool.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <filesystem>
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

/** The Debian packages that installed files, by path, asked of the package database at once. It
    knows a file by the path its package gave it: behind the links to it, and with /lib or /usr/lib
    as the package says (on a merged-/usr system /lib is itself a link to /usr/lib). */
std::map<juce::String, juce::String> packagesOwning (const std::set<juce::String>& paths)
{
    std::map<juce::String, juce::String> candidates; // database path -> the path asked about
    for (const auto& path : paths)
    {
        std::error_code error;
        const juce::String real (std::filesystem::canonical (path.toStdString(), error).string());
        if (error)
            continue;
        candidates[real] = path;
        if (real.startsWith ("/usr/"))
            candidates[real.substring (4)] = path;
    }
    juce::StringArray query { "dpkg-query", "-S" };
    for (const auto& entry : candidates)
        query.add (entry.first);
    std::map<juce::String, juce::String> owners;
    for (const auto& line : juce::StringArray::fromLines (runTool (query).output))
    {
        const auto file = line.fromFirstOccurrenceOf (": ", false, false).trim();
        if (candidates.count (file) != 0 && ! line.startsWith ("dpkg-query"))
            owners[candidates[file]] = line.upToFirstOccurrenceOf (":", false, false).trim();
    }
    return owners;
}
} // namespace

TEST (ThirdPartyNotices, EveryLibraryTheDeliverablesLinkHasItsCopyrightFileInTheNotices)
{
    const juce::File noticesFile (VANTROPE_NOTICES_FILE);
    ASSERT_TRUE (noticesFile.existsAsFile());
    const auto notices = noticesFile.loadFileAsString().toStdString();

    std::map<juce::String, juce::String> pathOfLibrary;
    for (const auto& binary : { vst3Module (VANTROPE_AUDIO_BUNDLE), vst3Module (VANTROPE_MIDI_BUNDLE), juce::File (VANTROPE_STANDALONE) })
    {
        ASSERT_TRUE (binary.existsAsFile()) << binary.getFullPathName();
        for (const auto& [name, path] : neededLibraries (binary))
            pathOfLibrary[name] = path;
    }
    std::set<juce::String> paths;
    for (const auto& entry : pathOfLibrary)
        paths.insert (entry.second);
    const auto owners = packagesOwning (paths);

    std::map<juce::String, juce::String> packageOfLibrary;
    for (const auto& [name, path] : pathOfLibrary)
    {
        const auto owner = owners.find (path);
        EXPECT_NE (owner, owners.end()) << name << " at " << path << " belongs to no package";
        if (owner != owners.end())
            packageOfLibrary[name] = owner->second;
    }
    for (const auto& expected : { "libopus.so.0", "libssl.so.3", "libnice.so.10", "libusrsctp.so.2", "libcurl.so.4", "libFLAC.so.12" })
        EXPECT_EQ (packageOfLibrary.count (expected), 1u) << "the deliverables no longer link " << expected << "?";

    // The JUCE modules are compiled in and the typefaces embedded: no library names them.
    std::set<juce::String> packages { "juce-modules-source", "fonts-inter", "fonts-dejavu-core" };
    for (const auto& [name, package] : packageOfLibrary)
        if (package.isNotEmpty() && operatingSystemRuntime.count (package) == 0)
            packages.insert (package);

    for (const auto& package : packages)
    {
        const juce::File copyright ("/usr/share/doc/" + package + "/copyright");
        if (! copyright.existsAsFile())
            continue; // a package without its documentation has nothing to quote
        EXPECT_NE (notices.find (copyright.loadFileAsString().toStdString()), std::string::npos) << "the copyright file of " << package;
    }

    EXPECT_NE (notices.find ("DM Mono (typeface)"), std::string::npos);
    EXPECT_NE (notices.find ("SIL OPEN FONT LICENSE"), std::string::npos) << "DM Mono's licence from its package";
  
}
