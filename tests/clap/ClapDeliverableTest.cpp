// The two shipped modules, Vantrope.clap and Vantrope MIDI.clap, with the real processor inside,
// loaded and driven by the project's own host. Every test keeps the modules' settings, log and
// chunk cache in a scratch folder of its own.
#include "AllocationWatch.h"
#include "ClapTestSupport.h"
#include "ModuleHeapRecord.h"
#include "ScopedEnvironment.h"
#include "ScratchFolder.h"
#include "ToneChunkFiles.h"

#include <base/FileHelpers.h>
#include <engine/cache/ChunkCacheFile.h>
#include <engine/cache/ProjectCacheFolders.h>
#include <processor/HostState.h>

#include <dlfcn.h>

namespace claptest
{
namespace
{
struct Deliverable
{
    const char* module;
    const char* id;
    const char* name;
    const char* description;
    std::vector<std::string> features;
};

const Deliverable audioDeliverable { VANTROPE_CLAP_AUDIO_MODULE, "com.halvecrest.gantrook.clap", "Vantrope",
                                     "Vantrope - async mix collaboration on your master bus.",
                                     { "audio-effect", "mixing", "utility" } };

const Deliverable midiDeliverable { VANTROPE_CLAP_MIDI_MODULE, "com.halvecrest.gantrook.instrument.clap", "Vantrope MIDI",
                                    "Vantrope MIDI\xE2\x80\x94 load on a generator/instrument channel to capture and share MIDI.",
                                    { "instrument" } };

// The shipped processor with its capture gate open from the start, as when a user chose to work solo.
const Deliverable soloDeliverable { VANTROPE_CLAP_SOLO_MODULE, "com.halvecrest.gantrook.solotest.clap", "Vantrope Solo Test",
                                    "The shipped processor, capturing without a session.", { "audio-effect", "utility" } };

void PrintTo (const Deliverable& deliverable, std::ostream* stream)
{
    *stream << deliverable.name;
}

std::string nameOf (const testing::TestParamInfo<Deliverable>& info)
{
    const std::string name = info.param.name;
    return name == audioDeliverable.name ? "Audio" : name == midiDeliverable.name ? "Midi" : "Solo";
}

std::vector<std::string> featuresOf (const abi::PluginDescriptor& descriptor)
{
    std::vector<std::string> features;

    for (auto* feature = descriptor.features; feature != nullptr && *feature != nullptr; ++feature)
        features.emplace_back (*feature);

    return features;
}

bool moduleIsMapped (const char* path)
{
    auto* handle = ::dlopen (path, RTLD_NOW | RTLD_NOLOAD);

    if (handle == nullptr)
        return false;

    ::dlclose (handle);
    return true;
}

/** The project identity an instance's saved state carries; empty when the state does not decode. */
juce::String projectIdOf (const std::optional<std::vector<uint8_t>>& state)
{
    if (! state.has_value())
        return {};

    const auto document = gantrook::rewrite::decodeStateBlob (state->data(), state->size());
    return document != nullptr ? document->getStringAttribute ("projectCacheId") : juce::String();
}

/** The number of chunk files below the folder; each must read back through the cache's own reader. */
int validChunkFilesBelow (const juce::File& folder)
{
    int count = 0;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*.gkchunk"))
    {
        gantrook::rewrite::engine::Chunk chunk;
        const auto verdict = gantrook::rewrite::engine::ChunkCacheFile::read (file, chunk);
        EXPECT_EQ (verdict, gantrook::rewrite::engine::ChunkCacheFile::Verdict::valid)
            << file.getFullPathName() << ": " << gantrook::rewrite::engine::ChunkCacheFile::describe (verdict);
        ++count;
    }

    return count;
}

/** Plays a host project: a tone, the transport running at 120 BPM from bar 1, a note now and
    then, in blocks of changing size. */
class ProjectPlayer
{
public:
    ProjectPlayer (ClapTestHost& hostToDrive, double rate) : host (hostToDrive), sampleRate (rate) {}

    /** Plays about the given number of seconds; false with a test failure when a block goes wrong. */
    bool play (double seconds)
    {
        const auto end = position + (int64_t) (seconds * sampleRate);

        while (position < end)
            if (! playBlock())
                return false;

        return true;
    }

    /** Plays this many blocks; false with a test failure when one goes wrong. */
    bool playBlocks (int count)
    {
        for (int i = 0; i < count; ++i)
            if (! playBlock())
                return false;

        return true;
    }

