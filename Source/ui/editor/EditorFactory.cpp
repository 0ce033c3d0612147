/*
 * Registers with PluginProcessor a function that makes a new PluginEditor for the processor it
 * receives.
 */
#include "EditorFactory.h"

#include "PluginEditor.h"

namespace gantrook::rewrite
{
void installEditorFactory()
{
    PluginProcessor::setEditorFactory ([] (PluginProcessor& processor) -> juce::AudioProcessorEditor* {
        return new PluginEditor (processor);
    });
}
} // namespace gantrook::rewrite
