#include "GalleryFamilies.h"
#include "GalleryPageKit.h"

#include <ui/panels/chat/ChatMessageList.h>
#include <ui/panels/chat/ChatPopup.h>
#include <ui/settings_tabs/SettingsText.h>
#include <ui/widgets/Fonts.h>

namespace gantrook::rewrite::gallery
{
namespace
{
/** The chat list's records as the popup will read them, oldest first, one line each: the list's
    own numbering, the author in the lane colour, and what each kind of message carries. */
class ChatListPage : public GalleryPage
{
public:
    ChatListPage()
    {
        // Filled past the bound, so the first shown id is 3 and the file announced in the dropped
        // messages stays announced.
        list.addFileMessage ("Ben", 1, 7, "verse-2-guitar.wav", 5400000);
        list.addSystemMessage ("Ana joined the session");
        for (int i = 0; i < 193; ++i)
            list.addPeerMessage ("Ana", 0, "warming up " + juce::String (i), -1, (std::uint64_t) i + 1, 1);
        list.addOwnMessage ("Can you push the chorus up a bar?", 12, 191, shell::ChatMessage::deliveredOrPending);
        list.addPeerMessage ("Ana", -3, "On it, check bar 13", 13, 192, 1);
        list.addSystemMessage ("Ben is offline; his lane plays from the cache");
        list.addFileMessage ("Cleo", 14, 9, "drum-stems.zip", 48000000);
        list.addFileMessage ("You", -3, 11, "reference-mix.flac", 31000000);
        list.addOwnMessage ("Is everyone hearing the new take?", -7, 193, shell::ChatMessage::noHubReachable);
        list.addOwnMessage ("Is everyone hearing the new take?", -1, 194, shell::ChatMessage::tooManyAtOnce);
        list.addFileMessage ("Ben", 1, 7, "verse-2-guitar.wav", 5400000); // dropped out, still announced: not added
    }

    juce::Rectangle<int> preferredBounds() const override { return { 0, 0, 760, 420 }; }

    void paint (juce::Graphics& g) override
    {
        GalleryPage::paint (g);
        if (palette == nullptr)
            return;
        const auto& p = *palette;
        g.setFont (shell::settings_tabs::sectionCaptionFont());
        g.setColour (p[tokens::colour::textMuted]);
        g.drawText ("CHAT LIST: " + juce::String ((int) list.messages().size()) + " KEPT OF " + juce::String ((int) shell::ChatMessageList::capacity)
                        + ", NEWEST 10", 24, 16, 700, 16, juce::Justification::centredLeft);

        const auto& messages = list.messages();
        auto y = 44;
        for (auto it = messages.end() - juce::jmin<std::ptrdiff_t> (10, (std::ptrdiff_t) messages.size()); it != messages.end(); ++it)
        {
            paintMessage (g, p, *it, y);
            y += 36;
        }
    }

private:
    void paintMessage (juce::Graphics& g, const tokens::Palette& p, const shell::ChatMessage& m, int y) const
    {
        g.setColour (p[tokens::colour::raisedBackground]);
        g.fillRoundedRectangle (24.0f, (float) y, 712.0f, 30.0f, 5.0f);
        g.setFont (widgets::monoFont (12.32f));
        g.setColour (p[tokens::colour::textFaint]);
        g.drawText ("#" + juce::String (m.id), 32, y, 44, 30, juce::Justification::centredLeft);

        const auto authorColour = m.isSystem ? p[tokens::colour::textMuted]
                                : m.colourIndex < 0 ? p[tokens::colour::textPrimary]
                                                    : p.lane (m.colourIndex);
        g.setFont (widgets::sansFont (13.44f, true));
        g.setColour (authorColour);
        g.drawText (m.author, 80, y, 80, 30, juce::Justification::centredLeft, true);

        juce::String body = m.text;
        auto bodyColour = p[m.isSystem ? tokens::colour::textMuted : tokens::colour::textSecondary];
        if (m.isFile)
            body = m.fileName + juce::String::fromUTF8 ("  \xc2\xb7  ") + shell::settings_tabs::formatBytes ((std::int64_t) m.fileSize)
                 + "  (file " + juce::String (m.fileId) + ")";
        g.setFont (widgets::sansFont (13.44f));
        g.setColour (bodyColour);
        g.drawText (body, 164, y, 420, 30, juce::Justification::centredLeft, true);

        juce::String tag;
        auto tagColour = p[tokens::colour::accent];
        if (m.failure == shell::ChatMessage::noHubReachable)
            tag = "not sent: no Hub";
        else if (m.failure == shell::ChatMessage::tooManyAtOnce)
            tag = "not sent: too many";
        else if (m.bar >= 0)
            tag = "bar " + juce::String (m.bar);
        if (m.failure != shell::ChatMessage::deliveredOrPending)
            tagColour = p[tokens::colour::danger];
        g.setFont (widgets::monoFont (12.32f));
        g.setColour (tagColour);
        g.drawText (tag, 590, y, 138, 30, juce::Justification::centredRight, true);
    }