    /** The most heap allocations the plug-in made in one of the blocks played, and that block. */
    int64_t mostAllocationsInABlock() const noexcept { return mostAllocations; }
    size_t blockWithMostAllocations() const noexcept { return busiestBlock; }

private:
    bool playBlock()
    {
        static constexpr uint32_t blockSizes[] { 512, 37, 1024, 256, 1, 700, 128, 999 };
        const auto block = blocksPlayed++;
        const auto frames = blockSizes[block % std::size (blockSizes)];
        const auto beats = (double) position / sampleRate * bpm / 60.0;
        const auto transport = transportAt (bpm, beats, (double) position / sampleRate, true);
        const auto input = tone (440.0, sampleRate, position, frames);

        std::vector<HostEvent> events;
        std::vector<PluginEvent> expected;

        if (frames > 8 && block % 3 == 0)
        {
            const auto key = (int16_t) (48 + block % 24);
            const auto on = frames / 4, off = frames - 3;
            events = { noteOn (on, 0, key, 1.0), noteOff (off, 0, key, 0.0) };
            expected = { midiOut (on, { 0x90, (uint8_t) key, 127 }), midiOut (off, { 0x80, (uint8_t) key, 0 }) };
        }

        std::vector<std::vector<float>> output;
        const auto status = host.process (input, output, frames, events, &transport);

        if (status != abi::ProcessResult::continueProcessing)
        {
            ADD_FAILURE() << "block " << block << " of " << frames << " frames: status " << status;
            return false;
        }

        // Outside a session there are no takes and no peers: the host hears its own input,
        // and the notes go on to the next plug-in where they were played.
        for (size_t channel = 0; channel < input.size(); ++channel)
            for (uint32_t i = 0; i < frames; ++i)
                if (std::abs (output[channel][i] - input[channel][i]) > 1.0e-6f)
                {
                    ADD_FAILURE() << "block " << block << " channel " << channel << " frame " << i << ": "
                                  << output[channel][i] << " for " << input[channel][i];
                    return false;
                }

        if (! sameEvents (host.outputEvents(), expected))
        {
            ADD_FAILURE() << "block " << block << ": the notes did not come out where they went in";
            return false;
        }

        if (host.lastProcessAllocations() > mostAllocations)
        {
            mostAllocations = host.lastProcessAllocations();
            busiestBlock = block;
        }

        position += frames;
        return true;
    }

    static PluginEvent midiOut (uint32_t time, std::vector<uint8_t> bytes)
    {
        PluginEvent event;
        event.type = abi::EventType::midi;
        event.spaceId = abi::coreEventSpace;
        event.time = time;
        event.bytes = std::move (bytes);
        return event;
    }

    static bool sameEvents (const std::vector<PluginEvent>& actual, const std::vector<PluginEvent>& expected)
    {
        return std::equal (actual.begin(), actual.end(), expected.begin(), expected.end(),
                           [] (const PluginEvent& a, const PluginEvent& b)
                           {
                               return a.type == b.type && a.spaceId == b.spaceId && a.time == b.time
                                   && a.portIndex == b.portIndex && a.bytes == b.bytes;
                           });
    }

    static constexpr double bpm = 120.0;
    ClapTestHost& host;
    const double sampleRate;
    int64_t position = 0;
    size_t blocksPlayed = 0;
    int64_t mostAllocations = 0;
    size_t busiestBlock = 0;
};

class ClapDeliverable : public testing::TestWithParam<Deliverable>
{
protected:
    void SetUp() override
    {
        std::string error;
        module = ClapModule::load (GetParam().module, error);
        ASSERT_NE (module, nullptr) << error;
    }

    void TearDown() override
    {
        module.reset();
        EXPECT_FALSE (moduleIsMapped (GetParam().module));
    }

