// Processors pair by a three-word code through the local pairing service, over WebRTC links on
// loopback: the host's approval, the joiner's and the host's failures, stale invites, and the
// paste-link joiner's refused offer and connect budget.
#include "CacheTestChunks.h"
#include "ProcessorHarness.h"
#include "RtcTransportPair.h"
#include "ScopedEnvironment.h"
#include "StubService.h"

#include <base/SettingsStore.h>
#include <engine/connectivity/ConnectivityService.h>
#include <engine/connectivity/PairingCodeRedaction.h>
#include <engine/connectivity/RtcLinkTransport.h>
#include <engine/connectivity/SignalBlob.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using gantrook::rewrite::PluginProcessor;
using gantrook::rewrite::engine::BrokerError;
using namespace processor_testing;

namespace
{
/** A processor on WebRTC links bound to loopback that records what pairing tells its editor. */
struct Peer
{
    // Both settings belong to the whole application, so a Peer built later overwrites them for
    // everyone. A host built with false, followed by a joiner with true, still admits without
    // asking, which depends on the host having taken its value by then. They have to be set before
    // the processor is made.
    explicit Peer (bool requireApproval, bool streamerMode = false)
    {
        gantrook::rewrite::appSettings().setValue ("requireJoinApproval", requireApproval);
        gantrook::rewrite::appSettings().setValue ("streamerMode", streamerMode);
        processor = std::make_unique<PluginProcessor>();
        // The ICE configuration handed in is ignored in favour of the loopback one, so links need
        // no outside server. The role crosses as a plain number, so the test transport's Role
        // values have to match those the processor passes.
        processor->setLinkTransportFactory ([] (int32_t role, gantrook::rewrite::engine::IceConfig) {
            return std::make_unique<gantrook::rewrite::engine::RtcLinkTransport> (std::make_unique<connectivity_test::RtcTransport> (
                static_cast<connectivity_test::RtcTransport::Role> (role), connectivity_test::loopbackRtcConfiguration()));
        });
        // The callbacks capture this, so a Peer has to stay at the address it was built at; they
        // count and collect and leave the decisions to the test.
        processor->onPeerConnected = [this] { ++connected; };
        processor->onInviteCode = [this] (const juce::String& code, int64_t expiresAt) { codes.emplace_back (code, expiresAt); };
        processor->onPairingError = [this] (BrokerError error) { errors.push_back (error); };
        processor->onJoinApprovalRequested = [this] { ++approvalsRequested; };
        processor->onPairingAttemptFailed = [this] (int slot) { failedSlots.push_back (slot); };
    }

    gantrook::rewrite::ConnectivityService& service() { return processor->getConnectivity(); }

    // A transport counts from the moment its slot holds one, so a half-open link waiting for
    // approval is 1 here while connected is still 0.
    int slotsWithTransport()
    {
        int count = 0;
        for (int slot = 1; slot <= 5; ++slot)
            count += service().transport (slot) != nullptr ? 1 : 0;
        return count;
    }

    // Codes pile up in the order they arrive and are not cleared, so the second invite needs a
    // count of 2; the default would return the first code again at once. A timeout gives an empty
    // string.
    juce::String waitForCode (size_t count = 1)
    {
        return pumpMessagesUntil ([&] { return codes.size() >= count; }) ? codes[count - 1].first : juce::String();
    }

    std::unique_ptr<PluginProcessor> processor;
    int connected = 0, approvalsRequested = 0;
    std::vector<std::pair<juce::String, int64_t>> codes;
    std::vector<BrokerError> errors;
    std::vector<int> failedSlots;
};

/** The pairing service on loopback, which every processor built here finds through the environment. */
struct CodePairingRig
{
    // Members are built in this order because the environment needs the stub's address. A rig goes
    // before its Peers, which need that address and the message loop and are then destroyed ahead
    // of them.
    StubService stub;
    ScopedEnvironment environment { { { "VANTROPE_BROKER_BASE", stub.base().toStdString() } } };
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    const juce::int64 logStart = logSize();

