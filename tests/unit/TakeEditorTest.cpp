/*
 * Puts chunks into an own store or a peer slot's store, runs a take editor over them, and checks
 * what changed. Depending on the test, the result is read from the store, from the published
 * snapshot of clip edits, from samples a mixer renders, or from the messages the editor sent.
 * EditorRig ties these parts together; slot 0 stands for the own store, and a peer slot has to be
 * claimed before its store can be filled. Offsets and hidden ranges sit beside the chunks and can
 * be undone, while deleting puts a silent take over the old one, which stays restorable.
 */
#include <MixerFixture.h>
#include <OpusToneChunks.h>
#include <RecordingChunkBackend.h>

#include <engine/chunks/WireProtocol.h>
#include <engine/takes/TakeEditor.h>

#include <gtest/gtest.h>

using namespace testing_support;
using namespace gantrook::rewrite::engine;

namespace
{
// Turns beats into ticks at 960 per beat, so own (4, 5) covers ticks 3840 to 4800. The slot is 0;
// in these tests kind 0 is audio, 1 is MIDI and 2 is a file part.
Chunk::Key own (int32_t beatStart, int32_t beatEnd, uint16_t stream = 0, uint8_t kind = 0)
{
    return Chunk::Key (0, stream, kind, beatStart * 960, beatEnd * 960);
}

// The slot is part of the key, so it has to match the slot whose store or edit is addressed;
// hideRanges refuses a key that names another slot.
Chunk::Key peer (uint32_t slot, int32_t beatStart, int32_t beatEnd, uint16_t stream = 0)
{
    return Chunk::Key (slot, stream, 0, beatStart * 960, beatEnd * 960);
}

// A chunk holding one event, hence the count of 1. Its last three bytes are a standard MIDI
// note-on: channel 1, note 60, velocity 100. The hash is taken over the same bytes as the data, so
// the two agree.
Chunk midiChunk (const Chunk::Key& key)
{
    Chunk c;
    c.key = key;
    const uint8_t bytes[] = { 0, 0, 3, 0x90, 60, 100 };
    c.data.append (bytes, sizeof (bytes));
    c.count = 1;
    c.contentHash = ContentHash::of (bytes, sizeof (bytes));
    return c;
}

/** A take editor over an own store played by a scripted self-monitor mixer and a peer-slot table. */
struct EditorRig
{
    // With a crossfade of 0 ms the clip edges are not blended, which lets the tests compare
    // samples for exact equality. The lane's 48000 Hz is also the rate that play assumes.
    EditorRig()
    {
        selfMonitor.setCrossfadeMs (0.0f);
        EXPECT_TRUE (selfMonitor.setLane (48000.0, 0, 0, 0));
        selfMonitor.enabled = true;
        selfMonitor.gain = 1.0f;
    }

    // Members are built in the order they are declared, so the store, transport and budget must
    // stand before the mixer that takes them, and the editor must come after everything it is
    // given.
    ChunkStore ownStore;
    TransportSnapshot transport;
    DecodeBudget budget { DecodeBudget::processWideCap };
    PlaybackMixer selfMonitor { ownStore, transport, budget, [] (uint8_t) { return ScriptedPayload::make (2); } };
    PeerSlots slots { transport };
    SyncGate gate;
    std::vector<juce::MemoryBlock> sent;
    // The callback captures this and appends each outgoing message to sent, so a rig has to stay
    // at the address where it was built.
    TakeEditor editor { ownStore, selfMonitor, slots, gate, [this] (const juce::MemoryBlock& r) { sent.push_back (r); } };
};

/** What a mixer plays from session sample from, n samples long (left channel). */
std::vector<float> play (PlaybackMixer& mixer, int64_t from, int n, double bpm = 120.0)
{
    // Bakes on each call, so that chunks and edits changed since the last render are part of what
    // is played.
    EXPECT_TRUE (mixer.bake (bpm));
    juce::AudioBuffer<float> block (2, n);
    block.clear();
    // The position is passed in beats. At 120 BPM a beat is 60 / 120 * 48000 = 24000 samples, so
    // sample 48000 becomes beat 2.0.
    mixer.renderBlock (block, (double) from / (60.0 / bpm * 48000.0), true);
    // The two pointers select the vector's range constructor, which copies n samples out before
    // the block goes away.
    return { block.getReadPointer (0), block.getReadPointer (0) + n };
}
} // namespace

