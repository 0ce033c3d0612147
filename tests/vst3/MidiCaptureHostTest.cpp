// The shipped MIDI processor in a VST3 bundle, in a host built on JUCE's VST3 hosting: the notes
// the host plays reach the instrument unchanged and are kept as MIDI chunks at their ticks.
#include "Vst3Host.h"

#include <engine/cache/ChunkCacheFile.h>
#include <engine/cache/ProjectCacheFolders.h>
#include <engine/chunks/ChunkPayload.h>
#include <processor/HostState.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

namespace
{
using gantrook::rewrite::engine::Chunk;

// A note event cut down to what the test compares: its absolute tick, its status byte with the
// channel in it, and its key. Velocity is left out, so a changed velocity would not show here.
struct Note
{
    int64_t tick;
    uint8_t status, key;
    bool operator== (const Note& other) const { return tick == other.tick && status == other.status && key == other.key; }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Note.
// The casts print the bytes as numbers, where a uint8_t would go out as a character.
void PrintTo (const Note& note, std::ostream* out)
{
    *out << "{tick " << note.tick << ", " << (int) note.status << " " << (int) note.key << "}";
}

/** The component's own state, set as a host restoring a project would. */
bool restoreComponentState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& blob)
{
    return setComponentState (instance, blob.getData(), blob.getSize()) == Steinberg::kResultOk;
}

// Gathers the events of the valid chunk files of kind 1 at any depth below the folder and counts
// those files in midiChunks. Other files are skipped without failing the test, so an unreadable
// chunk shows only as a lower count and missing notes.
std::vector<Note> notesBelow (const juce::File& folder, int& midiChunks)
{
    // The folder search promises no order, so the map sorts the chunks by start tick. Within a
    // chunk the events keep the order they were parsed in, and the comparison with the expected
    // list depends on both.
    std::map<int64_t, std::vector<Note>> byChunk;
    midiChunks = 0;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*.gkchunk"))
    {
        Chunk chunk;
        if (gantrook::rewrite::engine::ChunkCacheFile::read (file, chunk) != gantrook::rewrite::engine::ChunkCacheFile::Verdict::valid
            || chunk.key.kind != 1)
            continue;
        ++midiChunks;
        std::vector<gantrook::rewrite::engine::ChunkMidiEvent> events;
        EXPECT_TRUE (gantrook::rewrite::engine::parseMidiEvents (chunk, events));
        // Offsets count from the chunk's start: offset 40 in a chunk starting at tick 15360 is
        // tick 15400.
        for (const auto& event : events)
            byChunk[chunk.key.tickStart].push_back ({ chunk.key.tickStart + event.tickOffset, event.bytes[0], event.bytes[1] });
    }
    std::vector<Note> notes;
    for (const auto& [start, chunkNotes] : byChunk)
        notes.insert (notes.end(), chunkNotes.begin(), chunkNotes.end());
    return notes;
}

class MidiCaptureHost : public Vst3HostFixture {};
} // namespace

TEST_P (MidiCaptureHost, NotesPlayedOnTheInstrumentTrackAreKeptAtTheirTicks)
{
    const auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    gantrook::rewrite::SavedInstanceState contributing;
    contributing.instanceRole = gantrook::rewrite::role::contribute;
    contributing.sendContributeEnabled = true;
    ASSERT_TRUE (restoreComponentState (*instance, gantrook::rewrite::encodeStateBlob (
        *gantrook::rewrite::writeHostState (contributing, gantrook::rewrite::DeliverableVariant::midi))));

    // Reading the state back shows that the restore took hold, and gives the project id that names
    // the cache folder searched at the end.
    const auto saved = componentState (*instance);
    ASSERT_TRUE (saved.has_value());
    const auto document = gantrook::rewrite::decodeStateBlob (saved->getData(), saved->getSize());
    ASSERT_NE (document, nullptr);
    ASSERT_TRUE (document->getBoolAttribute ("sendContributeEnabled"));
    const auto takes = gantrook::rewrite::engine::ownCacheFolder (
        juce::File (std::getenv ("VANTROPE_SETTINGS_DIR")).getChildFile ("cache").getChildFile (document->getStringAttribute ("projectCacheId")));

    PlayingTransport head { 48000.0, 96.0 };
    instance->setPlayHead (&head);
    instance->setRateAndBufferSizeDetails (head.sampleRate, largestBlock);
    instance->prepareToPlay (head.sampleRate, largestBlock);

    // 18 beats at 96 BPM in blocks of changing size, a note in every third block.
    std::vector<Note> expected;
    juce::AudioBuffer<float> buffer (2, largestBlock);
    juce::MidiBuffer midi;
    const auto sizes = varyingBlockSizes (5, 2000);
    // A beat lasts 60 / 96 s, or 30000 samples at 48 kHz, so playing runs to sample 540000, two
    // beats past the chunk border at beat 16.
    const auto end = (int64_t) (18 * 60.0 / head.bpm * head.sampleRate);
    for (size_t block = 0; head.samplePosition < end; ++block)
    {
        const int numSamples = sizes[block % sizes.size()];
        buffer.setSize (2, numSamples, false, false, true);
        buffer.clear();
        midi.clear();

        int sent = 0;
        if (block % 3 == 0)
        {
            const auto key = 40 + (int) (block % 40);
            const int on = (int) (block % (size_t) numSamples);
            midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), on);
            midi.addEvent (juce::MidiMessage::noteOff (1, key), numSamples - 1);
            const auto tickOf = [&] (int sample) {
                // There are 960 ticks to the beat. Sample 625 of a block starting at beat 2 lies
                // 625 * 96 / 2880000 = 0.0208 beats in, so at tick 1940. The position must still
                // be the block's start here, so it advances only after processBlock.
                return std::llround (((double) sample * head.bpm / (head.sampleRate * 60.0) + head.beats()) * 960.0);
            };
            expected.push_back ({ tickOf (on), 0x90, (uint8_t) key });
            expected.push_back ({ tickOf (numSamples - 1), 0x80, (uint8_t) key });
            sent = 2;
        }

        instance->processBlock (buffer, midi);
        ASSERT_EQ (midi.getNumEvents(), sent) << "block " << block << ": the notes go on to the instrument";
        head.samplePosition += numSamples;
    }

    // Stopping playback keeps what was played into the second bucket too.
    instance->releaseResources();
    // The playhead is declared after the instance and so destroyed before it; the instance must
    // not be left pointing at it.
    instance->setPlayHead (nullptr);

    int midiChunks = 0;
    const auto kept = notesBelow (takes, midiChunks);
    EXPECT_EQ (midiChunks, 2) << "beats 0 to 16 and 16 to 32";
    ASSERT_EQ (kept.size(), expected.size());
    EXPECT_EQ (kept, expected);
}

const TestBundle soloMidiBundle { "SoloMidi", SOLO_MIDI_TEST_BUNDLE, "Vantrope MIDI Solo Test", "Instrument|Tools", "GkrS", 2,
                                  "Halvecrest LLC", "", "Hlvx", "0.98.5" };

INSTANTIATE_TEST_SUITE_P (Shipped, MidiCaptureHost, testing::Values (soloMidiBundle), bundleTestName);