    // Talks to the service directly and blocks for the reply, so a test can play a third party
    // without a processor.
    gantrook::rewrite::engine::HttpResponse call (const juce::String& path, const juce::String& json, const juce::String& method = "POST")
    {
        gantrook::rewrite::engine::HttpRequest request;
        request.method = method;
        request.url = stub.base() + path;
        request.body = json;
        request.headers.set ("Content-Type", "application/json");
        return gantrook::rewrite::engine::makeHttpTransport ({}) (request);
    }

    /** Parks an offer as a host would and returns its code. */
    juce::String parkOffer (const juce::String& offer)
    {
        return juce::JSON::parse (call ("/pair/host", juce::JSON::toString (makeObject ("offerSDP", offer))).body)["code"].toString();
    }

    int redeem (const juce::String& code) { return call ("/pair/join", juce::JSON::toString (makeObject ("code", code))).status; }

    // Redeeming and answering post to the same path with the same code; the added answerSDP is
    // what tells them apart.
    int answer (const juce::String& code, const juce::String& answerSdp)
    {
        auto object = makeObject ("code", code);
        object.getDynamicObject()->setProperty ("answerSDP", answerSdp);
        return call ("/pair/join", juce::JSON::toString (object)).status;
    }

    // The var shares ownership of the reference-counted object, so a caller may add properties
    // through getDynamicObject and the var it holds sees them.
    static juce::var makeObject (const juce::String& name, const juce::String& value)
    {
        juce::var object (new juce::DynamicObject());
        object.getDynamicObject()->setProperty (name, value);
        return object;
    }

    /** No line logged since the rig started holds the code in clear. */
    bool logNeverShows (const juce::String& code) const
    {
        // Case is ignored because a code may be typed in capitals, and a log line echoing it that
        // way would give it away just as well.
        return ! logText().containsIgnoreCase (code);
    }

    juce::String logText() const { return logLinesSince (logStart).joinIntoString ("\n"); }
    bool logShows (const juce::String& text) const { return logText().contains (text); }
};

// The names are checked as well as the counts, since a connected link need not have passed them on
// yet. It looks at the primary slots, so it does not fit a link placed in a chosen lane.
bool connectedWithNames (Peer& a, Peer& b)
{
    return a.connected == 1 && b.connected == 1 && a.processor->peerSlotName (a.processor->getPrimaryPeerSlot()).isNotEmpty()
        && b.processor->peerSlotName (b.processor->getPrimaryPeerSlot()).isNotEmpty();
}

// Port 0 lets the system pick a free port; closing the listener leaves a number nobody listens on,
// so a connection there fails as it would with a service that is down.
int closedLoopbackPort()
{
    juce::StreamingSocket socket;
    socket.createListener (0, "127.0.0.1");
    const auto port = socket.getBoundPort();
    socket.close();
    return port;
}
} // namespace

