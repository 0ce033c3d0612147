/*
 * Stands in for a LinkTransport without a network: outgoing records pile up in a list, and the
 * test sets the link's state through public fields. Records enter through send() and are read or
 * dropped by sentTypes(), sentOfType() and clearSent() under the same mutex. Signalling calls land
 * in remote as text, in call order.
 */
#pragma once

#include <engine/connectivity/LinkTransport.h>

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace connectivity_test
{
/** A link the test drives by hand: it keeps what is sent and opens when told. */
class ScriptedLink : public gantrook::rewrite::engine::LinkTransport
{
public:
    // Does not look at open, so a record sent before the link opens is kept too.
    bool send (const juce::MemoryBlock& record) override
    {
        const std::lock_guard lock (mutex);
        sent.push_back (record);
        sentTotal += record.getSize();
        return true;
    }
    uint64_t bufferedAmount() const override { return 0; }
    // Only notes the request; isOpen() stays false until the test sets open.
    void openDataChannel() override { channelOpened = true; }
    bool setRemoteDescription (const std::string& sdp, const std::string& type) override
    {
        // Noted even when acceptRemote makes the call fail: type "offer" with sdp "x" gives
        // "offer:x".
        remote.push_back (type + ":" + sdp);
        return acceptRemote;
    }
    void addRemoteCandidate (const std::string& candidate, const std::string& mid) override
    {
        remote.push_back ("candidate:" + mid + ":" + candidate);
    }
    bool isOpen() const override { return open; }
    int32_t selectedPathKind() const override { return pathOfLink; }
    uint64_t bytesSent() const override { return sentTotal; }
    uint64_t bytesReceived() const override { return receivedTotal; }

    std::vector<uint8_t> sentTypes()
    {
        const std::lock_guard lock (mutex);
        std::vector<uint8_t> types;
        // Each record must hold at least one byte, as the first is read as its type.
        for (const auto& record : sent)
            types.push_back (static_cast<uint8_t> (record[0]));
        return types;
    }

    std::vector<juce::MemoryBlock> sentOfType (uint8_t type)
    {
        const std::lock_guard lock (mutex);
        std::vector<juce::MemoryBlock> matching;
        for (const auto& record : sent)
            if (static_cast<uint8_t> (record[0]) == type)
                matching.push_back (record);
        return matching;
    }

    void clearSent()
    {
        const std::lock_guard lock (mutex);
        // sentTotal is left alone, so bytesSent() still counts the dropped records.
        sent.clear();
    }

    std::atomic<bool> open { false };
    bool acceptRemote = true;
    bool channelOpened = false;
    int32_t pathOfLink = 2;
    uint64_t sentTotal = 0;
    uint64_t receivedTotal = 0;
    std::vector<std::string> remote;

private:
    std::mutex mutex;
    std::vector<juce::MemoryBlock> sent;
};
} // namespace connectivity_test