    const ScratchFolder scratch;
    const ScopedEnvironment environment { { { "VANTROPE_SETTINGS_DIR", scratch.path().getFullPathName().toStdString() },
                                            { "GANTROOK_SETTINGS_DIR", std::nullopt },
                                            { "XDG_CONFIG_HOME", (scratch / "config").getFullPathName().toStdString() },
                                            { "XDG_DATA_HOME", (scratch / "data").getFullPathName().toStdString() },
                                            { "VANTROPE_SIM_TRANSPORT", std::nullopt } } };
    std::unique_ptr<ClapModule> module;
};
} // namespace

TEST_P (ClapDeliverable, DescribesItselfAsTheProduct)
{
    const auto& expected = GetParam();
    const auto* descriptor = module->descriptor();
    ASSERT_NE (descriptor, nullptr);
    EXPECT_EQ (module->factory()->getPluginCount (module->factory()), 1u);

    EXPECT_EQ (descriptor->clapVersion.major, 1u);
    EXPECT_EQ (descriptor->clapVersion.minor, 2u);
    EXPECT_EQ (descriptor->clapVersion.revision, 7u);
    EXPECT_STREQ (descriptor->id, expected.id);
    EXPECT_STREQ (descriptor->name, expected.name);
    EXPECT_STREQ (descriptor->vendor, "Halvecrest LLC");
    EXPECT_STREQ (descriptor->url, "https://halvecrest.com");
    EXPECT_STREQ (descriptor->manualUrl, "");
    EXPECT_STREQ (descriptor->supportUrl, "");
    EXPECT_STREQ (descriptor->version, "0.98.5");
    EXPECT_STREQ (descriptor->description, expected.description);
    EXPECT_EQ (featuresOf (*descriptor), expected.features);
    EXPECT_EQ (juce::File (expected.module).getFileName(), juce::String (expected.name) + ".clap");
}

TEST_P (ClapDeliverable, OffersTheProcessorsStereoBusesAndOneNotePortEachWay)
{
    ClapTestHost host (*module);
    ASSERT_TRUE (host.isValid());

    const auto* audioPorts = host.extension<abi::PluginAudioPorts> (abi::audioPortsExtension);
    ASSERT_NE (audioPorts, nullptr);

    for (const auto isInput : { true, false })
    {
        SCOPED_TRACE (isInput ? "input" : "output");
        ASSERT_EQ (audioPorts->count (&host.instance(), isInput), 1u);

        abi::AudioPortInfo info {};
        ASSERT_TRUE (audioPorts->get (&host.instance(), 0, isInput, &info));
        EXPECT_STREQ (info.name, isInput ? "Input" : "Output");
        EXPECT_EQ (info.channelCount, 2u);
        EXPECT_STREQ (info.portType, "stereo");
        EXPECT_EQ (info.flags, abi::AudioPortFlags::isMain);
        EXPECT_EQ (info.inPlacePair, 0u);
    }

    const auto* notePorts = host.extension<abi::PluginNotePorts> (abi::notePortsExtension);
    ASSERT_NE (notePorts, nullptr);
    EXPECT_EQ (notePorts->count (&host.instance(), true), 1u);
    EXPECT_EQ (notePorts->count (&host.instance(), false), 1u);

    const auto* latency = host.extension<abi::PluginLatency> (abi::latencyExtension);
    ASSERT_NE (latency, nullptr);
    EXPECT_EQ (latency->get (&host.instance()), 0u);
    EXPECT_NE (host.extension<void> (abi::stateExtension), nullptr);
}

TEST_P (ClapDeliverable, PlaysAToneAtBothRatesAndLeavesNoChunksOutsideASession)
{
    for (const auto rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        ClapTestHost host (*module);
        ASSERT_TRUE (host.isValid());
        ASSERT_TRUE (host.activate (rate, 1, 1024));

        // Two chunks' worth (a chunk is four beats) and a little more.
        ProjectPlayer player (host, rate);
        ASSERT_TRUE (player.play (4.5));
        host.pumpMainThread();
        host.deactivate();
        EXPECT_EQ (host.mainThreadViolations(), 0);
    }

    // Nobody opened a session, so the capture gate stayed closed and nothing the transport played
    // may have been kept; whatever the cache holds must still read back.
    EXPECT_EQ (validChunkFilesBelow (scratch.path()), 0);

    // The module keeps its files where the environment points it.
    EXPECT_TRUE ((scratch / "diagnostics.log").existsAsFile());
}

// A DAW plays a plug-in the moment it is added: its first blocks must be as light as any other,
// with nothing made, opened or set up on the audio thread (a block of 512 frames lasts 10.7 ms).
// The benchmark FirstBlocksBench reports how long the slowest of them takes.
TEST_P (ClapDeliverable, TheFirstHundredBlocksAfterLoadingAllocateNothing)
{
    if (! allocation_watch::available())
        GTEST_SKIP() << "allocations are seen only in a sanitized build";

    ClapTestHost host (*module);
    ASSERT_TRUE (host.isValid());
    ASSERT_TRUE (host.activate (48000.0, 1, 1024));

    ProjectPlayer player (host, 48000.0);
    ASSERT_TRUE (player.playBlocks (100));
    EXPECT_EQ (player.mostAllocationsInABlock(), 0) << "in block " << player.blockWithMostAllocations();
}

TEST_P (ClapDeliverable, SavedStateCarriesTheProjectIntoANewInstance)
{
    std::optional<std::vector<uint8_t>> saved;
    juce::String projectId;
    {
        ClapTestHost first (*module);
        ASSERT_TRUE (first.isValid());
        ASSERT_TRUE (first.activate (48000.0, 1, 1024));
        ProjectPlayer player (first, 48000.0);
        ASSERT_TRUE (player.play (0.5));

        saved = first.saveState();
        projectId = projectIdOf (saved);
        ASSERT_TRUE (gantrook::rewrite::isUuidString (projectId)) << projectId;
    }

    ClapTestHost second (*module);
    ASSERT_TRUE (second.isValid());
    const auto ownId = projectIdOf (second.saveState());
    ASSERT_TRUE (gantrook::rewrite::isUuidString (ownId)) << ownId;
    ASSERT_NE (ownId, projectId) << "every new instance starts a project of its own";

    ASSERT_TRUE (second.loadState (*saved));
    EXPECT_EQ (projectIdOf (second.saveState()), projectId) << "a save straight after the load";

    ASSERT_TRUE (second.activate (44100.0, 1, 1024));
    ProjectPlayer player (second, 44100.0);
    ASSERT_TRUE (player.play (0.5));
    second.pumpMainThread();
    EXPECT_EQ (projectIdOf (second.saveState()), projectId);
}

TEST_P (ClapDeliverable, StateThatIsNotItsOwnIsRefusedLoggedAndChangesNothing)
{
    std::optional<std::vector<uint8_t>> other;
    {
        ClapTestHost first (*module);
        ASSERT_TRUE (first.isValid());
        other = first.saveState();
        ASSERT_TRUE (other.has_value());
    }

    ClapTestHost host (*module);
    ASSERT_TRUE (host.isValid());
    const auto ownId = projectIdOf (host.saveState());
    ASSERT_TRUE (gantrook::rewrite::isUuidString (ownId)) << ownId;

    const std::string garbage ("VC2!\x05\x00\x00\x00<Vant", 13); // a length the bytes do not have
    const auto foreign = gantrook::rewrite::encodeStateBlob (juce::XmlElement ("SomethingElse"));
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> refused {
        { "garbage", { garbage.begin(), garbage.end() } },
        { "truncated", { other->begin(), other->begin() + (long) other->size() / 2 } },
        { "empty", {} },
        { "another product's document",
          { static_cast<const uint8_t*> (foreign.getData()), static_cast<const uint8_t*> (foreign.getData()) + foreign.getSize() } },
    };
    for (const auto& [name, bytes] : refused)
    {
        EXPECT_FALSE (host.loadState (bytes)) << name;
        EXPECT_EQ (projectIdOf (host.saveState()), ownId) << name;
    }

    juce::StringArray lines;
    (scratch / "diagnostics.log").readLines (lines);
    int refusals = 0;
    for (const auto& line : lines)
        refusals += line.contains ("host state of ") && line.contains (" REFUSED: ") ? 1 : 0;
    EXPECT_EQ (refusals, 3) << "the empty stream never reaches the processor";

    EXPECT_TRUE (host.loadState (*other));
    EXPECT_EQ (projectIdOf (host.saveState()), projectIdOf (other));
}

namespace
{
/** What a host does with a module it scans or briefly uses: an instance plays a moment, saves
    its project and goes. */
void runOneSession (const ClapModule& loaded, double rate)
{
    ClapTestHost host (loaded);
    ASSERT_TRUE (host.isValid());
    ASSERT_TRUE (host.activate (rate, 1, 1024));
    ProjectPlayer player (host, rate);
    ASSERT_TRUE (player.play (0.1));
    ASSERT_TRUE (gantrook::rewrite::isUuidString (projectIdOf (host.saveState())));
    host.pumpMainThread();
}
} // namespace

// The test module's lifecycle test shows that fifty cycles leave nothing behind; a deliverable, each
// of whose instances starts the whole engine, repeats it fewer times to fit the test command's budget.
TEST_P (ClapDeliverable, TwelveLoadUnloadCyclesLeaveNoThreadAndNoMappingBehind)
{
    const auto& deliverable = GetParam();

    // The first load may start threads of the system libraries for good.
    runOneSession (*module, 48000.0);
    module.reset();
    ASSERT_FALSE (moduleIsMapped (deliverable.module));
    const auto threadsBefore = countProcessThreads();

    for (int cycle = 0; cycle < 12; ++cycle)
    {
        SCOPED_TRACE (cycle);
        {
            std::string error;
            const auto loaded = ClapModule::load (deliverable.module, error);
            ASSERT_NE (loaded, nullptr) << error;
            runOneSession (*loaded, cycle % 2 == 0 ? 44100.0 : 48000.0);
        }

        ASSERT_EQ (settledThreadCount (threadsBefore), threadsBefore);
        ASSERT_FALSE (moduleIsMapped (deliverable.module));
    }
}

// A host that scans or closes the plug-in unloads its module, after a deinit and perhaps an init
// and a deinit again; what the module made on the heap must go with it, or a host's leak checker
// reports it. The books that the C library and the program loader keep of a module, and grow as it
// loads, are theirs.
TEST_P (ClapDeliverable, AnUnloadedModuleLeavesNothingItMadeOnTheHeap)
{
    if (! module_heap_record::available())
        GTEST_SKIP() << "the heap is watched only in the address sanitizer build";

    const auto& deliverable = GetParam();

    // The first load may start threads and fill caches of the system libraries for good.
    runOneSession (*module, 48000.0);
    module.reset();
    const auto threadsBefore = countProcessThreads();

    module_heap_record::Record record;
    for (int cycle = 0; cycle < 2; ++cycle)
    {
        SCOPED_TRACE (cycle);
        std::string error;
        const auto loaded = ClapModule::load (deliverable.module, error);
        ASSERT_NE (loaded, nullptr) << error;
        record.addModule (&loaded->entry());
        runOneSession (*loaded, 48000.0);

        loaded->entry().deinit();
        ASSERT_TRUE (loaded->entry().init (deliverable.module)) << "a host may init the module again";
        runOneSession (*loaded, 44100.0);
    }

    ASSERT_EQ (settledThreadCount (threadsBefore), threadsBefore);
    ASSERT_FALSE (moduleIsMapped (deliverable.module));
    ASSERT_FALSE (record.overflowed());

    const auto left = record.left();
    EXPECT_EQ (module_heap_record::bytesMadeBy (left, module_heap_record::theModule), 0u) << module_heap_record::describe (left);
}

INSTANTIATE_TEST_SUITE_P (Modules, ClapDeliverable, testing::Values (audioDeliverable, midiDeliverable), nameOf);

// The same processor, capturing from the start: what the host plays is cut into chunks of four
// beats and written to the project cache, where it must read back as the tone that went in.
using SoloClapModule = ClapDeliverable;

TEST_P (SoloClapModule, WritesThePlayedToneIntoItsProjectCacheAtBothRates)
{
    for (const auto rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        juce::File takes;
        juce::String problems;
        {
            ClapTestHost host (*module);
            ASSERT_TRUE (host.isValid());
            ASSERT_TRUE (host.activate (rate, 1, 1024));
            const auto projectId = projectIdOf (host.saveState());
            ASSERT_TRUE (gantrook::rewrite::isUuidString (projectId)) << projectId;
            takes = gantrook::rewrite::engine::ownCacheFolder ((scratch / "cache").getChildFile (projectId));

            // Three chunks' worth (a chunk is four beats) and a little more. The host plays far
            // faster than real time, so it then waits, as a host would play on, until the
            // encoder has caught up and the disk store has written the three.
            ProjectPlayer player (host, rate);
            ASSERT_TRUE (player.play (6.5));
            EXPECT_TRUE (host.pumpUntil ([&] {
                problems.clear();
                return testing_support::toneChunkFiles (takes, problems) >= 3;
            }, 60000)) << problems;
            host.deactivate();
            EXPECT_EQ (host.mainThreadViolations(), 0);
        }

        // With the instance gone, every file it left must read back as the tone.
        problems.clear();
        EXPECT_GE (testing_support::toneChunkFiles (takes, problems), 3) << problems;
        EXPECT_TRUE (problems.isEmpty()) << problems;
    }

    // Each instance kept its takes in a project of its own, and every file there reads back.
    EXPECT_EQ ((scratch / "cache").getNumberOfChildFiles (juce::File::findDirectories), 2);
    EXPECT_GE (validChunkFilesBelow (scratch / "cache"), 6);
}

INSTANTIATE_TEST_SUITE_P (Modules, SoloClapModule, testing::Values (soloDeliverable), nameOf);
} // namespace claptest
