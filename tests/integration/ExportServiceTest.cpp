// Exports through the service's own thread into real files, checked by the machine's sox, flac
// and Python's wave module, and read back sample by sample where the content matters.
#include <ExportRig.h>
#include <OutsideTool.h>
#include <ScratchFolder.h>
#include <PrivateTmpfs.h>

#include <engine/capture/TempoMap.h>
#include <engine/takes/GuideClick.h>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace testing_support;
using gantrook::rewrite::ExportService;
using gantrook::rewrite::engine::Chunk;
using gantrook::rewrite::engine::TempoMap;

namespace
{
constexpr int beatSamples = 24000; // one beat at 120 BPM and 48 kHz
// At 24000 samples a beat this makes 960 samples to a packet, or 20 ms at 48 kHz. The tests keep
// key and payload in step: a key over 4 beats goes with 4 * 25 = 100 packets.
constexpr int beatPackets = 25;

// Keys count in ticks, 960 to the beat, so ownKey (0, 4) spans 0 to 3840. The own lane has 0 where
// peerKey puts its slot number.
Chunk::Key ownKey (int32_t beatStart, int32_t beatEnd) { return Chunk::Key (0, 0, 0, beatStart * 960, beatEnd * 960); }
// The tests pass the same slot here as to claimSlot, so that a chunk's key agrees with the store
// it goes into.
Chunk::Key peerKey (uint32_t slot, int32_t beatStart, int32_t beatEnd) { return Chunk::Key (slot, 0, 0, beatStart * 960, beatEnd * 960); }

juce::String soxInfo (const juce::File& file, const char* flag)
{
    // sox ends its answer with a newline; without the trim no comparison with a plain string such
    // as "48000" would hold.
    return runTool ({ "sox", "--i", flag, file.getFullPathName() }).output.trim();
}

/** The largest absolute sample as sox measures it, in dBFS. */
double soxPeakDb (const juce::File& file)
{
    // With -n there is no output file, just the statistics. sox prints those on stderr, so
    // runTool's output has to include that stream.
    const auto stat = runTool ({ "sox", file.getFullPathName(), "-n", "stat" }).output;
    const auto line = stat.fromFirstOccurrenceOf ("Maximum amplitude:", false, false).upToFirstOccurrenceOf ("\n", false, false);
    // An amplitude of 0.966051 gives about -0.3. If the line is missing, its empty text reads as 0
    // and the result is minus infinity, which no tolerance accepts.
    return 20.0 * std::log10 (line.trim().getDoubleValue());
}

/** The file's samples; FLAC is decoded to WAV by the flac tool first. */
juce::AudioBuffer<float> readBack (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // Declared before the reader and so destroyed after it: the reader has let go of the decoded
    // file by the time the temporary one is deleted.
    juce::TemporaryFile decoded (".wav");
    if (file.hasFileExtension ("flac"))
    {
        const auto result = runTool ({ "flac", "-d", "-s", "-f", "-o", decoded.getFile().getFullPathName(), file.getFullPathName() });
        EXPECT_EQ (result.exitCode, 0) << result.output;
    }
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file.hasFileExtension ("flac") ? decoded.getFile() : file));
    juce::AudioBuffer<float> audio;
    // The failure is recorded here and an empty buffer goes back, so a caller that asserts the
    // length first stops before it touches a sample.
    if (reader == nullptr)
    {
        ADD_FAILURE() << "unreadable: " << file.getFullPathName();
        return audio;
    }
    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return audio;
}

// One and a half 16-bit steps, about 0.000046. Rounding to 16 bits costs up to half a step, and
// 1.0 itself can only be stored as 32767 of 32768, a whole step low.
constexpr float quantum = 1.5f / 32767.0f;

// Checks the samples from "from" up to but not including "to". The right channel must be the
// negated left, so swapped channels or a mono copy on both sides fail as well. The first wrong
// sample ends the run, which keeps a bad file from printing thousands of failures.
void expectRun (const juce::AudioBuffer<float>& audio, int from, int to, float left, const char* what)
{
    for (int i = from; i < to; ++i)
    {
        ASSERT_NEAR (audio.getSample (0, i), left, quantum) << what << " at " << i;
        ASSERT_NEAR (audio.getSample (1, i), -left, quantum) << what << " at " << i;
    }
}

