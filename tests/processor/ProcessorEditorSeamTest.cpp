// The editor seam: the processor makes its editor only through the factory the deliverables
// install, and computes waveform peaks only while an editor it made is open.
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <memory>

using gantrook::rewrite::PluginProcessor;
using namespace processor_testing;

namespace
{
/** An editor as small as the framework allows. */
class SmallEditor final : public juce::AudioProcessorEditor
{
public:
    explicit SmallEditor (PluginProcessor& owner) : juce::AudioProcessorEditor (owner) { setSize (320, 200); }
};

/** Installs a factory for the test's duration and counts the editors it made. */
struct InstalledFactory
{
    InstalledFactory()
    {
        PluginProcessor::setEditorFactory ([this] (PluginProcessor& processor) {
            ++made;
            return new SmallEditor (processor);
        });
    }
    ~InstalledFactory() { PluginProcessor::setEditorFactory ({}); }

    int made = 0;
};
} // namespace

TEST (ProcessorEditorSeam, WithoutAFactoryThereIsNoEditor)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    PluginProcessor processor;
    EXPECT_FALSE (processor.hasEditor());
    EXPECT_EQ (processor.createEditor(), nullptr);
    EXPECT_FALSE (processor.getPeakCache().isActive());
}

TEST (ProcessorEditorSeam, TheInstalledFactoryMakesTheEditorAndPeaksRunWhileOneIsOpen)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    PluginProcessor processor;
    InstalledFactory factory;
    ASSERT_TRUE (processor.hasEditor());

    std::unique_ptr<juce::AudioProcessorEditor> first (processor.createEditorIfNeeded());
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (&first->processor, &processor);
    EXPECT_EQ (factory.made, 1);
    EXPECT_TRUE (processor.getPeakCache().isActive());

    // A host may hold a second window of the same instance; the peaks stop with the last one.
    std::unique_ptr<juce::AudioProcessorEditor> second (processor.createEditor());
    EXPECT_EQ (processor.openEditorCount(), 2);
    first.reset();
    EXPECT_TRUE (processor.getPeakCache().isActive());
    second.reset();
    EXPECT_EQ (processor.openEditorCount(), 0);
    EXPECT_FALSE (processor.getPeakCache().isActive());

    // A reopened window starts them again.
    first.reset (processor.createEditorIfNeeded());
    EXPECT_TRUE (processor.getPeakCache().isActive());
    first.reset();
}