//==============================================================================
TEST (TakeEditorEdits, ClipOffsetMovesWhatTheMixerBakesSampleForSample)
{
    EditorRig rig;
    rig.ownStore.put (ScriptedPayload::chunk (own (0, 1), { 0.1f, 0.2f, 0.3f }));
    rig.ownStore.put (ScriptedPayload::chunk (own (4, 5), 0.7f, 25));

    const auto before = play (rig.selfMonitor, 0, 6 * 24000);
    rig.editor.setClipOffset ({ own (0, 1) }, 2.0);
    const auto after = play (rig.selfMonitor, 0, 6 * 24000);

    // The first clip now starts 48,000 samples later; the other stays where it was.
    for (int i = 0; i < 24000; ++i)
    {
        // Each pass looks at the same place in three beats: beat 0 is now empty, beat 2 (sample
        // 48000) holds what beat 0 held before, and beat 4 (sample 96000) is unchanged.
        ASSERT_EQ (after[(size_t) i], 0.0f) << i;
        ASSERT_EQ (after[(size_t) (48000 + i)], before[(size_t) i]) << i;
        ASSERT_EQ (after[(size_t) (96000 + i)], before[(size_t) (96000 + i)]) << i;
    }
    // Two beats are 2 * 960 = 1920 ticks. The offset is filed under the clip's original key, not
    // under the place it moved to.
    EXPECT_EQ (rig.editor.clipEditsSnapshot()->clipOffsets().at (own (0, 1)), 1920);

    // An offset of zero takes the edit back, so the whole render equals the first one again.
    rig.editor.setClipOffset ({ own (0, 1) }, 0.0);
    EXPECT_EQ (play (rig.selfMonitor, 0, 6 * 24000), before);
}

TEST (TakeEditorEdits, HiddenPeerChunksLeaveThePeerLaneSampleForSample)
{
    EditorRig rig;
    // The slot is claimed first, since the store and mixer used below belong to it.
    rig.slots.claim (2);
    auto slot = rig.slots.get (2);
    auto& mixer = slot->mainMixer;
    ASSERT_TRUE (mixer.setLane (48000.0, 2, 0, 0));
    mixer.enabled = true;
    mixer.gain = 1.0f;

    // Two takes with a gap, so neither primes the other's decoder.
    const auto first = opusToneChunks (2, 0, 1, 440.0);
    const auto second = opusToneChunks (2, 3, 1, 880.0);
    slot->store.put (first[0]);
    // Rendered before the second take arrives, this is the reference for what hiding that take
    // must sound like.
    const auto onlyFirst = play (mixer, 0, 5 * 24000);
    slot->store.put (second[0]);
    const auto both = play (mixer, 0, 5 * 24000);
    // Without this check the test would also pass if the second take made no sound at all.
    ASSERT_NE (both, onlyFirst);

    EXPECT_TRUE (rig.editor.hideRanges (2, { second[0].key }));
    EXPECT_EQ (play (mixer, 0, 5 * 24000), onlyFirst);
    EXPECT_EQ (rig.editor.countHiddenInLane (2, 0, 0), 1);

    // The chunk stayed in the store while hidden, so its sound returns without another put.
    EXPECT_EQ (rig.editor.unhideLane (2, 0, 0), 1);
    EXPECT_EQ (play (mixer, 0, 5 * 24000), both);
}

TEST (TakeEditorEdits, OffsetsAreClampedAndNeverMoveAClipBeforeTickZero)
{
    struct Case
    {
        Chunk::Key key;
        double beats;
        // No value means that no entry is kept for the key.
        std::optional<int32_t> stored;
    };
    // 2000 beats would be 1920000 ticks and are cut to 983040, which is 1024 beats. own (1, 2)
    // starts at tick 960, so -3 beats (-2880 ticks) become -960 and the clip lands on tick 0. own
    // (0, 1) already starts there, so its move shrinks to zero, and a zero offset is not stored.
    const Case cases[] = {
        { own (0, 1), 2000.0, 983040 },
        { own (1, 2), -3.0, -960 },
        { own (0, 1), -3.0, std::nullopt },
        { own (5, 6), 0.0, std::nullopt },
        { own (5, 6), 0.25, 240 },
        { own (5, 6), std::nan (""), std::nullopt },
    };

    for (const auto& c : cases)
    {
        // A new rig for each case keeps an offset set for own (5, 6) from reaching the next case
        // with the same key.
        EditorRig rig;
        rig.editor.setClipOffset ({ c.key }, c.beats);
        const auto& offsets = rig.editor.clipEditsSnapshot()->clipOffsets();
        const auto found = offsets.find (c.key);
        EXPECT_EQ (found != offsets.end() ? std::optional<int32_t> (found->second) : std::nullopt, c.stored) << c.beats;
    }
}