TEST (ProcessorCodePairing, AJoinerRedeemsTheHostsCodeAndTheLinkOpensOnlyOnceTheHostApproves)
{
    CodePairingRig rig;
    ASSERT_TRUE (rig.stub.started());
    Peer host (true), joiner (true);
    // Three takes on the joiner's side give the link something to carry; they turn up as 3 chunks
    // in the host's slot at the end.
    for (int i = 0; i < 3; ++i)
        joiner.processor->getOwnStore().put (cache_test::audioChunk (cache_test::audioKey (i), (uint32_t) i + 1));

    ASSERT_TRUE (host.processor->brokerHostPublish (0));
    const auto code = host.waitForCode();
    ASSERT_TRUE (gantrook::rewrite::engine::isValidPairingCode (code)) << code;
    EXPECT_TRUE (host.processor->isCaptureGateOpen());
    // Kept now because the service reports 0 again once pairing is over; slots count from 1.
    const auto slot = (int) host.service().currentPairingSlot();
    EXPECT_EQ (host.service().negotiationState (slot), gantrook::rewrite::ConnectivityService::negotiating);

    // A reopened invite window asks again: the parked code comes back at once, nothing is sent.
    EXPECT_FALSE (host.processor->brokerHostPublish (0));
    // No messages are pumped before this check, so the callback has run inside the refused call.
    // Comparing whole pairs also shows that the expiry time was not extended.
    ASSERT_EQ (host.codes.size(), 2u);
    EXPECT_EQ (host.codes[1], host.codes[0]);

    // Typed with spaces and capitals, as someone reading it out might have it written down.
    joiner.processor->brokerJoinWithCode ("  " + code.toUpperCase() + " ", 0);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return host.approvalsRequested == 1; })) << rig.logText();
    EXPECT_TRUE (host.processor->hasDeferredAnswer());
    EXPECT_EQ (host.connected, 0) << "nothing is applied before the host accepts";
    EXPECT_NE (host.service().transport (slot), nullptr) << "the held answer keeps its slot";

    host.processor->applyDeferredAnswer();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return connectedWithNames (host, joiner); }));
    EXPECT_FALSE (host.processor->hasDeferredAnswer());
    EXPECT_EQ (host.processor->peerSlotName (slot), joiner.processor->getDisplayName());
    ASSERT_TRUE (pumpMessagesUntil ([&] { return host.processor->getPeerSlots().get (slot)->store.chunkCount() == 3; }));
    EXPECT_TRUE (host.errors.empty() && joiner.errors.empty());
    EXPECT_EQ (host.service().currentPairingSlot(), 0u);

    EXPECT_TRUE (rig.logNeverShows (code));
    // The redacted line proves that the join was logged at all, which gives the check above its
    // meaning.
    EXPECT_TRUE (rig.logShows ("PAIR: brokerJoinWithCode START - redeeming code " + gantrook::rewrite::redactCodeForLog (code)));
    EXPECT_TRUE (rig.logShows ("PAIR: host answer -> HOLD for join approval"));
}

TEST (ProcessorCodePairing, ACodeJoinPutsThePeerBackIntoTheKeptLaneTheUserChose)
{
    CodePairingRig rig;
    ASSERT_TRUE (rig.stub.started());
    Peer host (false), joiner (true);

    // The joiner keeps a lane other than the one a new peer would get; the user answered that
    // the code comes from that lane's collaborator.
    const int keptLane = joiner.processor->getPrimaryPeerSlot() == 3 ? 4 : 3;
    // Lane 3 is taken unless it is the primary slot, then 4, so the link cannot land in it by
    // default.
    ASSERT_EQ (joiner.processor->getPeerSlots().claim (keptLane), keptLane);

    ASSERT_TRUE (host.processor->brokerHostPublish (0));
    joiner.processor->brokerJoinWithCode (host.waitForCode(), keptLane);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return host.connected == 1 && joiner.connected == 1; })) << rig.logText();
    EXPECT_NE (joiner.service().transport (keptLane), nullptr) << "the link lands in the kept lane";
    // One transport in total rules out a second link opened in the primary slot beside the kept
    // lane.
    EXPECT_EQ (joiner.slotsWithTransport(), 1);
    EXPECT_TRUE (joiner.errors.empty());
}

