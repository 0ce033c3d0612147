/*
 * Loads a CLAP module from disk and plays the host towards one plug-in instance. Calls into the
 * plug-in go through its function tables; its calls back land in static functions and captureless
 * lambdas, which recover the ClapTestHost from hostData, so the host has to stay at one address.
 * The working order is load, construct, activate, process, deactivate, destroy, and the module
 * must outlive the host because the instance runs code from the library. Descriptors and timers
 * are only recorded when registered and are served by pumpMainThread. Event lists and state
 * streams are adapters built on the stack for one call, so the plug-in must not keep them.
 */
#include "ClapTestHost.h"

#include "AllocationWatch.h"

#include <chrono>
#include <thread>

#include <dirent.h>
#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace claptest
{
//==============================================================================
std::unique_ptr<ClapModule> ClapModule::load (const std::string& path, std::string& error)
{
    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a test, and
    // RTLD_LOCAL keeps the module's symbols from satisfying those of libraries loaded later.
    auto* handle = ::dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
    {
        error = ::dlerror();
        return nullptr;
    }

    const auto* entry = static_cast<const abi::PluginEntry*> (::dlsym (handle, "clap_entry"));

    // The order of the tests matters: the version is checked before init is touched, and init runs
    // last. A module whose init returned false is closed without deinit, since only a successful
    // init is paired with one.
    if (entry == nullptr || ! abi::isCompatible (entry->clapVersion) || entry->init == nullptr
        || ! entry->init (path.c_str()))
    {
        error = entry == nullptr ? "no clap_entry" : "clap_entry refused";
        ::dlclose (handle);
        return nullptr;
    }

    // The constructor is private, so std::make_unique could not call it. From here on the object
    // owns the handle and the duty to call deinit.
    return std::unique_ptr<ClapModule> (new ClapModule (handle, entry));
}

ClapModule::ClapModule (void* moduleHandle, const abi::PluginEntry* entry)
    : handle (moduleHandle), clapEntry (entry)
{
    // The factory may be asked for only after init has succeeded, which load() guarantees. A null
    // result is kept, and descriptor() and the host's constructor both check for it.
    pluginFactory = static_cast<const abi::PluginFactory*> (entry->getFactory (abi::pluginFactoryId));
}

ClapModule::~ClapModule()
{
    // deinit is code inside the library and clapEntry points into its memory, so dlclose has to
    // come second.
    clapEntry->deinit();
    ::dlclose (handle);
}

const abi::PluginDescriptor* ClapModule::descriptor (uint32_t index) const
{
    return pluginFactory != nullptr ? pluginFactory->getPluginDescriptor (pluginFactory, index) : nullptr;
}

//==============================================================================
HostEvent HostEvent::sysex (uint32_t time, std::vector<uint8_t> bytes)
{
    // The bytes move to shared heap storage before their address is taken. Copies of the HostEvent
    // share that storage, so the raw pointer inside the event stays valid as events are copied
    // into and around vectors.
    auto payload = std::make_shared<std::vector<uint8_t>> (std::move (bytes));
    abi::MidiSysexEvent event {};
    event.header = { sizeof (event), time, abi::coreEventSpace, abi::EventType::midiSysex, 0 };
    event.buffer = payload->data();
    event.size = (uint32_t) payload->size();

    // The constructor copies the event struct byte by byte, including the buffer pointer;
    // attaching the payload afterwards is what keeps that pointer alive.
    HostEvent result (event);
    result.payload = std::move (payload);
    return result;
}

namespace
{
// Builds the three note event kinds, which differ only in type and velocity. The header's size
// field has to match the struct, because readers use it to tell how much of the event is there.
HostEvent note (uint16_t type, uint32_t time, int16_t channel, int16_t key, double velocity)
{
    abi::NoteEvent event {};
    event.header = { sizeof (event), time, abi::coreEventSpace, type, 0 };
    // In CLAP a note id of -1 means that the host gives none, so the note is matched by port,
    // channel and key.
    event.noteId = -1;
    event.portIndex = 0;
    event.channel = channel;
    event.key = key;
    event.velocity = velocity;
    return HostEvent (event);
}
} // namespace

HostEvent noteOn (uint32_t time, int16_t channel, int16_t key, double velocity)
{
    return note (abi::EventType::noteOn, time, channel, key, velocity);
}

HostEvent noteOff (uint32_t time, int16_t channel, int16_t key, double velocity)
{
    return note (abi::EventType::noteOff, time, channel, key, velocity);
}

HostEvent noteChoke (uint32_t time, int16_t channel, int16_t key)
{
    return note (abi::EventType::noteChoke, time, channel, key, 0.0);
}

HostEvent midiEvent (uint32_t time, uint8_t status, uint8_t data1, uint8_t data2)
{
    abi::MidiEvent event {};
    event.header = { sizeof (event), time, abi::coreEventSpace, abi::EventType::midi, 0 };
    event.data[0] = status;
    event.data[1] = data1;
    event.data[2] = data2;
    return HostEvent (event);
}

// The song positions are fixed-point integers, so each value is scaled by fixedPointFactor and
// rounded to the nearest step. The time is 0: the transport describes the first frame of the
// block.
abi::TransportEvent transportAt (double bpm, double beats, double seconds, bool playing)
{
    namespace Flags = abi::TransportFlags;
    abi::TransportEvent transport {};
    transport.header = { sizeof (transport), 0, abi::coreEventSpace, abi::EventType::transport, 0 };
    transport.flags = Flags::hasTempo | Flags::hasBeatsTimeline | Flags::hasSecondsTimeline | Flags::hasTimeSignature
                      | (playing ? Flags::isPlaying : 0u);
    transport.songPositionBeats = (abi::BeatTime) std::llround (beats * abi::fixedPointFactor);
    transport.songPositionSeconds = (abi::SecondTime) std::llround (seconds * abi::fixedPointFactor);
    transport.tempo = bpm;
    // Bars are four beats long and counted from zero. At beats = 9.5, floor (9.5 / 4) is 2, so the
    // bar starts at beat 8 and barNumber is 2. Using floor rather than truncation puts beat -1 in
    // bar -1, which starts at beat -4.
    transport.barStart = (abi::BeatTime) std::llround (std::floor (beats / 4.0) * 4.0 * abi::fixedPointFactor);
    transport.barNumber = (int32_t) std::floor (beats / 4.0);
    transport.timeSignatureNumerator = 4;
    transport.timeSignatureDenominator = 4;
    return transport;
}

//==============================================================================
namespace
{
// Adapts a vector of HostEvent to the C event list. It only borrows the vector, which must stay
// unchanged while the plug-in reads, since the returned headers point into its elements.
struct EventList
{
    const std::vector<HostEvent>* events;

    static uint32_t size (const abi::InputEvents* list)
    {
        return (uint32_t) static_cast<const EventList*> (list->context)->events->size();
    }

    static const abi::EventHeader* get (const abi::InputEvents* list, uint32_t index)
    {
        const auto& events = *static_cast<const EventList*> (list->context)->events;
        // An index past the end gives null instead of reading outside the vector.
        return index < events.size() ? events[index].header() : nullptr;
    }
};

// Copies what the plug-in pushes into the vector behind the context, because the header and any
// SysEx buffer belong to the plug-in and may be gone after the call. Events of other types are
// recorded too, with type, space and time but no bytes.
bool pushEvent (const abi::OutputEvents* list, const abi::EventHeader* header)
{
    // The host's keeping of the event is its own business, not the plug-in's.
    const allocation_watch::ThreadCount::Pause hostWork;
    auto& events = *static_cast<std::vector<PluginEvent>*> (list->context);
    PluginEvent event;
    event.type = header->type;
    event.spaceId = header->spaceId;
    event.time = header->time;

    // The size is checked before the cast, so an event that is shorter than its type promises is
    // recorded without its bytes.
    if (header->type == abi::EventType::midi && header->size >= sizeof (abi::MidiEvent))
    {
        const auto& midi = *reinterpret_cast<const abi::MidiEvent*> (header);
        event.portIndex = midi.portIndex;
        event.bytes.assign (midi.data, midi.data + 3);
    }
    else if (header->type == abi::EventType::midiSysex && header->size >= sizeof (abi::MidiSysexEvent))
    {
        const auto& sysex = *reinterpret_cast<const abi::MidiSysexEvent*> (header);
        event.portIndex = sysex.portIndex;
        event.bytes.assign (sysex.buffer, sysex.buffer + sysex.size);
    }

    events.push_back (std::move (event));
    return true;
}

// The context behind both stream directions: writing appends to bytes, reading advances position
// through them. The options can make it deliver in small pieces, to exercise a plug-in's loops
// around partial transfers.
struct StreamState
{
    const ClapTestHost::Options* options;
    std::vector<uint8_t>* bytes;
    size_t position = 0;
    int calls = 0;

    // Decides how many bytes one call may move. With stalling on, calls 0, 2, 4 and so on are
    // refused, so the very first one stalls. Otherwise a limit of 3 turns a request for 10 into 3,
    // and a limit of 0 leaves it at 10.
    size_t allowed (uint64_t requested)
    {
        if (options->stallEveryOtherStreamCall && (calls++ % 2) == 0)
            return 0;

        const auto limit = options->streamChunkBytes == 0 ? requested : std::min<uint64_t> (requested, options->streamChunkBytes);
        return (size_t) limit;
    }

    // Returns the number of bytes taken, which can be less than offered or 0 on a stall; the
    // plug-in has to offer the rest again.
    static int64_t write (const abi::OutputStream* stream, const void* buffer, uint64_t size)
    {
        auto& self = *static_cast<StreamState*> (stream->context);
        const auto count = self.allowed (size);
        const auto* data = static_cast<const uint8_t*> (buffer);
        self.bytes->insert (self.bytes->end(), data, data + count);
        return (int64_t) count;
    }

    static int64_t read (const abi::InputStream* stream, void* buffer, uint64_t size)
    {
        auto& self = *static_cast<StreamState*> (stream->context);
        const auto remaining = self.bytes->size() - self.position;

        // The end is tested before allowed() is asked, so 0 is returned only when nothing is left,
        // and the final call does not advance the stall pattern.
        if (remaining == 0)
            return 0;

        // With 10 bytes stored and a limit of 3, successive reads give 3, 3, 3, 1 and then 0. With
        // stalling on as well they give 1, 3, 1, 3, 1, 1 and then 0.
        auto count = std::min<size_t> (self.allowed (size), remaining);

        // A stalled call must not read as the end of the stream.
        if (count == 0)
            count = 1;

        std::memcpy (buffer, self.bytes->data() + self.position, count);
        self.position += count;
        return (int64_t) count;
    }
};
} // namespace

//==============================================================================
ClapTestHost::ClapTestHost (const ClapModule& module) : ClapTestHost (module, Options {}) {}

// The host's tables are filled in before the plug-in is created, because it receives the host
// pointer there and may ask for extensions as early as init.
ClapTestHost::ClapTestHost (const ClapModule& module, Options optionsToUse) : options (optionsToUse)
{
    host = { abi::implementedVersion, this, "Vantrope test host", "Halvecrest", "", "1.0",
             getExtension, requestRestart, requestProcess, requestCallback };

    fdSupport.registerFd = [] (const abi::Host* h, int fd, uint32_t flags)
    {
        auto& self = from (h);
        self.checkMainThread();
        // emplace refuses a descriptor that is already registered and leaves its old flags in
        // place, so a second registration reports false.
        return self.fds.emplace (fd, flags).second;
    };
    fdSupport.modifyFd = [] (const abi::Host* h, int fd, uint32_t flags)
    {
        auto& self = from (h);
        self.checkMainThread();
        const auto found = self.fds.find (fd);
        // The comma expression stores the new flags and then yields true; an unknown descriptor
        // short-circuits to false and nothing is added.
        return found != self.fds.end() && ((found->second = flags), true);
    };
    fdSupport.unregisterFd = [] (const abi::Host* h, int fd)
    {
        auto& self = from (h);
        self.checkMainThread();
        return self.fds.erase (fd) == 1;
    };

    timerSupport.registerTimer = [] (const abi::Host* h, uint32_t periodMs, abi::Id* id)
    {
        auto& self = from (h);
        self.checkMainThread();
        *id = self.nextTimerId++;
        // The first call falls due one full period after registration, not at the next pump.
        self.timers[*id] = { periodMs, std::chrono::steady_clock::now() + std::chrono::milliseconds (periodMs) };
        return true;
    };
    timerSupport.unregisterTimer = [] (const abi::Host* h, abi::Id id)
    {
        auto& self = from (h);
        self.checkMainThread();
        return self.timers.erase (id) == 1;
    };

    latency.changed = [] (const abi::Host* h)
    {
        auto& self = from (h);
        self.checkMainThread();
        ++self.latencyChanges;
    };
    state.markDirty = [] (const abi::Host* h)
    {
        auto& self = from (h);
        self.checkMainThread();
        ++self.stateDirtyMarks;
    };
    gui.resizeHintsChanged = [] (const abi::Host*) {};
    // Records the request and accepts it without resizing anything. It does not check the thread,
    // so a call from elsewhere is not counted as a violation.
    gui.requestResize = [] (const abi::Host* h, uint32_t width, uint32_t height)
    {
        from (h).resizes.emplace_back (width, height);
        return true;
    };
    gui.requestShow = [] (const abi::Host*) { return true; };
    gui.requestHide = [] (const abi::Host*) { return true; };
    gui.closed = [] (const abi::Host*, bool) {};

    const auto* factory = module.factory();
    const auto* descriptor = module.descriptor();

    // Leaves plugin null, so isValid() is false and the destructor has nothing to release.
    if (factory == nullptr || descriptor == nullptr)
        return;

    plugin = factory->createPlugin (factory, &host, descriptor->id);

    if (plugin != nullptr)
    {
        // A plug-in whose init fails is kept rather than destroyed here: isValid() turns false,
        // and destroyInstance() still releases it. Ports are scanned only after a successful init.
        initialised = plugin->init (plugin);

        if (initialised)
            scanPorts();
    }
}

ClapTestHost::~ClapTestHost()
{
    destroyInstance();
}

// Can be called more than once: the pointer is cleared, so the destructor's own call does nothing
// after an early one. Deactivation comes first because an active instance may not be destroyed.
void ClapTestHost::destroyInstance()
{
    if (plugin == nullptr)
        return;

    deactivate();
    plugin->destroy (plugin);
    plugin = nullptr;
}

ClapTestHost& ClapTestHost::from (const abi::Host* h) noexcept
{
    return *static_cast<ClapTestHost*> (h->hostData);
}

// Compares with the thread that constructed the host. Violations are counted, not asserted, so a
// test can inspect the total later; the counter is atomic because the offending call comes from
// another thread by definition.
void ClapTestHost::checkMainThread() noexcept
{
    if (std::this_thread::get_id() != mainThread)
        ++wrongThreadCalls;
}

uint32_t ClapTestHost::countChannels (const std::vector<Port>& ports) noexcept
{
    uint32_t total = 0;

    for (const auto& port : ports)
        total += port.channels;

    return total;
}

// Rebuilds both port lists from nothing, so repeated calls do not pile up entries. Without the
// audio ports extension both stay empty and process() passes no audio buffers.
void ClapTestHost::scanPorts()
{
    inputPorts.clear();
    outputPorts.clear();
    const auto* audioPorts = extension<abi::PluginAudioPorts> (abi::audioPortsExtension);

    if (audioPorts == nullptr)
        return;

    for (const auto isInput : { true, false })
        for (uint32_t i = 0; i < audioPorts->count (plugin, isInput); ++i)
        {
            abi::AudioPortInfo info {};

            if (audioPorts->get (plugin, i, isInput, &info))
                (isInput ? inputPorts : outputPorts).push_back ({ info.channelCount });
        }
}

// Hands out pointers to members of this host, which stay valid as long as it lives. The two
// optional extensions can be withheld through Options, to test how a plug-in manages without them.
const void* ClapTestHost::getExtension (const abi::Host* h, const char* id)
{
    auto& self = from (h);
    const auto is = [id] (const char* name) { return std::strcmp (id, name) == 0; };

    if (is (abi::posixFdSupportExtension))
        return self.options.offerFdSupport ? &self.fdSupport : nullptr;
    if (is (abi::timerSupportExtension))
        return self.options.offerTimerSupport ? &self.timerSupport : nullptr;
    if (is (abi::latencyExtension))
        return &self.latency;
    if (is (abi::stateExtension))
        return &self.state;
    if (is (abi::guiExtension))
        return &self.gui;

    return nullptr;
}

void ClapTestHost::requestRestart (const abi::Host* h) { ++from (h).restarts; }
void ClapTestHost::requestProcess (const abi::Host*) {}
void ClapTestHost::requestCallback (const abi::Host* h) { from (h).callbackRequested = true; }

//==============================================================================
bool ClapTestHost::activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames)
{
    // Any earlier activation is undone first, so this also serves to change the rate or block
    // size. The ports are read again because their layout may have changed while inactive.
    deactivate();
    scanPorts();
    active = plugin->activate (plugin, sampleRate, minFrames, maxFrames);

    if (active)
        processing = plugin->startProcessing (plugin);

    // If only startProcessing fails, active stays true although the result is false, and
    // deactivate() still makes the matching call.
    return active && processing;
}

