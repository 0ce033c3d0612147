// Clip and take edits from the playlist of a real editor on a real processor whose stores hold
// Opus chunks of a tone, heard on the lanes' playback mixers: a deleted own take plays silence, a
// hidden peer take stops sounding, restored takes come back, a moved clip plays from its new place
// sample for sample, a pinned take survives the next take and an audition plays with its fades.
#include "EditorFixture.h"

#include <MessagePump.h>
#include <MixerFixture.h>
#include <OpusToneChunks.h>

#include <base/SettingsKeys.h>
#include <base/SettingsStore.h>

#include <gtest/gtest.h>

using namespace editor_test;
using namespace gantrook::rewrite;
using engine::Chunk;

namespace
{
constexpr int samplesPerBeat = 24000; // 120 BPM at 48 kHz

struct TakesEditor
{
    TakesEditor()
    {
        writeSetting (appSettings(), settings::firstRunTourSeen, true);
        editor.show();
        tick (600);
        EditorTestSeams::runScriptVerb (*editor, "work-solo");
        tick();
    }

    void tick (juce::uint32 ms = 50) { tickAt (clock, ms, { &*editor }); }
    shell::PlaylistView& playlist() { return EditorTestSeams::activeBody (*editor).playlist(); }

    /** Beats 0..beats-1 of the lane, put into its store and bound to its mixer. */
    std::vector<Chunk::Key> putTone (int slot, int beats)
    {
        std::vector<Chunk::Key> keys;
        auto& store = slot == 0 ? processor.getOwnStore() : peer (slot).store;
        for (auto& chunk : testing_support::opusToneChunks ((uint32_t) slot, 0, beats))
        {
            keys.push_back (chunk.key);
            store.put (std::move (chunk));
        }
        auto& mixer = mixerOf (slot);
        EXPECT_TRUE (mixer.setLane (48000.0, (uint32_t) slot, 0, 0));
        mixer.enabled = true;
        return keys;
    }

    engine::PeerSlots::Slot& peer (int slot)
    {
        processor.getPeerSlots().claim (slot);
        return *processor.getPeerSlots().get (slot);
    }

    engine::PlaybackMixer& mixerOf (int slot)
    {
        return slot == 0 ? processor.getSelfMonitorMixer() : peer (slot).mainMixer;
    }

    /** What the lane's mixer plays over the beats, freshly baked as its worker would. */
    juce::AudioBuffer<float> heard (int slot, double fromBeat, double beats)
    {
        auto& mixer = mixerOf (slot);
        juce::AudioBuffer<float> lets (2, 1);
        mixer.renderBlock (lets, 0.0, false); // lets the bake free the lanes before it
        EXPECT_TRUE (mixer.bake (120.0));
        juce::AudioBuffer<float> out (2, (int) (beats * samplesPerBeat));
        out.clear();
        mixer.renderBlock (out, fromBeat, true);
        return out;
    }

    /** The loudest sample of one beat of the lane, its crossfaded edges left out. */
    float beatPeak (int slot, int beat)
    {
        const auto out = heard (slot, beat, 1.0);
        return out.getMagnitude (480, samplesPerBeat - 960);
    }

    /** Waits (bounded) for the peaks worker to draw the lanes anew after a change of their chunks. */
    void waitForPeaks (std::int64_t publishedBefore)
    {
        auto& peaks = processor.getPeakCache();
        for (int i = 0; i < 2000 && (peaks.publicationCount() == publishedBefore || peaks.hasUnfinishedLanes()); ++i)
            juce::Thread::sleep (10);
        EXPECT_NE (peaks.publicationCount(), publishedBefore);
    }

    static shell::PlaylistView::SelectedClipInfo clip (int slot, std::vector<Chunk::Key> keys)
    {
        shell::PlaylistView::SelectedClipInfo info;
        info.valid = true;
        info.peer = (std::uint32_t) slot;
        info.chunks = std::move (keys);
        return info;
    }

    gui_test::HeldUiClock clock { 700000 };
    PluginProcessor processor;
    OpenEditor editor { processor };
};
} // namespace

