// The chat and shared-file flows of one editor on a real processor, driven through its chat popup
// in a real window: history at open, the footer's button, a chat and files without a Hub, the
// share checks in their order, and the chip actions with their outcomes.
#include "EditorFixture.h"
#include "ScratchFolder.h"

#include <base/SettingsKeys.h>
#include <base/SettingsStore.h>
#include <engine/hub/FileNames.h>
#include <engine/hub/FileParts.h>
#include <platform/Folders.h>
#include <processor/HostState.h>

#include <gtest/gtest.h>

#include <filesystem>

using namespace editor_test;
using namespace gantrook::rewrite;
namespace chatpopup = shell::chatpopup;

namespace
{
const juce::String noHub = juce::String::fromUTF8 ("Files are shared through the Hub \xe2\x80\x94 no Hub instance is reachable");

std::unique_ptr<PluginProcessor> makeContributor()
{
    SavedInstanceState state;
    state.displayName = "Bass Desk";
    state.instanceRole = role::contribute;
    auto processor = std::make_unique<PluginProcessor>();
    const auto blob = encodeStateBlob (*writeHostState (state, DeliverableVariant::audio));
    processor->setStateInformation (blob.getData(), (int) blob.getSize());
    return processor;
}

/** An editor on its processor, shown with the interface revealed and the chat open. */
struct ChatRig
{
    explicit ChatRig (std::unique_ptr<PluginProcessor> made = std::make_unique<PluginProcessor>()) : processor (std::move (made))
    {
        writeSetting (appSettings(), settings::firstRunTourSeen, true);
        EXPECT_TRUE (pumpMessagesUntil ([this] { return processor->isCacheLoaded(); }));
        editor = std::make_unique<OpenEditor> (*processor);
        (*editor).show();
        tickAt (clock, 600, { &**editor });
        EditorTestSeams::answerFileChoosers (EditorTestSeams::dialogs (**editor),
                                             [this] (const editor::FileRequest& request, editor::EditorDialogs::Chosen answer) {
                                                 requests.push_back (request);
                                                 answers.push_back (std::move (answer));
                                             });
    }

    ~ChatRig() { editor.reset(); }

    shell::ChatPopup& popup() { return EditorTestSeams::chatPopup (**editor); }
    juce::StringArray toastTitles() { return EditorTestSeams::toasts (**editor).visibleTitles(); }

    /** The body of the newest toast with that title. */
    juce::String toastBody (const juce::String& title)
    {
        auto& toasts = EditorTestSeams::toasts (**editor);
        for (int id = maxToastId; id > 0; --id)
            if (auto* card = toasts.cardFor (id); card != nullptr && card->getTitle() == title)
                return card->getBody();
        return "<no toast " + title + ">";
    }

    /** Takes every toast away; without motion the cards go at the stack's next tick. */
    void clearToasts()
    {
        auto& toasts = EditorTestSeams::toasts (**editor);
        toasts.setReduceMotion (true);
        for (int id = 1; id <= maxToastId; ++id)
            toasts.retract (id);
        for (int tick = 0; tick < 10 && toasts.isTimerRunning(); ++tick)
        {
            clock.advance (1);
            toasts.timerCallback();
        }
    }

    static constexpr int maxToastId = 400;

    void refresh() { tickAt (clock, 250, { &**editor }); }

    /** Clicks a point of the popup once the toasts are out of the way: their cards lie in front of
        the popup's lower part, as they do in front of everything. */
    void clickInPopup (juce::Point<int> at)
    {
        clearToasts();
        (*editor).shown().click ((*editor)->getLocalPoint (&popup(), at).toFloat());
    }

    const chatpopup::RowPlacement* rowOfFile (int id)
    {
        rows = popup().visibleRows();
        for (const auto& row : rows)
            if (row.message->isFile && row.message->fileId == id)
                return &row;
        return nullptr;
    }

    /** Waits, pumping messages, until a toast with the title shows. */
    bool waitForToast (const juce::String& title)
    {
        return pumpMessagesUntil ([&] { return toastTitles().contains (title); }, std::chrono::seconds (60));
    }

