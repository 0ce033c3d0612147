/*
 * Presents one JUCE processor to a CLAP host through a table of C function pointers. Host calls
 * land in static functions of Callbacks, which recover the wrapper from the plug-in's data
 * pointer, turn null arguments away and pass the call on. The processor exists only after a
 * successful init, and the editor only between createEditor and destroyEditor. The atomic active
 * flag divides the threads: the main thread prepares the buffers while it is false, and process
 * uses them only after seeing it true. Changes announced by the processor return through
 * audioProcessorChanged as a restart request or a dirty mark.
 */
#include "ClapPluginWrapper.h"

#include "ClapEventTranslation.h"
#include "ClapStreams.h"

#include <processor/HostStateLoader.h>

#include <cmath>
#include <cstring>

namespace gantrook::rewrite::clap
{
namespace
{
// 1048576 frames, well inside the range of int, so the casts of maxFrames in activate cannot
// overflow.
constexpr uint32_t maxSupportedFrames = 1u << 20;
constexpr double maxSupportedSampleRate = 1.0e6;

// Room for every host event of a block and the processor's MIDI answer to it;
// reserved at activate so that a block never grows the buffer.
constexpr size_t midiCapacityBytes = 256 * 1024;

// setStateInformation takes an int size; a host stream beyond this is refused.
constexpr size_t maxStateBytes = 64 * 1024 * 1024;

/** Calls from the host are C calls: no exception may pass back through them. */
template <typename Result, typename Function>
Result guarded (Result fallback, Function&& function) noexcept
{
    try
    {
        return function();
    }
    catch (...)
    {
        return fallback;
    }
}

// For calls that return nothing: an exception ends the call early and the host is not told.
template <typename Function>
void guarded (Function&& function) noexcept
{
    try
    {
        function();
    }
    catch (...)
    {
    }
}
} // namespace

//==============================================================================
struct PluginWrapper::Callbacks
{
    static bool init (const abi::Plugin* plugin)
    {
        auto* self = from (plugin);
        return self != nullptr && guarded (false, [self] { return self->init(); });
    }

    static void destroy (const abi::Plugin* plugin)
    {
        // The wrapper owns itself from create until here. A null plug-in gives a null wrapper, and
        // deleting null does nothing.
        guarded ([plugin] { delete from (plugin); });
    }

    // The unnamed argument is the host's minimum block size. It is not needed, because process
    // accepts any length from 0 up to the maximum.
    static bool activate (const abi::Plugin* plugin, double sampleRate, uint32_t, uint32_t maxFramesCount)
    {
        auto* self = from (plugin);
        return self != nullptr && guarded (false, [&] { return self->activate (sampleRate, maxFramesCount); });
    }

    static void deactivate (const abi::Plugin* plugin)
    {
        if (auto* self = from (plugin))
            guarded ([self] { self->deactivate(); });
    }

    static bool startProcessing (const abi::Plugin* plugin)
    {
        // Only reads the flag that activate set; all preparation is done by then, so nothing is
        // allocated here.
        auto* self = from (plugin);
        return self != nullptr && self->active.load (std::memory_order_acquire);
    }

    static void stopProcessing (const abi::Plugin*) {}

    static void reset (const abi::Plugin* plugin)
    {
        if (auto* self = from (plugin))
            self->reset();
    }

    static abi::ProcessStatus process (const abi::Plugin* plugin, const abi::Process* process)
    {
        // Not wrapped in guarded, as process is noexcept and catches what the processor throws by
        // itself.
        auto* self = from (plugin);
        return self != nullptr && process != nullptr ? self->process (*process) : abi::ProcessResult::error;
    }

    static const void* getExtension (const abi::Plugin* plugin, const char* id)
    {
        auto* self = from (plugin);
        return self != nullptr && id != nullptr ? self->extension (id) : nullptr;
    }

    static void onMainThread (const abi::Plugin* plugin)
    {
        if (auto* self = from (plugin))
            guarded ([self] { self->onMainThread(); });
    }

