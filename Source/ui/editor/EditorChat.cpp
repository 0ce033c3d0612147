// Chat: what the user types goes to the processor, which sends it through the Hub and logs it;
// every logged line reaches the popup once, whoever wrote it. The footer's "Chat" button opens
// the popup and shows what is unread; lines that could not be sent say why.
#include "PluginEditor.h"

#include <ui/panels/chat/ChatColours.h>

#include <cmath>
#include <utility>

namespace gantrook::rewrite
{
namespace
{
constexpr std::uint64_t localSenderMark = std::uint64_t (1) << 40;

juce::String fromUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

/** The peer slot a logged line came through: the Hub logs a remote peer's line under the slot of
    the link it arrived on; lines of instances in this process carry no slot. */
int peerSlotOf (const ChatRecord& record)
{
    return record.type >= 1 && record.type <= 5 ? record.type : 0;
}
} // namespace

void PluginEditor::installChat()
{
    chatPopup.onSend = [this] (const juce::String& text, int bar) { sendChat (text, bar); };
    chatPopup.onOpenChanged = [this] (bool) { markChatRead(); };
    chatPopup.onUnreadChanged = [this] (int unread) { footer.setUnreadChat (unread); };
    chatPopup.getCurrentBar = [this] { return currentBar(); };
    footer.setOnChat ([this] { toggleChat(); });

    hooks.install (processor.onChatMessage, [this] (int, const juce::String&, const juce::String&, int) { pumpChat(); });
    hooks.install (processor.onHubChanged, [this] { chatPopup.postSystemLine (shell::chatnotice::hubChangedLine()); });
}

void PluginEditor::sendChat (const juce::String& text, int bar)
{
    if (text.isNotEmpty())
        processor.sendChatMessage (text, bar);
    pumpChat();
}

void PluginEditor::pumpChat()
{
    for (const auto& record : processor.chatRecordsAfter (lastPumpedChatSequence))
    {
        lastPumpedChatSequence = record.sequence;
        addLoggedChatLine (record);
    }
    markChatRead();
}

void PluginEditor::addLoggedChatLine (const ChatRecord& record)
{
    const auto text = fromUtf8 (record.text);
    const auto bar = record.bar < 0 ? -1 : record.bar;

    if (record.own != 0)
    {
        const auto failure = shell::chatnotice::sendFailureOf (record.delivery);
        chatPopup.addOwnMessage (text, bar, record.sequence, failure);
        if (failure != shell::ChatMessage::deliveredOrPending && record.sequence > chatSequenceAtOpen)
            pushToast (shell::chatnotice::messageNotSent (failure));
        return;
    }

    auto author = fromUtf8 (record.author);
    if (const auto slot = peerSlotOf (record); slot != 0)
    {
        if (const auto laneName = processor.peerSlotName (slot); laneName.isNotEmpty())
            author = laneName;
        chatPopup.addPeerMessage (author.isEmpty() ? juce::String ("Peer") : author, slot - 1, text, bar, record.sequence, slot);
        return;
    }

    const auto key = record.sender != 0 ? record.sender : (std::uint64_t) (std::uint32_t) record.type + localSenderMark;
    chatPopup.addPeerMessage (author.isEmpty() ? juce::String ("Peer") : author, shell::senderColourIndex (key), text, bar,
                              record.sequence, -1);
}

void PluginEditor::markChatRead()
{
    auto files = processor.sharedFiles().copy().entries;
    if (chatPopup.isOpen())
    {
        processor.markChatRead (processor.latestChatSequence());
        for (auto& entry : files)
            if (! std::exchange (entry.seen, true))
                processor.sharedFiles().markSeen (entry.id);
    }

    chatPopup.setUnreadChat (processor.unreadChatCount());
    int unseenFiles = 0;
    for (const auto& entry : files)
        unseenFiles += ! entry.mine && ! entry.seen ? 1 : 0;
    chatPopup.setUnreadFiles (unseenFiles);
}

void PluginEditor::refreshChatHubNotice()
{
    if (! processor.isChatHubStateKnown())
        return;
    if (const auto line = chatHubNotice.observe (processor.chatReachesHub()))
        chatPopup.postSystemLine (*line);
}

void PluginEditor::toggleChat()
{
    chatPopup.setOpen (! chatPopup.isOpen());
}

void PluginEditor::revealChatMessage (std::uint64_t messageId)
{
    chatPopup.revealMessage (messageId);
}

void PluginEditor::addChatScriptVerbs()
{
    // Typed into the popup and sent with Return; the popup opens first, as the user opens it to type.
    scriptVerbs.add ("chat-send", [this] (const juce::String& text) {
        if (text.isEmpty())
            return juce::String ("err empty");
        if (! chatPopup.isOpen())
            toggleChat();
        auto& input = chatPopup.inputEditor();
        input.setText (text);
        input.onReturnKey();
        return juce::String (uiScriptReply::ok);
    });
    // The popup's lines, oldest first, as author and text; shared files are listed by "shared-files".
    scriptVerbs.add ("chat-lines", [this] (const juce::String&) {
        juce::StringArray lines;
        for (const auto& message : chatPopup.messages())
            if (! message.isFile)
                lines.add (message.author + ": " + message.text);
        return lines.isEmpty() ? juce::String ("ok none") : "ok " + lines.joinIntoString (" | ");
    });
}

int PluginEditor::currentBar() const
{
    const auto beats = processor.getTransportSnapshot().read().ppq;
    return std::isfinite (beats) ? (int) juce::jlimit (-1.0e9, 1.0e9, std::floor (beats / 4.0)) : 0;
}

} // namespace gantrook::rewrite
