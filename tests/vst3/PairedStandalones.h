#pragma once

// Two copies of the shipped standalone program as two musicians use them: each plays a tone of
// its own on a display and a JACK server of its own, finds the other by link, by code or on a LAN
// of the test's own, and is driven only through its UI script channel. The helpers wait for what a musician waits for: a
// code, a link, the other's audio in a lane and in the cache.

#include "NetworkNamespacePair.h"
#include "RestingScreenshot.h"
#include "StandaloneRig.h"
#include "StubService.h"

#include <ToneChunkFiles.h>

#include <engine/cache/ProjectCacheFolders.h>

namespace standalone_rig
{
/** The lanes a "peer-audio" reply shows chunks in: "slot<n>=<count>" with a count above 0. */
inline std::vector<int> slotsWithChunks (const juce::String& reply)
{
    std::vector<int> slots;
    juce::StringArray words;
    words.addTokens (reply.upToFirstOccurrenceOf ("|", false, false), " ", {});
    for (const auto& word : words)
        if (word.startsWith ("slot") && word.fromFirstOccurrenceOf ("=", false, false).getIntValue() > 0)
            slots.push_back (word.fromFirstOccurrenceOf ("slot", false, false).upToFirstOccurrenceOf ("=", false, false).getIntValue());
    return slots;
}

class PairedStandalonesTest : public testing::Test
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
                const Preferences& preferences = {}, FirstRun firstRun = FirstRun::tourSeen)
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
            musician.program->start (juce::File (VANTROPE_STANDALONE), musician.display->name(), environment, firstRun);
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
    void startWithPairingService (bool hostRequiresApproval, FirstRun hostFirstRun = FirstRun::tourSeen)
    {
        // It lives as long as the longest walk through a session may take on a loaded machine.
        service = std::make_unique<StubService> (std::vector<std::string> { "--max-lifetime-s", "600" });
        ASSERT_TRUE (service->started()) << "the pairing stand-in did not start";
        const Environment pairingService { { "VANTROPE_BROKER_BASE", service->base().toStdString() } };
        start (host, "host", 440.0, pairingService, { { gantrook::rewrite::settings::requireJoinApproval, hostRequiresApproval } }, hostFirstRun);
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

    /** The code the host's invite shows, once the pairing service has given it one other than an
        earlier code, which a new invite shows until its own arrives. */
    static juce::String inviteCodeOf (ScriptedStandalone& program, const juce::String& earlier = {})
    {
        juce::String code;
        program.waitFor ([&] {
            const auto reply = program.send ("invite-code");
            code = reply.startsWith ("ok code=") ? reply.fromFirstOccurrenceOf ("ok code=", false, false) : juce::String();
            return code.isNotEmpty() && code != earlier;
        }, pairingLimit, 250ms);
        return code != earlier ? code : juce::String();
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

    /** Each hears the other: chunks arrive in a peer lane of each and are cached as the other's
        tone. Keeps the lanes each hears the other in. */
    void eachCachesTheOthersTone()
    {
        auto& a = *host.program;
        auto& b = *joiner.program;
        joinerSlotAtHost = peerSlotWithChunks (a);
        ASSERT_GT (joinerSlotAtHost, 0) << "the host received nothing" << a.linkLog() << b.linkLog() << a.logs();
        hostSlotAtJoiner = peerSlotWithChunks (b);
        ASSERT_GT (hostSlotAtJoiner, 0) << "the joiner received nothing" << b.linkLog() << a.linkLog() << b.logs();
        juce::String problems;
        EXPECT_GE (cachedToneOfOther (a, joinerSlotAtHost, joiner.toneHz, problems), 2) << problems << a.logs();
        EXPECT_GE (cachedToneOfOther (b, hostSlotAtJoiner, host.toneHz, problems), 2) << problems << b.logs();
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
    int joinerSlotAtHost = 0, hostSlotAtJoiner = 0; // the lanes each hears the other in
};
} // namespace standalone_rig