    shell::ChatMessageList list;
};
// A popup keeps its box 16 px in from the right of its area and 84 px above the bottom (the
// footer's place); each cell leaves room for the box's shadow on the left.
constexpr int popupCellWidth = 360;
constexpr int popupCellHeight = 500;
constexpr int boxInCellX = popupCellWidth - 316, boxInCellY = popupCellHeight - 484;
constexpr int pageMargin = 8;
constexpr int captionRoom = 36;

shell::SharedFile sampleFile (int id, const juce::String& sharer, int colour, const juce::String& name, std::int64_t size)
{
    shell::SharedFile row;
    row.id = id;
    row.mine = sharer == "You";
    row.sharer = sharer;
    row.colour = row.mine ? -1 : colour;
    row.fileName = name;
    row.size = size;
    row.state.mine = row.mine;
    row.state.partsTotal = (int) (size / 61440) + 1;
    return row;
}

/** Chat popups side by side, each in an editor corner of its own, with a caption above. */
class PopupPage : public WidgetPage
{
public:
    juce::Rectangle<int> preferredBounds() const override
    {
        return { 0, 0, pageMargin * 2 + cells * popupCellWidth, pageMargin + captionRoom - boxInCellY + popupCellHeight - 40 };
    }

protected:
    shell::ChatPopup& addPopup (const juce::String& text)
    {
        const auto x = pageMargin + cells * popupCellWidth;
        const auto boxTop = pageMargin + captionRoom;
        caption (text, x + boxInCellX, boxTop, 300);
        auto& popup = add<shell::ChatPopup> ({ x, boxTop - boxInCellY, popupCellWidth, popupCellHeight });
        popup.getCurrentBar = [] { return 16; };
        ++cells;
        return popup;
    }

private:
    int cells = 0;
};

/** Lines of every kind, a pinned line revealed from its marker, the pin armed; an empty chat with
    "Restore" and no Hub; files dropped on the box. */
class ChatPopupPage : public PopupPage
{
public:
    ChatPopupPage()
    {
        auto& talk = addPopup ("LINES, FAILURES, A REVEALED LINE, PIN ARMED");
        talk.setOpen (true);
        talk.postSystemLine ("Chat is not reaching a hub - messages go nowhere. Pick a hub, or use \"Make this the Hub\", in the track panel.");
        talk.addPeerMessage ("Ana", 0, "Verse two is up, the guitar sits a bit low though", -1, 1, 1);
        talk.addOwnMessage ("Can you push the chorus up a bar?", 12, 2, shell::ChatMessage::deliveredOrPending);
        talk.addPeerMessage ("Ben", 1, "On it, check bar 13", 12, 3, 2);
        talk.addOwnMessage ("Is everyone hearing the new take?", -1, 4, shell::ChatMessage::noHubReachable);
        talk.addOwnMessage ("ok", -1, 5, shell::ChatMessage::tooManyAtOnce);
        talk.addPeerMessage ("Cleo", 7, "yes!", -1, 6, -1);
        talk.revealMessage (talk.messages()[3].id);
        talk.mouseDown (pressAt (talk, talk.frame().pin.getCentre()));

        auto& empty = addPopup ("EMPTY, NO HUB: ATTACH DIMMED, RESTORE 2");
        empty.setOpen (true);
        empty.setHubReachable (false);
        empty.setRestorableCount (2);

        auto& drop = addPopup ("A FILE DRAGGED OVER THE BOX");
        drop.setOpen (true);
        drop.addPeerMessage ("Ana", 0, "send me the stems when you can", -1, 1, 1);
        drop.setSharedFiles ({ sampleFile (3, "Ben", 1, "verse-2-guitar.wav", 5400000) }, 1);
        drop.fileDragEnter ({ "/tmp/bass.wav" }, drop.frame().box.getCentreX(), drop.frame().box.getCentreY());
    }

private:
    static juce::MouseEvent pressAt (juce::Component& c, juce::Point<int> at)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        return { source, at.toFloat(), juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f,
                 0.0f, &c, &c, juce::Time::getCurrentTime(), at.toFloat(), juce::Time::getCurrentTime(), 1, false };
    }
};

/** Every state a file chip shows, up to four to a popup: received files, own shares, and the
    states on the way to being saved or discarded. */
class ChatFilesPage : public PopupPage
{
public:
    ChatFilesPage()
    {
        using State = shell::FileChipState;
        auto received = [] (int id, int colour, const char* name, std::int64_t size)
        { return sampleFile (id, colour == 0 ? "Ana" : "Ben", colour, name, size); };

        auto receiving = received (1, 0, "drum-stems.zip", 48000000);
        receiving.state.partsPresent = receiving.state.partsTotal * 2 / 5;
        auto ready = received (2, 1, "verse-2-guitar.wav", 5400000);
        ready.state.complete = true;
        auto dragOut = received (3, 0, "lyrics.txt", 900);
        dragOut.state.complete = dragOut.state.hasLocalCopy = true;
        auto failed = received (4, 1, "bass-di.wav", 31000000);
        failed.state.failedVerification = true;
        addFiles ("RECEIVED: 39 %, READY, DRAG OUT, FAILED", { receiving, ready, dragOut, failed });

        auto waiting = sampleFile (5, "You", -1, "reference-mix.flac", 31000000);
        auto sharing = sampleFile (6, "You", -1, "click-track.wav", 2200000);
        sharing.state.uploadState = State::uploading;
        sharing.state.uploadDone = 62;
        sharing.state.uploadTotal = 100;
        auto shared = sampleFile (7, "You", -1, "notes.pdf", 180000);
        shared.state.uploadState = State::shared;
        shared.state.complete = true;
        auto notShared = sampleFile (8, "You", -1, "vox-comp.wav", 76000000);
        notShared.state.uploadState = State::notShared;
        addFiles ("OWN: WAITING, SHARING, SHARED, NOT SHARED", { waiting, sharing, shared, notShared });

        auto withdrawn = sampleFile (9, "You", -1, "old-mix.wav", 1300000000);
        withdrawn.state.uploadState = State::noLongerShared;
        auto preparing = received (10, 0, "session-notes.md", 4096);
        preparing.state.complete = preparing.state.busy = true;
        auto armedDiscard = received (11, 1, "tambourine.wav", 800000);
        armedDiscard.state.complete = true;
        armedDiscard.state.sharedWithHub = true;
        auto armedFailed = received (12, 0, "pad-bounce.wav", 12000000);
        armedFailed.state.failedVerification = true;
        auto& last = addFiles ("WITHDRAWN, PREPARING, ARMED \xc3\x97, FAILED",
                               { withdrawn, preparing, armedDiscard, armedFailed });
        armedPopup = &last;

        // One file is armed per popup: the failed file's wide button asking for confirmation
        // needs a popup of its own.
        auto confirming = received (13, 1, "bass-di-take-2.wav", 31000000);
        confirming.state.failedVerification = true;
        auto arriving = received (14, 0, "drum-stems.zip", 48000000);
        arriving.state.partsPresent = arriving.state.partsTotal * 9 / 10;
        confirmingPopup = &addFiles ("ARMED DISCARD OF A FAILED FILE", { arriving, confirming });
    }

