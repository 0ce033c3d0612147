// Two copies of the shipped standalone program pair as two musicians would: over a chat window,
// where one creates a connection link, the other pastes it and sends back its reply and the first
// pastes that; by the three-word code the host's invite shows, which the joiner types and the
// host admits, through the local stand-in for the pairing service; or on one LAN, where the joiner
// picks the host from its nearby list and the host consents or declines. Each plays a tone of its
// own on a display and a JACK server of its own and is driven only through its UI script channel;
// each must come to hold the other's tone, not its own, in the chunk files it caches of the
// other's lane.
#include "StandaloneRig.h"
#include "NetworkNamespacePair.h"
#include "RestingScreenshot.h"
#include "StubService.h"

#include <ToneChunkFiles.h>

#include <engine/cache/ProjectCacheFolders.h>
#include <engine/connectivity/BrokerClient.h>

namespace
{
using namespace standalone_rig;

/** The lanes a "peer-audio" reply shows chunks in: "slot<n>=<count>" with a count above 0. */
std::vector<int> slotsWithChunks (const juce::String& reply)
{
    std::vector<int> slots;
    juce::StringArray words;
    words.addTokens (reply.upToFirstOccurrenceOf ("|", false, false), " ", {});
    for (const auto& word : words)
        if (word.startsWith ("slot") && word.fromFirstOccurrenceOf ("=", false, false).getIntValue() > 0)
            slots.push_back (word.fromFirstOccurrenceOf ("slot", false, false).upToFirstOccurrenceOf ("=", false, false).getIntValue());
    return slots;
}

class StandalonePairingTest : public testing::Test
{
protected:
    struct Musician
    {
        std::unique_ptr<VirtualDisplay> display;
        std::unique_ptr<ScriptedStandalone> program;
        double toneHz = 0.0;
        /** Its side (0 or 1) of the test's own LAN; none: it is found only by link or code, on loopback. */
        int lanSide = -1;

        const char* lanAddress() const
        {
            return lanSide == 0 ? rtc_test::NetworkNamespacePair::addressA : rtc_test::NetworkNamespacePair::addressB;
        }
    };

    using Preferences = std::vector<std::pair<gantrook::rewrite::settings::BoolSetting, bool>>;

    void start (Musician& musician, const juce::String& name, double toneHz, Environment environment = {},
                const Preferences& preferences = {})
    {
        const auto folder = scratch.path().getChildFile (name);
        ASSERT_TRUE (folder.createDirectory());
        musician.toneHz = toneHz;
        musician.display = std::make_unique<VirtualDisplay> (folder.getChildFile ("xvfb.log"));
        ASSERT_FALSE (musician.display->name().empty()) << "Xvfb did not start" << logOf (folder.getChildFile ("xvfb.log"));
        musician.program = std::make_unique<ScriptedStandalone> (folder, "vantrope-pair-" + std::to_string (getpid()) + "-" + name.toStdString());
        // Off the test's LAN, no announcing on the machine's networks: the two find each other
        // only by link or code. The link stays on its one address and asks no STUN server.
        const bool onLan = musician.lanSide >= 0;
        environment.insert (environment.end(), { { "VANTROPE_SIM_TRANSPORT", juce::String (toneHz, 1).toStdString() },
                                                 { "VANTROPE_LAN_DISCOVERY", onLan ? "on" : "off" },
                                                 { "VANTROPE_ICE_SERVERS", "none" },
                                                 { "VANTROPE_ICE_BIND_ADDRESS", onLan ? musician.lanAddress() : "127.0.0.1" } });
        writeStoredSetting (musician.program->settingsFolder, gantrook::rewrite::settings::displayName, name);
        for (const auto& [setting, value] : preferences)
            writeStoredSetting (musician.program->settingsFolder, setting, value);
        ASSERT_FALSE (HasFatalFailure());

        const auto launch = [&] {
            musician.program->start (juce::File (VANTROPE_STANDALONE), musician.display->name(), environment);
            return true;
        };
        // The X server was started out here: in a network namespace of its own it would not see
        // that another server holds its display number, and would take that server's socket file.
        // The program and its JACK server start from a thread inside the namespace, so are in it.
        if (onLan)
            ASSERT_TRUE (lan->inNamespace (musician.lanSide, launch)) << "could not enter network namespace " << musician.lanSide;
        else
            launch();
    }