TEST (TakeEditorEdits, HidingNeedsAPeerSlotThatHoldsTheKey)
{
    EditorRig rig;
    rig.ownStore.put (ScriptedPayload::chunk (own (0, 1), 0.5f, 25));
    rig.slots.claim (1);
    rig.slots.get (1)->store.put (ScriptedPayload::chunk (peer (1, 0, 1), 0.5f, 25));
    const auto published = rig.editor.editsGeneration();

    // Four reasons to refuse: slot 0 is the own lane even though its store holds the key, slot 1
    // has no chunk at beats 4 to 5, slot 3 was not claimed, and the last key names slot 2 while
    // the call names slot 1.
    EXPECT_FALSE (rig.editor.hideRanges (0, { own (0, 1) }));
    EXPECT_FALSE (rig.editor.hideRanges (1, { peer (1, 4, 5) }));
    EXPECT_FALSE (rig.editor.hideRanges (3, { peer (3, 0, 1) }));
    EXPECT_FALSE (rig.editor.hideRanges (1, { peer (2, 0, 1) }));
    EXPECT_EQ (rig.editor.editsGeneration(), published) << "nothing was published";

    EXPECT_TRUE (rig.editor.hideRanges (1, { peer (1, 0, 1) }));
    EXPECT_FALSE (rig.editor.hideRanges (1, { peer (1, 0, 1) })) << "already hidden";

    // These chunks are built here and put into no store, so the filter has to recognise the hidden
    // one by its key. It removes it from the vector in place.
    std::vector<Chunk> lane { ScriptedPayload::chunk (peer (1, 0, 1), 0.5f, 1), ScriptedPayload::chunk (peer (1, 1, 2), 0.5f, 1) };
    rig.editor.filterHiddenRanges (lane);
    ASSERT_EQ (lane.size(), 1u);
    EXPECT_EQ (lane[0].key, peer (1, 1, 2));
}

TEST (TakeEditorState, SaveAndLoadRoundTripAndRefuseInvalidChildren)
{
    EditorRig rig;
    rig.slots.claim (3);
    rig.slots.get (3)->store.put (ScriptedPayload::chunk (peer (3, 2, 3), 0.5f, 25));
    // One beat back moves own (1, 2) from tick 960 to 0 and the peer clip from 1920 to 960, so
    // neither offset is clamped.
    rig.editor.setClipOffset ({ own (1, 2), peer (3, 2, 3) }, -1.0);
    rig.editor.hideRanges (3, { peer (3, 2, 3) });

    juce::XmlElement saved ("Vantrope");
    rig.editor.saveState (saved);
    // Two offsets and one hidden range make three children.
    EXPECT_EQ (saved.getNumChildElements(), 3);

    // This rig has no chunks and no claimed slots, so loading must accept edits for keys that are
    // not present, which hideRanges would refuse.
    EditorRig restored;
    restored.editor.loadState (saved);
    EXPECT_EQ (restored.editor.clipEditsSnapshot()->clipOffsets(), rig.editor.clipEditsSnapshot()->clipOffsets());
    EXPECT_EQ (restored.editor.clipEditsSnapshot()->hiddenRanges(), rig.editor.clipEditsSnapshot()->hiddenRanges());

    // Loading is stricter than setClipOffset about early moves: -961 on a clip that starts at tick
    // 960 would end at tick -1, and the row is dropped instead of being clamped to -960. An offset
    // that is too large is still cut to the cap.
    const auto document = juce::parseXML (
        "<Vantrope>"
        "<clipOffset peer='0' stream='0' type='0' t0='0' t1='960' ticks='5000000'/>"  // kept as 983040
        "<CLIPOFFSET peer='0' stream='0' type='0' t0='960' t1='1920' ticks='-961'/>"  // before tick 0
        "<clipOffset peer='0' stream='0' type='0' t0='1920' ticks='10'/>"             // no t1
        "<clipOffset peer='6' stream='0' type='0' t0='0' t1='960' ticks='10'/>"       // no such peer
        "<clipOffset peer='0' stream='0' type='3' t0='0' t1='960' ticks='10'/>"       // no such kind
        "<clipOffset peer='0' stream='0' type='0' t0='960' t1='960' ticks='10'/>"     // empty span
        "<hiddenRange peer='0' stream='0' type='0' t0='0' t1='960'/>"                 // own lane
        "<hiddenRange peer='2' stream='1' type='1' t0='0' t1='1073741823'/>"
        "<hiddenRange peer='2' stream='1' type='1' t0='0' t1='1073741824'/>"          // past the last tick
        "<somethingElse/>"
        "</Vantrope>");
    ASSERT_NE (document, nullptr);
    // The rig still holds the edits of the first document. The exact comparisons below show that
    // loading replaces them: the offset of own (1, 2) and the hidden range of slot 3 are gone.
    restored.editor.loadState (*document);
    const auto edits = restored.editor.clipEditsSnapshot();
    EXPECT_EQ (edits->clipOffsets(), (ClipEdits::Offsets { { own (0, 1), 983040 } }));
    EXPECT_EQ (edits->hiddenRanges(), (ClipEdits::Hidden { Chunk::Key (2, 1, 1, 0, 1073741823) }));
}

