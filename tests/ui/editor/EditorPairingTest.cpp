// The pairing flows in real editors on real processors: without a pairing service every path
// leads to the paste-link page; two editors in one process pair by paste-link (over in-memory
// links) and by code through the local pairing stand-in (over WebRTC links bound to loopback),
// driven through their script verbs; LAN requests come and go as sticky questions.
#include "EditorFixture.h"
#include "LinkedTransports.h"
#include "MessagePump.h"
#include "RtcTransportPair.h"
#include "ScopedEnvironment.h"
#include "StubService.h"

#include <base/SettingsKeys.h>
#include <base/SettingsStore.h>
#include <engine/connectivity/ConnectivityService.h>
#include <engine/connectivity/RtcLinkTransport.h>
#include <engine/connectivity/SignalBlob.h>
#include <engine/lan/SignalSession.h>
#include <processor/SessionNames.h>
#include <ui/widgets/GKButton.h>

#include <gtest/gtest.h>

#include <optional>

using namespace editor_test;
using namespace gantrook::rewrite;

namespace
{
const juce::String ipNoticeTitle ("People you collaborate with can see your IP address");

/** An editor shown in a window, on a processor whose links are WebRTC bound to loopback. */
struct PairingEditor
{
    /** links: how the processor makes its links; none: WebRTC bound to loopback. */
    explicit PairingEditor (gui_test::HeldUiClock& heldClock, bool pairingService = true, engine::LinkTransportFactory links = {})
        : clock (heldClock)
    {
        if (! links)
            links = [] (int32_t role, engine::IceConfig) {
                return std::make_unique<engine::RtcLinkTransport> (std::make_unique<connectivity_test::RtcTransport> (
                    static_cast<connectivity_test::RtcTransport::Role> (role), connectivity_test::loopbackRtcConfiguration()));
            };
        processor.setLinkTransportFactory (std::move (links));
        if (! pairingService)
            processor.getConnectivity().setBrokerBase ({});
        editor.emplace (processor);
        (*editor).show();
        tick (600);
    }

    void tick (juce::uint32 ms = 50) { tickAt (clock, ms, { &**editor }); }
    juce::String run (const juce::String& command) { return EditorTestSeams::runScriptVerb (**editor, command); }
    juce::StringArray toasts() { return EditorTestSeams::toasts (**editor).visibleTitles(); }
    shell::PairPopover& panel() { return EditorTestSeams::pairPopover (**editor); }
    int live() { return (int) processor.getTransportSnapshot().livePeers(); }

    gui_test::HeldUiClock& clock;
    PluginProcessor processor;
    std::optional<OpenEditor> editor;
};

/** Settings every pairing test starts from: no tour, the IP notice not yet shown. */
void freshPairingSettings (bool requireJoinApproval)
{
    writeSetting (appSettings(), settings::firstRunTourSeen, true);
    writeSetting (appSettings(), settings::ipExposureDisclosed, false);
    writeSetting (appSettings(), settings::requireJoinApproval, requireJoinApproval);
}

/** Lets the network work and both editors tick until done, for at most 30 s. */
bool until (PairingEditor& a, PairingEditor& b, const std::function<bool()>& done)
{
    return pumpMessagesUntil (
        [&] {
            a.tick();
            b.tick();
            return done();
        },
        std::chrono::seconds (30));
}

int countOf (const juce::StringArray& titles, const juce::String& title)
{
    int count = 0;
    for (const auto& t : titles)
        count += t == title ? 1 : 0;
    return count;
}
} // namespace

