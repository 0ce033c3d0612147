// Notes the host plays become MIDI chunks on the 16-beat grid, and a published stream plays
// them back at their positions, block after block.
#include <engine/capture/MidiCapture.h>
#include <engine/chunks/ChunkPayload.h>
#include <engine/chunks/ChunkStore.h>
#include <engine/playback/MidiTimeline.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace gantrook::rewrite::engine;

namespace
{
// Together with the tempo this gives 48000 * 60 / 120 = 24000 samples per beat. At 960 ticks per
// beat one tick lasts 25 samples, which the expected ticks below rely on.
constexpr double rate = 48000.0;
constexpr double bpm = 120.0; // 24000 samples per beat

// A parsed event with its tick counted from the start of the song instead of from the start of its
// chunk, so that expected lists can be written without knowing the bucket.
struct Note
{
    int64_t tick;
    std::array<uint8_t, 3> bytes;

    bool operator== (const Note& other) const noexcept { return tick == other.tick && bytes == other.bytes; }
};

// Lets a failed comparison print readable notes. The casts matter because a uint8_t would go to
// the stream as a character.
std::ostream& operator<< (std::ostream& out, const Note& note)
{
    return out << "{" << note.tick << ": " << (int) note.bytes[0] << " " << (int) note.bytes[1] << " " << (int) note.bytes[2] << "}";
}

/** Plays one block at the given beat with messages at sample offsets. */
void play (MidiCapture& capture, double beat, int samples, const std::vector<std::pair<int, juce::MidiMessage>>& messages)
{
    juce::MidiBuffer midi;
    for (const auto& [offset, message] : messages)
        midi.addEvent (message, offset);
    // The beat belongs to the first sample of the block; message offsets count from there.
    capture.pushBlock (midi, { bpm, rate, beat, samples });
}

/** A note-on at the given beat in a block of its own. */
void noteAt (MidiCapture& capture, double beat, int key, int velocity = 100)
{
    // The block is one sample long, so it moves the captured position hardly past the note itself.
    play (capture, beat, 1, { { 0, juce::MidiMessage::noteOn (1, key, (juce::uint8) velocity) } });
}

// Reads a stored chunk back as notes with absolute ticks. A missing chunk and one that does not
// parse both give an empty list, so a test that expects notes fails in either case.
std::vector<Note> notesOf (ChunkStore& store, const Chunk::Key& key)
{
    Chunk chunk;
    std::vector<ChunkMidiEvent> events;
    std::vector<Note> notes;
    if (! store.get (key, chunk) || ! parseMidiEvents (chunk, events))
        return notes;
    for (const auto& event : events)
        notes.push_back ({ chunk.key.tickStart + event.tickOffset, event.bytes });
    return notes;
}

// A bucket spans 16 * 960 = 15360 ticks: bucket 0 covers 0 to 15360 and bucket 1 covers 15360 to
// 30720. The end tick belongs to the next bucket.
Chunk::Key bucketKey (int bucket)
{
    return { 0, 0, 1, bucket * 15360, (bucket + 1) * 15360 };
}

// The status byte 0x90 is a note-on for channel 1, matching what noteAt plays.
std::array<uint8_t, 3> on (int key, int velocity = 100) { return { 0x90, (uint8_t) key, (uint8_t) velocity }; }
} // namespace

TEST (MidiCapture, NotesLandInTheirSixteenBeatBucketAtTheirTick)
{
    MidiCapture capture;
    ChunkStore store;
    // 23976 of 24000 samples is 0.999 beat, or 959.04 ticks, so the note lands on 15 * 960 + 959 =
    // 15359, the last tick of bucket 0. Rounding up would push it into bucket 1.
    play (capture, 15.0, 24000, { { 23976, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) } }); // beat 15.999
    noteAt (capture, 16.0, 62);
    play (capture, 16.5, 24000, { { 0, juce::MidiMessage::controllerEvent (1, 7, 100) },
                                  { 1, juce::MidiMessage::pitchWheel (1, 9000) },
                                  { 2, juce::MidiMessage::programChange (1, 3) },
                                  { 3, juce::MidiMessage::noteOff (2, 62) } });

    // The host is still playing inside bucket 1: only bucket 0 is finished.
    EXPECT_EQ (capture.emitChunks (store, true), 1);
    EXPECT_EQ (notesOf (store, bucketKey (0)), (std::vector<Note> { { 15359, on (60) } }));
    EXPECT_EQ (store.chunkCount(), 1);

    // Stopped: the partly played bucket is stored too, as a whole 16-beat chunk, without the
    // controller, pitch-bend and program messages.
    EXPECT_EQ (capture.emitChunks (store, false), 1);
    // The note-off was sent on channel 2, hence 0x81. Its offset of 3 samples is 0.12 tick, so it
    // stays on 16.5 * 960 = 15840.
    EXPECT_EQ (notesOf (store, bucketKey (1)),
               (std::vector<Note> { { 15360, on (62) }, { 15840, { 0x81, 62, 0 } } }));
}

