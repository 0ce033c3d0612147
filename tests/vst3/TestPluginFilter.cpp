#include "TestProcessor.h"

// Compiled into each test deliverable; WRAPPER_TEST_MIDI_VARIANT picks its variant.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TestProcessor (WRAPPER_TEST_MIDI_VARIANT ? TestProcessor::Variant::midi : TestProcessor::Variant::audio);
}