// Returns names instead of a count, so that a failed check can print what was left behind. Looks
// in the folder itself, not below it.
juce::StringArray partFilesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*.part"))
        names.add (f.getFileName());
    return names;
}
} // namespace

//==============================================================================
TEST (ExportServiceFiles, GuideClickOverFourBeatsAsWavAndFlac)
{
    for (const auto* name : { "click.wav", "click.flac" })
    {
        SCOPED_TRACE (name);
        ScratchFolder scratch;
        ExportRig rig;
        // The chunk's level of 0.1 must not turn up in the file: the gaps between clicks are later
        // checked to be exactly 0. The take serves only to set the span, here four beats.
        rig.ownStore.put (ScriptedPayload::chunk (ownKey (0, 4), 0.1f, 4 * beatPackets));

        const auto file = scratch / name;
        const auto outcome = rig.exportClick (file, { { 0, 120.0 } });
        ASSERT_TRUE (outcome.ok) << outcome.message;
        EXPECT_FALSE (outcome.empty || outcome.truncated || outcome.normalised || outcome.cancelled);

        EXPECT_EQ (soxInfo (file, "-r"), "48000");
        EXPECT_EQ (soxInfo (file, "-c"), "2");
        // Four beats are 96000 samples; the click on the closing beat starts there and the file
        // runs 2160 samples on, to 98160.
        EXPECT_EQ (soxInfo (file, "-s"), "98160");
        EXPECT_EQ (soxInfo (file, "-b"), "16");

        if (file.hasFileExtension ("flac"))
        {
            const auto check = runTool ({ "flac", "-t", "-s", file.getFullPathName() });
            EXPECT_EQ (check.exitCode, 0) << check.output;
        }
        else
        {
            // The path goes in as an argument, not inside the script text, so no character in it
            // needs quoting. The last number printed is bytes per sample, 2 for 16 bits.
            const auto wave = runTool ({ "python3", "-c",
                                         "import sys, wave; w = wave.open(sys.argv[1]); "
                                         "print(w.getframerate(), w.getnchannels(), w.getnframes(), w.getsampwidth())",
                                         file.getFullPathName() });
            EXPECT_EQ (wave.output.trim(), "48000 2 98160 2");
        }

        const auto audio = readBack (file);
        ASSERT_EQ (audio.getNumSamples(), 98160);
        const auto shape = gantrook::rewrite::engine::GuideClick::clickShape (48000.0);
        // Runs to beat 4 inclusive: a span of four beats carries five clicks, at 0, 24000, 48000,
        // 72000 and 96000.
        for (int beat = 0; beat <= 4; ++beat)
        {
            const int at = beat * beatSamples;
            for (int i = 0; i < (int) shape.size(); ++i)
                ASSERT_NEAR (audio.getSample (0, at + i), shape[(size_t) i], quantum) << "click " << beat << " sample " << i;
            // Between clicks the file must be exactly silent, without tolerance. The last click is
            // left out because no further beat follows it, so a full gap would reach past the end
            // of the file.
            if (beat < 4)
                EXPECT_EQ (audio.getMagnitude (0, at + (int) shape.size(), beatSamples - (int) shape.size()), 0.0f);
        }
    }
}