TEST (ProcessorCodePairing, TheHostAppliesAnAnswerAtOnceUnlessApprovalOrStreamerModeHoldsIt)
{
    struct Case
    {
        const char* name;
        bool requireApproval, streamerMode, held;
    };
    // Streamer mode comes with approval switched off, so the hold in the second case can stem from
    // that mode alone.
    for (const auto& c : { Case { "no approval asked", false, false, false }, Case { "streamer mode", false, true, true } })
    {
        SCOPED_TRACE (c.name);
        // A rig per case starts its log at a new position, so the check at the end cannot be met
        // by lines of the case before.
        CodePairingRig rig;
        ASSERT_TRUE (rig.stub.started());
        Peer host (c.requireApproval, c.streamerMode), joiner (true);

        ASSERT_TRUE (host.processor->brokerHostPublish (0));
        joiner.processor->brokerJoinWithCode (host.waitForCode(), 0);
        // Whoever ends up connected is reached through this pointer; the second joiner is declared
        // outside the branch so that it outlives it.
        auto admitted = &joiner;
        std::unique_ptr<Peer> second;
        if (c.held)
        {
            ASSERT_TRUE (pumpMessagesUntil ([&] { return host.approvalsRequested == 1; })) << rig.logText();
            EXPECT_EQ (host.connected, 0);

            // The host turns this joiner away: its answer and its half-open slot go, nothing else.
            EXPECT_EQ (host.slotsWithTransport(), 1);
            host.processor->dropDeferredAnswer();
            EXPECT_FALSE (host.processor->hasDeferredAnswer());
            EXPECT_EQ (host.slotsWithTransport(), 0);
            EXPECT_TRUE (host.errors.empty()) << "turning a joiner away is no pairing failure";

            // The host invites again and admits the next joiner.
            second = std::make_unique<Peer> (true);
            ASSERT_TRUE (host.processor->brokerHostPublish (0));
            // The first code is spent, so the second one is awaited; the approval counter likewise
            // runs on to 2.
            second->processor->brokerJoinWithCode (host.waitForCode (2), 0);
            ASSERT_TRUE (pumpMessagesUntil ([&] { return host.approvalsRequested == 2; })) << rig.logText();
            host.processor->applyDeferredAnswer();
            admitted = second.get();
        }
        ASSERT_TRUE (pumpMessagesUntil ([&] { return connectedWithNames (host, *admitted); })) << rig.logText();
        EXPECT_EQ (host.approvalsRequested, c.held ? 2 : 0);
        // Still 1 with two joiners, since the one turned away never connected.
        EXPECT_EQ (host.connected, 1);
        EXPECT_TRUE (rig.logShows (c.held ? "PAIR: host answer -> HOLD" : "PAIR: host answer -> APPLY (ICE now completes the link)"));
    }
}

TEST (ProcessorCodePairing, AJoinerThatCannotPairIsToldWhyOnceAndHoldsNoSlot)
{
    CodePairingRig rig;
    ASSERT_TRUE (rig.stub.started());
    Peer joiner (true);
    joiner.service().setBrokerRetryPolicy ({ 4, 10, 40 });

    struct Case
    {
        const char* name;
        // Run when its case comes up, not when the table is built. The expiry case moves the
        // service's clock forward, and an offer parked beforehand for the case after it would have
        // expired as well.
        std::function<juce::String()> codeToType;
        BrokerError expected;
        juce::String baseOverride;
    };
    const juce::String anyOffer ("v=0 an offer nobody will answer");
    const Case cases[] = {
        { "a code with a digit, refused before anything is sent", [] { return juce::String ("amber-basil-7edar"); }, BrokerError::CodeInvalid, {} },
        { "a code nobody parked", [] { return juce::String ("amber-basil-cedar"); }, BrokerError::CodeNotFound, {} },
        { "a code someone else redeemed",
          [&] {
              const auto code = rig.parkOffer (anyOffer);
              rig.redeem (code);
              return code;
          },
          BrokerError::CodeAlreadyUsed, {} },
        { "an expired code",
          [&] {
              const auto code = rig.parkOffer (anyOffer);
              rig.stub.advanceClock (3600001);
              return code;
          },
          BrokerError::CodeExpired, {} },
        { "an offer the link refuses", [&] { return rig.parkOffer ("v=0 this is not a session description"); },
          BrokerError::MalformedResponse, {} },
        { "the service is down", [] { return juce::String ("amber-basil-cedar"); }, BrokerError::NetworkError,
          "http://127.0.0.1:" + juce::String (closedLoopbackPort()) },
    };

    // One joiner goes through all the cases, so a failure that left a slot or a pending join
    // behind would show up in the next one.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        joiner.errors.clear();
        joiner.service().setBrokerBase (c.baseOverride.isNotEmpty() ? c.baseOverride : rig.stub.base());
        const auto code = c.codeToType();
        joiner.processor->brokerJoinWithCode (code, 0);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return ! joiner.errors.empty(); })) << rig.logText();
        // Pumping on after the first error gives a repeated report time to arrive; the comparison
        // with a one-element vector then fails on it.
        pumpMessagesFor (std::chrono::milliseconds (200));
        EXPECT_EQ (joiner.errors, std::vector<BrokerError> { c.expected });
        EXPECT_EQ (joiner.slotsWithTransport(), 0);
        EXPECT_TRUE (rig.logNeverShows (code));
    }
    EXPECT_TRUE (rig.logShows ("PAIR: answerRedeemedOffer FAILED - the host's offer was refused by the transport"));
    EXPECT_TRUE (rig.logShows ("PAIR: finishBrokerRedeem FAILED - broker said CodeNotFound"));
}

