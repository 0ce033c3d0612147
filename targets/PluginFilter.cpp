#include "processor/plugin/PluginProcessor.h"
#include "ui/editor/EditorFactory.h"

// Compiled into each deliverable; VANTROPE_MIDI_VARIANT picks which build of the processor it carries.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    using gantrook::rewrite::DeliverableVariant;
    gantrook::rewrite::installEditorFactory();
    return new gantrook::rewrite::PluginProcessor (VANTROPE_MIDI_VARIANT ? DeliverableVariant::midi
                                                                         : DeliverableVariant::audio);
}