//==============================================================================
TEST (TakeEditorTakes, DeleteSilencesUnpinnedSoundAndRestoreBringsItBack)
{
    EditorRig rig;
    const auto kept = ScriptedPayload::chunk (own (0, 1), 0.5f, 25);
    rig.ownStore.put (kept);
    rig.ownStore.put (ScriptedPayload::chunk (own (1, 2), 0.5f, 25));
    rig.ownStore.put (ScriptedPayload::chunk (own (2, 3), 0.5f, 25));
    ASSERT_TRUE (rig.editor.setPinned (0, own (2, 3), true));

    // The list mixes two plain takes, a pinned one and a key that is not stored. One silenced take
    // is enough for true, and the other keys are passed over.
    const std::vector<Chunk::Key> range { own (0, 1), own (1, 2), own (2, 3), own (7, 8) };
    EXPECT_TRUE (rig.editor.deleteRange (range));
    EXPECT_FALSE (rig.editor.deleteRange (range)) << "already silent or pinned";

    Chunk now;
    // The key is still in the store after the delete; its current take is now a silent one.
    ASSERT_TRUE (rig.ownStore.get (own (0, 1), now));
    EXPECT_TRUE (now.silent);
    ASSERT_TRUE (rig.ownStore.get (own (2, 3), now));
    EXPECT_FALSE (now.silent) << "pinned takes are not deleted";
    EXPECT_EQ (rig.editor.countRestorableSilences (0, 0), 2);

    EXPECT_EQ (rig.editor.restoreSilencedTakes (0, 0), 2);
    ASSERT_TRUE (rig.ownStore.get (own (0, 1), now));
    // The equal hash shows that the old content came back, not just some take that sounds.
    EXPECT_EQ (now.contentHash, kept.contentHash);
    EXPECT_EQ (rig.editor.countRestorableSilences (0, 0), 0);
    EXPECT_EQ (rig.editor.restoreSilencedTakes (0, 2), 0) << "file parts are never silenced";
}