TEST (EditorPairing, WithoutAPairingServiceEveryPathLeadsToThePasteLink)
{
    freshPairingSettings (false);
    gui_test::HeldUiClock clock { 800000 };
    PairingEditor solo (clock, false);
    LogSince log;

    // Invite: the idle page on the host choice, "no code available", nothing published.
    EXPECT_EQ (solo.run ("invite-open"), "ok");
    EXPECT_EQ (solo.run ("pair-mode"), "ok mode=solo open=1 attempt=0 join=0 hint=0 code=unavailable");
    EXPECT_EQ (solo.panel().getIdleChoice(), shell::pair::hostChoice);
    const auto lines = (log.containing ("PAIR").joinIntoString ("\n") + log.containing ("CONN").joinIntoString ("\n"));
    const auto opened = lines.indexOf ("PAIR: openInviteSurface - pairState=0 brokerConfigured=0");
    ASSERT_GE (opened, 0) << lines;
    EXPECT_GT (lines.indexOf (opened, "PAIR: invite skipped - "), opened);
    EXPECT_EQ (solo.run ("invite-open"), "ok");
    EXPECT_EQ (log.containing (") no-op - already in that state (mode 0)").size(), 1);
    EXPECT_EQ (solo.run ("toasts"), "ok none") << "nothing connects, so no IP notice";

    // "New code" cannot get a code: the session takes a fresh valid name at once.
    const auto before = solo.processor.getSessionId();
    solo.panel().onNewCode();
    EXPECT_NE (solo.processor.getSessionId(), before);
    EXPECT_TRUE (isValidSessionId (solo.processor.getSessionId().toStdString()));
    EXPECT_EQ (solo.panel().getCodeStatus(), shell::pair::codeUnavailable);

    // A code join says the service cannot be reached and turns to the paste-link page.
    EXPECT_EQ (solo.run ("join-code quiet-azure-otter"), "ok");
    EXPECT_EQ (solo.toasts(), juce::StringArray ("Can't reach the pairing service"));
    EXPECT_EQ (solo.panel().getMode(), shell::pair::paste);

    // A paste that does not decode: "Working..." stays and the log says why; the IP notice
    // comes once, before the first connection the editor starts.
    EXPECT_EQ (solo.run ("use-pasted"), "err no-blob-or-action");
    EXPECT_EQ (solo.run ("use-pasted not-a-link"), "ok");
    EXPECT_EQ (solo.panel().getHintText(), "Working...");
    EXPECT_EQ (log.containing ("PAIR: pasted blob REJECTED - it did not decode (10 chars)").size(), 1);
    EXPECT_EQ (solo.run ("use-pasted " + encodeSignalBlob ("answer", "v=0")), "ok");
    EXPECT_EQ (solo.panel().getHintText(), "No connection link is waiting for a reply. Create a link first, then paste their reply here.");
    EXPECT_EQ (countOf (solo.toasts(), ipNoticeTitle), 1);
    EXPECT_TRUE (readSetting (appSettings(), settings::ipExposureDisclosed));

    // Cancel with no live peer closes the panel on the idle page.
    EXPECT_EQ (solo.run ("pair-cancel"), "ok");
    EXPECT_EQ (solo.run ("pair-mode"), "ok mode=solo open=0 attempt=0 join=0 hint=0 code=unavailable");
}

TEST (EditorPairing, TwoEditorsPairByPasteLinkThroughTheirScriptVerbs)
{
    freshPairingSettings (false);
    gui_test::HeldUiClock clock { 900000 };
    connectivity_test::LinkSwitchboard board; // in-memory links: this test is about the exchange
    PairingEditor host (clock, false, board.factory()), joiner (clock, false, board.factory());
    LogSince log;

    host.run ("create-offer");
    EXPECT_EQ (host.panel().getHintText(), "Creating your connection link... (~1-2s)");
    ASSERT_TRUE (until (host, joiner, [&] { return host.run ("read-blob").startsWith ("ok blob="); }));
    EXPECT_EQ (host.panel().getHintText(),
               "Connection link ready. Copy it, send it to your collaborator, then paste their reply below when it arrives.");
    const auto link = host.run ("read-blob").fromFirstOccurrenceOf ("ok blob=", false, false);

    EXPECT_EQ (joiner.run ("read-blob"), "err no-blob-yet");
    joiner.run ("use-pasted " + link);
    ASSERT_TRUE (until (host, joiner, [&] { return joiner.run ("read-blob").startsWith ("ok blob="); }));
    EXPECT_EQ (joiner.panel().getHintText(), "Reply ready. Copy it and send it back to the host. One more step and you're connected.");
    const auto reply = joiner.run ("read-blob").fromFirstOccurrenceOf ("ok blob=", false, false);

    host.run ("pair-close");
    host.run ("use-pasted " + reply);
    EXPECT_TRUE (host.run ("pair-mode").startsWith ("ok mode=connecting")) << host.run ("pair-mode");
    ASSERT_TRUE (until (host, joiner, [&] { return host.live() == 1 && joiner.live() == 1; })) << (log.containing ("PAIR").joinIntoString ("\n") + log.containing ("CONN").joinIntoString ("\n"));
    host.tick();
    EXPECT_TRUE (host.run ("pair-mode").startsWith ("ok mode=paired open=0 attempt=0 join=0")) << host.run ("pair-mode");
    EXPECT_EQ (countOf (host.toasts(), ipNoticeTitle) + countOf (joiner.toasts(), ipNoticeTitle), 1)
        << "one settings file: the IP notice once for both editors";
}

