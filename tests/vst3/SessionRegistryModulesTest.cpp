// The shipped bundles loaded side by side into one host process find one session registry: the
// audio and the MIDI plug-in, and two copies of one plug-in installed under different paths.
#include "ScratchFolder.h"
#include "Vst3Host.h"

#include <processor/HostState.h>

#include <gtest/gtest.h>

namespace
{
std::unique_ptr<juce::AudioPluginInstance> instanceOf (juce::VST3PluginFormat& format, const juce::String& bundle)
{
    return instanceOfBundle (format, bundle, 44100.0, largestBlock);
}

/** The role and Hub project an instance saves. */
std::pair<int, juce::String> savedRole (juce::AudioPluginInstance& instance)
{
    const auto state = componentState (instance);
    const auto document = state ? gantrook::rewrite::decodeStateBlob (state->getData(), state->getSize()) : nullptr;
    if (document == nullptr)
        return { -1, "no document" };
    return { document->getIntAttribute ("instanceRole", -1), document->getStringAttribute ("hubProjectId") };
}

juce::String projectOf (juce::AudioPluginInstance& instance)
{
    const auto state = componentState (instance);
    const auto document = state ? gantrook::rewrite::decodeStateBlob (state->getData(), state->getSize()) : nullptr;
    return document != nullptr ? document->getStringAttribute ("projectCacheId") : juce::String();
}
} // namespace

TEST (SessionRegistryModules, BothVariantsAndACopyOfTheBundleShareOneRegistry)
{
    const ScratchFolder scratch;
    const auto copy = scratch / "elsewhere/Vantrope.vst3";
    ASSERT_TRUE (juce::File (VANTROPE_AUDIO_BUNDLE).copyDirectoryTo (copy));

    juce::VST3PluginFormat format;
    const auto hub = instanceOf (format, VANTROPE_AUDIO_BUNDLE);
    ASSERT_NE (hub, nullptr);
    const auto hubProject = projectOf (*hub);
    ASSERT_TRUE (hubProject.isNotEmpty());
    EXPECT_EQ (savedRole (*hub), std::pair (0, juce::String())) << "the first audio instance of the process is its Hub";

    // Instances from the other bundle and from the copy meet the Hub: each one has a registry
    // of its own module, so without the shared one they could not know of it.
    const auto midi = instanceOf (format, VANTROPE_MIDI_BUNDLE);
    ASSERT_NE (midi, nullptr);
    EXPECT_EQ (savedRole (*midi), std::pair (1, hubProject));

    const auto copied = instanceOf (format, copy.getFullPathName());
    ASSERT_NE (copied, nullptr);
    EXPECT_EQ (savedRole (*copied), std::pair (1, hubProject)) << "an audio instance contributes when the process has its Hub";
}