TEST (ExportServiceFiles, LoudMixIsNormalisedToMinusPointThreeDbfsInWavAndFlac)
{
    for (const auto* name : { "mix.wav", "mix.flac" })
    {
        SCOPED_TRACE (name);
        ScratchFolder scratch;
        ExportRig rig;
        // Two lanes at 1.0 over the same two beats add up to 2.0, twice what the file can hold,
        // and that is what calls for normalising.
        rig.claimSlot (1).store.put (ScriptedPayload::chunk (peerKey (1, 0, 2), 1.0f, 2 * beatPackets));
        rig.ownStore.put (ScriptedPayload::chunk (ownKey (0, 2), 1.0f, 2 * beatPackets));

        const auto file = scratch / name;
        const auto outcome = rig.exportMix (file);
        ASSERT_TRUE (outcome.ok) << outcome.message;
        EXPECT_TRUE (outcome.normalised);

        EXPECT_EQ (soxInfo (file, "-r"), "48000");
        EXPECT_EQ (soxInfo (file, "-c"), "2");
        // The mix is one sample longer than its two beats, 48001 in all. The check of the level
        // below ends at 48000 and so leaves that tail sample out.
        EXPECT_EQ (soxInfo (file, "-s"), juce::String (2 * beatSamples + 1));
        // The target of -0.3 dBFS is an amplitude of 0.96605. One 16-bit step there is worth about
        // 0.0003 dB, so the tolerance of 0.01 dB leaves ample room for rounding.
        EXPECT_NEAR (soxPeakDb (file), -0.3, 0.01);

        // Both lanes sum to 2.0, scaled by 0.96605086 / 2 everywhere.
        expectRun (readBack (file), 0, 2 * beatSamples, 0.48302543f * 2.0f, "summed lanes");
    }
}

TEST (ExportServiceFiles, LaneLayoutSetsTheExportedSpan)
{
    // One arrangement of a peer lane beside an own lane that holds 0.5 over its first beat.
    // Lengths and positions are in samples, offsets in beats.
    struct Case
    {
        const char* what;
        // Negative moves the peer lane earlier, positive later.
        double peerOffsetBeats;
        bool peerMuted;
        int32_t peerBeats;
        // The end of the last lane, measured from the start of the file, plus the one-sample tail.
        int expectedLength;
        int ownStartsAt;     // where the own lane's first sample lands in the file
        float peerValue;     // what the peer lane adds
    };

    // With the peer at -2 beats the file begins 48000 samples before tick 0, the own beat lies at
    // 48000 to 72000 and the length is 72001. With +3 beats the file still begins at tick 0, the
    // peer lies at 72000 to 96000 and the length is 96001, with silence between the lanes. The
    // muted peer is silent, yet its four beats also make 96001.
    const Case cases[] = {
        { "peer moved two beats early starts the file before tick 0", -2.0, false, 1, 2 * beatSamples + beatSamples + 1, 2 * beatSamples, 0.25f },
        { "positive offsets never move the origin past 0", 3.0, false, 1, 4 * beatSamples + 1, 0, 0.25f },
        { "a muted lane adds nothing but still extends the range", 0.0, true, 4, 4 * beatSamples + 1, 0, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScratchFolder scratch;
        ExportRig rig;
        auto& slot = rig.claimSlot (2);
        // The mixer settings are in place before the export starts, and the chunk's key stays at
        // beat 0: the shift comes from the offset alone.
        slot.mainMixer.timelineOffsetBeats = c.peerOffsetBeats;
        slot.mainMixer.muted = c.peerMuted;
        slot.store.put (ScriptedPayload::chunk (peerKey (2, 0, c.peerBeats), 0.25f, c.peerBeats * beatPackets));
        rig.ownStore.put (ScriptedPayload::chunk (ownKey (0, 1), 0.5f, beatPackets));

        const auto file = scratch / "lanes.wav";
        const auto outcome = rig.exportMix (file);
        ASSERT_TRUE (outcome.ok) << outcome.message;
        // No case goes above 0.5, since the audible lanes do not overlap, so the levels must come
        // through unscaled.
        EXPECT_FALSE (outcome.normalised);

        const auto audio = readBack (file);
        ASSERT_EQ (audio.getNumSamples(), c.expectedLength);

        // The own lane starts at tick 0, so ownStartsAt is also the place of tick 0 in the file.
        // For the first case this gives -48000 + 48000 = 0, for the second 72000 + 0.
        const auto peerStart = (int) std::llround (c.peerOffsetBeats * beatSamples) + (c.ownStartsAt);
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const bool inOwn = i >= c.ownStartsAt && i < c.ownStartsAt + beatSamples;
            const bool inPeer = i >= peerStart && i < peerStart + c.peerBeats * beatSamples;
            // Lanes add up, and where neither lies the file must hold silence, as from 24000 to
            // 72000 in the second case.
            const auto expected = (inOwn ? 0.5f : 0.0f) + (inPeer ? c.peerValue : 0.0f);
            if (i == c.ownStartsAt + beatSamples || i == peerStart + c.peerBeats * beatSamples)
                continue; // each lane's one-sample tail holds its crossfade-free end
            ASSERT_NEAR (audio.getSample (0, i), expected, quantum) << "sample " << i;
        }
    }
}

