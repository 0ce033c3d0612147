// The editor seam: the deliverables hand the processor a factory for the editor, so the
// processor never includes the editor, and the waveform peaks are computed only while an
// editor is open to draw them.
#include "PluginProcessor.h"

#include <platform/ModuleStatic.h>

#include <algorithm>
#include <mutex>

namespace gantrook::rewrite
{
namespace
{
struct InstalledFactory
{
    // Guards the factory, which is shared between processors and may be replaced while one of them
    // reads it.
    std::mutex mutex;
    PluginProcessor::EditorFactory factory;
};

InstalledFactory& installedFactory()
{
    // A function-local static is built on first use, so a factory can be installed from another
    // static's initialiser whatever the order of initialisation.
    static platform::ModuleStatic<InstalledFactory> installed;
    return installed.get();
}

// Returns a copy, so the lock is released before the factory is called. A factory that asks
// hasEditor() or installs another one would otherwise block on the mutex.
PluginProcessor::EditorFactory currentFactory()
{
    auto& installed = installedFactory();
    const std::lock_guard<std::mutex> lock (installed.mutex);
    return installed.factory;
}
} // namespace

/** Hears each editor's deletion; the peaks stop once no editor is left. */
class PluginProcessor::EditorWatch final : public juce::ComponentListener
{
public:
    explicit EditorWatch (PluginProcessor& owner) : processor (owner) {}

    ~EditorWatch() override
    {
        // An entry turns null once its editor is gone; those that remain must drop this listener,
        // or they would later call a destroyed object.
        for (auto& editor : editors)
            if (editor != nullptr)
                editor->removeComponentListener (this);
    }

    void watch (juce::Component& editor)
    {
        editors.emplace_back (&editor);
        editor.addComponentListener (this);
        processor.openEditors = (int) editors.size();
        processor.peakCache.setActive (true);
    }

    void componentBeingDeleted (juce::Component& component) override
    {
        component.removeComponentListener (this);
        // Null entries are swept out along with the editor being deleted, so they cannot keep the
        // count up. With two editors open, the first deletion leaves 1 and the peaks go on; the
        // second leaves 0 and stops them.
        editors.erase (std::remove_if (editors.begin(), editors.end(),
                                       [&] (const auto& editor) { return editor == nullptr || editor == &component; }),
                       editors.end());
        processor.openEditors = (int) editors.size();
        if (editors.empty())
            processor.peakCache.setActive (false);
    }

private:
    PluginProcessor& processor;
    std::vector<juce::Component::SafePointer<juce::Component>> editors;
};

// Replaces the factory for the processors sharing this holder, not for one instance. Editors that
// are already open are unaffected.
void PluginProcessor::setEditorFactory (EditorFactory factory)
{
    auto& installed = installedFactory();
    const std::lock_guard<std::mutex> lock (installed.mutex);
    installed.factory = std::move (factory);
}

bool PluginProcessor::hasEditor() const
{
    return currentFactory() != nullptr;
}

juce::AudioProcessorEditor* PluginProcessor::createEditor()
{
    const auto factory = currentFactory();
    // The editor is returned as a raw pointer and belongs to the caller, as the framework expects;
    // the watch merely observes it.
    auto* editor = factory != nullptr ? factory (*this) : nullptr;
    if (editor == nullptr)
        return nullptr;

    // Made with the first editor and kept for later ones, so that one list counts all open editors
    // of this processor.
    if (editorWatch == nullptr)
        editorWatch = std::make_unique<EditorWatch> (*this);
    static_cast<EditorWatch&> (*editorWatch).watch (*editor);
    return editor;
}

// Before a rate above zero is stored, callers get the engine rate, so they can divide by the
// result.
double PluginProcessor::getPreparedSampleRate() const noexcept
{
    const auto rate = preparedSampleRate.load();
    return rate > 0.0 ? rate : engine::ChunkEncoder::engineRate;
}
} // namespace gantrook::rewrite