    /** Host and joiner on their start screens, both finding the pairing service at the stand-in;
        the host asks to admit joiners or not. */
    void startWithPairingService (bool hostRequiresApproval)
    {
        service = std::make_unique<StubService>();
        ASSERT_TRUE (service->started()) << "the pairing stand-in did not start";
        const Environment pairingService { { "VANTROPE_BROKER_BASE", service->base().toStdString() } };
        start (host, "host", 440.0, pairingService, { { gantrook::rewrite::settings::requireJoinApproval, hostRequiresApproval } });
        ASSERT_FALSE (HasFatalFailure());
        start (joiner, "joiner", 660.0, pairingService);
        ASSERT_FALSE (HasFatalFailure());
        ASSERT_TRUE (host.program->replyContains ("shell-state", "body=start")) << host.program->logs();
        ASSERT_TRUE (joiner.program->replyContains ("shell-state", "body=start")) << joiner.program->logs();
    }

    /** Two network namespaces linked as one LAN. False, with the reason, where they cannot be made here. */
    bool makeLan (std::string& why)
    {
        lan = std::make_unique<rtc_test::NetworkNamespacePair>();
        return lan->create ({}, why) && lan->routeMulticast();
    }

    /** Host and joiner start on the LAN, each in a namespace of its own, and open their nearby lists. */
    void startOnLan()
    {
        host.lanSide = 0;
        joiner.lanSide = 1;
        start (host, "Bea", 440.0);
        ASSERT_FALSE (HasFatalFailure());
        start (joiner, "Ada", 660.0);
        ASSERT_FALSE (HasFatalFailure());
        for (auto* program : { host.program.get(), joiner.program.get() })
        {
            ASSERT_TRUE (program->replyContains ("shell-state", "body=start")) << program->logs();
            EXPECT_EQ (program->send ("browse-lan"), "ok");
        }
    }

    /** The joiner picks the host once the host's beacons show it in the list, and the host is
        asked, with the name and address of the joiner. */
    void joinerAsksHostOnLan()
    {
        auto& a = *host.program;
        auto& b = *joiner.program;
        // The pick fails until the host is in the list, and is not sent again once it has dialled.
        bool dialled = false;
        ASSERT_TRUE (b.waitFor ([&] { return dialled = dialled || b.send ("lan-connect Bea") == "ok"; }, pairingLimit, 250ms))
            << "the host was never heard" << b.logs();
        const auto request = juce::String ("=Ada@") + joiner.lanAddress();
        ASSERT_TRUE (a.replyContains ("consent-pending", request, pairingLimit)) << a.linkLog() << b.linkLog() << a.logs();
        // The question is shown a moment after the request is open.
        ASSERT_TRUE (a.replyContains ("toasts", lanQuestion, pairingLimit)) << a.linkLog() << a.logs();
    }

    /** The code the host's invite shows, once the pairing service has given it one. */
    static juce::String inviteCodeOf (ScriptedStandalone& program)
    {
        juce::String reply;
        program.waitFor ([&] {
            reply = program.send ("invite-code");
            return reply.startsWith ("ok code=");
        }, pairingLimit, 250ms);
        return reply.startsWith ("ok code=") ? reply.fromFirstOccurrenceOf ("ok code=", false, false) : juce::String();
    }

    /** The blob the program shows in its connection-link box, once it is there. */
    static juce::String blobOf (ScriptedStandalone& program)
    {
        juce::String reply;
        program.waitFor ([&] {
            reply = program.send ("read-blob");
            return reply.startsWith ("ok blob=");
        });
        return reply.startsWith ("ok blob=") ? reply.fromFirstOccurrenceOf ("ok blob=", false, false) : juce::String();
    }

    /** The peer lane that holds chunks in the program's "peer-audio" reply, once one does. */
    static int peerSlotWithChunks (ScriptedStandalone& program)
    {
        std::vector<int> slots;
        program.waitFor ([&] {
            slots = slotsWithChunks (program.send ("peer-audio"));
            return ! slots.empty();
        }, pairingLimit, 250ms);
        return slots.empty() ? 0 : slots.front();
    }