TEST (EditorTakes, DeletedOwnTakePlaysSilenceAndRestoreBringsItBack)
{
    TakesEditor session;
    const auto keys = session.putTone (0, 3);
    const auto before = session.heard (0, 0.0, 3.0);
    ASSERT_GT (session.beatPeak (0, 1), 0.3f);

    auto& playlist = session.playlist();
    const auto middle = TakesEditor::clip (0, { keys[1] });
    const auto published = session.processor.getPeakCache().publicationCount();
    playlist.onDeleteClip (middle);
    EXPECT_EQ (session.beatPeak (0, 1), 0.0f) << "the deleted take plays silence";
    EXPECT_GT (session.beatPeak (0, 0), 0.3f);
    EXPECT_GT (session.beatPeak (0, 2), 0.3f);

    auto state = playlist.clipToolbarState (middle);
    EXPECT_FALSE (state.canDelete);
    EXPECT_FALSE (state.canAudition);
    EXPECT_TRUE (state.canPin);
    EXPECT_TRUE (state.canRestore) << "the silence made the audio the older take";

    // Once the lane's waveform is drawn anew, the next feed shows its restorable range.
    session.waitForPeaks (published);
    session.tick();
    ASSERT_NE (playlist.findLaneByKey (0), nullptr);
    EXPECT_EQ (playlist.findLaneByKey (0)->hiddenCount(), 1);

    playlist.onRestoreTake (middle);
    testing_support::expectSameAudio (session.heard (0, 0.0, 3.0), before);

    // Deleted again, the whole lane is restored at once.
    playlist.onDeleteClip (TakesEditor::clip (0, { keys[0], keys[2] }));
    EXPECT_EQ (session.beatPeak (0, 2), 0.0f);
    playlist.onRestoreLane (0, 0, 0);
    testing_support::expectSameAudio (session.heard (0, 0.0, 3.0), before);
}

TEST (EditorTakes, HiddenPeerTakeStopsSoundingWithoutTouchingTheirStore)
{
    TakesEditor session;
    const auto keys = session.putTone (2, 3);
    const auto before = session.heard (2, 0.0, 3.0);

    auto& playlist = session.playlist();
    const auto last = TakesEditor::clip (2, { keys[2] });
    EXPECT_TRUE (playlist.clipToolbarState (last).canDelete);
    playlist.onDeleteClip (last);
    EXPECT_EQ (session.beatPeak (2, 2), 0.0f) << "the hidden take stops sounding";
    EXPECT_GT (session.beatPeak (2, 1), 0.3f);
    Chunk kept;
    ASSERT_TRUE (session.peer (2).store.get (keys[2], kept));
    EXPECT_FALSE (kept.data.isEmpty()) << "their store is never written";
    EXPECT_EQ (session.processor.hiddenRangeCount (2, 0, 0), 1);

    playlist.onRestoreLane (2, 0, 0);
    EXPECT_EQ (session.processor.hiddenRangeCount (2, 0, 0), 0);
    testing_support::expectSameAudio (session.heard (2, 0.0, 3.0), before);
}

TEST (EditorTakes, MovedClipPlaysFromItsNewPlaceSampleForSample)
{
    TakesEditor session;
    const auto keys = session.putTone (0, 2);
    const auto recorded = session.heard (0, 0.0, 2.0);

    session.playlist().onClipMoved (TakesEditor::clip (0, keys), 4.0);
    EXPECT_EQ (session.processor.clipEditsSnapshot()->clipOffsets().size(), 2u);
    testing_support::expectSameAudio (session.heard (0, 4.0, 2.0), recorded);
    EXPECT_EQ (session.heard (0, 0.0, 2.0).getMagnitude (0, 2 * samplesPerBeat), 0.0f) << "nothing is left behind";

    // Dragged back to where it was recorded, its offsets go.
    session.playlist().onClipMoved (TakesEditor::clip (0, keys), 0.0);
    EXPECT_TRUE (session.processor.clipEditsSnapshot()->clipOffsets().empty());
    testing_support::expectSameAudio (session.heard (0, 0.0, 2.0), recorded);
}

