#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <deque>
#include <vector>

namespace gantrook::rewrite::shell
{
/** One message the chat shows: a line typed here, a peer's line, a system notice or a shared file. */
struct ChatMessage
{
    enum Failure : std::int32_t { deliveredOrPending = 0, noHubReachable = 1, tooManyAtOnce = 2 };

    std::uint64_t id = 0;          // given by the list, from 1, never reused
    juce::String author;           // "You", "Session" or the peer's display name
    std::int32_t colourIndex = -1; // lane colour 0..11; -1 for own lines, notices and own files
    juce::String text;             // empty for a file
    std::int32_t bar = -1;         // the bar the line is pinned to, -1 for none
    std::int32_t slot = -1;        // 0 own, 1..5 a peer slot, -1 anyone else, notices and files
    bool isFile = false;
    std::int32_t fileId = 0;
    juce::String fileName;
    std::uint64_t fileSize = 0;
    std::uint64_t sequence = 0;    // the chat log's number of the line; 0 for notices and files
    std::int32_t failure = deliveredOrPending;
    bool isSystem = false;
};

/** The chat's messages, oldest first, at most 200: the oldest go when more arrive. A shared file
    is announced once, even after its message has dropped out. Message thread only. */
class ChatMessageList
{
public:
    static constexpr size_t capacity = 200;

    /** Numbers the message, appends it and drops the oldest beyond the capacity; returns its id. */
    std::uint64_t addMessage (ChatMessage message);
    std::uint64_t addOwnMessage (const juce::String& text, int bar, std::uint64_t sequence, int failure);
    std::uint64_t addPeerMessage (const juce::String& author, int colourIndex, const juce::String& text, int bar,
                                  std::uint64_t sequence, int slot);
    std::uint64_t addSystemMessage (const juce::String& text);
    /** 0 when the file has been announced already. */
    std::uint64_t addFileMessage (const juce::String& author, int colourIndex, int fileId, const juce::String& fileName,
                                  std::uint64_t fileSize);
    /** Takes back every message of a file, which may then be announced again; true when any went. */
    bool removeFileMessages (int fileId);

    const std::deque<ChatMessage>& messages() const noexcept { return queue; }
    const std::vector<int>& announcedFileIds() const noexcept { return fileIds; }

private:
    std::deque<ChatMessage> queue;
    std::vector<int> fileIds;
    std::uint64_t nextId = 0;
};

} // namespace gantrook::rewrite::shell