    /** Puts a file of the given bytes into the own store and lists it under a name of the test's. */
    int addOwnFile (const juce::MemoryBlock& bytes, const juce::String& offeredName, uint16_t streamId)
    {
        const auto source = scratch / "source.bin";
        source.replaceWithData (bytes.getData(), bytes.getSize());
        auto split = engine::splitFileIntoParts (source, processor->getOwnStore(), streamId);
        EXPECT_TRUE (split.ok) << split.error;
        split.offer.name = offeredName;
        const auto held = processor->sharedFiles().lock();
        return processor->sharedFiles().add (0, split.offer, {}, true, false, 0);
    }

    gui_test::HeldUiClock clock { 700000 };
    ScratchFolder scratch;
    std::unique_ptr<PluginProcessor> processor;
    std::unique_ptr<OpenEditor> editor;
    std::vector<editor::FileRequest> requests;
    std::vector<editor::EditorDialogs::Chosen> answers;
    std::vector<chatpopup::RowPlacement> rows;
};

juce::MemoryBlock randomBytes (size_t size, int seed)
{
    juce::MemoryBlock bytes (size);
    juce::Random (seed).fillBitsRandomly (bytes.getData(), size);
    return bytes;
}

juce::File sparseFile (const juce::File& file, std::uintmax_t size)
{
    file.create();
    std::filesystem::resize_file (file.getFullPathName().toStdString(), size);
    return file;
}
} // namespace

TEST (EditorChat, TheFooterOpensTheChatOnItsHistoryAndOnlyNewFailuresAreReported)
{
    auto processor = makeContributor(); // no Hub in the process: lines go nowhere
    processor->sendChatMessage ("sent before the window opened", 2);
    ASSERT_EQ (processor->chatRecords().back().delivery, 2);

    ChatRig rig (std::move (processor));
    auto& popup = rig.popup();
    ASSERT_EQ (popup.messages().size(), 1u);
    EXPECT_EQ (popup.messages()[0].failure, shell::ChatMessage::noHubReachable);
    EXPECT_EQ (popup.messages()[0].bar, 2);
    EXPECT_FALSE (rig.toastTitles().contains ("Message not sent")) << "reported when it happened, not again";
    EXPECT_FALSE (popup.isOpen());

    auto& footer = EditorTestSeams::footer (**rig.editor);
    (*rig.editor).shown().click ((*rig.editor)->getLocalPoint (&footer, footer.currentLayout().chat.getCentre()).toFloat());
    ASSERT_TRUE (popup.isOpen());

    popup.inputEditor().grabKeyboardFocus();
    popup.inputEditor().setText ("anyone there?");
    (*rig.editor).shown().key (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return popup.messages().size() == 2; }));
    EXPECT_EQ (popup.messages().back().text, "anyone there?");
    EXPECT_EQ (popup.messages().back().failure, shell::ChatMessage::noHubReachable);
    ASSERT_TRUE (rig.toastTitles().contains ("Message not sent"));
    EXPECT_EQ (rig.toastBody ("Message not sent"),
               "Chat goes through the Hub, and none is reachable. Pick a hub, or use \"Make this the Hub\" in the track panel.");

    // Once the processor has looked for a Hub, the chat says it reaches none, once.
    rig.processor->syncWithHub();
    rig.refresh();
    rig.refresh();
    auto notices = 0;
    for (const auto& m : popup.messages())
        notices += m.isSystem && m.text.startsWith ("Chat is not reaching a hub") ? 1 : 0;
    EXPECT_EQ (notices, 1);

    // Without a Hub the attach button is dimmed, and even a missing file is refused for that.
    EXPECT_FALSE (popup.isHubReachable());
    rig.clickInPopup (popup.frame().attach.getCentre());
    EXPECT_TRUE (rig.requests.empty()) << "no picker without a Hub";
    (*rig.editor)->shareFile (rig.scratch / "missing.wav");
    EXPECT_EQ (rig.toastBody ("Couldn't share file"), noHub);

    (*rig.editor).shown().click ((*rig.editor)->getLocalPoint (&footer, footer.currentLayout().chat.getCentre()).toFloat());
    EXPECT_FALSE (popup.isOpen()) << "the footer's button toggles";
}

