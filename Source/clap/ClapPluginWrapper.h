#pragma once

#include "ClapAudioPorts.h"
#include "ClapBlockRouter.h"
#include "ClapEditorView.h"
#include "ClapHostEventLoop.h"
#include "ClapPlayHead.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

/** Makes the processor of this module; every deliverable defines it once. */
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace gantrook::rewrite::clap
{
/** One plug-in instance as a CLAP host sees it: it owns the processor that
    createPluginFilter makes and answers the host's calls on it. Instances keep
    JUCE initialised (its message manager on the host's main thread) while any
    of them lives; the last one to go shuts JUCE down, so that no JUCE thread
    outlives the module's instances. */
class PluginWrapper final : private juce::AudioProcessorListener
{
public:
    /** Main thread. Null when the instance cannot be made. */
    static const abi::Plugin* create (const abi::Host& host, const abi::PluginDescriptor& descriptor);

    PluginWrapper (const PluginWrapper&) = delete;
    PluginWrapper& operator= (const PluginWrapper&) = delete;

private:
    struct Callbacks;
    friend struct Callbacks;

    PluginWrapper (const abi::Host& host, const abi::PluginDescriptor& descriptor);
    ~PluginWrapper() override;

    static PluginWrapper* from (const abi::Plugin* plugin) noexcept;

    bool init();
    bool activate (double sampleRate, uint32_t maxFramesCount);
    void deactivate();
    void reset() noexcept;
    abi::ProcessStatus process (const abi::Process& process) noexcept;
    const void* extension (const char* id) const noexcept;
    void onMainThread();

    uint32_t audioPortCount (bool isInput) const noexcept;
    bool audioPortInfo (uint32_t index, bool isInput, abi::AudioPortInfo& info) const noexcept;
    uint32_t notePortCount (bool isInput) const noexcept;
    bool notePortInfo (uint32_t index, bool isInput, abi::NotePortInfo& info) const noexcept;

    bool saveState (const abi::OutputStream& stream);
    bool loadState (const abi::InputStream& stream);
    uint32_t latency() const noexcept;

    bool createEditor (const char* api, bool isFloating);
    void destroyEditor();

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;
    void callOnMainThread();

    template <typename Extension>
    const Extension* hostExtension (const char* id) const;

    juce::ScopedJuceInitialiser_GUI juceRuntime;
    const abi::Host& host;
    abi::Plugin plugin;
    const abi::HostLatency* hostLatency = nullptr;
    const abi::HostState* hostState = nullptr;

    std::unique_ptr<HostEventLoop> eventLoop;
    HostPlayHead playHead;
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<EditorView> editorView;

    // Set up by activate on the main thread, used by process on the audio thread.
    AudioPortLayout ports;
    BlockRouter router;
    juce::AudioBuffer<float> blockBuffer;
    juce::MidiBuffer midi;
    double sampleRate = 0.0;
    uint32_t maxFrames = 0;

    std::atomic<bool> active { false };
    std::atomic<int> reportedLatency { 0 };
    std::atomic<bool> restartRequested { false };
    std::atomic<bool> stateChanged { false };
};
} // namespace gantrook::rewrite::clap
