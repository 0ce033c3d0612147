/*
 * Tests the translation layer between CLAP and JUCE without loading a plug-in: events in both
 * directions, the transport and state streams. Small fakes stand in for the host, each a struct
 * whose address is the context pointer of a C table and whose static functions cast it back. A
 * fake therefore has to outlive the table made from it. The tests concentrate on awkward input:
 * unaligned events, full buffers, false counts, times outside the block and streams at their size
 * limit.
 */
#include <clap/ClapEventTranslation.h>
#include <clap/ClapPlayHead.h>
#include <clap/ClapStreams.h>

#include <gtest/gtest.h>

#include <cstring>

namespace gantrook::rewrite::clap
{
namespace
{
/** Host events packed back to back into one byte buffer from a given start
    offset, as a host may lay them out, aligned or not. */
class PackedEvents
{
public:
    // The leading filler bytes shift every event that follows, which is how a test chooses the
    // misalignment.
    explicit PackedEvents (size_t startOffset) : bytes (startOffset, 0) {}

    template <typename Event>
    void add (const Event& event)
    {
        // Offsets are stored instead of pointers because the insert below may move the whole
        // buffer.
        offsets.push_back (bytes.size());
        const auto* raw = reinterpret_cast<const uint8_t*> (&event);
        bytes.insert (bytes.end(), raw, raw + sizeof (Event));
    }

    // The context pointer is not const in the C struct, hence the cast; both callbacks only read.
    // Take the list after the last add, and keep this object alive while it is used.
    abi::InputEvents list() const { return { const_cast<PackedEvents*> (this), size, get }; }

private:
    static uint32_t size (const abi::InputEvents* list)
    {
        return (uint32_t) static_cast<const PackedEvents*> (list->context)->offsets.size();
    }

    static const abi::EventHeader* get (const abi::InputEvents* list, uint32_t index)
    {
        const auto& self = *static_cast<const PackedEvents*> (list->context);
        return reinterpret_cast<const abi::EventHeader*> (self.bytes.data() + self.offsets[index]);
    }

    std::vector<uint8_t> bytes;
    std::vector<size_t> offsets;
};

abi::NoteEvent noteOn (uint32_t time, int16_t key)
{
    abi::NoteEvent note {};
    note.header = { sizeof (note), time, abi::coreEventSpace, abi::EventType::noteOn, 0 };
    note.channel = 0;
    note.key = key;
    note.velocity = 1.0;
    return note;
}

// Reduces each message to its position and second byte, which for a note is the key. Status and
// velocity are not compared.
std::vector<std::pair<int, int>> timesAndKeys (const juce::MidiBuffer& midi)
{
    std::vector<std::pair<int, int>> result;

    for (const auto event : midi)
        result.emplace_back (event.samplePosition, event.data[1]);

    return result;
}

// Keeps only type and time of each pushed event, enough to check what was sent and where it was
// placed.
struct CollectedEvents
{
    std::vector<std::pair<uint16_t, uint32_t>> typesAndTimes;

    static bool push (const abi::OutputEvents* list, const abi::EventHeader* header)
    {
        static_cast<CollectedEvents*> (list->context)->typesAndTimes.emplace_back (header->type, header->time);
        return true;
    }
};
} // namespace

TEST (ClapEventTranslation, ReadsEventsAtAnyAlignment)
{
    // An event's size is a multiple of its alignment, so with start 1 or 3 the second event is
    // misaligned just like the first. Start 0 is the aligned control case.
    for (const size_t start : { 0, 1, 3 })
    {
        SCOPED_TRACE (start);
        PackedEvents events (start);
        events.add (noteOn (4, 60));
        events.add (noteOn (9, 61));
        const auto list = events.list();

        juce::MidiBuffer midi;
        appendHostEvents (&list, 16, midi, 1024);
        EXPECT_EQ (timesAndKeys (midi), (std::vector<std::pair<int, int>> { { 4, 60 }, { 9, 61 } }));
    }
}

TEST (ClapEventTranslation, NeverGrowsTheBufferBeyondItsCapacity)
{
    PackedEvents events (0);
    // Times 40 to 49 all lie inside the block of 64 frames, so nothing but the capacity can hold
    // notes back. A fourth note would need 36 bytes.
    for (int16_t key = 40; key < 50; ++key)
        events.add (noteOn ((uint32_t) key, key));
    const auto list = events.list();

    // Each note takes its three bytes plus six of bookkeeping: three fit in 30 bytes.
    juce::MidiBuffer midi;
    midi.ensureSize (30);
    // The address is remembered because the right contents alone would not show whether the
    // storage had been replaced on the way.
    const auto* memory = midi.data.begin();
    appendHostEvents (&list, 64, midi, 30);

    EXPECT_EQ (timesAndKeys (midi), (std::vector<std::pair<int, int>> { { 40, 40 }, { 41, 41 }, { 42, 42 } }));
    EXPECT_EQ (midi.data.begin(), memory) << "no reallocation";
}

TEST (ClapEventTranslation, ReadsNoFurtherThanABlockCanHoldWhateverCountTheHostClaims)
{
    // A broken host list: it claims every possible event but holds one note, repeated.
    struct EndlessList
    {
        abi::NoteEvent note = noteOn (3, 64);
        uint32_t reads = 0;

        static uint32_t size (const abi::InputEvents*) { return UINT32_MAX; }

        // Ignores the index and counts the calls, so the test can see how far the reader went.
        static const abi::EventHeader* get (const abi::InputEvents* list, uint32_t)
        {
            auto& self = *static_cast<EndlessList*> (list->context);
            ++self.reads;
            return &self.note.header;
        }
    } endless;

    const abi::InputEvents list { &endless, EndlessList::size, EndlessList::get };
    juce::MidiBuffer midi;
    midi.ensureSize (1024);
    appendHostEvents (&list, 16, midi, 1024);

    // At most 113 notes of nine bytes fit into 1024, so this count shows that reading ends at a
    // bound of its own and not when the buffer is full.
    EXPECT_EQ (endless.reads, 65536u);
    EXPECT_EQ (timesAndKeys (midi).front(), (std::pair<int, int> { 3, 64 }));
    EXPECT_LE (midi.data.size(), 1024);
}

TEST (ClapEventTranslation, ProcessorMidiIsClampedIntoTheBlockAndMetaEventsStayInside)
{
    // In a block of 128 frames, -5 is moved to 0 and 400 to the last frame, 127, while 10 stays.
    // The tempo event at 11 must not reach the host at all, which leaves three events from four.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), -5);
    midi.addEvent (juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100), 10);
    midi.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 11);
    midi.addEvent (juce::MidiMessage::noteOff (1, 61), 400);

    CollectedEvents collected;
    const abi::OutputEvents list { &collected, CollectedEvents::push };
    pushProcessorMidi (midi, 128, &list);

    const std::vector<std::pair<uint16_t, uint32_t>> expected {
        { abi::EventType::midi, 0 }, { abi::EventType::midi, 10 }, { abi::EventType::midi, 127 }
    };
    EXPECT_EQ (collected.typesAndTimes, expected);
}