TEST (EditorChat, SharingChecksRunInOrderAndADropSharesTheFirstFile)
{
    ChatRig rig;
    auto& popup = rig.popup();
    popup.setOpen (true);
    auto& editor = **rig.editor;

    struct Case
    {
        const char* name;
        juce::File file;
        const char* reason;
    };
    const auto folder = rig.scratch / "stems";
    folder.createDirectory();
    const Case cases[] = {
        { "missing", rig.scratch / "missing.wav", "File not found" },
        { "folder", folder, "File not found" },
        { "empty", sparseFile (rig.scratch / "empty.wav", 0), "File is empty" },
        { "one byte too many", sparseFile (rig.scratch / "huge.wav", 268435457), "Files up to 256 MB can be shared" },
    };
    for (const auto& c : cases)
    {
        editor.shareFile (c.file);
        EXPECT_EQ (rig.toastBody ("Couldn't share file"), c.reason) << c.name;
        rig.clearToasts();
    }
    EXPECT_EQ (rig.processor->sharedFiles().entryCount(), 0) << "a refusal changes nothing";

    // A full table refuses whatever the file; the largest file allowed gets that far, past the
    // size check, without a byte of it being read.
    for (int i = 0; i < 256; ++i)
    {
        engine::FileOffer offer;
        offer.id = (uint16_t) (1000 + i);
        offer.size = 10;
        offer.parts = 1;
        offer.name = "filler-" + juce::String (i) + ".txt";
        const auto held = rig.processor->sharedFiles().lock();
        ASSERT_NE (rig.processor->sharedFiles().add (1, offer, "Ana", false, false, 0), 0);
    }
    editor.shareFile (sparseFile (rig.scratch / "largest.wav", 268435456));
    EXPECT_EQ (rig.toastBody ("Couldn't share file"), "Attachment limit reached for this session");
    editor.shareFile (rig.scratch / "huge.wav");
    EXPECT_EQ (rig.toastBody ("Couldn't share file"), "Files up to 256 MB can be shared") << "the size is checked first";

    // Files dropped: a folder alone shares nothing and says nothing.
    for (const auto& entry : rig.processor->sharedFiles().copy().entries)
        rig.processor->sharedFiles().remove (entry.id);
    const auto box = popup.frame().box.getCentre();
    const auto before = rig.toastTitles().size();
    popup.filesDropped ({ folder.getFullPathName() }, box.x, box.y);
    EXPECT_EQ (rig.toastTitles().size(), before);

    // Two at once: "One file at a time", and the first regular file is shared.
    const auto take = rig.scratch / "take.wav";
    take.replaceWithData (randomBytes (300000, 5).getData(), 300000);
    popup.filesDropped ({ folder.getFullPathName(), take.getFullPathName() }, box.x, box.y);
    EXPECT_TRUE (rig.toastTitles().contains ("One file at a time"));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return rig.processor->sharedFiles().entryCount() == 1; }));
    rig.refresh();
    ASSERT_EQ (popup.fileChips().size(), 1u);
    EXPECT_EQ (popup.messages().back().fileName, "take.wav");
    EXPECT_EQ (popup.messages().back().author, "You");

    // The picker starts in the Music folder; cancelling it shares nothing.
    rig.clickInPopup (popup.frame().attach.getCentre());
    ASSERT_EQ (rig.requests.size(), 1u);
    EXPECT_EQ (rig.requests[0].title, "Share a file with the session");
    rig.answers[0] (juce::File());
    pumpMessagesFor (std::chrono::milliseconds (20));
    EXPECT_EQ (rig.processor->sharedFiles().entryCount(), 1);
}

