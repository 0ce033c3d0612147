// One side of a two-process pairing: a processor with a message loop, fed a tone by a host
// thread at 120 BPM, that pairs by paste link through blob files in an exchange folder and
// reports what it holds and hears in a status file.
//
//   processor_peer_process <host|join> <exchange folder> <name> <own Hz> <peer Hz> <pairing>
//
// The settings, log and cache live where VANTROPE_SETTINGS_DIR and XDG_DATA_HOME point. The
// processor's state is saved as "<name>.state" in the exchange folder and restored from it on
// start, so a restarted side keeps its project. The host side offers pairing number <pairing>
// at start and a further one whenever "rehost-<n>" appears; the joining side answers
// "offer-<pairing>.txt". With <codehost|codejoin> the two pair by a code through the pairing
// service that VANTROPE_BROKER_BASE names instead: the host writes the code it is given to
// "code-<pairing>.txt" and approves the join, the joiner types what it finds there. With
// <relayhost|relayjoin> they pair by paste link over links restricted to relayed candidates,
// whose relay credentials come from the cloud API (see useRelayOnlyLinks), and "<name>.clock"
// moves the processor's clock ahead by the milliseconds it holds. Links are WebRTC bound to
// loopback. With <lanask|lanconsent> the two find each other by LAN discovery
// (each process in a network namespace of its own, its links bound to the address that
// VANTROPE_TEST_BIND_ADDRESS names): the asker dials the peer VANTROPE_TEST_LAN_PEER names once it is heard,
// the other consents through the processor's pair-request notice and writes who asked from
// where to its status. "<name>.level" sets the tone's
// level (0.25 until then); "stop" halts both transports and "quit" ends both processes.
#include "MessagePump.h"
#include "ProcessorHarness.h"
#include "RtcTransportPair.h"

#include <base/SettingsStore.h>
#include <engine/connectivity/ConnectivityService.h>
#include <engine/connectivity/RtcLinkTransport.h>
#include <engine/web/HttpTransport.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

using gantrook::rewrite::PluginProcessor;
using namespace processor_testing;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int64_t loopSamples = 4 * 96000; // four chunks of four beats at 120 BPM
constexpr int measureSamples = 48000;

/** The level of the output's component at one frequency over a window (a single-bin DFT). */
class ToneMeter
{
public:
    explicit ToneMeter (double frequencyToMeasure) : frequency (frequencyToMeasure) {}

    /** Adds a sample; returns true when a window has closed and amplitude() holds its result. */
    bool add (float sample, int64_t position)
    {
        const auto phase = juce::MathConstants<double>::twoPi * frequency * (double) position / rate;
        sinSum += sample * std::sin (phase);
        cosSum += sample * std::cos (phase);
        if (++count < measureSamples)
            return false;

        lastAmplitude = 2.0 * std::sqrt (sinSum * sinSum + cosSum * cosSum) / count;
        sinSum = cosSum = 0.0;
        count = 0;
        return true;
    }

    double amplitude() const { return lastAmplitude; }

private:
    const double frequency;
    double sinSum = 0.0, cosSum = 0.0, lastAmplitude = 0.0;
    int count = 0;
};

/** Plays blocks in real time, the play-head looping over four chunks, and meters the output at
    the peer's frequency. */
class HostThread
{
public:
    HostThread (PluginProcessor& processor, double ownFrequency, double peerFrequency)
        : host (processor, rate, blockSize), ownHz (ownFrequency), meter (peerFrequency)
    {
        host.prepare();
        thread = std::thread ([this] { run(); });
    }

    ~HostThread()
    {
        quit = true;
        thread.join();
    }

