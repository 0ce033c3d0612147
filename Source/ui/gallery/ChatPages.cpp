/*
 * Shows what the chat list keeps and how its records can be drawn. The constructor fills a real
 * message list with more than it can hold, and paint draws the newest ten records from what is
 * left, one row each. The records are fixed after construction, so a repaint changes only the
 * colours, which come from the palette.
 */
#include "GalleryFamilies.h"
#include "GalleryPageKit.h"

#include <ui/panels/chat/ChatMessageList.h>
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
        // With the two records above and the seven that are added below, these 193 make 202
        // records, so exactly the first two fall out. Changing any of these counts moves the first
        // kept id away from 3.
        for (int i = 0; i < 193; ++i)
            list.addPeerMessage ("Ana", 0, "warming up " + juce::String (i), -1, (std::uint64_t) i + 1, 1);
        list.addOwnMessage ("Can you push the chorus up a bar?", 12, 191, shell::ChatMessage::deliveredOrPending);
        list.addPeerMessage ("Ana", -3, "On it, check bar 13", 13, 192, 1);
        list.addSystemMessage ("Ben is offline; his lane plays from the cache");
        list.addFileMessage ("Cleo", 14, 9, "drum-stems.zip", 48000000);
        list.addFileMessage ("You", -3, 11, "reference-mix.flac", 31000000);
        // The same text is added twice with different failures, so that both "not sent" tags
        // appear in the ten newest rows.
        list.addOwnMessage ("Is everyone hearing the new take?", -7, 193, shell::ChatMessage::noHubReachable);
        list.addOwnMessage ("Is everyone hearing the new take?", -1, 194, shell::ChatMessage::tooManyAtOnce);
        list.addFileMessage ("Ben", 1, 7, "verse-2-guitar.wav", 5400000); // dropped out, still announced: not added
    }

    juce::Rectangle<int> preferredBounds() const override { return { 0, 0, 760, 420 }; }

    void paint (juce::Graphics& g) override
    {
        GalleryPage::paint (g);
        // There are no colours to draw with until a palette has been set.
        if (palette == nullptr)
            return;
        const auto& p = *palette;
        g.setFont (shell::settings_tabs::sectionCaptionFont());
        g.setColour (p[tokens::colour::textMuted]);
        g.drawText ("CHAT LIST: " + juce::String ((int) list.messages().size()) + " KEPT OF " + juce::String ((int) shell::ChatMessageList::capacity)
                        + ", NEWEST 10", 24, 16, 700, 16, juce::Justification::centredLeft);

        const auto& messages = list.messages();
        auto y = 44;
        // Starts ten from the end, or at the first record when there are fewer, so the iterator
        // can't step before the beginning. The tenth row starts at 44 + 9 * 36 = 368 and ends at
        // 398, inside the page height of 420.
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

        // The system check comes first, so a system record is muted whatever its colour index is.
        // A negative index takes the primary text colour, which keeps it from reaching the lane
        // lookup.
        const auto authorColour = m.isSystem ? p[tokens::colour::textMuted]
                                : m.colourIndex < 0 ? p[tokens::colour::textPrimary]
                                                    : p.lane (m.colourIndex);
        g.setFont (widgets::sansFont (13.44f, true));
        g.setColour (authorColour);
        g.drawText (m.author, 80, y, 80, 30, juce::Justification::centredLeft, true);

        juce::String body = m.text;
        auto bodyColour = p[m.isSystem ? tokens::colour::textMuted : tokens::colour::textSecondary];
        // A file record shows its name, size and file id in place of its text. The separator is a
        // middle dot written as UTF-8 bytes, so it has to go through fromUTF8.
        if (m.isFile)
            body = m.fileName + juce::String::fromUTF8 ("  \xc2\xb7  ") + shell::settings_tabs::formatBytes ((std::int64_t) m.fileSize)
                 + "  (file " + juce::String (m.fileId) + ")";
        g.setFont (widgets::sansFont (13.44f));
        g.setColour (bodyColour);
        g.drawText (body, 164, y, 420, 30, juce::Justification::centredLeft, true);

        juce::String tag;
        auto tagColour = p[tokens::colour::accent];
        // A failure is tested before the bar, so an unsent message shows why it failed even if it
        // also names a bar. Bar 0 still gets a tag; a negative bar gets none.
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
} // namespace

std::vector<GalleryPageEntry> chatPages()
{
    return { { "chat-list", [] (const GalleryOptions&) -> std::unique_ptr<GalleryPage> { return std::make_unique<ChatListPage>(); } } };
}

} // namespace gantrook::rewrite::gallery