TEST (ClapPlayHead, TakesOnlyWhatTheHostMarksAsPresent)
{
    // The fields are filled in but flags stays 0, so the first round proves that values are
    // ignored unless their flag is set.
    abi::TransportEvent transport {};
    transport.tempo = 140.0;
    // 2.5 and 1.5 have exact binary forms, so they survive the fixed-point trip unchanged and can
    // be compared for equality below.
    transport.songPositionBeats = (abi::BeatTime) (2.5 * abi::fixedPointFactor);
    transport.songPositionSeconds = (abi::SecondTime) (1.5 * abi::fixedPointFactor);
    transport.timeSignatureNumerator = 7;
    transport.timeSignatureDenominator = 0;

    auto position = positionFromTransport (transport, 44100.0);
    EXPECT_FALSE (position.getBpm().hasValue());
    EXPECT_FALSE (position.getPpqPosition().hasValue());
    EXPECT_FALSE (position.getTimeInSeconds().hasValue());
    EXPECT_FALSE (position.getTimeSignature().hasValue());
    EXPECT_FALSE (position.getIsPlaying());

    transport.flags = abi::TransportFlags::hasTempo | abi::TransportFlags::hasBeatsTimeline
                      | abi::TransportFlags::hasSecondsTimeline | abi::TransportFlags::hasTimeSignature;
    position = positionFromTransport (transport, 44100.0);
    EXPECT_EQ (*position.getBpm(), 140.0);
    EXPECT_EQ (*position.getPpqPosition(), 2.5);
    EXPECT_EQ (*position.getTimeInSeconds(), 1.5);
    // 1.5 seconds at 44100 frames per second is 66150 frames; the position in samples is derived
    // from the seconds.
    EXPECT_EQ (*position.getTimeInSamples(), 66150);
    EXPECT_FALSE (position.getTimeSignature().hasValue()) << "a zero denominator is no time signature";
    EXPECT_FALSE (position.getLoopPoints().hasValue());

    HostPlayHead playHead;
    playHead.update (&transport, 44100.0);
    EXPECT_TRUE (playHead.getPosition().hasValue());
    // A block without a transport must clear the position, or the one from the earlier block would
    // linger.
    playHead.update (nullptr, 44100.0);
    EXPECT_FALSE (playHead.getPosition().hasValue());
}

namespace
{
// Serves its bytes from the front and returns 0 once they are used up, which a CLAP reader takes
// as the end of the stream.
struct MemoryStream
{
    std::vector<uint8_t> bytes;
    size_t position = 0;

    static int64_t read (const abi::InputStream* stream, void* buffer, uint64_t size)
    {
        auto& self = *static_cast<MemoryStream*> (stream->context);
        const auto count = std::min<uint64_t> (size, self.bytes.size() - self.position);

        // Returning early also keeps memcpy away from the null pointer that an empty vector may
        // give.
        if (count == 0)
            return 0;

        std::memcpy (buffer, self.bytes.data() + self.position, (size_t) count);
        self.position += (size_t) count;
        return (int64_t) count;
    }
};
} // namespace

TEST (ClapStreams, ReadsUpToTheLimitAndRefusesLongerStreams)
{
    // The lengths cover an empty stream, one exactly at the limit of 1000 and one a single byte
    // over it. The empty stream has to succeed with an empty block, which is different from a
    // refusal.
    for (const size_t length : { 0, 1000, 1001 })
    {
        SCOPED_TRACE (length);
        MemoryStream memory { std::vector<uint8_t> (length, 0x5a) };
        const abi::InputStream stream { &memory, MemoryStream::read };
        const auto result = readAll (stream, 1000);

        if (length <= 1000)
        {
            // ASSERT leaves the test here on failure, since the next lines dereference the result.
            ASSERT_TRUE (result.has_value());
            EXPECT_EQ (result->getSize(), length);
            EXPECT_TRUE (length == 0 || juce::MemoryBlock (memory.bytes.data(), length) == *result);
        }
        else
        {
            EXPECT_FALSE (result.has_value());
        }
    }
}
} // namespace gantrook::rewrite::clap
