// Two copies of the shipped standalone program pair as two musicians would: over a chat window,
// where one creates a connection link, the other pastes it and sends back its reply and the first
// pastes that; by the three-word code the host's invite shows, which the joiner types and the
// host admits, through the local stand-in for the pairing service; or on one LAN, where the joiner
// picks the host from its nearby list and the host consents or declines. Each plays a tone of its
// own on a display and a JACK server of its own and is driven only through its UI script channel;
// each must come to hold the other's tone, not its own, in the chunk files it caches of the
// other's lane.
#include "PairedStandalones.h"

#include <engine/connectivity/BrokerClient.h>

namespace
{
using namespace standalone_rig;

using StandalonePairingTest = PairedStandalonesTest;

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
