// Two instances paired over a real WebRTC link on loopback, each with its editor open: what one
// types shows in the other's chat, the send-rate limit holds back an eleventh line, and a file
// dropped on one chat arrives whole at the other and is saved where its user chooses.
#include "PastedLinkExchange.h"
#include "EditorFixture.h"
#include "RtcTransportPair.h"
#include "ScratchFolder.h"

#include <base/SettingsKeys.h>
#include <base/SettingsStore.h>
#include <engine/connectivity/ConnectivityService.h>
#include <engine/connectivity/RtcLinkTransport.h>
#include <processor/HostState.h>

#include <gtest/gtest.h>

#include <thread>

using namespace editor_test;
using namespace gantrook::rewrite;

namespace
{
/** A processor on WebRTC links bound to loopback, with its editor open in a window. Each is the
    Hub of a project of its own, as two studios' instances are: its chat goes through its own Hub
    and reaches the other only over the link. */
struct Station
{
    explicit Station (const juce::String& name)
    {
        SavedInstanceState state;
        state.displayName = name;
        state.instanceRole = role::hub;
        const auto blob = encodeStateBlob (*writeHostState (state, DeliverableVariant::audio));
        processor->setStateInformation (blob.getData(), (int) blob.getSize());
        processor->setLinkTransportFactory ([] (int32_t role, engine::IceConfig) {
            return std::make_unique<engine::RtcLinkTransport> (std::make_unique<connectivity_test::RtcTransport> (
                static_cast<connectivity_test::RtcTransport::Role> (role), connectivity_test::loopbackRtcConfiguration()));
        });
        processor->onPeerConnected = [this] { ++connected; };
    }

    /** Opens the editor with its chat. Its window comes only when the test clicks in it: two
        windows painting in software under the sanitiser outrun the message loop on a loaded
        machine, and nothing here depends on pixels. */
    void open()
    {
        editor = std::make_unique<OpenEditor> (*processor);
        popup().setOpen (true);
    }

    PluginEditor& view() { return **editor; }
    shell::ChatPopup& popup() { return EditorTestSeams::chatPopup (**editor); }
    juce::StringArray toastTitles() { return EditorTestSeams::toasts (**editor).visibleTitles(); }

    bool shows (const juce::String& text)
    {
        for (const auto& m : popup().messages())
            if (m.text == text)
                return true;
        return false;
    }

    /** Sends a line as the input does on Return. The key's own road to here, a posted message
        that needs the window focused, is the single-editor test's; two windows share one focus. */
    void type (const juce::String& text)
    {
        auto& input = popup().inputEditor();
        input.setText (text);
        input.onReturnKey();
        EXPECT_TRUE (input.isEmpty());
    }

    std::unique_ptr<PluginProcessor> processor = std::make_unique<PluginProcessor>();
    std::unique_ptr<OpenEditor> editor;
    int connected = 0;
};

/** Pairs the two by a pasted link, as their users would. */
bool pairByPastedLink (Station& host, Station& guest)
{
    if (! exchangePastedLinks (host.processor->getConnectivity(), guest.processor->getConnectivity()))
        return false;
    return pumpMessagesUntil ([&] {
        return host.connected == 1 && guest.connected == 1
            && host.processor->peerSlotName (host.processor->getPrimaryPeerSlot()).isNotEmpty()
            && guest.processor->peerSlotName (guest.processor->getPrimaryPeerSlot()).isNotEmpty();
    });
}
} // namespace