TEST (EditorChat, HostileOfferedNamesAreSavedOnlyUnderACleanedNameInsideTheirFolder)
{
    ChatRig rig;
    auto& popup = rig.popup();
    popup.setOpen (true);
    const auto chosen = rig.scratch / "chosen";
    ASSERT_TRUE (chosen.createDirectory());
    const auto files = rig.processor->projectCacheDir().getChildFile ("files");

    const char* const names[] = { "../x.wav", "/etc/passwd", "sub/../../take.wav", "back\\slash.wav", "ctl\x01\x1f\nname.wav", "..",
                                  "~/home.wav" };
    uint16_t stream = 40;
    for (const auto* hostile : names)
    {
        SCOPED_TRACE (hostile);
        const auto bytes = randomBytes (200000, stream);
        const auto id = rig.addOwnFile (bytes, juce::String::fromUTF8 (hostile), ++stream);
        ASSERT_NE (id, 0);
        const auto clean = engine::sanitiseFileName (juce::String::fromUTF8 (hostile));
        ASSERT_FALSE (clean.containsAnyOf ("/\\"));
        rig.refresh();

        // Saving: the picker suggests the cleaned name inside the Music folder; the user keeps
        // the name and picks a folder of their own.
        rig.requests.clear();
        rig.answers.clear();
        popup.onChipSave (id);
        ASSERT_EQ (rig.requests.size(), 1u);
        const auto suggested = rig.requests[0].start;
        EXPECT_EQ (suggested.getFileName(), clean);
        EXPECT_EQ (suggested.getParentDirectory(), platform::musicFolder());
        EXPECT_EQ (rig.requests[0].title, "Save attachment");
        const juce::File target (chosen.getFullPathName() + "/" + suggested.getFileName());
        rig.answers[0] (target);
        ASSERT_TRUE (rig.waitForToast ("Attachment saved"));
        rig.clearToasts();
        juce::MemoryBlock saved;
        ASSERT_TRUE (target.loadFileAsData (saved));
        EXPECT_EQ (saved, bytes);

        // Dragging out: the prepared copy lands in the project's files folder, under the clean
        // name. Every name takes the same road there; two of them show it.
        if (stream > 42)
            continue;
        popup.onChipDragOut (id);
        EXPECT_TRUE (rig.toastTitles().contains (juce::String::fromUTF8 ("Preparing file\xe2\x80\xa6")));
        ASSERT_TRUE (rig.waitForToast ("File ready"));
        const juce::File copy (rig.processor->attachmentJobState (id).localPath);
        EXPECT_TRUE (copy.isAChildOf (files)) << copy.getFullPathName();
        EXPECT_EQ (copy.getFileName(), clean);
        rig.clearToasts();
    }

    // Nothing was written anywhere but the chosen folder and the files folder.
    EXPECT_EQ (chosen.getNumberOfChildFiles (juce::File::findFilesAndDirectories), (int) std::size (names));
    EXPECT_EQ (rig.scratch.path().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2) << "the source and the chosen folder";
}

