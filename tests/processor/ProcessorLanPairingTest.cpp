// The processor's LAN pairing operations as the editor reaches them: the switch that keeps a
// test process off the machine's networks, and a request answered through the notices.
#include "LinkedTransports.h"
#include "ProcessorHarness.h"

#include <engine/connectivity/ConnectivityService.h>
#include <engine/lan/SignalSession.h>

#include <gtest/gtest.h>

#include <memory>

using gantrook::rewrite::PluginProcessor;
using gantrook::rewrite::engine::SignalMessage;
using gantrook::rewrite::engine::SignalSession;
using namespace processor_testing;

namespace
{
// Connects over loopback with a two second limit. The session takes over the socket, and a failed
// connection gives null, which the caller has to check before sending.
std::shared_ptr<SignalSession> dial (int port)
{
    auto socket = std::make_unique<juce::StreamingSocket>();
    return socket->connect ("127.0.0.1", port, 2000) ? std::make_shared<SignalSession> (std::move (socket)) : nullptr;
}
} // namespace

TEST (ProcessorLanPairing, WithDiscoveryOffInTheEnvironmentTheSettingNeverOpensAPort)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    PluginProcessor processor;
    ASSERT_TRUE (processor.isStarted());
    auto& connectivity = processor.getConnectivity();
    // The setting itself stays on by default. What the environment holds back is the listening
    // port and discovery, so the two are checked separately.
    EXPECT_TRUE (processor.getSettings().lanAutoConnectEnabled);
    EXPECT_EQ (connectivity.lanSignalPort(), 0);
    EXPECT_FALSE (connectivity.isLanDiscoveryRunning());

    // Starts with off because the setting begins as on, so every round is a real change and
    // switching on is tried twice.
    for (const bool on : { false, true, false, true })
    {
        processor.setLanAutoConnectEnabled (on);
        EXPECT_EQ (processor.getSettings().lanAutoConnectEnabled, on);
        EXPECT_EQ (connectivity.lanSignalPort(), 0) << on;
        EXPECT_FALSE (connectivity.isLanDiscoveryRunning()) << on;
    }
    EXPECT_TRUE (logLinesSince (0).joinIntoString ("\n").contains ("LAN-DISCOVERY: off in this process (VANTROPE_LAN_DISCOVERY)"));

    processor.setLanDisplayName ("Studio A");
    EXPECT_EQ (connectivity.lanName(), "Studio A");
    EXPECT_FALSE (connectivity.isLanDiscoveryRunning()) << "a new name starts nothing";
}

TEST (ProcessorLanPairing, ARequestReachesTheEditorsNoticeAndIsAnsweredThroughTheProcessor)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    connectivity_test::LinkSwitchboard board;
    PluginProcessor processor;
    // Set before the listener starts, so the factory is in place by the time a request can be
    // accepted.
    processor.setLinkTransportFactory (board.factory());
    processor.getConnectivity().startLanListenerOnly(); // loopback dials only; nothing announced

    std::vector<std::pair<uint64_t, juce::String>> requests, closed;
    processor.onLanPairRequest = [&] (uint64_t id, const juce::String& name, const juce::String& address) {
        requests.emplace_back (id, name + "@" + address);
    };
    processor.onLanPairRequestClosed = [&] (uint64_t id, const juce::String& name) { closed.emplace_back (id, name); };

    auto first = dial (processor.getConnectivity().lanSignalPort());
    auto second = dial (processor.getConnectivity().lanSignalPort());
    ASSERT_TRUE (first != nullptr && second != nullptr);
    // The three bytes after the name are the UTF-8 form of U+202E, which reverses the direction of
    // displayed text. The notice is expected to show plain "Ada".
    first->send ({ SignalMessage::hello, juce::String::fromUTF8 ("Ada\xe2\x80\xae"), {} });
    second->send ({ SignalMessage::hello, "Cyd", {} });
    // The notices arrive while the message loop is pumped, and the two connections may be reported
    // in either order.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return requests.size() == 2; }));

    const auto open = processor.openTransportPeers();
    ASSERT_EQ (open.size(), 2u);
    // Checks that every id given to the editor also names a request in the processor's open list,
    // whichever came first.
    for (const auto& [id, shown] : requests)
    {
        EXPECT_TRUE (shown == "Ada@127.0.0.1" || shown == "Cyd@127.0.0.1") << shown;
        EXPECT_TRUE (open[0].requestId == id || open[1].requestId == id);
    }

    // Ids are picked by name because arrival order isn't fixed: if Cyd was reported first, Ada's
    // id is in the second entry.
    const auto adaId = requests[0].second.startsWith ("Ada") ? requests[0].first : requests[1].first;
    const auto cydId = adaId == requests[0].first ? requests[1].first : requests[0].first;
    // Each request can be answered once. The second answer, whether the same kind or the opposite,
    // has to return false.
    EXPECT_TRUE (processor.declineLanInvite (cydId));
    EXPECT_FALSE (processor.acceptLanInvite (cydId, 0)) << "declined already";
    EXPECT_TRUE (processor.acceptLanInvite (adaId, 0));
    EXPECT_FALSE (processor.declineLanInvite (adaId)) << "accepted already";
    EXPECT_TRUE (processor.isCaptureGateOpen()) << "accepting joins a session";
    EXPECT_TRUE (processor.openTransportPeers().empty());
    // The closed notice is for requests that end without an answer from this side, so neither
    // accepting nor declining may raise it.
    EXPECT_TRUE (closed.empty()) << "answered requests are not withdrawn";
}