TEST (EditorChatLink, TwoEditorsChatAndShareAFileOverALoopbackLink)
{
    writeSetting (appSettings(), settings::firstRunTourSeen, true);
    gui_test::HeldUiClock clock { 900000 };
    ScratchFolder scratch;

    Station ada ("Ada"), bo ("Bo");
    ASSERT_TRUE (pumpMessagesUntil ([&] {
        return ada.processor->isCacheLoaded() && bo.processor->isCacheLoaded() && ada.processor->getInstanceRole() == role::hub
            && bo.processor->getInstanceRole() == role::hub;
    }));
    ASSERT_TRUE (pairByPastedLink (ada, bo));
    ada.open();
    bo.open();
    tickAt (clock, 600, { &ada.view(), &bo.view() });

    // Both instances run the passes their track-link threads would, and both editors tick.
    const auto runUntil = [&] (const std::function<bool()>& done, int seconds) {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) seconds * 1000;
        while (! done() && juce::Time::getMillisecondCounter() < end)
        {
            for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
            {
            }
            ada.processor->syncWithHub();
            bo.processor->syncWithHub();
            tickAt (clock, 250, { &ada.view(), &bo.view() });
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        return done();
    };

    // A line typed at Ada's shows in Bo's chat, under the name of Bo's lane for her: it came in
    // on the link's peer slot, not from an instance of this process.
    ada.type ("can you hear the new bridge?");
    const auto firstLineAt = juce::Time::currentTimeMillis();
    ASSERT_TRUE (ada.shows ("can you hear the new bridge?"));
    ASSERT_TRUE (runUntil ([&] { return bo.shows ("can you hear the new bridge?"); }, 60));
    const auto& heard = bo.popup().messages().back();
    EXPECT_EQ (heard.author, "Ada");
    EXPECT_EQ (heard.slot, bo.processor->getPrimaryPeerSlot());
    EXPECT_EQ (heard.colourIndex, bo.processor->getPrimaryPeerSlot() - 1);
    EXPECT_EQ (heard.failure, shell::ChatMessage::deliveredOrPending);

    // Eleven lines at once, in a rate window of their own: ten go, the eleventh is held back and
    // says why.
    runUntil ([&] { return juce::Time::currentTimeMillis() - firstLineAt > PluginProcessor::chatRateWindowMs; }, 10);
    for (int line = 1; line <= 11; ++line)
        ada.type ("take " + juce::String (line));
    const auto& eleventh = ada.popup().messages().back();
    EXPECT_EQ (eleventh.text, "take 11");
    EXPECT_EQ (eleventh.failure, shell::ChatMessage::tooManyAtOnce);
    EXPECT_TRUE (ada.toastTitles().contains ("Message not sent"));
    EXPECT_EQ (ada.popup().messages()[ada.popup().messages().size() - 2].failure, shell::ChatMessage::deliveredOrPending);
    ASSERT_TRUE (runUntil ([&] { return bo.shows ("take 10"); }, 60));
    runUntil ([] { return false; }, 1); // time for a stray line to arrive
    EXPECT_FALSE (bo.shows ("take 11")) << "a held-back line is never posted";

    // A 20 MB file dropped on Ada's chat arrives whole in Bo's, and Bo saves it where he picks.
    juce::MemoryBlock original (20 * 1000 * 1000);
    juce::Random (55).fillBitsRandomly (original.getData(), original.getSize());
    const auto source = scratch / "bridge-stems.wav";
    ASSERT_TRUE (source.replaceWithData (original.getData(), original.getSize()));
    const auto box = ada.popup().frame().box.getCentre();
    ada.popup().filesDropped ({ source.getFullPathName() }, box.x, box.y);

    const auto fileAtBo = [&]() -> std::optional<int> {
        for (const auto& [id, chip] : bo.popup().fileChips())
            if (chip.complete)
                return id;
        return std::nullopt;
    };
    ASSERT_TRUE (runUntil ([&] { return fileAtBo().has_value(); }, 240));
    const auto id = *fileAtBo();

    std::optional<juce::File> suggested;
    const auto target = (scratch / "saved").getChildFile ("bridge-stems.wav");
    ASSERT_TRUE (target.getParentDirectory().createDirectory());
    EditorTestSeams::answerFileChoosers (EditorTestSeams::dialogs (bo.view()),
                                         [&] (const editor::FileRequest& request, editor::EditorDialogs::Chosen answer) {
                                             suggested = request.start;
                                             answer (target);
                                         });
    std::vector<shell::chatpopup::RowPlacement> rows = bo.popup().visibleRows();
    const auto row = std::find_if (rows.begin(), rows.end(), [id] (const auto& r) { return r.message->isFile && r.message->fileId == id; });
    ASSERT_NE (row, rows.end());
    EXPECT_EQ (row->message->author, "Ada");
    (*bo.editor).show();
    (*bo.editor).shown().click (bo.view().getLocalPoint (&bo.popup(), row->chip.getTopLeft() + juce::Point<int> (20, 20)).toFloat());
    ASSERT_TRUE (suggested.has_value()) << "a click on a complete chip saves it";
    EXPECT_EQ (suggested->getFileName(), "bridge-stems.wav");
    ASSERT_TRUE (runUntil ([&] { return bo.toastTitles().contains ("Attachment saved"); }, 60));

    juce::MemoryBlock saved;
    ASSERT_TRUE (target.loadFileAsData (saved));
    EXPECT_EQ (saved.getSize(), original.getSize());
    EXPECT_TRUE (saved == original) << "byte-identical";
}