    std::atomic<bool> playing { true };
    std::atomic<double> level { 0.25 };
    std::atomic<double> peerAmplitude { 0.0 };
    std::atomic<int> windows { 0 };

private:
    void run()
    {
        const auto start = std::chrono::steady_clock::now();
        int64_t played = 0;
        std::vector<float> output;
        while (! quit)
        {
            host.playHead.playing = playing.load();
            const auto toneLevel = level.load();
            if (host.playHead.samplePosition >= loopSamples)
                host.playHead.samplePosition = 0;

            const auto position = host.playHead.samplePosition;
            output.clear();
            host.play (blockSize, [this, toneLevel] (int, int64_t at) {
                return (float) (toneLevel * std::sin (juce::MathConstants<double>::twoPi * ownHz * (double) at / rate));
            }, &output);

            if (host.playHead.playing)
                for (size_t i = 0; i < output.size(); ++i)
                    if (meter.add (output[i], position + (int64_t) i))
                    {
                        peerAmplitude = meter.amplitude();
                        ++windows;
                    }

            played += blockSize;
            std::this_thread::sleep_until (start + std::chrono::microseconds ((int64_t) ((double) played * 1.0e6 / rate)));
        }
    }

    Host host;
    const double ownHz;
    ToneMeter meter;
    std::atomic<bool> quit { false };
    std::thread thread;
};