// Undoes the two steps of activate() in reverse order, each only if it succeeded, so calling it on
// an inactive host does nothing.
void ClapTestHost::deactivate()
{
    if (processing)
        plugin->stopProcessing (plugin);

    if (active)
        plugin->deactivate (plugin);

    processing = active = false;
}

abi::ProcessStatus ClapTestHost::process (const std::vector<std::vector<float>>& input,
                                          std::vector<std::vector<float>>& output,
                                          uint32_t frames,
                                          const std::vector<HostEvent>& events,
                                          const abi::TransportEvent* transport)
{
    // The plug-in gets a private copy of exactly the size it expects. Missing channels and short
    // ones are filled up with silence, and surplus channels are ignored.
    std::vector<std::vector<float>> inputCopy (totalInputChannels(), std::vector<float> (frames, 0.0f));

    for (size_t channel = 0; channel < inputCopy.size() && channel < input.size(); ++channel)
        std::copy_n (input[channel].begin(), std::min<size_t> (frames, input[channel].size()), inputCopy[channel].begin());

    output.assign (totalOutputChannels(), std::vector<float> (frames, 0.0f));

    // Splits one flat list of channels into ports. The pointer list is completed before any
    // address in it is taken, since growing it later would leave earlier buffers dangling. For
    // ports of 2 and 1 channels, the first buffer starts at pointer 0 and the second at pointer 2.
    const auto buffersFor = [] (const std::vector<Port>& ports, std::vector<std::vector<float>>& channels,
                                std::vector<float*>& pointers)
    {
        pointers.clear();
        for (auto& channel : channels)
            pointers.push_back (channel.data());

        std::vector<abi::AudioBuffer> buffers;
        size_t first = 0;

        for (const auto& port : ports)
        {
            buffers.push_back ({ pointers.data() + first, nullptr, port.channels, 0, 0 });
            first += port.channels;
        }

        return buffers;
    };

    // These vectors hold the arrays that the buffers point to, so they have to live until the
    // plug-in's process call returns.
    std::vector<float*> inputPointers, outputPointers;
    const auto inputBuffers = buffersFor (inputPorts, inputCopy, inputPointers);
    auto outputBuffers = buffersFor (outputPorts, output, outputPointers);

    EventList list { &events };
    const abi::InputEvents inEvents { &list, EventList::size, EventList::get };
    pushedEvents.clear();
    const abi::OutputEvents outEvents { &pushedEvents, pushEvent };

    abi::Process block {};
    // A steady time of -1 tells the plug-in that the host has no running sample counter.
    block.steadyTime = -1;
    block.framesCount = frames;
    block.transport = transport;
    block.audioInputs = inputBuffers.data();
    block.audioOutputs = outputBuffers.data();
    block.audioInputsCount = (uint32_t) inputBuffers.size();
    block.audioOutputsCount = (uint32_t) outputBuffers.size();
    block.inEvents = &inEvents;
    block.outEvents = &outEvents;

    // Counting starts after the host has built its own vectors and is read straight after the
    // call, so that host setup does not show up as plug-in allocations.
    const allocation_watch::ThreadCount allocations;
    const auto status = plugin->process (plugin, &block);
    pluginProcessAllocations = allocations.allocations();
    return status;
}

