// Two processes, each a processor fed its own tone by a host thread, pair by handing each other
// paste-link blobs through files and exchange their captures over WebRTC on loopback. One side
// is killed outright; the other keeps playing it from its cache and records new takes meanwhile,
// and a new pairing with the restarted side brings the two back to the same takes without
// losing what either held.
#include "FreshProcess.h"
#include "NetworkNamespacePair.h"
#include "ScratchFolder.h"
#include "StubService.h"
#include "TestCertificates.h"
#include "TurnServerProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

namespace
{
using Status = std::map<juce::String, juce::String>;

/** One processor_peer_process with its own settings, log and cache folders. */
class PeerProcess
{
public:
    // Builds the environment and argument list, then spawns the process with its output sent to a
    // file. The pairing number is part of that file's name, so a restarted peer does not overwrite
    // the output of its earlier run.
    PeerProcess (const juce::File& folder, const juce::File& exchangeFolder, const juce::String& role, const juce::String& peerName,
                 double ownHz, double peerHz, int pairing, const juce::String& brokerBase = {},
                 ScopedEnvironment::Assignments extraEnvironment = {})
        : name (peerName), exchange (exchangeFolder), output (folder.getSiblingFile (peerName + "-" + juce::String (pairing) + ".out"))
    {
        // A peer restarted under the same name would otherwise be judged by the status its killed
        // predecessor left behind. Tests rely on this when they wait for a key to appear.
        exchange.getChildFile (name + ".status").deleteFile();
        const auto path = folder.getFullPathName().toStdString();
        ScopedEnvironment::Assignments environment { { "VANTROPE_SETTINGS_DIR", path },
                                                     { "XDG_CONFIG_HOME", path + "/config" },
                                                     { "XDG_DATA_HOME", path + "/data" },
                                                     { "VANTROPE_BROKER_BASE", brokerBase.isEmpty() ? std::optional<std::string>()
                                                                                             : brokerBase.toStdString() } };
        // The caller's assignments come after the standard ones in the list.
        environment.insert (environment.end(), extraEnvironment.begin(), extraEnvironment.end());
        auto entries = freshprocess_detail::environmentWith (environment);
        // The pointers lead into the strings of entries, which must stay alive and unchanged until
        // posix_spawn returns. The same holds for argv and arguments below.
        std::vector<char*> envp;
        for (auto& entry : entries)
            envp.push_back (entry.data());
        // posix_spawn finds the end of both arrays by a null pointer.
        envp.push_back (nullptr);

        // The order is the command line the peer program expects: role, exchange folder, name, own
        // tone, peer's tone, pairing number.
        std::vector<std::string> arguments { VANTROPE_PROCESSOR_PEER_PROCESS, role.toStdString(),
                                             exchange.getFullPathName().toStdString(), name.toStdString(),
                                             std::to_string (ownHz), std::to_string (peerHz), std::to_string (pairing) };
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back (argument.data());
        argv.push_back (nullptr);

        const auto outputPath = output.getFullPathName().toStdString();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Has to follow the open above, since it copies the descriptor that standard output has by
        // then; errors and normal output so end up in one file.
        posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);
        // On failure the value of pid is not specified, so it is set to 0, which started() and the
        // destructor read as no process.
        if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = 0;
        posix_spawn_file_actions_destroy (&actions);
    }

    ~PeerProcess()
    {
        // A failed ASSERT returns from the test early; this keeps the child from outliving it.
        if (pid > 0)
            kill();
    }

    // Also false once the process has been killed or has finished, because both reset pid.
    bool started() const { return pid > 0; }

    // SIGKILL cannot be caught, so the peer gets no chance to say goodbye or save anything. Call
    // it with a process running: with pid 0 the signal would go to the test's own process group.
    void kill()
    {
        ::kill (pid, SIGKILL);
        // Collects the ended child so that it does not stay behind as a zombie, and makes sure it
        // is gone before the test goes on.
        waitpid (pid, nullptr, 0);
        pid = 0;
    }