TEST (TakeEditorTakes, SelectionStateEnablesTheToolbar)
{
    EditorRig rig;
    rig.ownStore.put (ScriptedPayload::chunk (own (0, 1), 0.5f, 25));
    rig.ownStore.put (ScriptedPayload::chunk (own (0, 1), 0.6f, 25)); // a second take
    rig.ownStore.put (midiChunk (own (1, 2, 1, 1)));
    rig.ownStore.put (Chunk::makeSilent (own (2, 3)));
    rig.editor.setPinned (0, own (0, 1), true);
    rig.slots.claim (1);
    rig.slots.get (1)->store.put (ScriptedPayload::chunk (peer (1, 0, 1), 0.5f, 25));
    rig.editor.setPinned (1, peer (1, 0, 1), true);

    // The expected flags stand in the order of the checks at the end of the loop: cached, older
    // take, pinned, can delete, has audio.
    struct Case
    {
        const char* what;
        int32_t slot;
        std::vector<Chunk::Key> keys;
        TakeSelectionState expected;
    };
    // A pin blocks deleting an own take, but not for a peer's, where the edit only hides the take.
    // A silence take counts as cached, yet has nothing to delete and no audio.
    const Case cases[] = {
        { "pinned own audio with an older take", 0, { own (0, 1) }, { true, true, true, false, true } },
        { "own MIDI", 0, { own (1, 2, 1, 1) }, { true, false, false, true, false } },
        { "a silence take", 0, { own (2, 3) }, { true, false, false, false, false } },
        { "nothing cached", 0, { own (9, 10) }, {} },
        { "a pinned peer take can still be hidden", 1, { peer (1, 0, 1) }, { true, false, true, true, true } },
        { "an empty slot", 4, { peer (4, 0, 1) }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto s = rig.editor.selectionState (c.slot, c.keys);
        EXPECT_EQ (s.anyCached, c.expected.anyCached);
        EXPECT_EQ (s.anyOlderTake, c.expected.anyOlderTake);
        EXPECT_EQ (s.anyPinned, c.expected.anyPinned);
        EXPECT_EQ (s.canDelete, c.expected.canDelete);
        EXPECT_EQ (s.hasAudio, c.expected.hasAudio);
    }
}

TEST (TakeEditorTakes, OwnPinsAreAnnouncedOnlyWhileSyncRuns)
{
    EditorRig rig;
    rig.ownStore.put (ScriptedPayload::chunk (own (0, 1), 0.5f, 25));
    rig.slots.claim (1);
    rig.slots.get (1)->store.put (ScriptedPayload::chunk (peer (1, 0, 1), 0.5f, 25));

    EXPECT_TRUE (rig.editor.setPinned (0, own (0, 1), true));
    // The pin of an own take sends one message, made of the key and the new state.
    ASSERT_EQ (rig.sent.size(), 1u);
    EXPECT_EQ (rig.sent[0], WireProtocol::encodePin (own (0, 1), true));

    EXPECT_TRUE (rig.editor.setPinned (1, peer (1, 0, 1), true));
    EXPECT_EQ (rig.sent.size(), 1u) << "a peer's pin stays local";

    rig.gate.syncPaused = true;
    EXPECT_TRUE (rig.editor.setPinned (0, own (0, 1), false));
    EXPECT_EQ (rig.sent.size(), 1u) << "paused: pinned locally, nothing sent";
    EXPECT_FALSE (rig.ownStore.isPinned (own (0, 1)));

    EXPECT_FALSE (rig.editor.setPinned (0, own (5, 6), true)) << "absent key";
    // One key that could be pinned is enough for true; the absent one is skipped. Sync is still
    // paused here.
    EXPECT_TRUE (rig.editor.setPinnedMany (0, { own (5, 6), own (0, 1) }, true));

    // The vector starts with an unrelated key to show that listPinned replaces the contents and
    // does not append. For slot 5, which was not claimed, it leaves the vector empty.
    std::vector<Chunk::Key> pinned { own (9, 9) };
    rig.editor.listPinned (0, pinned);
    EXPECT_EQ (pinned, std::vector<Chunk::Key> { own (0, 1) });
    rig.editor.listPinned (5, pinned);
    EXPECT_TRUE (pinned.empty());
}

TEST (TakeEditorTakes, RestorePreviousTakesSwapsOnlyKeysWithAnOlderTake)
{
    EditorRig rig;
    const auto first = ScriptedPayload::chunk (own (0, 1), 0.5f, 25);
    const auto second = ScriptedPayload::chunk (own (0, 1), 0.6f, 25);
    rig.ownStore.put (first);
    rig.ownStore.put (second);
    rig.ownStore.put (ScriptedPayload::chunk (own (1, 2), 0.5f, 25));

    // own (1, 2) has a single take, so there is nothing to go back to; in the next call the other
    // key makes the result true.
    EXPECT_FALSE (rig.editor.restorePreviousTakes (0, { own (1, 2) }));
    EXPECT_TRUE (rig.editor.restorePreviousTakes (0, { own (0, 1), own (1, 2) }));
    Chunk now;
    ASSERT_TRUE (rig.ownStore.get (own (0, 1), now));
    EXPECT_EQ (now.contentHash, first.contentHash);
    // Restoring swaps the two takes and loses neither, so a second call brings back the newer one.
    EXPECT_TRUE (rig.editor.restorePreviousTake (0, own (0, 1)));
    ASSERT_TRUE (rig.ownStore.get (own (0, 1), now));
    EXPECT_EQ (now.contentHash, second.contentHash);
    EXPECT_FALSE (rig.editor.restorePreviousTake (2, own (0, 1))) << "empty slot";
}

//==============================================================================
TEST (TakeEditorInspector, DescriptionsOfEachKindOfChunk)
{
    EditorRig rig;
    auto audio = ScriptedPayload::chunk (own (2, 4), 0.5f, 50);
    // The upper 32 bits are zero on purpose of the check below: chunkId shows those eight hex
    // digits, not the lower ABCDEF12.
    audio.contentHash = 0x00000000ABCDEF12ull;
    rig.ownStore.put (audio);
    rig.ownStore.put (Chunk::makeSilent (own (4, 5)));
    rig.ownStore.put (midiChunk (own (0, 4, 0, 1)));
    Chunk filePart;
    // Stream 7, kind 2, ticks 0 to 1: a file part, whose span is not a musical length of whole
    // beats.
    filePart.key = Chunk::Key (0, 7, 2, 0, 1);
    filePart.data.append ("abc", 3);
    filePart.contentHash = 42;
    rig.ownStore.put (filePart);

    const auto a = rig.editor.describeChunkAt (0, own (2, 4));
    EXPECT_TRUE (a.valid);
    EXPECT_EQ (a.kindText, "192 kbps Opus");
    EXPECT_EQ (a.chunkId, "00000000");
    // The content codes checked in this test are 0 for audio, 1 for the file part, 2 for silence
    // and 3 for MIDI.
    EXPECT_EQ (a.content, 0);
    EXPECT_EQ (a.unit, "frames");
    EXPECT_EQ (a.dataBytes, 200);
    EXPECT_EQ (a.count, 50);
    EXPECT_EQ (a.startBeat, 2.0);
    EXPECT_EQ (a.endBeat, 4.0);
    EXPECT_TRUE (a.own);
    EXPECT_EQ (a.takeCount, 1);

    const auto s = rig.editor.describeChunkAt (0, own (4, 5));
    EXPECT_EQ (s.kindText, "Silence marker");
    EXPECT_EQ (s.content, 2);
    EXPECT_EQ (s.chunkId, "53494c45");

    const auto m = rig.editor.describeChunkAt (0, own (0, 4, 0, 1));
    EXPECT_EQ (m.kindText, "MIDI events");
    EXPECT_EQ (m.unit, "events");
    EXPECT_EQ (m.content, 3);

    const auto f = rig.editor.describeChunkAt (0, filePart.key);
    // The file part is stored, yet its description is not valid, so a caller has to check valid
    // before using the other fields, which are filled even then.
    EXPECT_FALSE (f.valid);
    EXPECT_EQ (f.unit, "frames");
    EXPECT_EQ (f.content, 1);

    EXPECT_FALSE (rig.editor.describeChunkAt (3, peer (3, 0, 1)).valid);
    EXPECT_FALSE (ChunkPayload::kindHasAudio (3));
    EXPECT_TRUE (ChunkPayload::kindHasAudio (0));
    EXPECT_FALSE (ChunkPayload::kindHasAudio (1));
}

TEST (TakeEditorInspector, LaneClickChoosesTheChunkOverlappingMost)
{
    EditorRig rig;
    rig.slots.claim (1);
    auto& store = rig.slots.get (1)->store;
    // The two chunks meet at beat 4 without overlapping, so the sizes of their overlaps with a
    // click range are easy to compare.
    store.put (ScriptedPayload::chunk (peer (1, 0, 4), 0.5f, 100));
    store.put (ScriptedPayload::chunk (peer (1, 4, 8), 0.5f, 100));

    struct Case
    {
        float a, b;
        std::optional<Chunk::Key> chosen;
    };
    // The first row gives its ends in reverse: 8 to 4 has to be read as 4 to 8, which covers the
    // second chunk fully and the first not at all. The last row has no length, so it overlaps
    // neither chunk.
    const Case cases[] = {
        { 8.0f, 4.0f, peer (1, 4, 8) },
        { 3.0f, 6.0f, peer (1, 4, 8) },  // 2 beats against 1
        { 2.0f, 5.0f, peer (1, 0, 4) },  // 2 beats against 1
        { 3.0f, 5.0f, peer (1, 0, 4) },  // a tie keeps the first
        { 8.0f, 9.0f, std::nullopt },    // touches only at the edge
        { 4.0f, 4.0f, std::nullopt },
    };

    for (const auto& c : cases)
    {
        const auto d = rig.editor.describeLaneAt (1, c.a, c.b);
        EXPECT_EQ (d.valid, c.chosen.has_value()) << c.a << ".." << c.b;
        if (c.chosen)
        {
            EXPECT_EQ (d.key, *c.chosen) << c.a << ".." << c.b;
            EXPECT_EQ (d.slot, 1);
            EXPECT_FALSE (d.own);
        }
    }
}
