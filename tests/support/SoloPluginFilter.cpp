#include "processor/plugin/PluginProcessor.h"

// The shipped audio processor with its capture gate opened at once, as when a user has chosen to
// work solo: what the program plays is captured without a session to start it.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new gantrook::rewrite::PluginProcessor (gantrook::rewrite::DeliverableVariant::audio);
    processor->openCaptureGate ("chose to work solo");
    return processor;
}