TEST (EditorPairing, TwoEditorsPairByCodeWithTheHostAdmittingTheJoiner)
{
    StubService stub;
    ASSERT_TRUE (stub.started());
    ScopedEnvironment environment { { { "VANTROPE_BROKER_BASE", stub.base().toStdString() } } };
    freshPairingSettings (true);
    gui_test::HeldUiClock clock { 1000000 };
    PairingEditor host (clock), joiner (clock);

    // A code no session waits on: the joiner is back on the code entry with the reason.
    EXPECT_EQ (joiner.run ("join-code amber-basil-cedar"), "ok");
    EXPECT_TRUE (joiner.run ("pair-mode").startsWith ("ok mode=connecting open=0 attempt=1 join=1")) << joiner.run ("pair-mode");
    ASSERT_TRUE (until (host, joiner, [&] { return joiner.toasts().contains ("Couldn't pair"); }));
    EXPECT_TRUE (joiner.run ("pair-mode").startsWith ("ok mode=joining-invalid open=0 attempt=0 join=0")) << joiner.run ("pair-mode");

    EXPECT_EQ (host.run ("invite-code"), "err no-code-yet");
    EXPECT_EQ (host.run ("invite-open"), "ok");
    ASSERT_TRUE (until (host, joiner, [&] { return host.run ("invite-code").startsWith ("ok code="); }));
    const auto code = host.run ("invite-code").fromFirstOccurrenceOf ("ok code=", false, false);
    EXPECT_EQ (host.run ("read-code"), "ok shown=" + host.panel().displayedCodeText());

    EXPECT_EQ (joiner.run ("join-code " + code), "ok");
    ASSERT_TRUE (until (host, joiner, [&] { return host.toasts().contains ("Someone is joining your session"); }));

    // Newer questions push the admit question out: that is no answer, the joiner still waits,
    // and the question comes back once the stack has room.
    for (uint64_t id = 1; id <= (uint64_t) shell::ToastStack::limit; ++id)
        host.processor.onLanPairRequest (id, "Nearby " + juce::String ((int) id), "10.77.0." + juce::String ((int) id));
    EXPECT_FALSE (host.toasts().contains ("Someone is joining your session"));
    EXPECT_TRUE (host.processor.hasDeferredAnswer());
    auto& stack = EditorTestSeams::toasts (**host.editor);
    for (int id = 1; id <= 20; ++id)
        stack.retract (id);
    ASSERT_EQ (stack.liveCount(), 0);
    host.tick (500);
    EXPECT_TRUE (host.toasts().contains ("Someone is joining your session"));

    EXPECT_EQ (host.run ("approve-join"), "ok");
    ASSERT_TRUE (until (host, joiner, [&] { return host.live() == 1 && joiner.live() == 1; }));
    joiner.tick();
    EXPECT_TRUE (joiner.run ("pair-mode").startsWith ("ok mode=paired open=0 attempt=0 join=0")) << joiner.run ("pair-mode");
    EXPECT_FALSE (host.toasts().contains ("Someone is joining your session"));

    // Another peer is invited with a code of its own; the spent one is not shown meanwhile.
    host.panel().onAddPeer();
    EXPECT_EQ (host.run ("invite-code"), "err no-code-yet");
    EXPECT_EQ (host.run ("read-code"), "ok shown=" + host.panel().displayedCodeText());
    EXPECT_FALSE (host.panel().displayedCodeText().contains (code));
    ASSERT_TRUE (until (host, joiner, [&] { return host.run ("invite-code").startsWith ("ok code="); }));
    EXPECT_NE (host.run ("invite-code"), "ok code=" + code);
}

TEST (EditorPairing, AJoinerWaitingForTheHostsAnswerCanGiveUp)
{
    StubService stub;
    ASSERT_TRUE (stub.started());
    ScopedEnvironment environment { { { "VANTROPE_BROKER_BASE", stub.base().toStdString() } } };
    freshPairingSettings (true);
    gui_test::HeldUiClock clock { 1300000 };
    PairingEditor host (clock), joiner (clock);

    EXPECT_EQ (joiner.run ("pending-join"), "ok slot=0");
    EXPECT_EQ (host.run ("invite-open"), "ok");
    ASSERT_TRUE (until (host, joiner, [&] { return host.run ("invite-code").startsWith ("ok code="); }));
    EXPECT_EQ (joiner.run ("join-code " + host.run ("invite-code").fromFirstOccurrenceOf ("ok code=", false, false)), "ok");
    ASSERT_TRUE (until (host, joiner, [&] { return host.toasts().contains ("Someone is joining your session"); }));
    EXPECT_EQ (joiner.run ("pending-join"), "ok slot=1") << "at the door, its link waits for the host";

    EXPECT_EQ (joiner.run ("cancel-pending-join"), "ok");
    EXPECT_EQ (joiner.run ("pending-join"), "ok slot=0");
    EXPECT_TRUE (joiner.run ("pair-mode").contains (" attempt=0 ")) << joiner.run ("pair-mode");
    EXPECT_EQ (joiner.live(), 0);
}

