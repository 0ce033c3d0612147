#pragma once

#include "RtcPeers.h"

#include <atomic>
#include <cstring>
#include <thread>

namespace rtc_test
{
/** A reproducible stream of binary messages of random sizes: the sender makes
    message i from (seed, i), the receiver makes it again and compares, so every
    message is checked for content, size and place in the order. */
class MessageStream
{
public:
    MessageStream (uint64_t streamSeed, uint32_t messageCount, size_t largestMessage = 262144)
        : seed (streamSeed), count (messageCount), largest (largestMessage)
    {
    }

    uint32_t size() const noexcept { return count; }

    /** From 1 to the largest size. */
    size_t sizeOf (uint32_t index) const noexcept { return 1 + size_t (mix (seed ^ (uint64_t (index) << 20)) % largest); }

    void fill (uint32_t index, std::vector<uint8_t>& out) const
    {
        out.resize (sizeOf (index));
        auto state = mix (seed + index * 0x9E3779B97F4A7C15ull) | 1;
        size_t i = 0;
        for (; i + 8 <= out.size(); i += 8)
        {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy (out.data() + i, &state, 8);
        }
        for (; i < out.size(); ++i)
            out[i] = uint8_t (state >> (8 * (i % 8)));
    }

    static uint64_t hash (const uint8_t* bytes, size_t size) noexcept
    {
        uint64_t h = 0xCBF29CE484222325ull ^ size;
        size_t i = 0;
        for (; i + 8 <= size; i += 8)
        {
            uint64_t word;
            std::memcpy (&word, bytes + i, 8);
            h = mix (h ^ word);
        }
        for (; i < size; ++i)
            h = (h ^ bytes[i]) * 0x100000001B3ull;
        return h;
    }

private:
    static uint64_t mix (uint64_t x) noexcept
    {
        x ^= x >> 30;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 27;
        x *= 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    }

    uint64_t seed;
    uint32_t count;
    size_t largest;
};

/** Checks arriving messages against the stream, on the connection's thread. */
class StreamVerifier
{
public:
    explicit StreamVerifier (const MessageStream& expectedStream) : stream (expectedStream) {}

    void receive (const ChannelMessage& message)
    {
        const auto index = received.load();
        if (index >= stream.size() || message.isText)
        {
            ++wrong;
            return;
        }

        stream.fill (index, expected);
        if (MessageStream::hash (message.data.data(), message.data.size()) != MessageStream::hash (expected.data(), expected.size())
            || message.data != expected)
            ++wrong;
        received = index + 1;
        bytes += message.data.size();
    }

    std::atomic<uint32_t> received { 0 };
    std::atomic<uint32_t> wrong { 0 };
    std::atomic<uint64_t> bytes { 0 };

private:
    const MessageStream& stream;
    std::vector<uint8_t> expected;
};

/** Sends a whole stream on a channel, keeping at most `window` bytes queued in
    front of SCTP and waiting for the low-threshold event when there are more. */
inline bool sendStream (Connection& connection, PeerObserver& observer, ChannelId channel, const MessageStream& stream,
                        std::chrono::milliseconds timeout, uint64_t window = 1 << 20)
{
    connection.setBufferedAmountLowThreshold (channel, window / 2);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<uint8_t> message;
    for (uint32_t i = 0; i < stream.size(); ++i)
    {
        while (connection.bufferedAmount (channel) > window)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            observer.waitUntil ([&] (PeerObserver&) { return connection.bufferedAmount (channel) <= window; }, 50ms);
        }

        stream.fill (i, message);
        const auto result = connection.send (channel, message.data(), message.size(), false);
        if (result != SctpTransport::SendResult::Sent && result != SctpTransport::SendResult::Queued)
            return false;
    }
    return true;
}
} // namespace rtc_test
