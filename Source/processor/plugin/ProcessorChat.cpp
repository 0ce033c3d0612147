// Chat through the Hub: a line typed in any instance goes into the Hub's queue, from where the Hub
// passes it to its network peers and every instance of the process reads it into its own log.
#include "PluginProcessor.h"

#include <engine/chunks/WireProtocol.h>
#include <engine/connectivity/ConnectivityService.h>
#include <engine/hub/ChatText.h>

namespace gantrook::rewrite
{
using Registry = engine::SharedSessionRegistry;

namespace
{
// Outcome of one chat line, kept in ChatRecord::delivery. A line read back from a Hub is logged as
// deliveredToHub; the other two values arise only for lines typed here, in sendChatMessage.
enum ChatDelivery : int32_t
{
    deliveredToHub = 1,
    noHubReachable = 2,
    refusedByRateLimit = 3,
};

/** Lines of local instances, as a Hub's own log marks where a line came from. */
constexpr int32_t originLocalInstance = 6;

// Author and text go through the chat cleaners and the bar is clamped to -1..maxChatBar, so a bar
// of -7 is logged as -1. Whatever reaches the log or the editor from a Hub has passed through
// here.
ChatRecord recordOf (const engine::HubMessage& message, uint64_t hubEntry, bool readFromOwnQueue)
{
    ChatRecord record;
    record.own = 0;
    // The kind is kept as type only when this instance is itself the Hub. A line of kind 3 is then
    // logged as type 3, but as 6 when read from another instance's queue. Kind 0, which
    // sendChatMessage posts, becomes 6 in both cases; senderType below keeps the raw kind.
    record.type = readFromOwnQueue && message.kind != 0 ? message.kind : originLocalInstance;
    record.author = engine::cleanChatAuthor (message.author).toStdString();
    record.text = engine::cleanChatText (message.text).toStdString();
    record.bar = juce::jlimit (-1, engine::WireProtocol::maxChatBar, message.bar);
    record.originEntry = hubEntry;
    record.originSequence = message.sequence;
    record.sender = message.sender;
    record.senderType = message.kind;
    record.delivery = deliveredToHub;
    return record;
}
} // namespace

//==============================================================================
void PluginProcessor::sendChatMessage (const juce::String& text, int bar)
{
    if (text.isEmpty())
        return;

    const auto now = wallClock();
    // The window is fixed, not sliding: it opens with the first line sent after the old one has
    // run out, and the count starts again from zero.
    if (now - chatWindowStartMs > chatRateWindowMs)
    {
        chatWindowStartMs = now;
        chatLinesInWindow = 0;
    }

    ChatRecord record;
    record.own = 1;
    record.author = getDisplayName().toStdString();
    record.text = text.substring (0, engine::WireProtocol::maxChatCharacters).toStdString();
    record.bar = bar;

    // The line is counted before the Hub is visited, so one that finds no Hub still uses up part
    // of the allowance.
    if (chatLinesInWindow < chatLinesPerWindow)
    {
        ++chatLinesInWindow;
        const auto sender = registrationId();
        const bool posted = visitHub ([&] (Registry::HubEndpoint& hub, uint64_t) {
            hub.postMessage (sender, 0, record.author, record.text, bar, false);
        });
        record.delivery = posted ? deliveredToHub : noHubReachable;
    }
    else
    {
        record.delivery = refusedByRateLimit;
    }

    // The line is logged whatever became of it, so a refused or undelivered one still shows, with
    // its delivery telling why.
    appendChat (std::move (record));
}

void PluginProcessor::readHubMessages()
{
    const auto reader = registrationId();
    std::vector<engine::HubMessage> lines;
    std::vector<ChatRecord> records;
    bool hubChanged = false;
    bool visited = false;

    {
        // Held across both the Hub visit and the logging, so that two overlapping reads cannot
        // start from the same mark or mix their lines in the log. The callbacks are posted after
        // it is released.
        const std::lock_guard<std::mutex> lock (messageReadMutex);
        uint64_t hubEntry = 0;

        visited = visitHub ([&] (Registry::HubEndpoint& hub, uint64_t entry) {
            hubEntry = entry;
            const auto hubId = hub.instanceId();
            // An id of 0 means no Hub has been seen yet, so the first one found does not count as
            // a change. A failed visit leaves the id alone, and finding the same Hub again is no
            // change either.
            hubChanged = lastHubInstanceId != 0 && lastHubInstanceId != hubId;
            lastHubInstanceId = hubId;

            if (hubReadMarks.count (hubId) == 0)
            {
                // The Hub remembered first is dropped first, however recently it was read. The map
                // and the queue must lose the same id together; a dropped Hub that comes back is
                // read from mark 0 again.
                while (hubReadOrder.size() >= maxRememberedHubs)
                {
                    hubReadMarks.erase (hubReadOrder.front());
                    hubReadOrder.pop_front();
                }
                hubReadMarks[hubId] = 0;
                hubReadOrder.push_back (hubId);
            }

            hub.readMessagesSince (hubReadMarks[hubId], reader, lines);
        });

        if (visited && ! lines.empty())
        {
            for (const auto& line : lines)
                records.push_back (recordOf (line, hubEntry, hubEntry == reader));

            // Taken inside messageReadMutex; keep that order. One lock covers the whole batch, so
            // a reader of the log sees all of its lines or none.
            const std::lock_guard<std::mutex> logLock (chatLogMutex);
            for (const auto& record : records)
                chatLog.push (record);
        }
    }

    // chatHubKnown is set after the first pass even if no Hub was reached, which tells "none
    // reachable" apart from "not looked yet".
    chatHubReached = visited;
    chatHubKnown = true;

    if (hubChanged)
        postToMessageThread ([this] {
            if (onHubChanged != nullptr)
                onHubChanged();
        });

    // The editor hears each line as it was logged: clean and bounded.
    for (const auto& record : records)
        postToMessageThread ([this, peer = (int) record.type, author = juce::String::fromUTF8 (record.author.c_str()),
                              text = juce::String::fromUTF8 (record.text.c_str()), bar = record.bar] {
            if (onChatMessage != nullptr)
                onChatMessage (peer, author, text, bar);
        });
}

void PluginProcessor::forwardChatToPeers (const std::string& text, int32_t bar)
{
    if (mayTalkToPeers())
        connectivity->sendToAllPeers (engine::WireProtocol::encodeChat (engine::cleanChatText (text), bar));
}

// The slot is passed as the message kind, so the Hub's own log shows the line under that slot
// while other instances log it as type 6.
void PluginProcessor::postPeerChat (int slot, const juce::String& author, const juce::String& text, int bar)
{
    // Posted by this instance itself, marked local-only, so the line is never echoed to the network.
    postToMessageThread ([this, slot, author, text, bar] {
        visitHub ([&] (Registry::HubEndpoint& hub, uint64_t) {
            hub.postMessage (0, slot, author.toStdString(), text.toStdString(), bar, true);
        });
    });
}

//==============================================================================
uint64_t PluginProcessor::latestChatSequence() const
{
    const std::lock_guard<std::mutex> lock (chatLogMutex);
    return chatLog.lastSequence();
}

void PluginProcessor::markChatRead (uint64_t sequence)
{
    const std::lock_guard<std::mutex> lock (chatLogMutex);
    chatLog.markRead (sequence);
}

int PluginProcessor::unreadChatCount() const
{
    const std::lock_guard<std::mutex> lock (chatLogMutex);
    return chatLog.unreadCount();
}

// Returns copies, so the caller can use the records after the lock is gone while readHubMessages
// goes on logging.
std::vector<ChatRecord> PluginProcessor::chatRecordsAfter (uint64_t sequence) const
{
    const std::lock_guard<std::mutex> lock (chatLogMutex);
    return chatLog.recordsAfter (sequence);
}
} // namespace gantrook::rewrite