    /** The chunk files of the other's tone the program keeps of the lane in slot, counted once
        there are a few; each file that does not hold that tone is described in problems. */
    static int cachedToneOfOther (ScriptedStandalone& program, int slot, double otherHz, juce::String& problems)
    {
        int valid = 0;
        program.waitFor ([&] {
            problems.clear();
            valid = 0;
            for (const auto& project : program.settingsFolder.getChildFile ("cache").findChildFiles (juce::File::findDirectories, false))
                valid += testing_support::toneChunkFiles (gantrook::rewrite::engine::peerCacheFolder (project, slot), problems, otherHz);
            return valid >= 2;
        }, pairingLimit, 250ms);
        return valid;
    }

    /** Each hears the other: chunks arrive in a peer lane of each and are cached as the other's tone. */
    void eachCachesTheOthersTone()
    {
        auto& a = *host.program;
        auto& b = *joiner.program;
        const auto hostSlot = peerSlotWithChunks (a);
        ASSERT_GT (hostSlot, 0) << "the host received nothing" << a.linkLog() << b.linkLog() << a.logs();
        const auto joinerSlot = peerSlotWithChunks (b);
        ASSERT_GT (joinerSlot, 0) << "the joiner received nothing" << b.linkLog() << a.linkLog() << b.logs();
        juce::String problems;
        EXPECT_GE (cachedToneOfOther (a, hostSlot, joiner.toneHz, problems), 2) << problems << a.logs();
        EXPECT_GE (cachedToneOfOther (b, joinerSlot, host.toneHz, problems), 2) << problems << b.logs();
        EXPECT_TRUE (a.send ("shell-state").contains ("live=1"));
        EXPECT_TRUE (b.send ("shell-state").contains ("live=1"));
    }

    /** The X screen once it has come to rest, kept in the folder VANTROPE_SHOTS_DIR names, else in scratch. */
    void screenshot (const VirtualDisplay& display, const juce::String& name)
    {
        const auto shots = juce::SystemStats::getEnvironmentVariable ("VANTROPE_SHOTS_DIR", {});
        const auto folder = shots.isNotEmpty() && juce::File::isAbsolutePath (shots) ? juce::File (shots) : scratch.path();
        folder.createDirectory();
        // A shot is for the eye, the replies carry the assertions: one taken while something still
        // moves is kept, and noted, rather than failing the run.
        const auto shot = folder.getChildFile (name);
        shot.deleteFile();
        if (! writeRestingXScreenshot (display.name(), shot, 400ms, 5s))
            RecordProperty (name.toStdString(), "taken before the screen came to rest");
        EXPECT_TRUE (shot.existsAsFile()) << "the display could not be read for " << name;
    }

    // Past the programs' start, the link has this long to come up and carry a few chunks each way.
    static constexpr auto pairingLimit = 60s;

    static constexpr auto admitQuestion = "Someone is joining your session";
    static constexpr auto lanQuestion = "Ada wants to pair";