TEST (EditorTakes, PinnedTakeSurvivesTheNextTake)
{
    TakesEditor session;
    const auto keys = session.putTone (0, 2);
    const auto before = session.heard (0, 0.0, 2.0);

    auto& playlist = session.playlist();
    const auto first = TakesEditor::clip (0, { keys[0] });
    playlist.onTogglePin (first, true);
    auto state = playlist.clipToolbarState (first);
    EXPECT_TRUE (state.pinned);
    EXPECT_FALSE (state.canDelete) << "a pinned own take cannot be deleted";

    auto louder = testing_support::opusToneChunks (0, 0, 1, 500.0, 0.9);
    EXPECT_EQ (session.processor.getOwnStore().put (louder.front()), engine::ChunkStore::PutResult::refusedPinned);
    playlist.onDeleteClip (first);
    testing_support::expectSameAudio (session.heard (0, 0.0, 2.0), before);

    playlist.onTogglePin (first, false);
    EXPECT_FALSE (playlist.clipToolbarState (first).pinned);
}

TEST (EditorTakes, AuditionPlaysTheSelectionWithItsFadesAndStopFadesItOut)
{
    TakesEditor session;
    const auto keys = session.putTone (0, 1);
    auto& audition = session.processor.getTakeEditor().audition();
    audition.prepare (44100.0);

    auto& playlist = session.playlist();
    const auto selection = TakesEditor::clip (0, keys);
    EXPECT_TRUE (playlist.clipToolbarState (selection).canAudition);

    // Two previews within one audio block: the player replaces the first clip and frees it only
    // once the audio thread has left it.
    playlist.onAuditionClip (selection);
    playlist.onAuditionClip (TakesEditor::clip (0, keys));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return audition.isPlaying(); }));
    const auto state = playlist.clipToolbarState (selection);
    EXPECT_TRUE (state.auditioning);
    EXPECT_TRUE (state.canAudition);

    const auto length = audition.clipLength();
    EXPECT_NEAR (length, 22050, 8);
    juce::AudioBuffer<float> played (2, length);
    played.clear();
    audition.mixInto (played);
    EXPECT_EQ (played.getSample (0, 0), 0.0f);
    const int fade = 221; // lround (44100 x 0.005)
    for (int i = 0; i < fade; ++i)
    {
        ASSERT_LE (std::abs (played.getSample (0, i)), 0.6f * (float) i / fade + 1.0e-6f) << i;
        ASSERT_LE (std::abs (played.getSample (1, length - 1 - i)), 0.6f * (float) (i + 1) / fade) << i;
    }
    EXPECT_NEAR (played.getMagnitude (fade, length - 2 * fade), 0.5f, 0.05f);

    // Pressed again while it plays, Audition becomes Stop.
    audition.prepare (44100.0);
    playlist.onAuditionClip (selection);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return audition.isPlaying(); }));
    playlist.onAuditionClip (selection);
    juce::AudioBuffer<float> rest (2, 4096);
    audition.mixInto (rest);
    EXPECT_FALSE (audition.isPlaying()) << "the fade-out of 256 samples ended it";
}

