/*
 * Keeps the chat's history as a bounded queue, with one builder for each kind of message that
 * fills in its fields and hands it to addMessage. Ids rise by one per message, so they also give
 * the order of arrival. Announced file ids live in a separate list that outlasts the queue's
 * trimming, and removeFileMessages is what clears them.
 */
#include "ChatMessageList.h"

#include <algorithm>

namespace gantrook::rewrite::shell
{
namespace
{
int barOrNone (int bar)
{
    // Folds every negative bar into -1, the one value for an unpinned line.
    return bar < 0 ? -1 : bar;
}
} // namespace

std::uint64_t ChatMessageList::addMessage (ChatMessage message)
{
    message.id = ++nextId;
    queue.push_back (std::move (message));
    while (queue.size() > capacity)
        queue.pop_front();
    // The message has been moved into the queue by now, so its id is returned from the counter.
    return nextId;
}

std::uint64_t ChatMessageList::addOwnMessage (const juce::String& text, int bar, std::uint64_t sequence, int failure)
{
    ChatMessage message;
    message.author = "You";
    message.text = text;
    message.bar = barOrNone (bar);
    message.slot = 0;
    message.sequence = sequence;
    message.failure = failure;
    return addMessage (std::move (message));
}

std::uint64_t ChatMessageList::addPeerMessage (const juce::String& author, int colourIndex, const juce::String& text, int bar,
                                               std::uint64_t sequence, int slot)
{
    ChatMessage message;
    message.author = author;
    // A peer's colour is held to 0..11 and can't become -1, which marks own lines.
    message.colourIndex = juce::jlimit (0, 11, colourIndex);
    message.text = text;
    message.bar = barOrNone (bar);
    message.sequence = sequence;
    message.slot = slot;
    return addMessage (std::move (message));
}

std::uint64_t ChatMessageList::addSystemMessage (const juce::String& text)
{
    ChatMessage message;
    message.author = "Session";
    message.text = text;
    message.isSystem = true;
    return addMessage (std::move (message));
}

std::uint64_t ChatMessageList::addFileMessage (const juce::String& author, int colourIndex, int fileId, const juce::String& fileName,
                                               std::uint64_t fileSize)
{
    // Looks in the announced ids, not the queue, so a file whose message was trimmed isn't posted
    // again. Ids start at 1, which leaves 0 free for "not added".
    if (std::find (fileIds.begin(), fileIds.end(), fileId) != fileIds.end())
        return 0;
    fileIds.push_back (fileId);
    ChatMessage message;
    message.author = author;
    message.colourIndex = colourIndex < 0 ? -1 : juce::jmin (colourIndex, 11);
    message.isFile = true;
    message.fileId = fileId;
    message.fileName = fileName;
    message.fileSize = fileSize;
    return addMessage (std::move (message));
}

bool ChatMessageList::removeFileMessages (int fileId)
{
    const auto before = queue.size();
    queue.erase (std::remove_if (queue.begin(), queue.end(),
                                 [fileId] (const ChatMessage& message) { return message.isFile && message.fileId == fileId; }),
                 queue.end());
    // Runs even if the message was trimmed earlier; the result is then false, yet the file may be
    // announced again.
    fileIds.erase (std::remove (fileIds.begin(), fileIds.end(), fileId), fileIds.end());
    return queue.size() != before;
}

} // namespace gantrook::rewrite::shell