TEST (ExportServiceFiles, FullScaleMixIsWrittenUnchanged)
{
    // The boundary of normalising: a peak of exactly 1.0 still fits and is left alone, while the
    // two summed lanes of the loud mix are scaled down.
    ScratchFolder scratch;
    ExportRig rig;
    rig.ownStore.put (ScriptedPayload::chunk (ownKey (0, 1), 1.0f, beatPackets));

    const auto file = scratch / "full.wav";
    const auto outcome = rig.exportMix (file);
    ASSERT_TRUE (outcome.ok);
    EXPECT_FALSE (outcome.normalised);
    expectRun (readBack (file), 0, beatSamples, 1.0f, "full scale");
}

TEST (ExportServiceFiles, AiffNameGetsAiffContent)
{
    ScratchFolder scratch;
    ExportRig rig;
    rig.ownStore.put (ScriptedPayload::chunk (ownKey (0, 1), 0.5f, beatPackets));

    // The extension is matched without regard to case, and the content has to be real AIFF and not
    // WAV under another name.
    const auto file = scratch / "mix.AIFF";
    ASSERT_TRUE (rig.exportMix (file).ok);
    EXPECT_EQ (soxInfo (file, "-t"), "aiff");
    EXPECT_EQ (soxInfo (file, "-s"), juce::String (beatSamples + 1));
}

//==============================================================================
namespace
{
/** A stream that takes a number of bytes and then fails every write, as a full disk does. */
class FillingStream final : public juce::OutputStream
{
public:
    explicit FillingStream (int64_t roomIn) : room (roomIn) {}
    void flush() override {}
    bool setPosition (juce::int64 p) override { position = p; return true; }
    juce::int64 getPosition() override { return position; }
    bool write (const void*, size_t bytes) override
    {
        // A write that does not fit is refused whole and leaves the position where it was; a
        // smaller one may still succeed afterwards.
        if (position + (int64_t) bytes > room)
            return false;
        position += (int64_t) bytes;
        return true;
    }

private:
    int64_t room;
    int64_t position = 0;
};
} // namespace

