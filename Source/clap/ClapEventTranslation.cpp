/*
 * Translates events between CLAP lists and JUCE MIDI buffers, one block at a time and in both
 * directions. On the way in, each host event is copied out, checked and turned into MIDI bytes,
 * and BoundedMidiWriter decides whether they still fit. On the way out, the processor's messages
 * become CLAP MIDI or SysEx events that are pushed straight to the host. Input that cannot be
 * expressed is dropped silently, because neither direction has a way to report an error.
 */
#include "ClapEventTranslation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gantrook::rewrite::clap
{
namespace
{
// A MidiBuffer entry is the sample position (int32), the byte count (uint16) and the bytes.
constexpr size_t midiBufferEntryOverhead = sizeof (int32_t) + sizeof (uint16_t);
// The largest length that the entry's 16-bit byte count can hold.
constexpr int maxSysexBytes = 65535;

// More than any block can carry into the MIDI buffer. A host whose list claims more (a broken
// count) must not keep the audio thread walking it for billions of calls.
constexpr uint32_t maxHostEventsPerBlock = 65536;

// Appends to a MidiBuffer only while the result stays within a byte budget. The budget covers
// everything already in the buffer, not just what this writer added, and the memory must have been
// reserved beforehand.
class BoundedMidiWriter
{
public:
    // frames must be at least 1, since 0 would wrap around in the subtraction. A block of 512
    // frames gives 511 as the last valid position.
    BoundedMidiWriter (juce::MidiBuffer& target, size_t capacity, uint32_t frames) noexcept
        : midi (target), capacityBytes (capacity), lastFrame ((int) std::min<uint32_t> (frames - 1, INT32_MAX))
    {
    }

    void add (const uint8_t* bytes, int length, uint32_t time) noexcept
    {
        // A three-byte message takes 9 bytes with its overhead: at 2040 of 2048 bytes used it
        // would reach 2049 and is dropped whole. A shorter one may still fit afterwards.
        if (length <= 0 || (size_t) midi.data.size() + midiBufferEntryOverhead + (size_t) length > capacityBytes)
            return;

        // The time is limited before the cast, as a value above INT32_MAX would turn negative and
        // move the event to the front of the block.
        midi.addEvent (bytes, length, std::min ((int) std::min<uint32_t> (time, INT32_MAX), lastFrame));
    }

private:
    juce::MidiBuffer& midi;
    const size_t capacityBytes;
    const int lastFrame;
};

bool isDataByte (uint8_t byte) noexcept { return byte < 0x80; }
bool isChannel (int16_t channel) noexcept { return channel >= 0 && channel <= 15; }
bool isKey (int16_t key) noexcept { return key >= 0 && key <= 127; }

// Maps 0.0 to 1.0 onto 0 to 127 with rounding, so 0.5 gives 63.5 and becomes 64. Values that are
// not finite count as 0, and the result is never below lowest: a note-on of 0.001 rounds to 0 and
// is raised to 1.
uint8_t midiVelocity (double velocity, uint8_t lowest) noexcept
{
    const auto clamped = std::isfinite (velocity) ? std::clamp (velocity, 0.0, 1.0) : 0.0;
    return (uint8_t) std::max<long> (lowest, std::lround (clamped * 127.0));
}

// Note-on and note-off need a definite channel and key, while a choke treats values out of range
// as wildcards.
void addNote (const abi::NoteEvent& note, BoundedMidiWriter& writer) noexcept
{
    const auto time = note.header.time;

    switch (note.header.type)
    {
        case abi::EventType::noteOn:
        {
            if (! isChannel (note.channel) || ! isKey (note.key))
                return;

            // A CLAP note-on of velocity 0 is still a note-on; in MIDI it would end the note.
            const uint8_t bytes[] { (uint8_t) (0x90 | note.channel), (uint8_t) note.key, midiVelocity (note.velocity, 1) };
            writer.add (bytes, 3, time);
            return;
        }

        case abi::EventType::noteOff:
        {
            if (! isChannel (note.channel) || ! isKey (note.key))
                return;

            const uint8_t bytes[] { (uint8_t) (0x80 | note.channel), (uint8_t) note.key, midiVelocity (note.velocity, 0) };
            writer.add (bytes, 3, time);
            return;
        }

        case abi::EventType::noteChoke:
        {
            // A choke may name any channel or key; silence what it matches.
            const int firstChannel = isChannel (note.channel) ? note.channel : 0;
            // Channel -1 with key 60 sends sixteen note-offs, one per channel.
            const int lastChannel = isChannel (note.channel) ? note.channel : 15;

            for (int channel = firstChannel; channel <= lastChannel; ++channel)
            {
                if (isKey (note.key))
                {
                    const uint8_t bytes[] { (uint8_t) (0x80 | channel), (uint8_t) note.key, 0 };
                    writer.add (bytes, 3, time);
                }
                else
                {
                    // Without a definite key, controller 123 ends all notes of the channel in one
                    // message instead of 128 note-offs.
                    const uint8_t allNotesOff[] { (uint8_t) (0xb0 | channel), 123, 0 };
                    writer.add (allNotesOff, 3, time);
                }
            }
            return;
        }

        default:
            return;
    }
}

// Accepts only complete messages that start with a status byte; running status is not supported.
void addMidi (const abi::MidiEvent& event, BoundedMidiWriter& writer) noexcept
{
    const auto status = event.data[0];

    // SysEx travels in its own event type; 0xff would read as a meta event.
    if (isDataByte (status) || status == 0xf0 || status == 0xf7 || status == 0xff)
        return;

    // The length follows from the status byte, so for a two-byte program change the third byte is
    // neither checked nor passed on.
    const auto length = juce::MidiMessage::getMessageLengthFromFirstByte (status);

    for (int i = 1; i < length; ++i)
        if (! isDataByte (event.data[i]))
            return;

    writer.add (event.data, length, event.header.time);
}

void addSysex (const abi::MidiSysexEvent& event, BoundedMidiWriter& writer) noexcept
{
    // The size is checked before the first byte is read, so an empty buffer is never touched.
    if (event.buffer == nullptr || event.size < 2 || event.size > (uint32_t) maxSysexBytes || event.buffer[0] != 0xf0)
        return;

    writer.add (event.buffer, (int) event.size, event.header.time);
}

// The host's list may hold events at any alignment, so each is copied out before it is read.
template <typename Event>
bool readEvent (const void* address, const abi::EventHeader& header, Event& event) noexcept
{
    // The size the host states must cover the whole struct, or the copy would read past the event.
    // A larger event is accepted and its extra bytes are ignored.
    if (header.size < sizeof (Event))
        return false;

    std::memcpy (&event, address, sizeof (Event));
    return true;
}

// The header sits at the start of its event, so its address also stands for the whole event. The
// host's answer is not used: a refused event is not sent again.
void pushEvent (const abi::OutputEvents& events, const abi::EventHeader& header) noexcept
{
    events.tryPush (&events, &header);
}
} // namespace

// Adds to midi without clearing it, so the caller has to empty it between blocks.
void appendHostEvents (const abi::InputEvents* events, uint32_t frames, juce::MidiBuffer& midi, size_t capacityBytes) noexcept
{
    if (events == nullptr || events->size == nullptr || events->get == nullptr || frames == 0)
        return;

    BoundedMidiWriter writer (midi, capacityBytes, frames);
    const auto count = std::min (events->size (events), maxHostEventsPerBlock);

    for (uint32_t i = 0; i < count; ++i)
    {
        const void* headerAddress = events->get (events, i);

        if (headerAddress == nullptr)
            continue;

        // The header is read first because its size and type decide which struct may be copied
        // from the same address.
        abi::EventHeader header;
        std::memcpy (&header, headerAddress, sizeof (header));

        // Type numbers have meaning only within their own space; the same number elsewhere could
        // be a different event.
        if (header.spaceId != abi::coreEventSpace)
            continue;

        switch (header.type)
        {
            case abi::EventType::noteOn:
            case abi::EventType::noteOff:
            case abi::EventType::noteChoke:
                if (abi::NoteEvent note; readEvent (headerAddress, header, note))
                    addNote (note, writer);
                break;

            case abi::EventType::midi:
                if (abi::MidiEvent midiEvent; readEvent (headerAddress, header, midiEvent))
                    addMidi (midiEvent, writer);
                break;

            case abi::EventType::midiSysex:
                if (abi::MidiSysexEvent sysex; readEvent (headerAddress, header, sysex))
                    addSysex (sysex, writer);
                break;

            default:
                break;
        }
    }
}

void pushProcessorMidi (const juce::MidiBuffer& midi, uint32_t frames, const abi::OutputEvents* events) noexcept
{
    if (events == nullptr || events->tryPush == nullptr || frames == 0)
        return;

    for (const auto metadata : midi)
    {
        const auto* bytes = metadata.data;
        const auto length = metadata.numBytes;

        // A leading 0xff marks a meta event in JUCE, which has no place in a live MIDI stream.
        if (length <= 0 || bytes[0] == 0xff)
            continue;

        const auto time = (uint32_t) std::clamp (metadata.samplePosition, 0, (int) std::min<uint32_t> (frames - 1, INT32_MAX));

        if (bytes[0] == 0xf0)
        {
            abi::MidiSysexEvent sysex {};
            sysex.header = { sizeof (sysex), time, abi::coreEventSpace, abi::EventType::midiSysex, 0 };
            sysex.portIndex = 0;
            // The event points into midi instead of copying the bytes, so midi must stay unchanged
            // while the host takes it.
            sysex.buffer = bytes;
            sysex.size = (uint32_t) length;
            pushEvent (*events, sysex.header);
        }
        else if (length <= 3)
        {
            // Starts zeroed so that the unused bytes of shorter messages are 0. Messages over
            // three bytes that are not SysEx are left out.
            abi::MidiEvent event {};
            event.header = { sizeof (event), time, abi::coreEventSpace, abi::EventType::midi, 0 };
            event.portIndex = 0;
            std::memcpy (event.data, bytes, (size_t) length);
            pushEvent (*events, event.header);
        }
    }
}
} // namespace gantrook::rewrite::clap