TEST (ProcessorCodePairing, TheHostGivesUpItsSlotAndSaysWhyWhenAnAnswerCannotBeAppliedOrTheCodeExpires)
{
    struct Case
    {
        const char* name;
        bool requireApproval;
        bool expire; // else a joiner posts an answer no link can take
        BrokerError expected;
    };
    // The expiring case asks for no approval: with no answer there would be nothing to approve and
    // the wait further down would time out.
    for (const auto& c : { Case { "an answer refused when applied", false, false, BrokerError::MalformedResponse },
                           Case { "an approved answer refused when applied", true, false, BrokerError::MalformedResponse },
                           Case { "a code that expires while parked", false, true, BrokerError::CodeExpired } })
    {
        SCOPED_TRACE (c.name);
        CodePairingRig rig;
        ASSERT_TRUE (rig.stub.started());
        Peer host (c.requireApproval);

        ASSERT_TRUE (host.processor->brokerHostPublish (0));
        const auto code = host.waitForCode();
        const auto slot = (int) host.service().currentPairingSlot();
        ASSERT_NE (slot, 0);
        if (c.expire)
        {
            // Nobody joins here, so the host has to find out about the expiry while its code is
            // parked.
            ASSERT_TRUE (rig.stub.advanceClock (3600001));
        }
        else
        {
            // The service takes both posts with 200 because it does not judge the answer text; the
            // refusal comes from the host's transport.
            ASSERT_EQ (rig.redeem (code), 200);
            ASSERT_EQ (rig.answer (code, "v=0 not an answer any link can take"), 200);
        }
        // With approval asked, the bad answer is merely held, and the error appears after it is
        // applied.
        if (c.requireApproval)
        {
            ASSERT_TRUE (pumpMessagesUntil ([&] { return host.approvalsRequested == 1; })) << rig.logText();
            host.processor->applyDeferredAnswer();
        }

        ASSERT_TRUE (pumpMessagesUntil ([&] { return ! host.errors.empty(); })) << rig.logText();
        EXPECT_EQ (host.errors, std::vector<BrokerError> { c.expected });
        EXPECT_EQ (host.slotsWithTransport(), 0);
        EXPECT_EQ (host.service().currentPairingSlot(), 0u);
        EXPECT_FALSE (host.processor->hasDeferredAnswer());
        EXPECT_TRUE (rig.logNeverShows (code));

        // The failed invite leaves nothing latched: the next one mints a new code.
        ASSERT_TRUE (host.processor->brokerHostPublish (0));
        EXPECT_NE (host.waitForCode (2), code);
    }
}