TEST (ExportServiceFailures, FailedWriteKeepsTheExistingTargetAndReports)
{
    // One way for an export to fail. The message depends on the file type alone: a mix and a guide
    // click, or a full disk and a missing folder, report the same text for WAV.
    struct Case
    {
        const char* name;
        bool fullDisk;
        bool click;
        const char* message;
    };
    const Case cases[] = {
        { "mix.wav", true, false, "Could not write the WAV file" },
        { "mix.flac", true, false, "Could not write the FLAC file" },
        { "click.wav", true, true, "Could not write the WAV file" },
        { "missing-folder/mix.wav", false, false, "Could not write the WAV file" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScratchFolder scratch;
        ExportRig rig;
        // The eight beats need 8 * 24000 * 4 = 768000 bytes as a WAV mix, so 100 bytes run out
        // early. The case with the missing folder keeps the rig's own streams and fails on the
        // path instead.
        if (c.fullDisk)
            rig.makeStream = [] (const juce::File&) { return std::make_unique<FillingStream> (100); };
        // Built again after makeStream is set, so that the sources handed to the service are taken
        // with the failing stream in place.
        rig.service = std::make_unique<ExportService> (rig.sources());
        rig.ownStore.put (ScriptedPayload::chunk (ownKey (0, 8), 0.5f, 8 * beatPackets));

        const auto target = scratch / c.name;
        // The older file is written only where the folder exists; creating it for the last case
        // would take away the very failure under test.
        if (target.getParentDirectory().isDirectory())
            ASSERT_TRUE (target.replaceWithText ("the take the band liked"));

        const auto outcome = c.click ? rig.exportClick (target, {}) : rig.exportMix (target);
        EXPECT_FALSE (outcome.ok);
        EXPECT_FALSE (outcome.cancelled);
        EXPECT_EQ (outcome.message, c.message);
        // The folder is looked up afresh. Had the export created it, this branch would look for a
        // text that was never written there, and the test would fail.
        if (target.getParentDirectory().isDirectory())
            EXPECT_EQ (target.loadFileAsString(), "the take the band liked");
        else
            EXPECT_FALSE (target.exists());
        EXPECT_TRUE (partFilesIn (scratch.path()).isEmpty()) << partFilesIn (scratch.path()).joinIntoString (", ");
        // A failed export must free the service for the next one.
        EXPECT_FALSE (rig.service->isBusy());
    }
}

TEST (ExportServiceFailures, FullDiskKeepsTheExistingTargetAndReports)
{
    ScratchFolder scratch;
    const auto disk = scratch / "disk";
    ASSERT_TRUE (disk.createDirectory());
    // Declared after the scratch folder and so destroyed before it, and outside the condition so
    // that it lives until the test ends.
    PrivateTmpfs tmpfs;
    std::string why;
    // The mount is tried only once the namespace step has succeeded. Either can be refused by the
    // machine, which skips the test with the reason instead of failing it.
    if (! enterPrivateMountNamespace (why) || ! tmpfs.mount (disk, 256, why))
        GTEST_SKIP() << "no small tmpfs: " << why;

    // On Linux a new thread starts in the mount namespace of its creator. The rig is therefore
    // made after the switch, so that threads it starts see the small disk too.
    ExportRig rig;
    rig.ownStore.put (ScriptedPayload::chunk (ownKey (0, 8), 0.5f, 8 * beatPackets)); // 768 kB as WAV
    const auto target = disk.getChildFile ("mix.wav");
    ASSERT_TRUE (target.replaceWithText ("the take the band liked"));

    // Both kinds of export run on one rig. The second must fail with the write error again, not
    // with a refusal because the first is still thought to be running.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const auto outcome = attempt == 0 ? rig.exportMix (target) : rig.exportClick (target, {});
        EXPECT_FALSE (outcome.ok);
        EXPECT_EQ (outcome.message, "Could not write the WAV file");
        EXPECT_EQ (target.loadFileAsString(), "the take the band liked");
        EXPECT_TRUE (partFilesIn (disk).isEmpty()) << "the partial file is removed, so the room comes back";
    }
}

TEST (ExportServiceFailures, RefusesNamesThatWouldMislabelTheContent)
{
    ScratchFolder scratch;
    ExportRig rig;
    rig.ownStore.put (ScriptedPayload::chunk (ownKey (0, 1), 0.5f, beatPackets));

    // An unknown type, no extension at all, and a name where .wav is present but not last: only
    // the final extension counts.
    for (const auto* name : { "mix.mp3", "mix", "mix.wav.txt" })
    {
        SCOPED_TRACE (name);
        std::optional<ExportService::ExportOutcome> reported;
        // The callback may write to a local without a lock because a refusal is reported before
        // startMixExport returns; nothing here waits for it.
        rig.service->startMixExport (scratch / name, {}, [&] (const ExportService::ExportOutcome& o) { reported = o; });
        ASSERT_TRUE (reported.has_value()) << "refused at once, on the calling thread";
        EXPECT_FALSE (reported->ok);
        EXPECT_TRUE (reported->message.contains (".wav, .flac or .aiff")) << reported->message;
        EXPECT_FALSE (rig.service->isBusy());
        EXPECT_FALSE ((scratch / name).exists());
    }
}