TEST (EditorChat, ChipActionsReportWhatBecameOfThem)
{
    ChatRig rig;
    auto& popup = rig.popup();
    popup.setOpen (true);

    // A file still arriving from a peer cannot be saved yet.
    engine::FileOffer offer;
    offer.id = 77;
    offer.size = 400000;
    offer.parts = engine::FileOffer::partsFor (offer.size);
    offer.name = "bass-di.wav";
    int arriving = 0;
    {
        const auto held = rig.processor->sharedFiles().lock();
        arriving = rig.processor->sharedFiles().add (2, offer, "Ana", false, false, 0);
    }
    const auto mine = rig.addOwnFile (randomBytes (300000, 3), "mix.wav", 12);
    rig.refresh();
    ASSERT_NE (rig.rowOfFile (arriving), nullptr);
    EXPECT_EQ (popup.messages()[0].author, "Ana");
    EXPECT_EQ (popup.messages()[0].colourIndex, 1) << "slot 2's lane";
    EXPECT_EQ (popup.unreadTotal(), 0) << "seen while the popup is open";

    rig.clickInPopup (rig.rowOfFile (arriving)->chip.getTopLeft() + juce::Point<int> (20, 20));
    EXPECT_TRUE (rig.requests.empty()) << "an incomplete chip offers nothing to save";
    popup.onChipSave (arriving);
    EXPECT_EQ (rig.toastBody ("Not ready to save"), "Still receiving this file - it can be saved once every segment arrives.");
    popup.onChipDragOut (arriving);
    EXPECT_EQ (rig.toastBody ("Not ready to export"), "Still receiving this file - it can be saved once every segment arrives.");

    // Two saves of one chip: the second finds the first still running.
    rig.clickInPopup (rig.rowOfFile (mine)->chip.getTopLeft() + juce::Point<int> (20, 20));
    popup.onChipSave (mine);
    ASSERT_EQ (rig.requests.size(), 2u);
    rig.answers[0] (rig.scratch / "first.wav");
    rig.answers[1] (rig.scratch / "second.wav");
    ASSERT_TRUE (rig.waitForToast ("Still working"));
    EXPECT_EQ (rig.toastBody ("Still working"), "Finishing the current export - try the chip again in a moment.");
    ASSERT_TRUE (rig.waitForToast ("Attachment saved"));
    EXPECT_TRUE ((rig.scratch / "first.wav").existsAsFile());
    EXPECT_FALSE ((rig.scratch / "second.wav").exists());

    // A file a peer offered, discarded here at the Hub, is gone for everyone and for good.
    popup.onChipDiscard (arriving);
    EXPECT_EQ (rig.toastBody ("Stopped sharing that file"), "You are the Hub, so it leaves the shared list on every Vantrope in "
                                                            "this project. This one has no undo - share the file again to put it back.");
    EXPECT_EQ (rig.rowOfFile (arriving), nullptr) << "the chip goes at once";

    // A chip discarded while its save dialog was open saves nothing.
    popup.onChipSave (mine);
    ASSERT_EQ (rig.requests.size(), 3u);
    popup.onChipDiscard (mine);
    rig.answers[2] (rig.scratch / "third.wav");
    ASSERT_TRUE (rig.waitForToast ("Nothing was saved"));
    EXPECT_FALSE ((rig.scratch / "third.wav").exists());
    popup.onChipRetry (mine);
    EXPECT_EQ (rig.toastBody ("Already gone"), "That attachment is no longer in this session.");

    // A file another instance of the project registered here: the two-click discard withdraws
    // it, and "Restore" in the header brings it back.
    engine::FileOffer registered;
    registered.id = 90;
    registered.size = 1000;
    registered.parts = 1;
    registered.name = "drums.wav";
    int withdrawnId = 0;
    {
        const auto held = rig.processor->sharedFiles().lock();
        withdrawnId = rig.processor->sharedFiles().add (0, registered, "Cy", false, false, 77);
    }
    rig.refresh();
    ASSERT_NE (rig.rowOfFile (withdrawnId), nullptr);
    const auto cross = rig.rowOfFile (withdrawnId)->secondButton.getCentre();
    rig.clickInPopup (cross);
    EXPECT_EQ (popup.armedFile(), withdrawnId);
    EXPECT_TRUE (rig.processor->sharedFiles().find (withdrawnId).has_value()) << "one click only arms it";
    rig.clickInPopup (cross);
    EXPECT_FALSE (rig.processor->sharedFiles().find (withdrawnId).has_value());
    EXPECT_EQ (rig.toastBody ("Stopped sharing that file"), "You are the Hub, so it leaves the shared list on every Vantrope in this "
                                                            "project. \"Restore\" in the chat header puts it back.");
    EXPECT_EQ (popup.restorable(), 1);

    rig.clickInPopup (popup.frame().restoreButton.getCentre());
    EXPECT_EQ (rig.toastBody ("Restoring shared files"), "1 file will reappear as the hub is polled again.");
    EXPECT_EQ (popup.restorable(), 0);
    rig.clearToasts();
    popup.onRestoreShared();
    EXPECT_TRUE (rig.toastTitles().isEmpty()) << "nothing to restore, nothing said";
}