    //==============================================================================
    static uint32_t audioPortCount (const abi::Plugin* plugin, bool isInput)
    {
        auto* self = from (plugin);
        return self != nullptr ? self->audioPortCount (isInput) : 0;
    }

    static bool audioPortInfo (const abi::Plugin* plugin, uint32_t index, bool isInput, abi::AudioPortInfo* info)
    {
        auto* self = from (plugin);
        return self != nullptr && info != nullptr && self->audioPortInfo (index, isInput, *info);
    }

    static uint32_t notePortCount (const abi::Plugin* plugin, bool isInput)
    {
        auto* self = from (plugin);
        return self != nullptr ? self->notePortCount (isInput) : 0;
    }

    static bool notePortInfo (const abi::Plugin* plugin, uint32_t index, bool isInput, abi::NotePortInfo* info)
    {
        auto* self = from (plugin);
        return self != nullptr && info != nullptr && self->notePortInfo (index, isInput, *info);
    }

    static bool saveState (const abi::Plugin* plugin, const abi::OutputStream* stream)
    {
        auto* self = from (plugin);
        return self != nullptr && stream != nullptr && guarded (false, [&] { return self->saveState (*stream); });
    }

    static bool loadState (const abi::Plugin* plugin, const abi::InputStream* stream)
    {
        auto* self = from (plugin);
        return self != nullptr && stream != nullptr && guarded (false, [&] { return self->loadState (*stream); });
    }

    static uint32_t latency (const abi::Plugin* plugin)
    {
        auto* self = from (plugin);
        return self != nullptr ? self->latency() : 0;
    }

    static void onFd (const abi::Plugin* plugin, int fd, uint32_t)
    {
        // The loop is made in init, so a descriptor or timer call before that is ignored.
        if (auto* self = from (plugin); self != nullptr && self->eventLoop != nullptr)
            guarded ([&] { self->eventLoop->onFd (fd); });
    }

    static void onTimer (const abi::Plugin* plugin, abi::Id timerId)
    {
        if (auto* self = from (plugin); self != nullptr && self->eventLoop != nullptr)
            guarded ([&] { self->eventLoop->onTimer (timerId); });
    }

    //==============================================================================
    static EditorView* editorOf (const abi::Plugin* plugin) noexcept
    {
        // Null before createGui has succeeded and again after destroyGui; the GUI functions that
        // go through here then return false.
        auto* self = from (plugin);
        return self != nullptr ? self->editorView.get() : nullptr;
    }

    static bool isApiSupported (const abi::Plugin*, const char* api, bool isFloating)
    {
        // The null test must come first, because strcmp may not be given a null pointer. Only
        // embedded X11 windows are accepted.
        return api != nullptr && std::strcmp (api, abi::windowApiX11) == 0 && ! isFloating;
    }

    static bool getPreferredApi (const abi::Plugin*, const char** api, bool* isFloating)
    {
        if (api == nullptr || isFloating == nullptr)
            return false;

        *api = abi::windowApiX11;
        *isFloating = false;
        return true;
    }

    static bool createGui (const abi::Plugin* plugin, const char* api, bool isFloating)
    {
        // api may be null here; createEditor passes it through isApiSupported, which refuses null.
        auto* self = from (plugin);
        return self != nullptr && guarded (false, [&] { return self->createEditor (api, isFloating); });
    }

    static void destroyGui (const abi::Plugin* plugin)
    {
        if (auto* self = from (plugin))
            guarded ([self] { self->destroyEditor(); });
    }

    // The editor follows JUCE's own display scale.
    static bool setScale (const abi::Plugin*, double) { return false; }

    static bool getSize (const abi::Plugin* plugin, uint32_t* width, uint32_t* height)
    {
        auto* editor = editorOf (plugin);

        if (editor == nullptr || width == nullptr || height == nullptr)
            return false;

        editor->getSize (*width, *height);
        return true;
    }