TEST (EditorTakes, InspectorDescribesTheDoubleClickedTakeAndActsOnItWhileItIsCached)
{
    TakesEditor session;
    const auto keys = session.putTone (0, 2);
    auto& playlist = session.playlist();
    auto& inspector = EditorTestSeams::inspector (*session.editor);
    ASSERT_TRUE (playlist.onClipDoubleClicked != nullptr);

    shell::PlaylistView::ClipHit clip;
    clip.position = { 40, 30 };
    clip.laneName = "You";
    clip.chunkNumber = 2;
    clip.startBeat = 1.0f;
    clip.endBeat = 2.0f;
    clip.key = keys[1];
    clip.ownLane = true;
    playlist.onClipDoubleClicked (clip);
    ASSERT_TRUE (inspector.isVisible());
    EXPECT_TRUE (inspector.details().hasTake);
    EXPECT_TRUE (inspector.details().canPlay);
    EXPECT_EQ (inspector.details().takeCount, 1);
    EXPECT_FALSE (inspector.details().canReRequest) << "nobody to ask for an own take";

    // Deleted from the toolbar, the inspector follows on the next feed; Restore brings it back.
    const auto published = session.processor.getPeakCache().publicationCount();
    playlist.onDeleteClip (TakesEditor::clip (0, { keys[1] }));
    session.waitForPeaks (published);
    session.tick();
    EXPECT_FALSE (inspector.details().canPlay);
    EXPECT_EQ (inspector.details().problemTitle, "This range was deleted");
    ASSERT_TRUE (inspector.onRestore != nullptr);
    inspector.onRestore();
    EXPECT_TRUE (inspector.details().canPlay);
    EXPECT_GT (session.beatPeak (0, 1), 0.3f);

    inspector.onPin (true);
    EXPECT_TRUE (inspector.details().pinned);
    EXPECT_TRUE (session.processor.getOwnStore().isPinned (keys[1]));
    inspector.onPin (false);

    // A take that left the cache is reported instead of acted on.
    session.processor.getOwnStore().clear(); // as a cache reset leaves it
    inspector.onRestore();
    EXPECT_TRUE (EditorTestSeams::toasts (*session.editor).visibleTitles().contains ("Clip no longer cached"));
    EXPECT_FALSE (inspector.details().hasTake);
}

TEST (EditorTakes, FourLanesOfAudioShowTheSelectedClipsToolbarTheInspectorAndTheSyncPopover)
{
    TakesEditor session;
    const auto own = session.putTone (0, 24);
    for (int slot = 1; slot <= 3; ++slot)
        session.putTone (slot, 8 + 8 * slot);
    session.waitForPeaks (-1);
    session.tick();
    session.tick();

    auto& playlist = session.playlist();
    auto* ownLane = playlist.findLaneByKey (0);
    ASSERT_NE (ownLane, nullptr);
    EXPECT_EQ (playlist.laneCount(), 4);
    for (int slot = 0; slot <= 3; ++slot)
        EXPECT_NE (playlist.findLaneByKey (slot)->peaks(), nullptr) << "lane " << slot << " is drawn";

    // What a click on the own clip does: the toolbar appears over it with every action offered.
    ASSERT_TRUE (ownLane->selectClipContaining (own[4]));
    playlist.updateClipToolbar();
    EXPECT_TRUE (playlist.clipToolbar().isVisible());
    const auto state = playlist.clipToolbarState (playlist.selectedClipInfo());
    EXPECT_TRUE (state.canAudition && state.canPin && state.canDelete);
    const auto shotsDir = juce::SystemStats::getEnvironmentVariable ("VANTROPE_SHOTS_DIR", {});
    const auto shoot = [&] (const juce::String& name)
    {
        if (shotsDir.isEmpty())
            return;
        juce::PNGImageFormat png;
        juce::FileOutputStream out (juce::File (shotsDir).getChildFile (name));
        out.setPosition (0);
        out.truncate();
        png.writeImageToStream (gui_test::render (*session.editor), out);
    };
    shoot ("editor-lanes-toolbar.png");

    shell::PlaylistView::ClipHit clip;
    clip.position = { 300, 40 };
    clip.laneName = "You";
    clip.chunkNumber = 5;
    clip.startBeat = 4.0f;
    clip.endBeat = 5.0f;
    clip.key = own[4];
    clip.ownLane = true;
    playlist.onClipDoubleClicked (clip);
    EXPECT_TRUE (EditorTestSeams::inspector (*session.editor).isVisible());
    shoot ("editor-lanes-inspector.png");
    EditorTestSeams::inspector (*session.editor).setVisible (false);

    playlist.onLaneHeaderClicked (2, { 24, 60 });
    EXPECT_TRUE (EditorTestSeams::peerSync (*session.editor).isVisible());
    shoot ("editor-lanes-peer-popover.png");
}
