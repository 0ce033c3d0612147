#pragma once

#include <clap/ClapAbi.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

/*  A small CLAP host for tests and benchmarks: it loads a .clap file, creates
    an instance, drives activation and processing, and plays the main-thread
    loop (file descriptors, timers, callbacks) that a real host would run. */
namespace claptest
{
namespace abi = gantrook::rewrite::clap::abi;

/** A loaded module: dlopen, clap_entry and init; deinit and dlclose when destroyed. */
class ClapModule
{
public:
    /** Null, with the reason in error, when the file cannot be loaded or refuses init. */
    static std::unique_ptr<ClapModule> load (const std::string& path, std::string& error);
    ~ClapModule();

    ClapModule (const ClapModule&) = delete;
    ClapModule& operator= (const ClapModule&) = delete;

    const abi::PluginEntry& entry() const noexcept { return *clapEntry; }
    const abi::PluginFactory* factory() const noexcept { return pluginFactory; }
    const abi::PluginDescriptor* descriptor (uint32_t index = 0) const;

private:
    ClapModule (void* handle, const abi::PluginEntry* entry);

    void* handle;
    const abi::PluginEntry* clapEntry;
    const abi::PluginFactory* pluginFactory = nullptr;
};

/** One complete CLAP event for the plug-in's input list, kept 8-byte aligned. */
class HostEvent
{
public:
    template <typename Event>
    explicit HostEvent (const Event& event) : storage ((sizeof (Event) + 7) / 8)
    {
        std::memcpy (storage.data(), &event, sizeof (Event));
    }

    const abi::EventHeader* header() const noexcept { return reinterpret_cast<const abi::EventHeader*> (storage.data()); }

    /** SysEx bytes live with the event, which points at them. */
    static HostEvent sysex (uint32_t time, std::vector<uint8_t> bytes);

private:
    std::vector<uint64_t> storage;
    std::shared_ptr<std::vector<uint8_t>> payload;
};

HostEvent noteOn (uint32_t time, int16_t channel, int16_t key, double velocity);
HostEvent noteOff (uint32_t time, int16_t channel, int16_t key, double velocity);
HostEvent noteChoke (uint32_t time, int16_t channel, int16_t key);
HostEvent midiEvent (uint32_t time, uint8_t status, uint8_t data1, uint8_t data2);

/** An event the plug-in pushed: MIDI bytes, or the SysEx payload copied at push time. */
struct PluginEvent
{
    uint16_t type = 0;
    uint16_t spaceId = 0;
    uint32_t time = 0;
    uint16_t portIndex = 0;
    std::vector<uint8_t> bytes;
};

/** A transport at the start of a block, with tempo, both timelines and 4/4. */
abi::TransportEvent transportAt (double bpm, double beats, double seconds, bool playing);

class ClapTestHost
{
public:
    struct Options
    {
        bool offerFdSupport = true;
        bool offerTimerSupport = true;
        size_t streamChunkBytes = 0; // 0: whole requests; else at most this many bytes per stream call
        bool stallEveryOtherStreamCall = false; // every other stream call moves no bytes
    };

    /** Creates and initialises the module's first plug-in; check isValid(). */
    explicit ClapTestHost (const ClapModule& module);
    ClapTestHost (const ClapModule& module, Options options);
    ~ClapTestHost();

    ClapTestHost (const ClapTestHost&) = delete;
    ClapTestHost& operator= (const ClapTestHost&) = delete;

    bool isValid() const noexcept { return plugin != nullptr && initialised; }

    /** Deactivates and destroys the instance ahead of the host. */
    void destroyInstance();
    const abi::Plugin& instance() const noexcept { return *plugin; }

    template <typename Extension>
    const Extension* extension (const char* id) const
    {
        return static_cast<const Extension*> (plugin->getExtension (plugin, id));
    }

    uint32_t totalInputChannels() const noexcept { return countChannels (inputPorts); }
    uint32_t totalOutputChannels() const noexcept { return countChannels (outputPorts); }

    bool activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();

    /** One block. input holds one vector per input channel (all ports in order);
        output is resized to one vector per output channel. The plug-in's output
        events are in outputEvents() afterwards. */
    abi::ProcessStatus process (const std::vector<std::vector<float>>& input,
                                std::vector<std::vector<float>>& output,
                                uint32_t frames,
                                const std::vector<HostEvent>& events = {},
                                const abi::TransportEvent* transport = nullptr);

    const std::vector<PluginEvent>& outputEvents() const noexcept { return pushedEvents; }

    /** The heap allocations the plug-in made in the last process call, on the calling thread
        and outside the host's own callbacks (allocation_watch::available() says whether
        allocations are seen at all). */
    int64_t lastProcessAllocations() const noexcept { return pluginProcessAllocations; }

    std::optional<std::vector<uint8_t>> saveState();
    bool loadState (const std::vector<uint8_t>& bytes);

    /** One turn of the main-thread loop: waits up to waitMs for a registered
        descriptor, then calls what is ready, due timers and a requested callback. */
    void pumpMainThread (int waitMs = 0);

    /** Pumps until condition holds or timeoutMs pass. */
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs);

    int restartRequests() const noexcept { return restarts; }
    int latencyChangedCalls() const noexcept { return latencyChanges; }
    int dirtyMarks() const noexcept { return stateDirtyMarks; }
    size_t registeredFdCount() const noexcept { return fds.size(); }
    size_t registeredTimerCount() const noexcept { return timers.size(); }
    std::vector<std::pair<uint32_t, uint32_t>> resizeRequests() const { return resizes; }

    /** Main-thread-only host calls that came from another thread. */
    int mainThreadViolations() const noexcept { return wrongThreadCalls.load(); }

private:
    struct Port
    {
        uint32_t channels = 0;
    };

    struct Timer
    {
        uint32_t periodMs;
        std::chrono::steady_clock::time_point due;
    };

    static uint32_t countChannels (const std::vector<Port>& ports) noexcept;
    static ClapTestHost& from (const abi::Host* host) noexcept;
    void checkMainThread() noexcept;
    void scanPorts();

    static const void* getExtension (const abi::Host*, const char* id);
    static void requestRestart (const abi::Host*);
    static void requestProcess (const abi::Host*);
    static void requestCallback (const abi::Host*);

    Options options;
    abi::Host host;
    const abi::Plugin* plugin = nullptr;
    bool initialised = false;
    bool active = false;
    bool processing = false;
    std::thread::id mainThread = std::this_thread::get_id();

    std::vector<Port> inputPorts, outputPorts;
    std::vector<PluginEvent> pushedEvents;
    int64_t pluginProcessAllocations = 0;

    std::map<int, uint32_t> fds;
    std::map<abi::Id, Timer> timers;
    abi::Id nextTimerId = 1;
    std::atomic<bool> callbackRequested { false };
    int restarts = 0;
    int latencyChanges = 0;
    int stateDirtyMarks = 0;
    std::vector<std::pair<uint32_t, uint32_t>> resizes;
    std::atomic<int> wrongThreadCalls { 0 };

    abi::HostPosixFdSupport fdSupport;
    abi::HostTimerSupport timerSupport;
    abi::HostLatency latency;
    abi::HostState state;
    abi::HostGui gui;
};

/** Threads of this process, from /proc/self/task. */
int countProcessThreads();

/** The thread count once it has settled at the expected value, or the last count seen after
    about two seconds: a joined thread can linger in /proc for a moment on a loaded machine. */
int settledThreadCount (int expected);
} // namespace claptest