    void setPalette (const tokens::Palette* newPalette) override
    {
        PopupPage::setPalette (newPalette);
        // Armed last, on a held clock no tick moves: the page shows the confirmation state.
        if (armedPopup != nullptr)
            armedPopup->armFile (11);
        if (confirmingPopup != nullptr)
            confirmingPopup->armFile (13);
    }

private:
    shell::ChatPopup& addFiles (const char* text, std::vector<shell::SharedFile> rows)
    {
        auto& popup = addPopup (juce::String::fromUTF8 (text));
        popup.setOpen (true);
        popup.setSharedFiles (rows, 1);
        return popup;
    }

    shell::ChatPopup* armedPopup = nullptr;
    shell::ChatPopup* confirmingPopup = nullptr;
};
} // namespace

std::vector<GalleryPageEntry> chatPages()
{
    return { { "chat-list", [] (const GalleryOptions&) -> std::unique_ptr<GalleryPage> { return std::make_unique<ChatListPage>(); } },
             { "chat-popup", [] (const GalleryOptions&) -> std::unique_ptr<GalleryPage> { return std::make_unique<ChatPopupPage>(); } },
             { "chat-files", [] (const GalleryOptions&) -> std::unique_ptr<GalleryPage> { return std::make_unique<ChatFilesPage>(); } } };
}

} // namespace gantrook::rewrite::gallery