TEST (EditorPairing, LanRequestsAreStickyQuestionsThatTheirEndTakesAway)
{
    freshPairingSettings (false);
    gui_test::HeldUiClock clock { 1100000 };
    PairingEditor editor (clock, false);

    editor.processor.onLanPairRequest (41, "Ada", "10.77.0.2");
    editor.processor.onLanPairRequest (41, "Ada", "10.77.0.2");
    EXPECT_EQ (editor.toasts(), juce::StringArray ("Ada wants to pair")) << "the same request again replaces its question";
    EXPECT_EQ (editor.run ("consent-accept"), "err stale-consent") << "the service holds no such request";
    EXPECT_EQ (editor.toasts(), juce::StringArray()) << "answered, the question goes";

    editor.processor.onLanPairRequest (42, {}, "10.77.0.3");
    EXPECT_EQ (editor.toasts(), juce::StringArray ("A nearby collaborator wants to pair"));
    editor.processor.onLanPairRequestClosed (42, {});
    editor.processor.onLanPairRequestClosed (42, {});
    EXPECT_EQ (editor.toasts(), juce::StringArray ("That pairing request is no longer open"));

    editor.processor.onLanPeerUnreachable ("Ada");
    editor.processor.onLanDialAlreadyRunning ({});
    EXPECT_TRUE (editor.toasts().contains ("Couldn't reach Ada"));
    EXPECT_TRUE (editor.toasts().contains ("Already connecting to that peer"));
}

TEST (EditorPairing, ANearbyPeerIsDialledFromItsRowInTheLanList)
{
    freshPairingSettings (false);
    gui_test::HeldUiClock clock { 1100000 };
    PairingEditor editor (clock, false);
    EXPECT_EQ (editor.run ("browse-lan"), "ok");

    // What discovery heard, as the status tick hands it to the panel.
    engine::DiscoveredPeer bea;
    bea.instanceId[0] = 7;
    bea.name = "Bea";
    bea.address = "127.0.0.1";
    bea.port = 9; // nothing listens there: the dial ends refused
    bea.lastHeardMs = juce::Time::currentTimeMillis();
    editor.panel().setLanPeers ({ bea }, bea.lastHeardMs - 10000);

    auto* connect = dynamic_cast<widgets::GKButton*> (editor.panel().findChildWithID ("lan0"));
    ASSERT_NE (connect, nullptr);
    ASSERT_TRUE (connect->isShowing()) << "the row offers no way to dial";
    EXPECT_EQ (connect->getText(), "Connect");
    (*editor.editor).shown().click ((*editor.editor)->getLocalArea (connect, connect->getLocalBounds()).getCentre().toFloat());
    EXPECT_EQ (connect->getText(), juce::String::fromUTF8 ("Dialing\xe2\x80\xa6"));
    EXPECT_TRUE (editor.toasts().contains (ipNoticeTitle)) << "the editor discloses the address before its first dial";
}

TEST (EditorPairing, ANearbyRequestIsListedAndDeclinedThroughTheScript)
{
    freshPairingSettings (false);
    gui_test::HeldUiClock clock { 1200000 };
    PairingEditor editor (clock, false);
    auto& connectivity = editor.processor.getConnectivity();
    connectivity.startLanListenerOnly(); // takes dials on loopback; announces nothing

    // Browsing finds no one: discovery is off in tests, so no name can be dialled.
    EXPECT_EQ (editor.run ("browse-lan"), "ok");
    EXPECT_TRUE (editor.run ("pair-mode").startsWith ("ok mode=lan-browse open=1")) << editor.run ("pair-mode");
    EXPECT_EQ (editor.run ("lan-connect Ada"), "err peer-not-found");
    EXPECT_EQ (editor.run ("consent-pending"), "ok none");

    auto socket = std::make_unique<juce::StreamingSocket>();
    ASSERT_TRUE (socket->connect ("127.0.0.1", connectivity.lanSignalPort(), 2000));
    engine::SignalSession ada (std::move (socket));
    ASSERT_TRUE (ada.send ({ engine::SignalMessage::hello, "Ada", {} }));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return editor.run ("consent-pending") != "ok none"; }));

    const auto pending = editor.run ("consent-pending");
    const auto id = pending.fromFirstOccurrenceOf ("ok ", false, false).upToFirstOccurrenceOf ("=", false, false);
    EXPECT_EQ (pending, "ok " + id + "=Ada@127.0.0.1");
    EXPECT_TRUE (editor.toasts().contains ("Ada wants to pair"));
    EXPECT_EQ (editor.run ("consent-decline " + id), "ok");
    EXPECT_EQ (editor.run ("consent-pending"), "ok none");
    EXPECT_FALSE (editor.toasts().contains ("Ada wants to pair")) << "answered, the question goes";
    EXPECT_EQ (editor.run ("consent-decline " + id), "err stale-consent");
    EXPECT_EQ (editor.live(), 0);
}
