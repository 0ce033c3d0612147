// A hostile peer on a real WebRTC link over loopback floods the host, at the bulk-record limit,
// with valid records for keys the host never offered nor asked for: silence records, which cost
// the host a disk block per key, or audio chunks, which fill its disk faster. The host's slot
// stops at its holding limit in keys or in disk use, refuses the rest in rate-limited log lines,
// keeps its link up, still answers a normal request and keeps its own chunks.
//
// The body runs in a fresh process so that its diagnostics log is its own. It floods for
// VANTROPE_FLOOD_SECONDS (default 3 for silence, 1 for audio) at VANTROPE_FLOOD_RATE records a
// second (default 1024; the flood limit, 4096, by hand) against a small limit; with
// VANTROPE_FLOOD_FULL_LIMIT=1 the slot keeps its shipped limit, which a silence flood at the flood
// limit reaches in about 40 seconds.
#include "CacheTestChunks.h"
#include "FreshProcess.h"
#include "RtcTransportPair.h"
#include "ScratchFolder.h"
#include "TestConnectivityHost.h"

#include <engine/cache/ChunkDiskStore.h>
#include <engine/chunks/WireProtocol.h>
#include <engine/connectivity/ConnectivityService.h>
#include <engine/connectivity/RtcLinkTransport.h>
#include <engine/connectivity/SignalBlob.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace
{
using gantrook::rewrite::ConnectivityService;
using gantrook::rewrite::engine::ChunkStore;
using gantrook::rewrite::engine::WireProtocol;
using connectivity_test::pumpUntil;
using connectivity_test::TestConnectivityHost;

constexpr const char* hostTag = "HUB:flooded";

/** What the hostile peer sends, and the limit the slot gets unless it keeps its shipped one. */
struct Flood
{
    bool audio;                        // new-key audio chunks of two blocks each, else silence records
    ChunkStore::HoldingLimit smallLimit;
    int64_t defaultSeconds;
};

// Silence costs a block of disk per key: the key bound comes first. Audio fills the disk bound first.
constexpr Flood silenceFlood { false, { 1000, 1000 * 4096 + 4096 }, 3 };
constexpr Flood audioFlood { true, { 100000, 300 * 8192 + 4096 }, 1 };

gantrook::rewrite::engine::Chunk floodChunk (const Flood& flood, int64_t index)
{
    const auto key = cache_test::audioKey ((int32_t) (index % 200000), 0, (uint16_t) (index / 200000));
    if (flood.audio)
        return cache_test::audioChunk (key, (uint32_t) index, 4, 1200);

    gantrook::rewrite::engine::Chunk silence;
    silence.key = key;
    silence.silent = true;
    return silence;
}

int64_t environmentNumber (const char* name, int64_t fallback)
{
    const auto* text = std::getenv (name);
    return text != nullptr && *text != 0 ? std::atoll (text) : fallback;
}

struct TaggedHost : TestConnectivityHost
{
    explicit TaggedHost (juce::String logTag) : tag (std::move (logTag)) {}
    juce::String connLogTag() const override { return tag; }
    const juce::String tag;
};

juce::String loopbackOnly (const juce::String& blob)
{
    const auto decoded = gantrook::rewrite::decodeSignalBlob (blob);
    return gantrook::rewrite::encodeSignalBlob (
        decoded.type, juce::String (connectivity_test::loopbackCandidatesOnly (decoded.sdp.toStdString())));
}

std::unique_ptr<gantrook::rewrite::engine::LinkTransport> webRtcLink (int32_t role, gantrook::rewrite::engine::IceConfig)
{
    return std::make_unique<gantrook::rewrite::engine::RtcLinkTransport> (std::make_unique<connectivity_test::RtcTransport> (
        static_cast<connectivity_test::RtcTransport::Role> (role), connectivity_test::loopbackRtcConfiguration()));
}

/** What the files of a folder take on disk, in the file system's own blocks. */
int64_t diskUse (const juce::File& folder)
{
    int64_t bytes = 0;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
    {
        struct stat status {};
        if (::stat (file.getFullPathName().toRawUTF8(), &status) == 0)
            bytes += (int64_t) status.st_blocks * 512;
    }
    return bytes;
}

void floodAndCheck (const Flood& flood)
{
    const auto seconds = environmentNumber ("VANTROPE_FLOOD_SECONDS", flood.defaultSeconds);
    const auto rate = environmentNumber ("VANTROPE_FLOOD_RATE", 1024);
    const bool fullLimit = environmentNumber ("VANTROPE_FLOOD_FULL_LIMIT", 0) != 0;

    ScratchFolder scratch;
    TaggedHost hostA (hostTag), hostB ("HUB:hostile");
    hostA.name = "Ada";
    hostB.name = "Mallory";
    for (int i = 0; i < 3; ++i)
        hostA.own.put (cache_test::audioChunk (cache_test::audioKey (i), (uint32_t) i + 1));
    // Declared before the services, so that no link can reach it once it is gone.
    gantrook::rewrite::engine::ChunkDiskStore disk;
    ConnectivityService a (hostA, webRtcLink), b (hostB, webRtcLink);

    juce::String offer, answer;
    a.hostPasteLink ([&] (juce::String blob) { offer = blob; }, 0);
    ASSERT_TRUE (pumpUntil ([&] { return offer.isNotEmpty(); }, hostA));
    b.applyPastedBlob (loopbackOnly (offer), [&] (juce::String blob) { answer = blob; }, 0);
    ASSERT_TRUE (pumpUntil ([&] { return answer.isNotEmpty(); }, hostB));
    const auto slotA = (int32_t) a.pasteSlot();
    a.applyPastedBlob (loopbackOnly (answer), {}, 0);

    int32_t slotB = 0;
    ASSERT_TRUE (pumpUntil (
        [&] {
            for (int32_t s = 1; s <= 5 && slotB == 0; ++s)
                if (hostB.snapshot.slotEntry (s)->isLive())
                    slotB = s;
            return slotB != 0 && hostA.snapshot.slotEntry (slotA)->isLive();
        },
        hostA, hostB));

    const auto record = hostA.slots.get (slotA);
    auto& store = record->store;
    if (! fullLimit)
        store.setHoldingLimit (flood.smallLimit);
    const auto limit = store.holdingLimit();

    const auto peerFolder = scratch / "peer";
    disk.setRoot (peerFolder);
    disk.bindStore (&store);
    disk.start();
    store.setBackend (&disk);

    // Paced in steps of 10 ms so that no second carries more than the rate.
    auto* attacker = b.transport (slotB);
    ASSERT_NE (attacker, nullptr);
    const auto start = std::chrono::steady_clock::now();
    int64_t sent = 0;
    for (int64_t step = 0; step < seconds * 100; ++step)
    {
        for (; sent < rate * (step + 1) / 100; ++sent)
        {
            const auto chunk = floodChunk (flood, sent);
            attacker->send (flood.audio ? WireProtocol::encodeChunk (chunk) : WireProtocol::encodeSilence (chunk.key));
        }
        hostA.pump();
        hostB.pump();
        std::this_thread::sleep_until (start + std::chrono::milliseconds (10 * (step + 1)));
    }

    // The link holds back what the host has not taken yet; a long flood on a loaded machine
    // may take a while to drain.
    auto* peer = a.peerLink (slotA);
    const auto drained = [&] { return (int64_t) (peer->counters().chunksReceived + peer->counters().floodDrops) >= sent; };
    const auto drainLimit = std::chrono::steady_clock::now() + std::chrono::seconds (30 + 5 * seconds);
    while (! drained() && std::chrono::steady_clock::now() < drainLimit)
    {
        hostA.pump();
        hostB.pump();
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    ASSERT_TRUE (drained()) << "sent " << sent << ", received " << peer->counters().chunksReceived;

    std::cout << "flooded " << seconds << " s at " << rate << "/s: " << sent << " records, " << store.chunkCount()
              << " keys kept (limit " << limit.keys << "), " << store.diskBytes() << " bytes on disk by footprint (limit "
              << limit.diskBytes << "), " << a.refusedRecords (slotA) << " refused, " << peer->counters().floodDrops
              << " over the flood limit" << std::endl;

    SCOPED_TRACE ("after the flood");
    EXPECT_EQ (store.chunkCount(), std::min<int64_t> (limit.keys, limit.diskBytes / ChunkStore::diskFootprint (floodChunk (flood, 0))));
    EXPECT_LE (store.diskBytes(), limit.diskBytes);
    EXPECT_EQ ((int64_t) a.refusedRecords (slotA),
               (int64_t) peer->counters().chunksReceived - store.chunkCount() + (int64_t) peer->counters().floodDrops)
        << "every record past the limit is refused";
    EXPECT_TRUE (hostA.snapshot.slotEntry (slotA)->isLive());
    EXPECT_FALSE (a.isDeadLink (slotA));

    // A normal request after the flood is answered with the host's own chunk.
    std::this_thread::sleep_for (std::chrono::milliseconds (1100));
    const auto own = cache_test::audioChunk (cache_test::audioKey (1), 2);
    attacker->send (WireProtocol::encodeChunkRequest ({ own.key }));
    auto received = own.key;
    received.peer = (uint32_t) slotB;
    EXPECT_TRUE (pumpUntil ([&] { return hostB.slots.get (slotB)->store.containsWithHash (received, own.contentHash); },
                            hostA, hostB));

    EXPECT_EQ (hostA.own.chunkCount(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (hostA.own.containsWithHash (cache_test::audioKey (i),
                                                 cache_test::audioChunk (cache_test::audioKey (i), (uint32_t) i + 1).contentHash));

    store.setBackend (nullptr);
    disk.stop();
    disk.bindStore (nullptr);
    const auto files = peerFolder.getNumberOfChildFiles (juce::File::findFiles);
    EXPECT_LE (files, store.chunkCount());
    EXPECT_LE (diskUse (peerFolder), limit.diskBytes);

    b.teardownEngine();
    a.teardownEngine();
}

std::vector<std::string> linesOf (const juce::File& log, const std::string& text)
{
    juce::StringArray lines;
    log.readLines (lines);
    std::vector<std::string> found;
    for (const auto& line : lines)
        if (line.contains (text))
            found.push_back (line.toStdString());
    return found;
}

/** Runs the flood in a fresh process and reads what its log says of it. */
void floodInFreshProcessAndReadTheLog (const Flood& flood)
{
    if (isFreshProcess())
    {
        floodAndCheck (flood);
        return;
    }

    ScratchFolder scratch;
    const auto settings = scratch / "settings";
    const auto seconds = environmentNumber ("VANTROPE_FLOOD_SECONDS", flood.defaultSeconds);
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = runCurrentTestInFreshProcess ({ { "VANTROPE_SETTINGS_DIR", settings.getFullPathName().toStdString() },
                                                         { "GANTROOK_SETTINGS_DIR", std::nullopt } },
                                                       scratch / "fresh-process.txt", std::chrono::seconds (seconds * 8 + 120));
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE (outcome.passed) << outcome.report;

    const auto log = settings.getChildFile ("diagnostics.log");
    const auto dropLines = linesOf (log, std::string ("CONN[") + hostTag + "] slot ");
    const auto fullLines = linesOf (log, "slot full: ");
    ASSERT_FALSE (fullLines.empty());
    EXPECT_NE (fullLines.front().find ("new chunks are refused and what it holds stays"), std::string::npos) << fullLines.front();

    // The flood refuses thousands of records; the log hears of a few per window, for as long as
    // the host kept refusing (on a loaded machine it drains the link well after the flood).
    const auto windows = (int64_t) elapsedMs / ConnectivityService::refusalWindowMs + 2;
    EXPECT_LE ((int64_t) dropLines.size(), windows * ConnectivityService::maxRefusalLinesPerWindow);
    if (seconds * 1000 > ConnectivityService::refusalWindowMs)
        EXPECT_FALSE (linesOf (log, "earlier refusals not logged").empty());
}

TEST (PeerSlotFlood, ANewKeyFloodStopsAtTheSlotsKeyLimitAndTheLinkKeepsWorking)
{
    floodInFreshProcessAndReadTheLog (silenceFlood);
}

TEST (PeerSlotFlood, AnAudioFloodStopsAtTheSlotsDiskLimitAndTheLinkKeepsWorking)
{
    floodInFreshProcessAndReadTheLog (audioFlood);
}
} // namespace