    ScratchFolder scratch;
    std::unique_ptr<StubService> service;
    std::unique_ptr<rtc_test::NetworkNamespacePair> lan; // removed only after the programs in it have gone
    Musician host, joiner;
};

TEST_F (StandalonePairingTest, TwoProgramsPairByPastedLinksAndEachCachesTheOthersTone)
{
    start (host, "host", 440.0);
    ASSERT_FALSE (HasFatalFailure());
    start (joiner, "joiner", 660.0);
    ASSERT_FALSE (HasFatalFailure());
    auto& a = *host.program;
    auto& b = *joiner.program;
    ASSERT_TRUE (a.replyContains ("shell-state", "body=start")) << a.logs();
    ASSERT_TRUE (b.replyContains ("shell-state", "body=start")) << b.logs();

    // The host's link, pasted into the joiner; the joiner's reply, pasted back into the host.
    EXPECT_EQ (a.send ("create-offer"), "ok");
    const auto offer = blobOf (a);
    ASSERT_TRUE (offer.isNotEmpty()) << "no connection link" << a.logs();
    EXPECT_EQ (b.send ("use-pasted " + offer), "ok");
    const auto answer = blobOf (b);
    ASSERT_TRUE (answer.isNotEmpty()) << "no reply to the link" << b.logs();
    ASSERT_NE (answer, offer);
    EXPECT_EQ (a.send ("use-pasted " + answer), "ok");

    eachCachesTheOthersTone();
    ASSERT_FALSE (HasFatalFailure());
    screenshot (*host.display, "standalone-paired-host.png");

    a.quitsCleanly();
    b.quitsCleanly();
}

TEST_F (StandalonePairingTest, TwoProgramsPairByCodeOnlyOnceTheHostAdmitsTheJoinerAndEachCachesTheOthersTone)
{
    startWithPairingService (true);
    ASSERT_FALSE (HasFatalFailure());
    auto& a = *host.program;
    auto& b = *joiner.program;

    EXPECT_EQ (a.send ("invite-open"), "ok");
    const auto code = inviteCodeOf (a);
    ASSERT_TRUE (gantrook::rewrite::engine::isValidPairingCode (code)) << "no invite code: " << code << a.linkLog() << a.logs();
    EXPECT_EQ (b.send ("join-code " + code), "ok");

    // The joiner waits at the door: the host is asked, and nothing is live until it answers.
    ASSERT_TRUE (a.replyContains ("toasts", admitQuestion, pairingLimit)) << a.linkLog() << b.linkLog() << a.logs();
    EXPECT_TRUE (a.send ("shell-state").contains ("live=0"));
    EXPECT_TRUE (b.send ("shell-state").contains ("live=0"));
    screenshot (*host.display, "standalone-admit-question.png");
    EXPECT_EQ (a.send ("approve-join"), "ok");
    EXPECT_FALSE (a.send ("toasts").contains (admitQuestion));

    eachCachesTheOthersTone();
    ASSERT_FALSE (HasFatalFailure());
    a.quitsCleanly();
    b.quitsCleanly();
}

TEST_F (StandalonePairingTest, AHostThatAdmitsEveryoneIsPairedByCodeWithoutBeingAsked)
{
    startWithPairingService (false);
    ASSERT_FALSE (HasFatalFailure());
    auto& a = *host.program;
    auto& b = *joiner.program;

    EXPECT_EQ (a.send ("invite-open"), "ok");
    const auto code = inviteCodeOf (a);
    ASSERT_TRUE (code.isNotEmpty()) << "no invite code" << a.linkLog() << a.logs();
    EXPECT_EQ (b.send ("join-code " + code), "ok");

    eachCachesTheOthersTone();
    ASSERT_FALSE (HasFatalFailure());
    // The question stays until answered, so one asked at any point would still show.
    EXPECT_FALSE (a.send ("toasts").contains (admitQuestion));
    a.quitsCleanly();
    b.quitsCleanly();
}

TEST_F (StandalonePairingTest, OnALanADeclinedRequestPairsNothingAndAConsentedOnePairsAndEachCachesTheOthersTone)
{
    std::string why;
    if (! makeLan (why))
        GTEST_SKIP() << "no LAN of the test's own: " << why;
    startOnLan();
    ASSERT_FALSE (HasFatalFailure());
    auto& a = *host.program;
    auto& b = *joiner.program;

    // Declined: the joiner is told, and neither side gains a lane.
    joinerAsksHostOnLan();
    ASSERT_FALSE (HasFatalFailure());
    EXPECT_EQ (a.send ("consent-decline"), "ok");
    ASSERT_TRUE (b.replyContains ("toasts", "Bea declined", pairingLimit)) << b.linkLog() << a.linkLog() << b.logs();
    EXPECT_EQ (a.send ("consent-pending"), "ok none");
    EXPECT_FALSE (a.send ("toasts").contains (lanQuestion));
    for (auto* program : { &a, &b })
    {
        EXPECT_EQ (program->send ("peer-audio").upToFirstOccurrenceOf (" |", false, false), "ok chunks") << "a lane came to be";
        EXPECT_TRUE (program->send ("shell-state").contains ("live=0"));
    }

    // Asked again and consented: each hears the other.
    joinerAsksHostOnLan();
    ASSERT_FALSE (HasFatalFailure());
    screenshot (*host.display, "editor-lan-request-toast.png");
    EXPECT_EQ (a.send ("consent-accept"), "ok");
    EXPECT_FALSE (a.send ("toasts").contains (lanQuestion));

    eachCachesTheOthersTone();
    ASSERT_FALSE (HasFatalFailure());
    a.quitsCleanly();
    b.quitsCleanly();
}
} // namespace