    static bool canResize (const abi::Plugin* plugin)
    {
        auto* editor = editorOf (plugin);
        return editor != nullptr && editor->canResize();
    }

    static bool getResizeHints (const abi::Plugin* plugin, abi::GuiResizeHints* hints)
    {
        auto* editor = editorOf (plugin);
        return editor != nullptr && hints != nullptr && editor->getResizeHints (*hints);
    }

    static bool adjustSize (const abi::Plugin* plugin, uint32_t* width, uint32_t* height)
    {
        auto* editor = editorOf (plugin);

        // A fixed-size editor refuses here and leaves the host's width and height as they were.
        if (editor == nullptr || width == nullptr || height == nullptr || ! editor->canResize())
            return false;

        editor->adjustSize (*width, *height);
        return true;
    }

    static bool setSize (const abi::Plugin* plugin, uint32_t width, uint32_t height)
    {
        auto* editor = editorOf (plugin);
        return editor != nullptr && guarded (false, [&] { return editor->setSize (width, height); });
    }

    static bool setParent (const abi::Plugin* plugin, const abi::Window* window)
    {
        auto* editor = editorOf (plugin);
        return editor != nullptr && window != nullptr && guarded (false, [&] { return editor->attachTo (*window); });
    }

    // Floating windows are not offered.
    static bool setTransient (const abi::Plugin*, const abi::Window*) { return false; }
    static void suggestTitle (const abi::Plugin*, const char*) {}

    static bool show (const abi::Plugin* plugin)
    {
        auto* editor = editorOf (plugin);
        return editor != nullptr && guarded (false, [editor] { editor->setVisible (true); return true; });
    }

    static bool hide (const abi::Plugin* plugin)
    {
        auto* editor = editorOf (plugin);
        return editor != nullptr && guarded (false, [editor] { editor->setVisible (false); return true; });
    }