    /** Waits for the process to end by itself; its exit status, or -1 when it had to be killed. */
    int finish (std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs, so the loop can watch the
        // time limit too.
        while (waitpid (pid, &status, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() > end)
            {
                kill();
                return -1;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
        // The child has been collected and its number may be reused, so the destructor must not
        // signal it.
        pid = 0;
        // A peer ended by a signal has no exit status and also gives -1, so a crash cannot pass
        // for a clean 0.
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    // Reads the file afresh on every call, so two calls may see different moments. A missing file
    // gives an empty map. A line is split at its first "=", so the value may contain more of them.
    Status status() const
    {
        juce::StringArray lines;
        lines.addLines (exchange.getChildFile (name + ".status").loadFileAsString());
        Status values;
        for (const auto& line : lines)
            if (line.contains ("="))
                values[line.upToFirstOccurrenceOf ("=", false, false)] = line.fromFirstOccurrenceOf ("=", false, false);
        return values;
    }

    // A key that is missing reads as 0, just like a written 0. Tests that need to know whether the
    // peer has reported at all look at status().count() instead.
    int number (const char* key) const { return status()[key].getIntValue(); }
    double amplitude() const { return status()["peerAmplitude"].getDoubleValue(); }
    juce::String describe() const
    {
        juce::String text;
        for (const auto& [key, value] : status())
            text << key << "=" << value << " ";
        // The end of the output is where a failure usually shows, so the last 4000 characters go
        // into the message.
        return name + ": " + text + "\n" + output.loadFileAsString().getLastCharacters (4000) + "\n" + name
             + "'s log, last lines:\n" + logTail();
    }

    const juce::String name;

private:
    /** The log's last lines of pairing and links, without the encoder's and mixer's routine lines. */
    juce::String logTail() const
    {
        juce::StringArray lines;
        lines.addLines (juce::File (status()["log"]).loadFileAsString());
        lines.removeEmptyStrings();
        juce::StringArray kept;
        for (const auto& line : lines)
            if (! line.contains ("ENCODER:") && ! line.contains ("MIXER:"))
                kept.add (line);
        // Keeps the last 60 lines: of 75 the first 15 are removed. With 40 the count is -20, and
        // removeRange then removes nothing.
        kept.removeRange (0, kept.size() - 60);
        return kept.joinIntoString ("\n");
    }

    const juce::File exchange;
    const juce::File output;
    // Above zero exactly while there is a child to signal and wait for.
    pid_t pid = 0;
};

/** Polls until done() holds; the limit only keeps a broken build from hanging the run. */
bool waitUntil (const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds (240))
{
    // The condition is tested before the clock, so one that already holds succeeds whatever the
    // limit. The steady clock keeps changes of the system time out of it.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (! done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
    }
    return true;
}

// The two sides play different tones, so a peer can tell the other's sound from its own in the
// measured output.
constexpr double adaHz = 440.0, beaHz = 660.0;
constexpr double heard = 0.1; // a tone of 0.25 through a lane at its default gain of 0.8 measures 0.2
// 0.0625 * 0.8 = 0.05, which is below the heard threshold. A side listening to the quieter tone
// therefore fails hearsItsPeer and is checked against a range of its own.
constexpr double quieterLevel = 0.0625; // measures 0.05 through the lane

bool hearsItsPeer (const PeerProcess& process, const juce::String& peerName, int chunks)
{
    // One snapshot serves all four checks, so they describe the same moment. It is a copy that is
    // not const because operator[] may insert a missing key.
    auto status = process.status();
    return status["peerName"] == peerName && status["live"] == "1" && status["peer"].getIntValue() >= chunks
        && status["peerAmplitude"].getDoubleValue() > heard;
}

/** How many lines of the process's diagnostics log carry the text. */
int logLinesWith (const PeerProcess& process, const juce::String& text)
{
    // The log path comes from the peer's own status. Until that is written the count is 0. The
    // whole log is searched, so counts add up over a process's life.
    juce::StringArray lines;
    lines.addLines (juce::File (process.status()["log"]).loadFileAsString());
    int count = 0;
    for (const auto& line : lines)
        count += line.contains (text) ? 1 : 0;
    return count;
}

constexpr int relayedPath = 4; // the local candidate of the pair in use is a relayed one

/** Waits until the process has metered its output over a few more windows. */
bool meterAgain (const PeerProcess& process)
{
    // The last reported amplitude may cover time before an event. Three further windows make sure
    // that what is read next was measured after it.
    const auto windows = process.number ("windows");
    return waitUntil ([&] { return process.number ("windows") >= windows + 3; });
}
} // namespace

// Runs through pairing, a kill, playing from the cache, new takes, a restart and a second pairing.
// Each stage waits for the state the next one builds on.
TEST (ProcessorPairingProcesses, TwoProcessesHearEachOtherKeepAKilledPeerOfflineAndConvergeAfterANewPairing)
{
    const ScratchFolder scratch;
    const auto exchange = scratch / "exchange";
    ASSERT_TRUE (exchange.createDirectory());
    // Bea's folder is used for both of her runs; that is how the restarted process finds its
    // earlier settings and cache.
    const auto adaFolder = scratch / "ada", beaFolder = scratch / "bea";

    PeerProcess ada (adaFolder, exchange, "host", "Ada", adaHz, beaHz, 1);
    // Held by pointer so that a second process can take the place of the killed one.
    auto bea = std::make_unique<PeerProcess> (beaFolder, exchange, "join", "Bea", beaHz, adaHz, 1);
    ASSERT_TRUE (ada.started() && bea->started());

    // A four-chunk loop: each side ends up holding the other's four chunks and hearing its tone.
    ASSERT_TRUE (waitUntil ([&] { return hearsItsPeer (ada, "Bea", 4) && hearsItsPeer (*bea, "Ada", 4); }))
        << ada.describe() << bea->describe();
    // The counts held at this point are the floor for the later checks: neither the kill nor the
    // new pairing may lower them.
    const auto adaHeld = ada.number ("peer"), beaHeld = bea->number ("peer");
    EXPECT_TRUE (adaFolder.getChildFile ("Vantrope.recentsessions.json").loadFileAsString().contains ("\"Bea\""))
        << "the peer's identity over WebRTC put the session into Ada's recent sessions";

    bea->kill();
    ASSERT_TRUE (waitUntil ([&] { return ada.number ("live") == 0; })) << ada.describe();
    // Without this the amplitude measured while Bea was still connected could satisfy the next
    // check.
    ASSERT_TRUE (meterAgain (ada));
    EXPECT_GT (ada.amplitude(), heard) << "the offline lane plays from its cache\n" << ada.describe();
    EXPECT_EQ (ada.status()["peerName"], "Bea");
    EXPECT_GE (ada.number ("peer"), adaHeld);

    // Meanwhile Ada plays her tone quieter, and her loop's takes are recorded again.
    const auto adaTakesBefore = ada.status()["ownDigest"];
    ASSERT_TRUE (exchange.getChildFile ("Ada.level").replaceWithText (juce::String (quieterLevel)));
    // A changed digest of Ada's own takes shows that the quieter tone has been recorded, so the
    // two sides now differ and the new pairing has something to bring across.
    ASSERT_TRUE (waitUntil ([&] { return ada.status()["ownDigest"] != adaTakesBefore; })) << ada.describe();

    // The killed side comes back on the same settings and project and has its cache before it pairs.
    bea = std::make_unique<PeerProcess> (beaFolder, exchange, "join", "Bea", beaHz, adaHz, 2);
    ASSERT_TRUE (bea->started());
    // The key can come from the new process alone, because the old status file was deleted when it
    // was started.
    ASSERT_TRUE (waitUntil ([&] { return bea->status().count ("peer") > 0; })) << bea->describe();
    EXPECT_GE (bea->number ("peer"), beaHeld) << "what was stored before the kill is still there\n" << bea->describe();
    // There is no link yet, so the chunks counted above were read from Bea's own disk.
    EXPECT_EQ (bea->number ("connected"), 0);

    // Ada's second invitation is held back until this file appears, which is why Bea's cache could
    // be checked undisturbed.
    ASSERT_TRUE (exchange.getChildFile ("rehost-2").create());
    ASSERT_TRUE (waitUntil ([&] {
        // Ada hears Bea's unchanged tone as before. Bea must measure about 0.05, between 0.03 and
        // 0.07; Ada's older takes, still in Bea's cache, would measure 0.2 and fail.
        return hearsItsPeer (ada, "Bea", adaHeld) && bea->number ("live") == 1 && bea->amplitude() < 0.07 && bea->amplitude() > 0.03;
    })) << "Bea hears Ada's new takes\n" << ada.describe() << bea->describe();
    EXPECT_EQ (bea->status()["peerName"], "Ada");
    EXPECT_EQ (ada.number ("slot"), 1) << "the new pairing lands on the kept lane";

    // With both transports stopped the takes settle, and each side holds exactly the other's.
    ASSERT_TRUE (exchange.getChildFile ("stop").create());
    ASSERT_TRUE (waitUntil ([&] {
        auto a = ada.status(), b = bea->status();
        // The check for an empty digest keeps two sides that have reported nothing yet from
        // counting as equal. Both directions are compared.
        return a["peerDigest"].isNotEmpty() && a["peerDigest"] == b["ownDigest"] && b["peerDigest"] == a["ownDigest"];
    })) << ada.describe() << bea->describe();
    // Equal digests could also come from both sides dropping chunks, so the counts are held
    // against the earlier floor.
    EXPECT_GE (ada.number ("peer"), adaHeld);
    EXPECT_GE (bea->number ("peer"), beaHeld);

    // Both peers watch the same folder, so one file ends them both; each must then exit by itself
    // with status 0.
    ASSERT_TRUE (exchange.getChildFile ("quit").create());
    EXPECT_EQ (ada.finish (std::chrono::seconds (120)), 0) << ada.describe();
    EXPECT_EQ (bea->finish (std::chrono::seconds (120)), 0) << bea->describe();
}

TEST (ProcessorPairingProcesses, TwoProcessesPairByACodeThroughThePairingServiceAndHearEachOther)
{
    // Declared before the peers, so it is still answering while they shut down.
    StubService service;
    ASSERT_TRUE (service.started());
    const ScratchFolder scratch;
    const auto exchange = scratch / "exchange";
    ASSERT_TRUE (exchange.createDirectory());

    // Both sides get the same local service as their broker, and the roles make one offer a code
    // and the other use it.
    PeerProcess ada (scratch / "ada", exchange, "codehost", "Ada", adaHz, beaHz, 1, service.base());
    PeerProcess bea (scratch / "bea", exchange, "codejoin", "Bea", beaHz, adaHz, 1, service.base());
    ASSERT_TRUE (ada.started() && bea.started());

    ASSERT_TRUE (waitUntil ([&] { return hearsItsPeer (ada, "Bea", 4) && hearsItsPeer (bea, "Ada", 4); })) << ada.describe() << bea.describe();
    EXPECT_EQ (ada.number ("connected"), 1);
    EXPECT_EQ (bea.number ("connected"), 1);

    ASSERT_TRUE (exchange.getChildFile ("quit").create());
    EXPECT_EQ (ada.finish (std::chrono::seconds (120)), 0) << ada.describe();
    EXPECT_EQ (bea.finish (std::chrono::seconds (120)), 0) << bea.describe();
}

TEST (ProcessorPairingProcesses, TwoProcessesLimitedToRelayedCandidatesPairThroughTheRelayAndFetchStaleCredentialsAgain)
{
    if (! rtc_test::TurnServerProcess::isInstalled())
        GTEST_SKIP() << "coturn (/usr/bin/turnserver) is not installed; scripts/setup.sh installs it";
    // The relay and the credential service are given the same secret, so the relay accepts what
    // the service issues. The token is what the peers present to the service.
    const std::string secret = "loopback-relay-secret", token = "account-token-1";
    rtc_test::TurnServerProcess turn;
    std::string why;
    ASSERT_TRUE (turn.start (why, secret)) << why;

    // The cloud API's relay-credential route over HTTPS, accepting only the account's token.
    const TestCertificates certificates;
    ASSERT_TRUE (certificates.created());
    // The certificate is made out for localhost, and its issuer's certificate is handed to the
    // peers through the exchange folder below so that they can verify the HTTPS connection.
    auto options = certificates.serverOptions ("localhost");
    options.insert (options.end(), { "--routes", "turn", "--turn-token", token, "--turn-secret", secret, "--turn-server",
                                     "127.0.0.1:" + std::to_string (turn.port), "--max-lifetime-s", "600" });
    StubService service (options);
    ASSERT_TRUE (service.started());
    const ScopedEnvironment::Assignments cloudApi { { "VANTROPE_CLOUD_API_BASE", service.tlsBase().toStdString() } };

    const ScratchFolder scratch;
    const auto exchange = scratch / "exchange";
    ASSERT_TRUE (exchange.createDirectory());
    ASSERT_TRUE (exchange.getChildFile ("relay-ca.pem").replaceWithText (certificates.caPem()));
    ASSERT_TRUE (exchange.getChildFile ("account-token").replaceWithText (token));
    const auto adaFolder = scratch / "ada", beaFolder = scratch / "bea";

    PeerProcess ada (adaFolder, exchange, "relayhost", "Ada", adaHz, beaHz, 1, {}, cloudApi);
    auto bea = std::make_unique<PeerProcess> (beaFolder, exchange, "relayjoin", "Bea", beaHz, adaHz, 1, juce::String(), cloudApi);
    ASSERT_TRUE (ada.started() && bea->started());

    ASSERT_TRUE (waitUntil ([&] { return hearsItsPeer (ada, "Bea", 4) && hearsItsPeer (*bea, "Ada", 4); })) << ada.describe() << bea->describe();
    // On one machine a direct connection would work just as well and sound the same, so the path
    // has to be checked on both sides to show that the relay was used.
    EXPECT_EQ (ada.number ("path"), relayedPath) << ada.describe();
    EXPECT_EQ (bea->number ("path"), relayedPath) << bea->describe();
    EXPECT_EQ (logLinesWith (ada, "PAIR: relay credentials READY"), 1) << ada.describe();

    // Bea goes; by the time Ada invites again her credentials are past their lifetime, so the
    // new attempt waits for fresh ones, and the pair meets through the relay again.
    bea->kill();
    ASSERT_TRUE (waitUntil ([&] { return ada.number ("live") == 0; })) << ada.describe();
    ASSERT_TRUE (exchange.getChildFile ("Ada.clock").replaceWithText ("241000"));
    // Ada must have taken over the shifted clock before she is told to invite again, or the new
    // attempt could still find her old credentials valid.
    ASSERT_TRUE (waitUntil ([&] { return ada.number ("clockOffset") == 241000; })) << ada.describe();

    bea = std::make_unique<PeerProcess> (beaFolder, exchange, "relayjoin", "Bea", beaHz, adaHz, 2, juce::String(), cloudApi);
    ASSERT_TRUE (bea->started());
    ASSERT_TRUE (waitUntil ([&] { return bea->status().count ("peer") > 0; })) << bea->describe();
    ASSERT_TRUE (exchange.getChildFile ("rehost-2").create());
    ASSERT_TRUE (waitUntil ([&] { return hearsItsPeer (ada, "Bea", 4) && hearsItsPeer (*bea, "Ada", 4); })) << ada.describe() << bea->describe();
    // The log covers both pairings: the first attempt parked because nothing was cached yet, the
    // second because the credentials had expired. Each was followed by one fetch, hence two READY
    // lines as well.
    EXPECT_EQ (logLinesWith (ada, "PAIR: relay credentials not cached - parking this attempt"), 2) << ada.describe();
    EXPECT_EQ (logLinesWith (ada, "PAIR: relay credentials READY"), 2) << ada.describe();
    EXPECT_EQ (ada.number ("path"), relayedPath) << ada.describe();
    EXPECT_EQ (bea->number ("path"), relayedPath) << bea->describe();

    ASSERT_TRUE (exchange.getChildFile ("quit").create());
    EXPECT_EQ (ada.finish (std::chrono::seconds (120)), 0) << ada.describe();
    EXPECT_EQ (bea->finish (std::chrono::seconds (120)), 0) << bea->describe();
}

TEST (ProcessorPairingProcesses, ARelayServiceThatIsDownLeavesDirectPairingWorking)
{
    // Declared outside the block because the address has to outlive the service it belongs to.
    ScopedEnvironment::Assignments cloudApi;
    {
        // Started just to obtain a real address. The service is destroyed at the end of the block,
        // so the peers are pointed at a place where it no longer answers.
        const StubService gone;
        ASSERT_TRUE (gone.started());
        cloudApi = { { "VANTROPE_CLOUD_API_BASE", gone.tlsBase().toStdString() } };
    }
    const ScratchFolder scratch;
    const auto exchange = scratch / "exchange";
    ASSERT_TRUE (exchange.createDirectory());

    PeerProcess ada (scratch / "ada", exchange, "host", "Ada", adaHz, beaHz, 1, {}, cloudApi);
    PeerProcess bea (scratch / "bea", exchange, "join", "Bea", beaHz, adaHz, 1, {}, cloudApi);
    ASSERT_TRUE (ada.started() && bea.started());

    ASSERT_TRUE (waitUntil ([&] { return hearsItsPeer (ada, "Bea", 4) && hearsItsPeer (bea, "Ada", 4); })) << ada.describe() << bea.describe();
    // Each side gives up on the relay once and goes on, rather than failing the pairing or trying
    // again and again.
    for (const auto* process : { &ada, &bea })
        EXPECT_EQ (logLinesWith (*process, "PAIR: proceeding WITHOUT a relay"), 1) << process->describe();

    ASSERT_TRUE (exchange.getChildFile ("quit").create());
    EXPECT_EQ (ada.finish (std::chrono::seconds (120)), 0) << ada.describe();
    EXPECT_EQ (bea.finish (std::chrono::seconds (120)), 0) << bea.describe();
}

TEST (ProcessorPairingProcesses, TwoProcessesInTwoNamespacesFindEachOtherOnTheLanAskConsentAndHearEachOther)
{
    rtc_test::NetworkNamespacePair namespaces;
    std::string why;
    // Creating namespaces needs rights that not every machine grants, so a refusal skips the test.
    // Multicast is routed only after the pair exists, since the peers find each other by it.
    if (! namespaces.create ({}, why) || ! namespaces.routeMulticast())
        GTEST_SKIP() << "no network namespaces: " << why;

    const ScratchFolder scratch;
    const auto exchange = scratch / "exchange";
    ASSERT_TRUE (exchange.createDirectory());

    // Each process runs in its own namespace, so its beacons and links stay on the test's bridge.
    const auto startIn = [&] (int side, const char* role, const juce::String& name, double ownHz, double peerHz,
                              const char* address, const char* peer) {
        // A child process inherits the network namespace of the thread that spawns it, so the peer
        // has to be constructed inside this call.
        return namespaces.inNamespace (side, [&] {
            return std::make_unique<PeerProcess> (scratch.path().getChildFile (name), exchange, role, name, ownHz, peerHz, 1, juce::String(),
                                                  ScopedEnvironment::Assignments { { "VANTROPE_LAN_DISCOVERY", std::nullopt },
                                                                                   { "VANTROPE_TEST_BIND_ADDRESS", address },
                                                                                   { "VANTROPE_TEST_LAN_PEER", peer } });
        });
    };
    // Bea is given no peer to look for and just answers; Ada is told to look for Bea. That makes
    // the request go one way, as the counts below expect.
    auto bea = startIn (1, "lanconsent", "Bea", beaHz, adaHz, rtc_test::NetworkNamespacePair::addressB, "");
    auto ada = startIn (0, "lanask", "Ada", adaHz, beaHz, rtc_test::NetworkNamespacePair::addressA, "Bea");
    // The pointers are checked first, as started() may not be called on a null one.
    ASSERT_TRUE (ada != nullptr && bea != nullptr && ada->started() && bea->started());

    ASSERT_TRUE (waitUntil ([&] { return hearsItsPeer (*ada, "Bea", 4) && hearsItsPeer (*bea, "Ada", 4); }))
        << ada->describe() << bea->describe();
    // One request is enough for the pairing: Bea is asked exactly once, and Ada, who did the
    // asking, is not asked at all.
    EXPECT_EQ (bea->number ("lanRequests"), 1);
    EXPECT_EQ (bea->status()["lanAskedBy"], juce::String ("Ada@") + rtc_test::NetworkNamespacePair::addressA)
        << "the consent notice names the asker and where it asked from";
    EXPECT_EQ (ada->number ("lanRequests"), 0);
    EXPECT_EQ (ada->number ("laneStatus"), 1) << "the lane can be dialled again where it was reached";

    ASSERT_TRUE (exchange.getChildFile ("quit").create());
    EXPECT_EQ (ada->finish (std::chrono::seconds (120)), 0) << ada->describe();
    EXPECT_EQ (bea->finish (std::chrono::seconds (120)), 0) << bea->describe();
}
