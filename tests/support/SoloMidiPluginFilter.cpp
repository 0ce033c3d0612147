#include "processor/plugin/PluginProcessor.h"

// The shipped MIDI processor with its capture gate opened at once, as when a user has chosen to
// work solo: what the host plays on the instrument track is captured without a session.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new gantrook::rewrite::PluginProcessor (gantrook::rewrite::DeliverableVariant::midi);
    processor->openCaptureGate ("chose to work solo");
    return processor;
}
