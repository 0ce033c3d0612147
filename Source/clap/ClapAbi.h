/*
 * Lays down the function tables and records through which a host and a plug-in in separate
 * binaries call each other. Control enters at PluginEntry, whose getFactory yields a
 * PluginFactory; that creates a Plugin for a given Host, and either side then asks the other for
 * optional tables by string id through getExtension. Audio, events and transport reach the plug-in
 * together in one Process per block. Most functions take a table as first argument, and its void
 * pointer (pluginData, hostData or context) leads the implementer back to its own object.
 */
#pragma once

#include <cstddef>
#include <cstdint>

/*  The part of the CLAP 1.x binary interface that the Vantrope modules use, in
    this codebase's own names. Every struct is a plain C layout that a host
    written in C reads field by field: never reorder, insert or remove a field.
    The static_asserts pin the layouts to the published x86-64 sizes and offsets.
*/
namespace gantrook::rewrite::clap::abi
{
struct Version
{
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};

// The comparison in isCompatible looks at major alone: 1.0.0 passes and 0.9.0 fails, whatever
// minor and revision say.
inline constexpr Version implementedVersion { 1, 2, 7 };

/** Every 1.x release keeps the binary interface of 1.0. */
constexpr bool isCompatible (Version version) noexcept { return version.major >= 1; }

using Id = uint32_t;
// Stands for "no id", as in AudioPortInfo::inPlacePair, so no real port may take this value.
inline constexpr Id invalidId = UINT32_MAX;
// Counts the terminating null, leaving 255 bytes of text. The size is part of the layout: in
// AudioPortInfo it puts flags at 4 + 256 = 260.
inline constexpr size_t nameSize = 256;

/** Fixed-point song positions: beats and seconds times 2^31. */
using BeatTime = int64_t;
using SecondTime = int64_t;
// Multiply to store and divide to read: beat 1.5 is held as 3221225472, and dividing that by the
// factor gives 1.5 again.
inline constexpr double fixedPointFactor = 2147483648.0;

// Ids are matched by their text, not their address, since the two sides are separate binaries; one
// changed letter and the other side no longer recognises the table.
inline constexpr char pluginFactoryId[] = "clap.plugin-factory";
inline constexpr char audioPortsExtension[] = "clap.audio-ports";
inline constexpr char notePortsExtension[] = "clap.note-ports";
inline constexpr char stateExtension[] = "clap.state";
inline constexpr char latencyExtension[] = "clap.latency";
inline constexpr char guiExtension[] = "clap.gui";
inline constexpr char posixFdSupportExtension[] = "clap.posix-fd-support";
inline constexpr char timerSupportExtension[] = "clap.timer-support";

// The port type has to agree with the channel count beside it in AudioPortInfo: 1 for mono, 2 for
// stereo.
inline constexpr char portTypeMono[] = "mono";
inline constexpr char portTypeStereo[] = "stereo";
inline constexpr char windowApiX11[] = "x11";

//==============================================================================
struct Host
{
    Version clapVersion;
    // Belongs to the host; a plug-in passes the Host pointer back and leaves this alone.
    void* hostData;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    // Null when the host lacks the extension. A plug-in may ask from its init onwards, not while
    // the factory is still creating it.
    const void* (*getExtension) (const Host*, const char* extensionId);
    // Asks the host to deactivate and reactivate the plug-in later, the route to changes that are
    // not allowed while active.
    void (*requestRestart) (const Host*);
    void (*requestProcess) (const Host*);
    // May be called from any thread; the host answers with Plugin::onMainThread, which makes it a
    // way to hand work over from the audio thread.
    void (*requestCallback) (const Host*);
};

struct PluginDescriptor
{
    Version clapVersion;
    // The key a host passes to PluginFactory::createPlugin, and by which saved projects find the
    // plug-in again, so it must stay the same between releases.
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manualUrl;
    const char* supportUrl;
    const char* version;
    const char* description;
    const char* const* features; // ends with a null pointer
};

//==============================================================================
// Events

struct EventHeader
{
    // Lets a reader copy an event whose type it does not know: 40 for a NoteEvent, 24 for a
    // MidiEvent.
    uint32_t size; // of the whole event, header included
    uint32_t time; // sample offset within the block
    uint16_t spaceId;
    uint16_t type;
    uint32_t flags;
};

// The EventType numbers have their meaning in this space alone, so test spaceId before type. The
// header is the first member of every event struct, which is why a matching header pointer can
// then be cast to the full event.
inline constexpr uint16_t coreEventSpace = 0;

namespace EventFlags
{
    inline constexpr uint32_t isLive = 1u << 0;
    inline constexpr uint32_t dontRecord = 1u << 1;
} // namespace EventFlags

namespace EventType
{
    inline constexpr uint16_t noteOn = 0;
    inline constexpr uint16_t noteOff = 1;
    inline constexpr uint16_t noteChoke = 2;
    inline constexpr uint16_t noteEnd = 3;
    inline constexpr uint16_t noteExpression = 4;
    inline constexpr uint16_t paramValue = 5;
    inline constexpr uint16_t paramMod = 6;
    inline constexpr uint16_t paramGestureBegin = 7;
    inline constexpr uint16_t paramGestureEnd = 8;
    inline constexpr uint16_t transport = 9;
    inline constexpr uint16_t midi = 10;
    inline constexpr uint16_t midiSysex = 11;
    inline constexpr uint16_t midi2 = 12;
} // namespace EventType

struct NoteEvent
{
    EventHeader header;
    // A wildcard of -1 makes one event address several notes: a noteOff with key 60 and the other
    // three at -1 ends every sounding key 60.
    int32_t noteId;    // -1: unspecified
    int16_t portIndex; // -1: any
    int16_t channel;   // 0..15, -1: any
    int16_t key;       // 0..127, -1: any
    // The key ends at byte 26 and a double needs a multiple of 8, so 6 bytes of padding put this
    // at 32.
    double velocity;   // 0..1
};

struct MidiEvent
{
    EventHeader header;
    uint16_t portIndex;
    uint8_t data[3];
};

struct MidiSysexEvent
{
    EventHeader header;
    uint16_t portIndex;
    const uint8_t* buffer; // valid during the call that carries the event
    // Counts the bytes in buffer, whereas header.size covers this struct.
    uint32_t size;
};

namespace TransportFlags
{
    // The four "has" bits say which TransportEvent fields carry a value; tempo, for one, means
    // nothing unless flags & hasTempo is non-zero.
    inline constexpr uint32_t hasTempo = 1u << 0;
    inline constexpr uint32_t hasBeatsTimeline = 1u << 1;
    inline constexpr uint32_t hasSecondsTimeline = 1u << 2;
    inline constexpr uint32_t hasTimeSignature = 1u << 3;
    inline constexpr uint32_t isPlaying = 1u << 4;
    inline constexpr uint32_t isRecording = 1u << 5;
    inline constexpr uint32_t isLoopActive = 1u << 6;
    inline constexpr uint32_t isWithinPreRoll = 1u << 7;
} // namespace TransportFlags

struct TransportEvent
{
    EventHeader header;
    // Takes TransportFlags; the flags inside header take EventFlags, and bit 0 differs between the
    // two.
    uint32_t flags;
    BeatTime songPositionBeats;
    SecondTime songPositionSeconds;
    double tempo;
    // Change in tempo per sample: from 120 bpm, an increment of 0.01 gives 121 bpm after 100
    // samples.
    double tempoIncrement;
    BeatTime loopStartBeats;
    BeatTime loopEndBeats;
    SecondTime loopStartSeconds;
    SecondTime loopEndSeconds;
    BeatTime barStart;
    int32_t barNumber;
    uint16_t timeSignatureNumerator;
    uint16_t timeSignatureDenominator;
};

struct InputEvents
{
    void* context;
    uint32_t (*size) (const InputEvents*);
    // Valid indices run from 0 to size() - 1, in order of event time. The event stays the list's
    // property.
    const EventHeader* (*get) (const InputEvents*, uint32_t index);
};

struct OutputEvents
{
    void* context;
    // Events are to be pushed in order of time; false means the list did not take this one.
    bool (*tryPush) (const OutputEvents*, const EventHeader* event); // the list copies the event
};

//==============================================================================
// Processing

struct AudioBuffer
{
    // One pointer per channel, each to framesCount samples. The host fills either data32 or
    // data64, and the latter needs a port that declared supports64Bits.
    float** data32;
    double** data64;
    uint32_t channelCount;
    uint32_t latency;
    // Bit n set means channel n holds one value for the whole block: 2 marks the second channel.
    // It is a hint, so the samples must be written all the same.
    uint64_t constantMask;
};

struct Process
{
    // A running sample counter, or -1 when the host has none.
    int64_t steadyTime;
    // Lies within the minimum and maximum given to activate, so buffers sized there for the
    // maximum are large enough.
    uint32_t framesCount;
    const TransportEvent* transport; // null when the host has no transport
    const AudioBuffer* audioInputs;
    AudioBuffer* audioOutputs;
    uint32_t audioInputsCount;
    uint32_t audioOutputsCount;
    const InputEvents* inEvents;
    const OutputEvents* outEvents;
};

using ProcessStatus = int32_t;

namespace ProcessResult
{
    // Tells the host to discard the output of this block.
    inline constexpr ProcessStatus error = 0;
    inline constexpr ProcessStatus continueProcessing = 1;
    inline constexpr ProcessStatus continueIfNotQuiet = 2;
    inline constexpr ProcessStatus tail = 3;
    // Lets the host stop calling process until an event arrives or the audio input changes.
    inline constexpr ProcessStatus sleep = 4;
} // namespace ProcessResult

//==============================================================================
struct Plugin
{
    const PluginDescriptor* descriptor;
    void* pluginData;
    // Calls nest: init, activate, startProcessing, any number of process calls, then
    // stopProcessing, deactivate and destroy. The start, stop, reset and process calls belong to
    // the audio thread, the rest of these to the main thread. When init returns false, the host
    // goes straight to destroy.
    bool (*init) (const Plugin*);
    void (*destroy) (const Plugin*);
    bool (*activate) (const Plugin*, double sampleRate, uint32_t minFramesCount, uint32_t maxFramesCount);
    void (*deactivate) (const Plugin*);
    bool (*startProcessing) (const Plugin*);
    void (*stopProcessing) (const Plugin*);
    void (*reset) (const Plugin*);
    ProcessStatus (*process) (const Plugin*, const Process*);
    const void* (*getExtension) (const Plugin*, const char* extensionId);
    void (*onMainThread) (const Plugin*);
};

struct PluginFactory
{
    uint32_t (*getPluginCount) (const PluginFactory*);
    const PluginDescriptor* (*getPluginDescriptor) (const PluginFactory*, uint32_t index);
    // Null when the id is unknown or creation fails. The new instance must leave the host's
    // callbacks alone until its init is called.
    const Plugin* (*createPlugin) (const PluginFactory*, const Host*, const char* pluginId);
};

struct PluginEntry
{
    Version clapVersion;
    // Comes before any getFactory call; when it returns false the host must not use the entry
    // further.
    bool (*init) (const char* pluginPath);
    void (*deinit)();
    const void* (*getFactory) (const char* factoryId);
};

//==============================================================================
// Extensions

namespace AudioPortFlags
{
    // At most one port per direction is the main one, and it sits at index 0.
    inline constexpr uint32_t isMain = 1u << 0;
    inline constexpr uint32_t supports64Bits = 1u << 1;
    inline constexpr uint32_t prefers64Bits = 1u << 2;
    inline constexpr uint32_t requiresCommonSampleSize = 1u << 3;
} // namespace AudioPortFlags

struct AudioPortInfo
{
    // Identifies the port across calls, whereas an index is just a position in the current list.
    Id id;
    char name[nameSize];
    uint32_t flags;
    uint32_t channelCount;
    const char* portType;
    // Id of the port in the other direction whose buffer the host may share with this one, or
    // invalidId to rule out in-place processing.
    Id inPlacePair;
};

struct PluginAudioPorts
{
    uint32_t (*count) (const Plugin*, bool isInput);
    bool (*get) (const Plugin*, uint32_t index, bool isInput, AudioPortInfo* info);
};

namespace NoteDialect
{
    inline constexpr uint32_t clap = 1u << 0;
    inline constexpr uint32_t midi = 1u << 1;
    inline constexpr uint32_t midiMpe = 1u << 2;
    inline constexpr uint32_t midi2 = 1u << 3;
} // namespace NoteDialect

struct NotePortInfo
{
    Id id;
    uint32_t supportedDialects;
    // A single NoteDialect bit, which must also be set in supportedDialects.
    uint32_t preferredDialect;
    char name[nameSize];
};

struct PluginNotePorts
{
    uint32_t (*count) (const Plugin*, bool isInput);
    bool (*get) (const Plugin*, uint32_t index, bool isInput, NotePortInfo* info);
};

/** read returns the number of bytes read, 0 at the end, -1 on error; write
    returns the number of bytes written, -1 on error. Either may move fewer
    bytes than asked. */
struct InputStream
{
    void* context;
    int64_t (*read) (const InputStream*, void* buffer, uint64_t size);
};

struct OutputStream
{
    void* context;
    int64_t (*write) (const OutputStream*, const void* buffer, uint64_t size);
};

struct PluginState
{
    // Needs a loop around the stream: when 1000 bytes are offered and write returns 400, the
    // remaining 600 have to be offered again. load must likewise read until 0.
    bool (*save) (const Plugin*, const OutputStream*);
    bool (*load) (const Plugin*, const InputStream*);
};

struct HostState
{
    void (*markDirty) (const Host*);
};

struct PluginLatency
{
    // In samples.
    uint32_t (*get) (const Plugin*);
};

struct HostLatency
{
    // The latency may change only during activate; an active plug-in calls requestRestart first.
    void (*changed) (const Host*);
};

struct Window
{
    // Selects the union member to read: "x11" means the window id in x11, and the others are then
    // meaningless.
    const char* api;
    union
    {
        void* cocoa;
        unsigned long x11;
        void* win32;
        void* pointer;
    };
};

struct GuiResizeHints
{
    bool canResizeHorizontally;
    bool canResizeVertically;
    bool preserveAspectRatio;
    uint32_t aspectRatioWidth;
    uint32_t aspectRatioHeight;
};

struct PluginGui
{
    bool (*isApiSupported) (const Plugin*, const char* api, bool isFloating);
    bool (*getPreferredApi) (const Plugin*, const char** api, bool* isFloating);
    // Comes before the other calls that act on a window. An embedded window is then given
    // setParent, a floating one setTransient and suggestTitle.
    bool (*create) (const Plugin*, const char* api, bool isFloating);
    void (*destroy) (const Plugin*);
    bool (*setScale) (const Plugin*, double scale);
    bool (*getSize) (const Plugin*, uint32_t* width, uint32_t* height);
    bool (*canResize) (const Plugin*);
    bool (*getResizeHints) (const Plugin*, GuiResizeHints* hints);
    // Rewrites width and height to the nearest size the window can take but resizes nothing;
    // setSize does that.
    bool (*adjustSize) (const Plugin*, uint32_t* width, uint32_t* height);
    bool (*setSize) (const Plugin*, uint32_t width, uint32_t height);
    bool (*setParent) (const Plugin*, const Window* window);
    bool (*setTransient) (const Plugin*, const Window* window);
    void (*suggestTitle) (const Plugin*, const char* title);
    bool (*show) (const Plugin*);
    bool (*hide) (const Plugin*);
};

struct HostGui
{
    void (*resizeHintsChanged) (const Host*);
    bool (*requestResize) (const Host*, uint32_t width, uint32_t height);
    bool (*requestShow) (const Host*);
    bool (*requestHide) (const Host*);
    // With wasDestroyed true, the host must still call PluginGui::destroy to acknowledge it.
    void (*closed) (const Host*, bool wasDestroyed);
};

namespace PosixFdFlags
{
    inline constexpr uint32_t read = 1u << 0;
    inline constexpr uint32_t write = 1u << 1;
    inline constexpr uint32_t error = 1u << 2;
} // namespace PosixFdFlags

struct PluginPosixFdSupport
{
    // Repeats for as long as the descriptor is ready, so drop the write flag through modifyFd once
    // there is nothing left to write.
    void (*onFd) (const Plugin*, int fd, uint32_t flags);
};

struct HostPosixFdSupport
{
    bool (*registerFd) (const Host*, int fd, uint32_t flags);
    bool (*modifyFd) (const Host*, int fd, uint32_t flags);
    // Call before closing the descriptor, or the host goes on polling a number that may be reused.
    bool (*unregisterFd) (const Host*, int fd);
};

struct PluginTimerSupport
{
    void (*onTimer) (const Plugin*, Id timerId);
};

struct HostTimerSupport
{
    // Writes the new id to timerId, which onTimer later receives to tell timers apart. The host
    // may lengthen a very short period.
    bool (*registerTimer) (const Host*, uint32_t periodMs, Id* timerId);
    bool (*unregisterTimer) (const Host*, Id timerId);
};

//==============================================================================
#if defined(__x86_64__) || defined(__aarch64__)
static_assert (sizeof (Version) == 12);
// Version takes 12 bytes and pointers align to 8, so 4 bytes of padding put hostData at 16.
static_assert (sizeof (Host) == 88 && offsetof (Host, hostData) == 16 && offsetof (Host, getExtension) == 56
               && offsetof (Host, requestCallback) == 80);
static_assert (sizeof (PluginDescriptor) == 88 && offsetof (PluginDescriptor, id) == 16
               && offsetof (PluginDescriptor, description) == 72 && offsetof (PluginDescriptor, features) == 80);
static_assert (sizeof (EventHeader) == 16 && offsetof (EventHeader, spaceId) == 8 && offsetof (EventHeader, flags) == 12);
static_assert (sizeof (NoteEvent) == 40 && offsetof (NoteEvent, noteId) == 16 && offsetof (NoteEvent, portIndex) == 20
               && offsetof (NoteEvent, channel) == 22 && offsetof (NoteEvent, key) == 24
               && offsetof (NoteEvent, velocity) == 32);
static_assert (sizeof (MidiEvent) == 24 && offsetof (MidiEvent, data) == 18);
static_assert (sizeof (MidiSysexEvent) == 40 && offsetof (MidiSysexEvent, buffer) == 24
               && offsetof (MidiSysexEvent, size) == 32);
static_assert (sizeof (TransportEvent) == 104 && offsetof (TransportEvent, songPositionBeats) == 24
               && offsetof (TransportEvent, tempo) == 40 && offsetof (TransportEvent, loopStartBeats) == 56
               && offsetof (TransportEvent, barStart) == 88 && offsetof (TransportEvent, barNumber) == 96
               && offsetof (TransportEvent, timeSignatureNumerator) == 100
               && offsetof (TransportEvent, timeSignatureDenominator) == 102);
static_assert (sizeof (InputEvents) == 24 && sizeof (OutputEvents) == 16);
static_assert (sizeof (AudioBuffer) == 32 && offsetof (AudioBuffer, channelCount) == 16
               && offsetof (AudioBuffer, constantMask) == 24);
static_assert (sizeof (Process) == 64 && offsetof (Process, framesCount) == 8 && offsetof (Process, transport) == 16
               && offsetof (Process, audioInputsCount) == 40 && offsetof (Process, inEvents) == 48
               && offsetof (Process, outEvents) == 56);
static_assert (sizeof (Plugin) == 96 && offsetof (Plugin, init) == 16 && offsetof (Plugin, activate) == 32
               && offsetof (Plugin, process) == 72 && offsetof (Plugin, onMainThread) == 88);
static_assert (sizeof (PluginFactory) == 24);
static_assert (sizeof (PluginEntry) == 40 && offsetof (PluginEntry, init) == 16 && offsetof (PluginEntry, getFactory) == 32);
static_assert (sizeof (AudioPortInfo) == 288 && offsetof (AudioPortInfo, flags) == 260
               && offsetof (AudioPortInfo, channelCount) == 264 && offsetof (AudioPortInfo, portType) == 272
               && offsetof (AudioPortInfo, inPlacePair) == 280);
// Holds no pointer, so it aligns to 4 and ends at 12 + 256 = 268 without padding.
static_assert (sizeof (NotePortInfo) == 268 && offsetof (NotePortInfo, name) == 12);
static_assert (sizeof (PluginAudioPorts) == 16 && sizeof (PluginNotePorts) == 16);
static_assert (sizeof (InputStream) == 16 && sizeof (OutputStream) == 16 && sizeof (PluginState) == 16);
static_assert (sizeof (Window) == 16 && offsetof (Window, x11) == 8);
static_assert (sizeof (GuiResizeHints) == 12 && offsetof (GuiResizeHints, aspectRatioWidth) == 4);
// Pins just the number of entries: two swapped functions would still pass, so their order has to
// be kept by hand.
static_assert (sizeof (PluginGui) == 15 * sizeof (void*) && sizeof (HostGui) == 5 * sizeof (void*));
static_assert (sizeof (HostPosixFdSupport) == 24 && sizeof (HostTimerSupport) == 16);
#endif
} // namespace gantrook::rewrite::clap::abi