TEST (ExportServiceFailures, NothingToExportReportsEmptyAndWritesNothing)
{
    ScratchFolder scratch;
    ExportRig rig;
    // A store that holds a chunk, but one of silence. This counts as empty just as the cleared
    // store does further down.
    rig.ownStore.put (Chunk::makeSilent (ownKey (0, 4)));

    const auto mix = rig.exportMix (scratch / "mix.wav");
    // Having nothing to export is a success with the empty flag set, not an error, and no file is
    // made for it.
    EXPECT_TRUE (mix.ok && mix.empty);
    EXPECT_FALSE ((scratch / "mix.wav").exists());

    rig.ownStore.clear();
    const auto click = rig.exportClick (scratch / "click.wav", {});
    EXPECT_TRUE (click.ok && click.empty);
    EXPECT_FALSE ((scratch / "click.wav").exists());
}

// The editor asks on every status tick whether anything could be exported; the answer is kept
// between changes of the stores and must follow every one of them.
TEST (ExportServiceFailures, WhetherAnythingIsExportableFollowsEveryChangeOfTheStores)
{
    ExportRig rig;
    EXPECT_FALSE (rig.service->hasExportableAudio());
    // This silent peer chunk stays in place while the own store changes, so each answer until the
    // slot is released depends on the own lane alone.
    rig.claimSlot (2).store.put (Chunk::makeSilent (peerKey (2, 0, 4)));
    EXPECT_FALSE (rig.service->hasExportableAudio()) << "silence is nothing to export";

    rig.ownStore.put (ScriptedPayload::chunk (ownKey (0, 1), 0.5f, beatPackets));
    EXPECT_TRUE (rig.service->hasExportableAudio());
    EXPECT_TRUE (rig.service->hasExportableAudio()) << "asked again, unchanged";
    rig.ownStore.put (Chunk::makeSilent (ownKey (0, 1))); // a deleted take: silence over it
    EXPECT_FALSE (rig.service->hasExportableAudio());
    // Takes the silence off again: the earlier audio under the same key counts once more, so the
    // kept answer has to go back from false to true.
    ASSERT_TRUE (rig.ownStore.restorePreviousTake (ownKey (0, 1)));
    EXPECT_TRUE (rig.service->hasExportableAudio());
    rig.ownStore.clear();
    EXPECT_FALSE (rig.service->hasExportableAudio());

    // A slot that takes a new store with audio, in place of the old one of silence.
    rig.peerSlots.release (2);
    EXPECT_FALSE (rig.service->hasExportableAudio());
    // The same slot number now holds a new store. An answer remembered by slot number alone would
    // still be that of the old one.
    rig.claimSlot (2).store.put (ScriptedPayload::chunk (peerKey (2, 0, 1), 0.5f, beatPackets));
    EXPECT_TRUE (rig.service->hasExportableAudio());
    // A further silent store must not turn the answer to false while slot 2 has audio. Once slot 2
    // is released only this silent one is left.
    rig.claimSlot (4).store.put (Chunk::makeSilent (peerKey (4, 0, 1)));
    EXPECT_TRUE (rig.service->hasExportableAudio());
    rig.peerSlots.release (2);
    EXPECT_FALSE (rig.service->hasExportableAudio());
}

//==============================================================================
namespace
{
/** A file stream whose first write waits until the test lets it go. */
class GatedStream final : public juce::OutputStream
{
public:
    GatedStream (const juce::File& file, std::shared_future<void> gateIn) : inner (file), gate (std::move (gateIn)) {}
    void flush() override { inner.flush(); }
    bool setPosition (juce::int64 p) override { return inner.setPosition (p); }
    juce::int64 getPosition() override { return inner.getPosition(); }
    bool write (const void* data, size_t bytes) override
    {
        // Once the gate is open this returns at once, so later writes pass freely. The limit of 60
        // seconds keeps a test that never opens it from hanging for good.
        gate.wait_for (std::chrono::seconds (60));
        return inner.write (data, bytes);
    }

private:
    juce::FileOutputStream inner;
    // Shared, because the stream factory keeps one copy and gives another to each stream it makes,
    // and a plain future could neither be copied nor waited on by all.
    std::shared_future<void> gate;
};
} // namespace

