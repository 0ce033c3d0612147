// Saving and restoring an instance's host state at its largest: 16384 seen-digest entries over
// the five peer slots and 256 shared files, plus clip edits and tempo maps.
#include <processor/HostState.h>
#include <processor/plugin/PluginProcessor.h>

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace gantrook::rewrite;

namespace
{
/** A save also records the session in the recent-sessions list, beside the settings file: the
    benchmark keeps that in a folder of its own unless told otherwise. */
const bool settingsInTemporaryFolder = [] {
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vantrope-host-state-bench");
    // The final 0 keeps a value that is already set, and setenv still returns 0 then, so the flag
    // is true in both cases. As a namespace-scope initialiser it runs before the benchmarks build
    // a processor.
    return setenv ("VANTROPE_SETTINGS_DIR", folder.getFullPathName().toRawUTF8(), 0) == 0;
}();

/** Base64 of n saved digest entries of 16 bytes each. */
juce::String digestEntries (int count)
{
    // Zero-filled, so the bytes of an entry that the loop leaves alone have a defined value.
    juce::MemoryBlock bytes ((size_t) count * 16, true);
    auto* out = static_cast<uint8_t*> (bytes.getData());
    for (int i = 0; i < count; ++i)
    {
        // Entries cover adjoining spans: entry 0 is 0 to 3840, entry 1 is 3840 to 7680. The start
        // keeps entries distinct even though the byte at offset 12 repeats after 256 of them.
        const auto start = (uint32_t) i * 3840;
        const uint32_t end = start + 3840;
        std::memcpy (out + i * 16, &start, 4);
        std::memcpy (out + i * 16 + 4, &end, 4);
        out[i * 16 + 12] = (uint8_t) i;
    }
    return juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
}

// Fills the saved state directly instead of driving a processor to that size, then encodes it into
// the same kind of blob that setStateInformation takes.
juce::MemoryBlock largestState()
{
    SavedInstanceState state;
    state.displayName = "Ada";
    state.projectCacheId = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    state.sessionLabel = "Friday mix";
    // The optional must hold an array before the loop below dereferences it.
    state.seenDigests = std::array<SeenDigestTexts, savedPeerSlots> {};
    for (auto& digest : *state.seenDigests)
        digest = { digestEntries (16384 / savedPeerSlots), "12", "480" };

    // The fields vary with the index so that the records differ: every sixth one, 43 of the 256,
    // has an empty last string and the others carry a name.
    for (int i = 0; i < 256; ++i)
        state.fileAttachments.push_back ({ i % 6, 1 + i, 1000000 + i, (int64_t) i * 7919, "attachment " + juce::String (i) + ".wav",
                                           i % 6 == 0, i % 2 == 0, true, i % 6 == 0 ? juce::String() : juce::String ("Bo") });

    // The span moves on with i, so the 512 keys are all different and none overwrites another
    // while the first field cycles through 1 to 5.
    for (int i = 0; i < 512; ++i)
        state.clipOffsets[{ (uint32_t) (1 + i % 5), 0, 0, i * 3840, i * 3840 + 3840 }] = 960;

    // Each record is 4 + 12 * 64 = 772 bytes of filler, and the peers' records are indexed from 1,
    // not 0.
    state.tempoMapRecord.assign (4 + 12 * 64, 1);
    for (int slot = 1; slot <= savedPeerSlots; ++slot)
        state.peerTempoMapRecords[slot].assign (4 + 12 * 64, 2);

    return encodeStateBlob (*writeHostState (state, DeliverableVariant::audio));
}

// Restores the large state first, so that each timed save has it to write. The same block receives
// every save.
void GetStateInformation (benchmark::State& state)
{
    PluginProcessor processor;
    const auto blob = largestState();
    processor.setStateInformation (blob.getData(), (int) blob.getSize());

    juce::MemoryBlock saved;
    for (auto _ : state)
    {
        processor.getStateInformation (saved);
        benchmark::DoNotOptimize (saved.getData());
    }

    // Taken from the last save, so it shows what the processor wrote, not the size of the blob it
    // was given.
    state.counters["blobBytes"] = (double) saved.getSize();
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) saved.getSize());
}

// One processor takes the same blob again and again, so from the second pass on a restore replaces
// a state that already holds these entries.
void SetStateInformation (benchmark::State& state)
{
    PluginProcessor processor;
    const auto blob = largestState();

    for (auto _ : state)
        processor.setStateInformation (blob.getData(), (int) blob.getSize());

    state.counters["blobBytes"] = (double) blob.getSize();
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) blob.getSize());
}

// Reads the blob without a processor, which lets the decoding share of SetStateInformation be
// judged apart from applying the result.
void ReadStateBlob (benchmark::State& state)
{
    const auto blob = largestState();

    for (auto _ : state)
        benchmark::DoNotOptimize (readStateBlob (blob.getData(), blob.getSize()).document);

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) blob.getSize());
}
} // namespace

BENCHMARK (GetStateInformation)->Unit (benchmark::kMillisecond);
BENCHMARK (SetStateInformation)->Unit (benchmark::kMillisecond);
BENCHMARK (ReadStateBlob)->Unit (benchmark::kMillisecond);