    //==============================================================================
    static constexpr abi::PluginAudioPorts audioPorts { audioPortCount, audioPortInfo };
    static constexpr abi::PluginNotePorts notePorts { notePortCount, notePortInfo };
    static constexpr abi::PluginState state { saveState, loadState };
    static constexpr abi::PluginLatency latencyExtension { latency };
    static constexpr abi::PluginPosixFdSupport posixFdSupport { onFd };
    static constexpr abi::PluginTimerSupport timerSupport { onTimer };
    // These tables are filled by position, so the order must match the members of the ABI struct.
    // They are static, so the addresses that extension hands out do not depend on any instance.
    static constexpr abi::PluginGui gui { isApiSupported, getPreferredApi, createGui, destroyGui, setScale,
                                          getSize, canResize, getResizeHints, adjustSize, setSize,
                                          setParent, setTransient, suggestTitle, show, hide };
};

//==============================================================================
const abi::Plugin* PluginWrapper::create (const abi::Host& host, const abi::PluginDescriptor& descriptor)
{
    // The host receives the address of a member inside the wrapper, never the wrapper itself. If
    // the constructor throws, the language frees the memory and the host gets null.
    return guarded<const abi::Plugin*> (nullptr, [&] { return &(new PluginWrapper (host, descriptor))->plugin; });
}

// Keeps the address of the descriptor and a reference to the host, so both must outlive the
// instance. The table also stores this, which ties it to one address; that is why the class cannot
// be copied. No processor is made yet, since that is the work of init.
PluginWrapper::PluginWrapper (const abi::Host& hostToUse, const abi::PluginDescriptor& descriptor)
    : host (hostToUse),
      plugin { &descriptor, this,
               Callbacks::init, Callbacks::destroy, Callbacks::activate, Callbacks::deactivate,
               Callbacks::startProcessing, Callbacks::stopProcessing, Callbacks::reset, Callbacks::process,
               Callbacks::getExtension, Callbacks::onMainThread }
{
}

PluginWrapper::~PluginWrapper()
{
    // The order matters. Resources are released while the processor still exists, the editor goes
    // before the processor it was made from, and the listener is removed before its target dies.
    // The event loop goes after both. juceRuntime is the first member and so is destroyed last,
    // which keeps JUCE alive throughout.
    if (active.load())
        deactivate();

    editorView.reset();

    if (processor != nullptr)
        processor->removeListener (this);

    processor.reset();
    eventLoop.reset();
}

PluginWrapper* PluginWrapper::from (const abi::Plugin* plugin) noexcept
{
    return plugin != nullptr ? static_cast<PluginWrapper*> (plugin->pluginData) : nullptr;
}

template <typename Extension>
const Extension* PluginWrapper::hostExtension (const char* id) const
{
    // Null when the host has no such extension or offers no lookup at all, so users of the result
    // must test it before each call.
    return host.getExtension != nullptr ? static_cast<const Extension*> (host.getExtension (&host, id)) : nullptr;
}

bool PluginWrapper::init()
{
    // A repeated init keeps the existing processor and reports success instead of making a second
    // one.
    if (processor != nullptr)
        return true;

    // Looked up here and not in the constructor, because CLAP forbids asking the host for
    // extensions before init.
    hostLatency = hostExtension<abi::HostLatency> (abi::latencyExtension);
    hostState = hostExtension<abi::HostState> (abi::stateExtension);
    // Made before the processor, so that the loop is already in place when the processor's
    // constructor starts timers or posts messages.
    eventLoop = std::make_unique<HostEventLoop> (host);

    processor.reset (createPluginFilter());

    // The host then has a plug-in without a processor; the other calls test for that, and the
    // destructor copes with it too.
    if (processor == nullptr)
        return false;

    processor->setPlayHead (&playHead);
    processor->addListener (this);
    // The host may ask for ports and latency before the first activate, so both are recorded now.
    // The latency is also the baseline that activate compares with.
    ports = AudioPortLayout (*processor);
    reportedLatency = processor->getLatencySamples();
    return true;
}

bool PluginWrapper::activate (double newSampleRate, uint32_t maxFramesCount)
{
    // A second activate without a deactivate in between is refused, so the buffers are never
    // prepared again while process may be using them.
    if (processor == nullptr || active.load())
        return false;

    // isfinite is needed for NaN, which would pass both comparisons because each of them is false
    // for it.
    if (! std::isfinite (newSampleRate) || newSampleRate <= 0.0 || newSampleRate > maxSupportedSampleRate
        || maxFramesCount == 0 || maxFramesCount > maxSupportedFrames)
        return false;

    sampleRate = newSampleRate;
    maxFrames = maxFramesCount;
    // Read again because the processor's buses may have changed since init; the router must be
    // prepared for the same layout that the host is told about.
    ports = AudioPortLayout (*processor);
    router.prepare (ports, maxFrames);
    midi.clear();
    midi.ensureSize (midiCapacityBytes);

    // Comes first so that getSampleRate and getBlockSize already return the new values inside
    // prepareToPlay.
    processor->setRateAndBufferSizeDetails (sampleRate, (int) maxFrames);
    processor->prepareToPlay (sampleRate, (int) maxFrames);

    // Read after prepareToPlay, where processors often set their latency. If 0 was reported and it
    // is now 512, exchange returns 0, the values differ and the host is told once; the next
    // activate at 512 stays silent. A change during prepareToPlay asks for no restart, as active
    // is still false.
    const auto latencyNow = processor->getLatencySamples();

    if (reportedLatency.exchange (latencyNow) != latencyNow && hostLatency != nullptr && hostLatency->changed != nullptr)
        hostLatency->changed (&host);

    // Allows one new restart request. Until the next activate, further latency changes find the
    // flag set and do not ask again.
    restartRequested = false;
    // Must stay last: the release store pairs with the acquire load in process, so an audio thread
    // that sees true also sees the prepared buffers, rate and frame limit.
    active.store (true, std::memory_order_release);
    return true;
}

void PluginWrapper::deactivate()
{
    // The exchange makes a repeated call harmless. Since active is set only by an activate that
    // found a processor, the pointer below needs no test.
    if (! active.exchange (false))
        return;

    processor->releaseResources();
}

void PluginWrapper::reset() noexcept
{
    // An inactive processor is left alone, as it has no prepared resources. The guard matters
    // because an exception leaving a noexcept function would end the host's process.
    if (active.load (std::memory_order_acquire))
        guarded ([this] { processor->reset(); });
}

abi::ProcessStatus PluginWrapper::process (const abi::Process& process) noexcept
{
    const auto frames = process.framesCount;

    // The router and buffers were prepared for maxFrames, so a longer block is refused rather than
    // cut.
    if (! active.load (std::memory_order_acquire) || frames > maxFrames)
        return abi::ProcessResult::error;

    // An empty block counts as success and never reaches the processor.
    if (frames == 0)
        return abi::ProcessResult::continueProcessing;

    const juce::ScopedNoDenormals noDenormals;
    router.route (process, frames, blockBuffer);
    midi.clear();
    midi.ensureSize (midiCapacityBytes); // no-op unless the processor swapped the buffer's memory away
    appendHostEvents (process.inEvents, frames, midi, midiCapacityBytes);
    playHead.update (process.transport, sampleRate);

    try
    {
        // Never wait for a thread that holds the callback lock: play silence instead.
        const juce::ScopedTryLock lock (processor->getCallbackLock());

        // The lock may be held by a thread that is changing the processor, and a suspended
        // processor has asked not to be called. Both cases take the silent branch.
        if (lock.isLocked() && ! processor->isSuspended())
        {
            processor->processBlock (blockBuffer, midi);
        }
        else
        {
            // The MIDI buffer still holds the host's input here. Without clearing it, the code
            // below would send those events back as the processor's own output.
            blockBuffer.clear();
            midi.clear();
        }
    }
    catch (...)
    {
        return abi::ProcessResult::error;
    }

    // JUCE uses one buffer for both directions: after processBlock it holds what the processor
    // left in it, which is now its output.
    if (processor->producesMidi())
        pushProcessorMidi (midi, frames, process.outEvents);

    return abi::ProcessResult::continueProcessing;
}

const void* PluginWrapper::extension (const char* id) const noexcept
{
    const auto is = [id] (const char* name) { return std::strcmp (id, name) == 0; };

    if (is (abi::audioPortsExtension))     return &Callbacks::audioPorts;
    if (is (abi::notePortsExtension))      return &Callbacks::notePorts;
    if (is (abi::stateExtension))          return &Callbacks::state;
    if (is (abi::latencyExtension))        return &Callbacks::latencyExtension;
    if (is (abi::posixFdSupportExtension)) return &Callbacks::posixFdSupport;
    if (is (abi::timerSupportExtension))   return &Callbacks::timerSupport;

    // Offered only when there is an editor to show, so a host asking before init is told there is
    // no GUI.
    if (is (abi::guiExtension) && processor != nullptr && processor->hasEditor())
        return &Callbacks::gui;

    return nullptr;
}

void PluginWrapper::onMainThread()
{
    // Handles both reasons for a callback, whichever one asked for it: descriptor changes made on
    // another thread, and a changed state.
    if (eventLoop != nullptr)
        eventLoop->onMainThread();

    // The flag is cleared before the host is called. Several changes collapse into one markDirty,
    // while a change that arrives during the call sets the flag anew and is reported by its own
    // callback.
    if (stateChanged.exchange (false) && hostState != nullptr && hostState->markDirty != nullptr)
        hostState->markDirty (&host);
}

//==============================================================================
uint32_t PluginWrapper::audioPortCount (bool isInput) const noexcept
{
    return (uint32_t) ports.ports (isInput).size();
}

bool PluginWrapper::audioPortInfo (uint32_t index, bool isInput, abi::AudioPortInfo& info) const noexcept
{
    return ports.describe (index, isInput, info);
}

uint32_t PluginWrapper::notePortCount (bool isInput) const noexcept
{
    if (processor == nullptr)
        return 0;

    // There is at most one note port in each direction, so the only valid index in notePortInfo is
    // 0.
    return (isInput ? processor->acceptsMidi() : processor->producesMidi()) ? 1 : 0;
}

bool PluginWrapper::notePortInfo (uint32_t index, bool isInput, abi::NotePortInfo& info) const noexcept
{
    if (index >= notePortCount (isInput))
        return false;

    info.id = 0;
    // Incoming notes may come as CLAP notes or as MIDI; outgoing ones are MIDI.
    info.supportedDialects = isInput ? (abi::NoteDialect::clap | abi::NoteDialect::midi) : abi::NoteDialect::midi;
    info.preferredDialect = abi::NoteDialect::midi;
    copyName (isInput ? "MIDI In" : "MIDI Out", info.name);
    return true;
}

bool PluginWrapper::saveState (const abi::OutputStream& stream)
{
    if (processor == nullptr)
        return false;

    juce::MemoryBlock state;
    // The whole state is collected in memory first; the stream may take it in pieces, and writeAll
    // repeats until all of it is gone.
    processor->getStateInformation (state);
    return writeAll (stream, state.getData(), state.getSize());
}

bool PluginWrapper::loadState (const abi::InputStream& stream)
{
    if (processor == nullptr)
        return false;

    const auto state = readAll (stream, maxStateBytes);

    // An empty stream is no state at all: nothing to take, and the host must hear so.
    if (! state.has_value() || state->isEmpty())
        return false;

    // A processor with this interface can say whether it took the state, and the host hears its
    // answer. setStateInformation returns nothing, so the ordinary path can only report success.
    if (auto* loader = dynamic_cast<HostStateLoader*> (processor.get()))
        return loader->loadHostState (state->getData(), state->getSize());

    // The cast is within range because readAll stops at 64 MiB, 67108864 bytes, far below the
    // largest int.
    processor->setStateInformation (state->getData(), (int) state->getSize());
    return true;
}

uint32_t PluginWrapper::latency() const noexcept
{
    // A negative latency becomes 0; cast directly, -1 would reach the host as 4294967295.
    return processor != nullptr ? (uint32_t) juce::jmax (0, processor->getLatencySamples()) : 0;
}

//==============================================================================
bool PluginWrapper::createEditor (const char* api, bool isFloating)
{
    // One editor at a time: a second request fails until destroyEditor has run.
    if (processor == nullptr || editorView != nullptr || ! Callbacks::isApiSupported (&plugin, api, isFloating))
        return false;

    editorView = EditorView::create (*processor, host);
    return editorView != nullptr;
}

void PluginWrapper::destroyEditor()
{
    editorView.reset();
}

//==============================================================================
void PluginWrapper::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    // The host takes a new latency only through a restart while active; at the
    // next activate it reads the value anyway.
    if (details.latencyChanged && active.load() && processor->getLatencySamples() != reportedLatency.load()
        && ! restartRequested.exchange (true) && host.requestRestart != nullptr)
        host.requestRestart (&host);

    if (details.nonParameterStateChanged)
    {
        // Must be set before the call below, which on the main thread runs onMainThread at once
        // and reads the flag there.
        stateChanged = true;
        callOnMainThread();
    }
}

void PluginWrapper::callOnMainThread()
{
    // On the message thread the work is done directly. From any other thread the host is asked for
    // a callback, a request CLAP allows from every thread, and the flags wait until it comes.
    if (juce::MessageManager::existsAndIsCurrentThread())
        onMainThread();
    else if (host.requestCallback != nullptr)
        host.requestCallback (&host);
}
} // namespace gantrook::rewrite::clap