TEST (MidiCapture, ABucketStaysOpenUntilTheHostHasPlayedPastItsEnd)
{
    MidiCapture capture;
    ChunkStore store;
    noteAt (capture, 10.0, 60);
    EXPECT_EQ (capture.emitChunks (store, true), 0);

    // A block without messages still moves the captured position: 12000 samples are half a beat,
    // which brings it to beat 16, tick 15360. Reaching the end exactly is enough to finish the
    // bucket.
    play (capture, 15.5, 12000, {}); // ends exactly at beat 16
    EXPECT_EQ (capture.latestCapturedTick(), 15360);
    EXPECT_EQ (capture.emitChunks (store, true), 1);
    Chunk chunk;
    ASSERT_TRUE (store.get (bucketKey (0), chunk));
    EXPECT_EQ (chunk.count, 1);
    EXPECT_FALSE (chunk.silent);
    EXPECT_TRUE (ChunkPayload::create (1)->validate (chunk));
}

TEST (MidiCapture, NotesAtTheSameTickKeepThePlayedOrder)
{
    MidiCapture capture;
    ChunkStore store;
    // Beat 4 is played before beat 3, so the chunk has to be sorted by tick. The sort must be
    // stable, because the three notes on tick 2880 are expected in the order they were added.
    // Offset 5 is a fifth of a tick and leaves the first note on 3840.
    play (capture, 4.0, 8, { { 5, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90) } });
    play (capture, 3.0, 4, { { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 80) },
                             { 0, juce::MidiMessage::noteOn (1, 67, (juce::uint8) 70) },
                             { 0, juce::MidiMessage::noteOn (1, 72, (juce::uint8) 60) } });
    capture.emitChunks (store, false);
    EXPECT_EQ (notesOf (store, bucketKey (0)),
               (std::vector<Note> { { 2880, on (60, 80) }, { 2880, on (67, 70) }, { 2880, on (72, 60) }, { 3840, on (64, 90) } }));
}

TEST (MidiCapture, AFullQueueCountsWhatItDropsAndABucketKeepsAtMost4096)
{
    MidiCapture capture;
    ChunkStore store;
    juce::MidiBuffer midi;
    // The velocity runs from 1 to 127 and never reaches 0, since a note-on with velocity 0 means a
    // note-off.
    for (int i = 0; i < 5000; ++i)
        midi.addEvent (juce::MidiMessage::noteOn (1, 60 + i % 12, (juce::uint8) (1 + i % 127)), i);
    capture.pushBlock (midi, { bpm, rate, 0.0, 5000 });
    // The queue takes 4095 events before it is drained, so 905 of the 5000 are dropped and
    // counted.
    EXPECT_EQ (capture.droppedEvents(), 5000 - 4095);

    // This empties the queue, so the second push is limited by the bucket and not by what the
    // first one left behind.
    capture.emitChunks (store, false);
    juce::MidiBuffer more;
    for (int i = 0; i < 3000; ++i)
        more.addEvent (juce::MidiMessage::noteOff (1, 60 + i % 12), 5000 + i);
    // The samples 5000 to 7999 lie on ticks 200 to 319, still in bucket 0. The 4095 stored events
    // and these 3000 would exceed 4096, so the merged chunk must be cut at that number and stay
    // valid.
    capture.pushBlock (more, { bpm, rate, 0.0, 8000 });
    capture.emitChunks (store, false);

    Chunk chunk;
    ASSERT_TRUE (store.get (bucketKey (0), chunk));
    EXPECT_EQ (chunk.count, 4096);
    EXPECT_TRUE (ChunkPayload::create (1)->validate (chunk));
}

