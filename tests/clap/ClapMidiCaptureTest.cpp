// The shipped MIDI processor in a .clap module, driven by the project's own host: the notes the
// host plays on its instrument track are kept as MIDI chunks at the ticks they were played.
#include "ClapTestSupport.h"
#include "ScopedEnvironment.h"
#include "ScratchFolder.h"

#include <base/FileHelpers.h>
#include <engine/cache/ChunkCacheFile.h>
#include <engine/cache/ProjectCacheFolders.h>
#include <engine/chunks/ChunkPayload.h>
#include <processor/HostState.h>

#include <cmath>
#include <map>

namespace claptest
{
namespace
{
using gantrook::rewrite::engine::Chunk;

// One captured event cut down to what the tests compare: the absolute tick, the status byte with
// its channel, and the first data byte. Velocity is not held, so equality says nothing about it.
struct CapturedNote
{
    int64_t tick;
    uint8_t status;
    uint8_t key;

    bool operator== (const CapturedNote& other) const noexcept
    {
        return tick == other.tick && status == other.status && key == other.key;
    }
};

// Found by GoogleTest through argument-dependent lookup, so it must stay in the same namespace as
// the struct. The casts to int matter because a uint8_t would be streamed as a character.
void PrintTo (const CapturedNote& note, std::ostream* out)
{
    *out << "{tick " << note.tick << ", " << (int) note.status << " " << (int) note.key << "}";
}

/** A saved state that makes the instance contribute what it captures. */
std::vector<uint8_t> contributingState()
{
    gantrook::rewrite::SavedInstanceState state;
    state.instanceRole = gantrook::rewrite::role::contribute;
    state.sendContributeEnabled = true;
    const auto blob = gantrook::rewrite::encodeStateBlob (
        *gantrook::rewrite::writeHostState (state, gantrook::rewrite::DeliverableVariant::midi));
    // The bytes are copied into the returned vector because the blob is a local and dies with this
    // call.
    const auto* bytes = static_cast<const uint8_t*> (blob.getData());
    return { bytes, bytes + blob.getSize() };
}

/** Every note of every MIDI chunk file below the folder, at its absolute tick, by start tick. */
std::vector<CapturedNote> capturedNotes (const juce::File& folder, int& chunkFiles)
{
    // Keyed by start tick because the folder search promises no order. Within a chunk the stored
    // order is kept, so comparing the result also checks the order of the events.
    std::map<int64_t, std::vector<CapturedNote>> byChunk;
    chunkFiles = 0;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*.gkchunk"))
    {
        Chunk chunk;
        if (gantrook::rewrite::engine::ChunkCacheFile::read (file, chunk)
                != gantrook::rewrite::engine::ChunkCacheFile::Verdict::valid
            || chunk.key.kind != 1)
            continue;

        // Counted before parsing, so a chunk whose events cannot be parsed still shows in the
        // count. Files that do not read as valid, or are of another kind, were skipped above
        // without failing the test.
        ++chunkFiles;
        std::vector<gantrook::rewrite::engine::ChunkMidiEvent> events;
        // EXPECT rather than ASSERT, because a fatal assertion returns void and this function
        // returns a value.
        EXPECT_TRUE (gantrook::rewrite::engine::parseMidiEvents (chunk, events)) << file.getFullPathName();
        // Event ticks are stored relative to their chunk: a chunk starting at tick 15360 with an
        // event at offset 100 gives 15460.
        for (const auto& event : events)
            byChunk[chunk.key.tickStart].push_back ({ chunk.key.tickStart + event.tickOffset, event.bytes[0], event.bytes[1] });
    }

    std::vector<CapturedNote> notes;
    for (const auto& [start, chunkNotes] : byChunk)
        notes.insert (notes.end(), chunkNotes.begin(), chunkNotes.end());
    return notes;
}

// Saves the instance's state, decodes it and reads the id from the document. A failed save or
// decode gives nullopt, but a missing attribute gives an empty string, so the caller checks the
// form of the id as well.
std::optional<juce::String> projectIdOf (ClapTestHost& host)
{
    const auto state = host.saveState();
    if (! state)
        return std::nullopt;
    const auto document = gantrook::rewrite::decodeStateBlob (state->data(), state->size());
    if (document == nullptr)
        return std::nullopt;
    return document->getStringAttribute ("projectCacheId");
}
} // namespace

TEST (ClapMidiCapture, NotesPlayedOnTheInstrumentTrackAreKeptAtTheirTicks)
{
    const ScratchFolder scratch;
    // Set before the module is loaded, so its code sees these values from the start. Declared
    // after the scratch folder, it is also destroyed before that folder.
    const ScopedEnvironment environment { { { "VANTROPE_SETTINGS_DIR", scratch.path().getFullPathName().toStdString() },
                                            { "GANTROOK_SETTINGS_DIR", std::nullopt },
                                            { "XDG_CONFIG_HOME", (scratch / "config").getFullPathName().toStdString() },
                                            { "XDG_DATA_HOME", (scratch / "data").getFullPathName().toStdString() },
                                            { "VANTROPE_SIM_TRANSPORT", std::nullopt } } };
    std::string error;
    const auto module = ClapModule::load (VANTROPE_CLAP_SOLO_MIDI_MODULE, error);
    ASSERT_NE (module, nullptr) << error;

    constexpr double rate = 44100.0, bpm = 120.0;
    // 441 frames at 44100 Hz last 10 ms, which is 0.02 beats at 120 bpm, so 1000 blocks make 20
    // beats.
    constexpr uint32_t frames = 441;
    std::vector<CapturedNote> expected;
    juce::File takes;
    {
        // The host lives in an inner scope so that it is gone, with its instance, before the chunk
        // files are read. The module outside that scope outlives it.
        ClapTestHost host (*module);
        ASSERT_TRUE (host.isValid());
        ASSERT_TRUE (host.loadState (contributingState()));
        const auto projectId = projectIdOf (host);
        ASSERT_TRUE (projectId && gantrook::rewrite::isUuidString (*projectId));
        // The folder is named by the instance's own project id, which is why the id is read after
        // the state is loaded. The path is kept outside the scope for the check at the end.
        takes = gantrook::rewrite::engine::ownCacheFolder ((scratch / "cache").getChildFile (*projectId));
        ASSERT_TRUE (host.activate (rate, 1, 1024));

        // Twenty beats in blocks of a hundredth of a second, a note on and off in every fifth
        // block, at a different frame each time, across the 16-beat boundary.
        const std::vector<std::vector<float>> silence (2, std::vector<float> (frames, 0.0f));
        for (int64_t block = 0; block < 1000; ++block)
        {
            // Computed from the block number instead of summed up, so no rounding error builds up.
            // Block 800 starts at frame 352800, which is 8 seconds or exactly beat 16.
            const auto position = block * (int64_t) frames;
            const auto beats = (double) position / rate * bpm / 60.0;
            const auto transport = transportAt (bpm, beats, (double) position / rate, true);

            std::vector<HostEvent> events;
            if (block % 5 == 0)
            {
                // Keys stay within 36 to 83. As 5 and 48 share no factor, every key in that range
                // is used before one repeats.
                const auto key = (int16_t) (36 + block % 48);
                // The note-on falls at frame 395 at the latest and the note-off at 425, so both
                // fit in the 441 frames. In block 800 the result is 0, which puts a note-on
                // exactly on the 16-beat boundary.
                const auto on = (uint32_t) (block * 7 % 400), off = on + 30;
                events = { noteOn (on, 0, key, 1.0), noteOff (off, 0, key, 0.0) };
                // Turns a frame of this block into the nearest tick at 960 ticks per beat. Block 5
                // starts at beat 0.1, or tick 96; its note-on at frame 35 adds 1.52 ticks and
                // rounds to 98, and its note-off at frame 65 adds 2.83 and rounds to 99.
                const auto tickOf = [&] (uint32_t frame) {
                    return std::llround (((double) frame * bpm / (rate * 60.0) + beats) * 960.0);
                };
                expected.push_back ({ tickOf (on), 0x90, (uint8_t) key });
                expected.push_back ({ tickOf (off), 0x80, (uint8_t) key });
            }

            std::vector<std::vector<float>> output;
            ASSERT_EQ (host.process (silence, output, frames, events, &transport), abi::ProcessResult::continueProcessing);
            EXPECT_EQ (host.outputEvents().size(), events.size()) << "the notes still reach the instrument";
        }

        // The host stops playing: what was played into the open bucket is kept as well.
        host.pumpMainThread();
        // Playback ended at beat 20, inside the second bucket, so its notes reach a file only if
        // stopping writes out the unfinished bucket.
        host.deactivate();
        EXPECT_EQ (host.mainThreadViolations(), 0);
    }

    int chunkFiles = 0;
    // This call also fills in the chunk count checked next, so the two lines cannot be swapped.
    EXPECT_EQ (capturedNotes (takes, chunkFiles), expected);
    EXPECT_EQ (chunkFiles, 2) << "beats 0 to 16 and 16 to 32";
}

TEST (ClapMidiCapture, TheShippedModuleOutsideASessionKeepsNoNotes)
{
    const ScratchFolder scratch;
    const ScopedEnvironment environment { { { "VANTROPE_SETTINGS_DIR", scratch.path().getFullPathName().toStdString() },
                                            { "GANTROOK_SETTINGS_DIR", std::nullopt },
                                            { "XDG_CONFIG_HOME", (scratch / "config").getFullPathName().toStdString() },
                                            { "XDG_DATA_HOME", (scratch / "data").getFullPathName().toStdString() },
                                            { "VANTROPE_SIM_TRANSPORT", std::nullopt } } };
    std::string error;
    // A different module from the one in the test above, given the same contributing state, so the
    // state alone must not be enough to start capture.
    const auto module = ClapModule::load (VANTROPE_CLAP_MIDI_MODULE, error);
    ASSERT_NE (module, nullptr) << error;
    {
        ClapTestHost host (*module);
        ASSERT_TRUE (host.isValid());
        ASSERT_TRUE (host.loadState (contributingState()));
        ASSERT_TRUE (host.activate (48000.0, 1, 1024));
        const std::vector<std::vector<float>> silence (2, std::vector<float> (480, 0.0f));
        // 900 blocks of 0.02 beats reach beat 18. That passes the 16-beat boundary, so a capturing
        // instance would have had one full bucket and one open bucket to write.
        for (int block = 0; block < 900; ++block)
        {
            const auto transport = transportAt (120.0, block * 0.02, block * 0.01, true);
            std::vector<std::vector<float>> output;
            const std::vector<HostEvent> events { noteOn (10, 0, 60, 1.0), noteOff (200, 0, 60, 0.0) };
            ASSERT_EQ (host.process (silence, output, 480, events, &transport), abi::ProcessResult::continueProcessing);
        }
        host.pumpMainThread();
        host.deactivate();
    }

    int chunkFiles = 0;
    // Searches the whole scratch folder instead of one project's cache, so a chunk written under
    // any project id there would be found.
    EXPECT_TRUE (capturedNotes (scratch.path(), chunkFiles).empty());
    EXPECT_EQ (chunkFiles, 0) << "no session opened the capture gate";
}
} // namespace claptest