bool writeAtomically (const juce::File& file, const juce::String& text)
{
    // rename() replaces the file in one step; the framework's move deletes it first, and a reader
    // in that moment would take a missing status for "nothing is live".
    const auto temporary = file.getSiblingFile (file.getFileName() + ".tmp");
    return temporary.replaceWithText (text)
        && std::rename (temporary.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0;
}

/** A fingerprint of the current takes of one peer's chunks in the store (0: this instance's own). */
juce::String takesDigest (const gantrook::rewrite::engine::ChunkStore& store, uint32_t peer)
{
    std::vector<gantrook::rewrite::engine::ChunkStore::KeyAndHash> keys;
    store.listKeys (peer, keys);
    juce::String text;
    for (const auto& [key, hash] : keys)
        text << key.tickStart << ":" << key.tickEnd << ":" << (int) key.stream << ":" << (int) key.kind << ":"
             << juce::String::toHexString ((juce::int64) hash) << ";";
    return juce::String ((int) keys.size()) + "/" + juce::String::toHexString (text.hashCode64());
}

/** The peer slot that holds the most chunks, or the primary one when none holds any. */
int fullestSlot (PluginProcessor& processor)
{
    int best = processor.getPrimaryPeerSlot();
    int64_t bestCount = 0;
    for (int slot = 1; slot <= gantrook::rewrite::engine::PeerSlots::slotCount; ++slot)
        if (auto record = processor.getPeerSlots().get (slot); record != nullptr && record->store.chunkCount() > bestCount)
            best = slot, bestCount = record->store.chunkCount();
    return best;
}
/** Links that may use relayed candidates only, with the relay servers the processor fetched
    from the cloud API that VANTROPE_CLOUD_API_BASE names, trusting the test's CA from
    "relay-ca.pem" and carrying the account token from "account-token". */
void useRelayOnlyLinks (PluginProcessor& processor, const juce::File& exchange)
{
    processor.setAccountCredential (exchange.getChildFile ("account-token").loadFileAsString().trim());
    gantrook::rewrite::engine::HttpClientOptions client;
    client.testTrustAnchorPem = exchange.getChildFile ("relay-ca.pem").loadFileAsString();
    processor.getConnectivity().setRelayHttpTransport (gantrook::rewrite::engine::makeHttpTransport ({}, client));

    processor.setLinkTransportFactory ([] (int32_t role, gantrook::rewrite::engine::IceConfig config) {
        config.urls.clear();
        config.relayOnly = true;
        auto configuration = gantrook::rewrite::engine::makeRtcConfiguration (config);
        configuration.bindAddress = "127.0.0.1";
        return std::make_unique<gantrook::rewrite::engine::RtcLinkTransport> (
            std::make_unique<connectivity_test::RtcTransport> (static_cast<connectivity_test::RtcTransport::Role> (role), configuration));
    });
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 7)
    {
        std::fprintf (stderr, "usage: %s <host|join|codehost|codejoin|relayhost|relayjoin> <exchange folder> <name> <own Hz> <peer Hz> <pairing>\n",
                      argv[0]);
        return 2;
    }

    const juce::String role (argv[1]);
    const bool byCode = role.startsWith ("code");
    const bool viaRelay = role.startsWith ("relay");
    const bool overLan = role.startsWith ("lan");
    const bool hosting = role.endsWith ("host");
    const juce::File exchange (argv[2]);
    const juce::String name (argv[3]);
    const auto ownHz = juce::String (argv[4]).getDoubleValue();
    const auto peerHz = juce::String (argv[5]).getDoubleValue();
    int pairing = juce::String (argv[6]).getIntValue();

    const juce::ScopedJuceInitialiser_GUI messageLoop;
    gantrook::rewrite::appSettings().setValue ("displayName", name);
    gantrook::rewrite::appSettings().save();

    std::atomic<int64_t> clockOffsetMs { 0 };
    PluginProcessor processor (gantrook::rewrite::DeliverableVariant::audio,
                               [&] { return juce::Time::currentTimeMillis() + clockOffsetMs.load(); });
    const auto stateFile = exchange.getChildFile (name + ".state");
    if (juce::MemoryBlock saved; stateFile.loadFileAsData (saved) && saved.getSize() > 0)
        processor.setStateInformation (saved.getData(), (int) saved.getSize());
    if (! pumpMessagesUntil ([&] { return processor.isCacheLoaded(); }))
        return 3;
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        stateFile.replaceWithData (state.getData(), state.getSize());
    }

    auto linkConfiguration = connectivity_test::loopbackRtcConfiguration();
    if (const auto* bindAddress = std::getenv ("VANTROPE_TEST_BIND_ADDRESS"); overLan && bindAddress != nullptr)
        linkConfiguration.bindAddress = bindAddress;
    if (viaRelay)
        useRelayOnlyLinks (processor, exchange);
    else
        processor.setLinkTransportFactory ([linkConfiguration] (int32_t role, gantrook::rewrite::engine::IceConfig) {
            return std::make_unique<gantrook::rewrite::engine::RtcLinkTransport> (std::make_unique<connectivity_test::RtcTransport> (
                static_cast<connectivity_test::RtcTransport::Role> (role), linkConfiguration));
        });
    int connected = 0;
    processor.onPeerConnected = [&] { ++connected; };
    processor.openCaptureGate ("chose to work solo");

    HostThread hostThread (processor, ownHz, peerHz);
    auto& connectivity = processor.getConnectivity();
    bool waitingForAnswer = false, answered = false;

    const auto offerFile = [&] (int n) { return exchange.getChildFile ("offer-" + juce::String (n) + ".txt"); };
    const auto answerFile = [&] (int n) { return exchange.getChildFile ("answer-" + juce::String (n) + ".txt"); };
    const auto codeFile = [&] (int n) { return exchange.getChildFile ("code-" + juce::String (n) + ".txt"); };
    processor.onInviteCode = [&] (const juce::String& code, int64_t) { writeAtomically (codeFile (pairing), code); };
    processor.onJoinApprovalRequested = [&] { juce::MessageManager::callAsync ([&] { processor.applyDeferredAnswer(); }); };
    const auto hostPairing = [&] {
        const auto hint = fullestSlot (processor);
        if (byCode)
            processor.brokerHostPublish (hint);
        else
            connectivity.hostPasteLink ([&, n = pairing] (juce::String blob) { writeAtomically (offerFile (n), blob); }, hint);
        waitingForAnswer = ! byCode;
    };
    if (hosting)
        hostPairing();

    // Pairing on the LAN: the asker dials the peer whose beacons carry this name.
    const auto* lanPeerVariable = std::getenv ("VANTROPE_TEST_LAN_PEER");
    const juce::String lanPeerName (lanPeerVariable != nullptr ? lanPeerVariable : "");
    bool dialled = false;
    int lanRequests = 0;
    juce::String lanAskedBy;
    processor.onLanPairRequest = [&] (uint64_t id, const juce::String& asker, const juce::String& address) {
        ++lanRequests;
        lanAskedBy = asker + "@" + address;
        juce::MessageManager::callAsync ([&processor, id] { processor.acceptLanInvite (id, 0); });
    };

    const auto statusFile = exchange.getChildFile (name + ".status");
    for (;;)
    {
        pumpMessagesFor (std::chrono::milliseconds (100));

        if (hosting && waitingForAnswer && answerFile (pairing).existsAsFile())
        {
            waitingForAnswer = false;
            connectivity.applyPastedBlob (answerFile (pairing).loadFileAsString(), {}, 0);
        }
        if (hosting && ! waitingForAnswer && exchange.getChildFile ("rehost-" + juce::String (pairing + 1)).existsAsFile())
        {
            ++pairing;
            hostPairing();
        }
        if (! hosting && byCode && ! answered && codeFile (pairing).existsAsFile())
        {
            answered = true;
            processor.brokerJoinWithCode (codeFile (pairing).loadFileAsString(), 0);
        }
        if (! hosting && ! byCode && ! answered && offerFile (pairing).existsAsFile())
        {
            answered = true;
            connectivity.applyPastedBlob (offerFile (pairing).loadFileAsString(),
                                          [&, n = pairing] (juce::String blob) { writeAtomically (answerFile (n), blob); },
                                          fullestSlot (processor));
        }
        if (const auto clockFile = exchange.getChildFile (name + ".clock"); clockFile.existsAsFile())
            clockOffsetMs = clockFile.loadFileAsString().getLargeIntValue();
        if (role == "lanask" && ! dialled)
            for (const auto& peer : processor.discoveredLanPeers())
                if (peer.name == lanPeerName)
                {
                    dialled = true;
                    processor.dialLanPeer (peer);
                    break;
                }
        hostThread.playing = ! exchange.getChildFile ("stop").existsAsFile();
        if (const auto levelFile = exchange.getChildFile (name + ".level"); levelFile.existsAsFile())
            hostThread.level = levelFile.loadFileAsString().getDoubleValue();

        const auto slot = fullestSlot (processor);
        const auto record = processor.getPeerSlots().get (slot);
        const auto* entry = processor.getTransportSnapshot().slotEntry (slot);
        const bool live = entry != nullptr && entry->isLive();
        juce::String status;
        status << "own=" << processor.getOwnStore().chunkCount() << "\n"
               << "slot=" << slot << "\n"
               << "peer=" << (record != nullptr ? record->store.chunkCount() : 0) << "\n"
               << "ownDigest=" << takesDigest (processor.getOwnStore(), 0) << "\n"
               << "peerDigest=" << (record != nullptr ? takesDigest (record->store, (uint32_t) slot) : juce::String()) << "\n"
               << "live=" << (live ? 1 : 0) << "\n"
               << "peerName=" << processor.peerSlotName (slot) << "\n"
               << "laneStatus=" << processor.laneStatus (slot) << "\n"
               << "dead=" << (connectivity.isDeadLink (slot) ? 1 : 0) << "\n"
               << "connected=" << connected << "\n"
               << "peerAmplitude=" << hostThread.peerAmplitude.load() << "\n"
               << "windows=" << hostThread.windows.load() << "\n"
               << "path=" << (connectivity.transport (slot) != nullptr ? connectivity.transport (slot)->selectedPathKind() : 0) << "\n"
               << "clockOffset=" << clockOffsetMs.load() << "\n"
               << "log=" << gantrook::rewrite::diagnosticsLogFile().getFullPathName() << "\n"
               << "lanRequests=" << lanRequests << "\n"
               << "lanAskedBy=" << lanAskedBy << "\n";
        writeAtomically (statusFile, status);

        if (exchange.getChildFile ("quit").existsAsFile())
            break;
    }
    return 0;
}