std::optional<std::vector<uint8_t>> ClapTestHost::saveState()
{
    const auto* stateExtension = extension<abi::PluginState> (abi::stateExtension);

    if (stateExtension == nullptr)
        return std::nullopt;

    std::vector<uint8_t> bytes;
    StreamState stream { &options, &bytes };
    const abi::OutputStream output { &stream, StreamState::write };

    if (! stateExtension->save (plugin, &output))
        return std::nullopt;

    return bytes;
}

bool ClapTestHost::loadState (const std::vector<uint8_t>& bytes)
{
    const auto* stateExtension = extension<abi::PluginState> (abi::stateExtension);

    if (stateExtension == nullptr)
        return false;

    // StreamState needs a mutable vector because it also serves writing, so the caller's bytes are
    // copied.
    auto copy = bytes;
    StreamState stream { &options, &copy };
    const abi::InputStream input { &stream, StreamState::read };
    return stateExtension->load (plugin, &input);
}

//==============================================================================
void ClapTestHost::pumpMainThread (int waitMs)
{
    // Works on a snapshot of the registered descriptors, so a handler may register or unregister
    // some without upsetting the loop below. One registered without the read flag gets an empty
    // event mask and is never dispatched.
    std::vector<pollfd> polled;

    for (const auto& [fd, flags] : fds)
        polled.push_back ({ fd, (short) ((flags & abi::PosixFdFlags::read) != 0 ? POLLIN : 0), 0 });

    // The wait is not shortened for timers: one that falls due meanwhile is called once the wait
    // is over.
    if (! polled.empty())
        ::poll (polled.data(), polled.size(), waitMs);
    else if (waitMs > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (waitMs));

    if (const auto* fdExtension = extension<abi::PluginPosixFdSupport> (abi::posixFdSupportExtension))
        for (const auto& entry : polled)
            if ((entry.revents & POLLIN) != 0 && fds.count (entry.fd) != 0)
                fdExtension->onFd (plugin, entry.fd, abi::PosixFdFlags::read);

    const auto now = std::chrono::steady_clock::now();
    std::vector<abi::Id> due;

    // Due ids are gathered first because onTimer may change the map. The next due time counts from
    // now, not from the missed one: a 10 ms timer pumped 35 ms late fires once, not three times.
    for (auto& [id, timer] : timers)
        if (timer.due <= now)
        {
            due.push_back (id);
            timer.due = now + std::chrono::milliseconds (timer.periodMs);
        }

    if (const auto* timerExtension = extension<abi::PluginTimerSupport> (abi::timerSupportExtension))
        for (const auto id : due)
            timerExtension->onTimer (plugin, id);

    // The flag is cleared before the call, so a request made inside onMainThread survives for the
    // next turn.
    if (callbackRequested.exchange (false))
        plugin->onMainThread (plugin);
}

bool ClapTestHost::pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    // The condition is tested before the deadline, so it gets at least one look even with a
    // timeout of 0, and one more after the last pump.
    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;

        pumpMainThread (5);
    }

    return true;
}

//==============================================================================
int countProcessThreads()
{
    int count = 0;

    if (auto* folder = ::opendir ("/proc/self/task"))
    {
        // Each thread has a numbered folder here; the test on the first character drops the "."
        // and ".." entries. If the folder cannot be opened the count is 0.
        while (const auto* entry = ::readdir (folder))
            if (entry->d_name[0] != '.')
                ++count;

        ::closedir (folder);
    }

    return count;
}

int settledThreadCount (int expected)
{
    int count = countProcessThreads();
    // 200 attempts of 10 ms make up the two seconds; a first count that already matches returns
    // without sleeping.
    for (int attempt = 0; attempt < 200 && count != expected; ++attempt)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        count = countProcessThreads();
    }
    return count;
}
} // namespace claptest