TEST (ExportServiceThreads, SecondStartIsRefusedWhileTheFirstRunsOn)
{
    ScratchFolder scratch;
    ExportRig rig;
    std::promise<void> open;
    const auto gate = open.get_future().share();
    rig.makeStream = [gate] (const juce::File& f) { return std::make_unique<GatedStream> (f, gate); };
    rig.service = std::make_unique<ExportService> (rig.sources());
    rig.ownStore.put (ScriptedPayload::chunk (ownKey (0, 2), 0.5f, 2 * beatPackets));

    std::promise<ExportService::ExportOutcome> first;
    rig.service->startMixExport (scratch / "first.wav", {}, [&] (const ExportService::ExportOutcome& o) { first.set_value (o); });
    // Not a race: the export cannot get past its first write while the gate is closed, so it is
    // surely still running here and at the second start.
    EXPECT_TRUE (rig.service->isBusy());

    std::optional<ExportService::ExportOutcome> second;
    rig.service->startGuideClickExport (scratch / "second.wav", {}, {}, [&] (const ExportService::ExportOutcome& o) { second = o; });
    // The refusal arrives before startGuideClickExport returns, so the optional is read without
    // waiting.
    ASSERT_TRUE (second.has_value());
    EXPECT_FALSE (second->ok);
    EXPECT_EQ (second->message, ExportService::alreadyRunning);

    // Opened only after the second start was refused; earlier, the first export might be finished
    // by then and the second accepted.
    open.set_value();
    auto done = first.get_future();
    ASSERT_EQ (done.wait_for (std::chrono::seconds (60)), std::future_status::ready);
    EXPECT_TRUE (done.get().ok);
    EXPECT_EQ (readBack (scratch / "first.wav").getNumSamples(), 2 * beatSamples + 1);
    EXPECT_FALSE ((scratch / "second.wav").exists());
    // Checked right after the report with no wait between, so the service must stop being busy
    // before it calls back.
    EXPECT_FALSE (rig.service->isBusy());
}

TEST (ExportServiceThreads, DestroyingTheServiceStopsTheExportAndStillReports)
{
    ScratchFolder scratch;
    ExportRig rig;
    std::promise<void> open;
    const auto gate = open.get_future().share();
    rig.makeStream = [gate] (const juce::File& f) { return std::make_unique<GatedStream> (f, gate); };
    rig.service = std::make_unique<ExportService> (rig.sources());
    rig.ownStore.put (ScriptedPayload::chunk (ownKey (0, 8), 0.5f, 8 * beatPackets));
    const auto target = scratch / "mix.wav";
    ASSERT_TRUE (target.replaceWithText ("older mix"));

    std::atomic<int> reports { 0 };
    std::promise<ExportService::ExportOutcome> reported;
    rig.service->startMixExport (target, {}, [&] (const ExportService::ExportOutcome& o) {
        // Setting a promise twice throws. Counting first lets a second report show up as a wrong
        // count below instead.
        if (reports.fetch_add (1) == 0)
            reported.set_value (o);
    });

    // The export waits inside its first write while the service goes; whether it still
    // finishes or stops at its next block, it reports exactly once, and a stopped export
    // leaves the older file.
    std::thread release ([&open] { open.set_value(); });
    // The gate is opened by the other thread because destroying the service may have to wait for
    // the export, which itself waits at the gate. Opening it here afterwards would come too late.
    rig.service.reset();
    // Joined before the promise it refers to goes out of scope.
    release.join();

    auto outcome = reported.get_future();
    ASSERT_EQ (outcome.wait_for (std::chrono::seconds (60)), std::future_status::ready);
    const auto o = outcome.get();
    EXPECT_EQ (reports.load(), 1);
    // Both endings are allowed, as the timing is open. Only a cancelled export promises the older
    // file; one that finished has replaced it.
    if (o.cancelled)
    {
        EXPECT_FALSE (o.ok);
        EXPECT_EQ (target.loadFileAsString(), "older mix");
    }
    // Holds for both endings: the partial file is either turned into the target or removed.
    EXPECT_TRUE (partFilesIn (scratch.path()).isEmpty());
}