TEST (ProcessorCodePairing, StaleInvitesAndJoinsEndWithoutAWordAndAWithdrawnCodeIsDead)
{
    CodePairingRig rig;
    ASSERT_TRUE (rig.stub.started());
    Peer host (true), joiner (true);

    ASSERT_TRUE (host.processor->brokerHostPublish (0));
    // Unlike the refusal for a parked code, this one hands out no code, so the next invite's code
    // is number 2.
    EXPECT_FALSE (host.processor->brokerHostPublish (0)) << "a publish in flight is not cancelled by a second one";
    EXPECT_TRUE (rig.logShows ("PAIR: brokerHostPublish SKIPPED - a publish is already in flight"));
    const auto first = host.waitForCode();

    // The user cancels the invite and opens a new one: the old code is withdrawn at the service.
    host.processor->abandonPairingAttempt();
    EXPECT_EQ (host.slotsWithTransport(), 0);
    ASSERT_TRUE (host.processor->brokerHostPublish (0));
    const auto second = host.waitForCode (2);
    EXPECT_NE (second, first);
    // A redeem from outside the processors shows that the withdrawal reached the service and that
    // the host did not just forget the code.
    EXPECT_EQ (rig.redeem (first), 404);

    // A join cancelled while its redeem is on the way brings up nothing; so does one whose
    // session was abandoned meanwhile.
    joiner.processor->brokerJoinWithCode (second, 0);
    // Called with no pumping after the join, so its outcome cannot have been handled yet. The
    // reply still arrives; the DROPPED line is the sign that it was thrown away.
    joiner.processor->cancelPendingNegotiations();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return rig.logShows ("PAIR: finishBrokerRedeem DROPPED"); }));
    EXPECT_EQ (joiner.slotsWithTransport(), 0);

    joiner.processor->brokerJoinWithCode ("amber-basil-cedar", 0);
    // Left alone, this join would end in CodeNotFound as nobody parked that code; the empty error
    // list at the end shows that abandoning silences it.
    joiner.processor->abandonPairingAttempt();
    // There is no event to wait for when nothing should happen, so a fixed span is pumped.
    pumpMessagesFor (std::chrono::milliseconds (300));
    EXPECT_EQ (joiner.slotsWithTransport(), 0);

    // A joiner whose answer waits for the host's approval negotiates under its connect budget,
    // so the user can stop it; the host abandoning the invite drops the held answer and its slot.
    host.processor->abandonPairingAttempt();
    ASSERT_TRUE (host.processor->brokerHostPublish (0));
    const auto third = host.waitForCode (3);
    joiner.processor->brokerJoinWithCode (third, 0);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return host.approvalsRequested == 1; })) << rig.logText();
    EXPECT_EQ (joiner.slotsWithTransport(), 1);
    joiner.processor->cancelPendingNegotiations();
    EXPECT_EQ (joiner.slotsWithTransport(), 0);
    host.processor->abandonPairingAttempt();
    EXPECT_FALSE (host.processor->hasDeferredAnswer());
    EXPECT_EQ (host.slotsWithTransport(), 0);

    EXPECT_TRUE (host.errors.empty()) << "a cancelled invite's exchange ends quietly";
    EXPECT_TRUE (joiner.errors.empty());
    EXPECT_TRUE (rig.logNeverShows (first) && rig.logNeverShows (second) && rig.logNeverShows (third));
}

TEST (ProcessorCodePairing, APastedOfferTheLinkRefusesIsReportedAndAnAnsweredOneWaitsUnderABudget)
{
    // Pasted links bypass the pairing service, so its start is not asserted; the rig is here for
    // the message loop and the log.
    CodePairingRig rig;
    Peer host (true), joiner (true);

    // The blob itself is well formed; the text inside is what the transport refuses. The failure
    // arrives through onPairingAttemptFailed with a slot, not as a BrokerError.
    joiner.processor->getConnectivity().applyPastedBlob (gantrook::rewrite::encodeSignalBlob ("offer", "v=0 not an offer"),
                                                         [] (juce::String) {}, 0);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! joiner.failedSlots.empty(); }));
    EXPECT_EQ (joiner.slotsWithTransport(), 0);
    EXPECT_TRUE (rig.logShows ("PAIR: the pasted offer was refused by the transport on slot"));

    // An answered offer whose answer never travels back is a pending negotiation the user can stop.
    juce::String offer, answer;
    host.service().hostPasteLink ([&] (juce::String blob) { offer = blob; }, 0);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return offer.isNotEmpty(); }));
    // The answer stays in this variable and is never given to the host, so the joiner's link
    // cannot complete.
    joiner.service().applyPastedBlob (offer, [&] (juce::String blob) { answer = blob; }, 0);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return answer.isNotEmpty(); }));
    EXPECT_EQ (joiner.slotsWithTransport(), 1);
    joiner.processor->cancelPendingNegotiations();
    EXPECT_EQ (joiner.slotsWithTransport(), 0);
}