TEST (MidiCapture, TheTempoAndPositionAreMadeSafeBeforeTheyBecomeTicks)
{
    struct Case
    {
        const char* what;
        MidiCapture::BlockTiming timing;
        // An offset from the start of the block. The table uses offsets far past the 512 samples
        // of the block so that the tempo shows clearly in the result.
        int sample;
        int64_t tick;
    };
    // At 120 BPM, 24000 samples are one beat, so starting at beat 2 gives 1920 + 960 = 2880. Tempo
    // 500 is limited to 300, where a beat lasts 48000 * 60 / 300 = 9600 samples, which again makes
    // 960 ticks.
    const std::vector<Case> cases {
        { "120 BPM at 48 kHz", { 120.0, 48000.0, 2.0, 512 }, 24000, 2880 },
        { "tempo NaN plays as 120", { std::nan (""), 48000.0, 0.0, 512 }, 24000, 960 },
        { "tempo 500 plays as 300", { 500.0, 48000.0, 0.0, 512 }, 9600, 960 },
        { "no sample rate plays as 48 kHz", { 120.0, 0.0, 0.0, 512 }, 24000, 960 },
        { "a negative position starts at 0", { 120.0, 48000.0, -4.0, 512 }, 0, 0 },
        { "a position that is not finite starts at 0", { 120.0, 48000.0, std::nan (""), 512 }, 0, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (MidiCapture::tickAt (c.sample, c.timing), c.tick) << c.what;
}

// The fault this mends: a bar played again held only the later notes, so the earlier ones
// became the older take and were gone at the next replacement.
TEST (MidiCapture, PlayingIntoAStoredBarAgainKeepsItsEarlierNotes)
{
    MidiCapture capture;
    ChunkStore store;
    noteAt (capture, 1.0, 60);
    noteAt (capture, 3.0, 62);
    // Storing here makes the next notes a second pass over a bar that already exists, instead of
    // more notes for a bar still being collected.
    capture.emitChunks (store, false);

    noteAt (capture, 2.0, 64);
    noteAt (capture, 3.0, 62); // the same note again, as a loop played over itself
    capture.emitChunks (store, false);
    noteAt (capture, 5.0, 65);
    capture.emitChunks (store, false);

    // The second pass adds beat 2 between the stored notes, and the repeated note on beat 3
    // appears once. The note on beat 5 arrives in a third pass and must not displace the earlier
    // ones.
    EXPECT_EQ (notesOf (store, bucketKey (0)),
               (std::vector<Note> { { 960, on (60) }, { 1920, on (64) }, { 2880, on (62) }, { 4800, on (65) } }));
    EXPECT_EQ (store.takeCount (bucketKey (0)), 2);

    // The very same notes once more change nothing.
    noteAt (capture, 2.0, 64);
    capture.emitChunks (store, false);
    EXPECT_EQ (notesOf (store, bucketKey (0)).size(), 4u);
}

//==============================================================================
namespace
{
/** Plays the timeline block by block and returns every note with the absolute sample it was
    placed at. */
struct TimelinePlayer
{
    // Held by reference, so the timeline must outlive the player. It also keeps its own playback
    // state between blocks, which is what the jump and stop tests exercise.
    MidiTimeline& timeline;
    // Tests write to this directly to imitate a host that jumps.
    int64_t samplePosition = 0;
    std::vector<std::pair<int64_t, int>> played; // sample, key

    void block (int samples, bool playing = true)
    {
        juce::MidiBuffer out;
        // The position divided by 24000 samples per beat, in floating point so that blocks may
        // start between beats.
        const auto beat = (double) samplePosition / (rate * 60.0 / bpm);
        timeline.render (out, { bpm, rate, beat, samples }, playing);
        // Buffer positions count from the start of the block, so the absolute sample has to be
        // built before the position moves on.
        for (const auto meta : out)
            played.emplace_back (samplePosition + meta.samplePosition, meta.data[1]);
        samplePosition += samples;
    }
};

// One note per beat, with the key rising from 36, so a played key tells which beat it came from:
// key 39 is beat 3.
MidiTimeline::Events everyBeat (int beats)
{
    MidiTimeline::Events events;
    for (int beat = 0; beat < beats; ++beat)
        events.push_back ({ (int64_t) beat * 960, 3, { 0x90, (uint8_t) (36 + beat), 100 } });
    return events;
}
} // namespace

TEST (MidiTimeline, ContiguousBlocksPlayEveryNoteOnceAtItsSample)
{
    MidiTimeline timeline;
    ASSERT_TRUE (timeline.publish (everyBeat (8)));
    TimelinePlayer player { timeline };
    // The sizes mix very short, odd and large blocks to expose notes lost or doubled at block
    // edges. Six rounds of them cover 44214 samples, enough to pass beat 1; blocks of 512 then
    // play the rest.
    for (const int size : { 512, 37, 1024, 1, 999, 4096, 700 })
        for (int i = 0; i < 6 && player.samplePosition < 8 * 24000; ++i)
            player.block (size);
    while (player.samplePosition < 8 * 24000)
        player.block (512);

    ASSERT_EQ (player.played.size(), 8u);
    for (int beat = 0; beat < 8; ++beat)
    {
        EXPECT_EQ (player.played[(size_t) beat].first, beat * 24000) << beat;
        EXPECT_EQ (player.played[(size_t) beat].second, 36 + beat);
    }
}

TEST (MidiTimeline, AJumpRestartsAtTheNewPositionAndStoppingPlaysNothing)
{
    MidiTimeline timeline;
    ASSERT_TRUE (timeline.publish (everyBeat (8)));
    TimelinePlayer player { timeline };
    player.block (512);
    // The block covers samples 71900 to 72411, so beat 3 at 72000 sounds inside it. The notes on
    // beats 1 and 2 were jumped over and must not be caught up.
    player.samplePosition = 3 * 24000 - 100; // the host jumped to just before beat 3
    player.block (512);
    player.block (512, false);
    player.samplePosition = 5 * 24000;
    // Beat 5 begins exactly with this block, yet its note must stay out because the host is
    // stopped.
    player.block (512, false);

    EXPECT_EQ (player.played, (std::vector<std::pair<int64_t, int>> { { 0, 36 }, { 3 * 24000, 39 } }));
}

TEST (MidiTimeline, CollectsOnlyTheLanesWellFormedNotesAtAbsoluteTicks)
{
    ChunkStore store;
    MidiCapture capture;
    // The later bar is played first, so the ascending ticks expected from collect cannot come from
    // the playing order.
    noteAt (capture, 17.0, 61);
    noteAt (capture, 1.0, 60);
    capture.emitChunks (store, false);

    // The same notes as peer 2's stream 0; a broken chunk of that lane adds nothing.
    for (const auto& key : store.keys())
    {
        Chunk chunk;
        store.get (key, chunk);
        chunk.key.peer = 2;
        store.put (chunk);
    }
    Chunk broken;
    broken.key = { 2, 0, 1, 3 * 15360, 4 * 15360 };
    // The third byte announces a message of 4 bytes, and all four are there. The chunk is refused
    // for a length above 3, not for being cut short.
    const uint8_t bad[] { 0, 0, 4, 1, 2, 3, 4 };
    broken.data.append (bad, sizeof (bad));
    broken.count = 1;
    store.put (broken);

    // The result holds ticks from the start of the song: 960 for beat 1 and 15360 + 960 for beat
    // 17. The other stream of the same peer stays empty.
    const auto events = MidiTimeline::collect (store, 2, 0);
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].tick, 960);
    EXPECT_EQ (events[1].tick, 15360 + 960);
    EXPECT_TRUE (MidiTimeline::collect (store, 2, 1).empty());
}

TEST (MidiTimeline, ReplacedListsWaitForTheAudioThreadAndPublishingPausesWhenEightWait)
{
    MidiTimeline timeline;
    int published = 0;
    for (int i = 0; i < 12; ++i)
        published += timeline.publish (everyBeat (1)) ? 1 : 0;
    // Lists 2 to 9 each replace one, which leaves eight waiting, so the last three of the twelve
    // calls are refused.
    EXPECT_EQ (published, 9) << "the first list replaces nothing; eight replaced lists then wait";

    juce::MidiBuffer out;
    // A stopped block must free the waiting lists as well, otherwise publishing would stay blocked
    // until the host plays.
    timeline.render (out, { bpm, rate, 0.0, 16 }, false); // the audio thread moves past them
    EXPECT_TRUE (timeline.publish (everyBeat (2)));
    // Refused lists do not raise the generation: nine accepted earlier and one now make 10.
    EXPECT_EQ (timeline.generation(), 10u);
}

TEST (MidiTimeline, NotesJoinWhatTheHostsBufferAlreadyHoldsInTimeOrder)
{
    MidiTimeline timeline;
    // The two events on tick 10 fall on the same sample, so the result also shows that they keep
    // their order in the list, the note-on for 62 before the note-off for 60.
    ASSERT_TRUE (timeline.publish ({ { 0, 3, { 0x90, 60, 100 } }, { 10, 3, { 0x90, 62, 100 } }, { 10, 3, { 0x80, 60, 0 } } }));
    juce::MidiBuffer out;
    out.addEvent (juce::MidiMessage::controllerEvent (1, 7, 90), 100);
    out.addEvent (juce::MidiMessage::controllerEvent (1, 10, 64), 400);
    timeline.render (out, { bpm, rate, 0.0, 512 }, true); // tick 10 is sample 250

    std::vector<std::pair<int, int>> order; // sample, first data byte
    for (const auto meta : out)
        order.emplace_back (meta.samplePosition, meta.data[1]);
    EXPECT_EQ (order, (std::vector<std::pair<int, int>> { { 0, 60 }, { 100, 7 }, { 250, 62 }, { 250, 60 }, { 400, 10 } }));
}
