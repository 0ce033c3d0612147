#include "RtcMessageStream.h"
#include "RtcPeers.h"

#include <rtc/SctpLibrary.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace rtc_test;

namespace
{
std::vector<uint8_t> bytesOf (const std::string& text) { return std::vector<uint8_t> (text.begin(), text.end()); }

struct Inbox
{
    std::mutex mutex;
    std::vector<ChannelMessage> messages;

    std::function<void (ChannelId, ChannelMessage&&)> collector()
    {
        return [this] (ChannelId, ChannelMessage&& message) {
            std::lock_guard lock (mutex);
            messages.push_back (std::move (message));
        };
    }

    size_t count()
    {
        std::lock_guard lock (mutex);
        return messages.size();
    }
};
} // namespace

TEST (RtcConnection, LoopbackPeersOpenAChannelAndExchangeMessagesOfEveryKind)
{
    PeerPair pair;
    Inbox offererInbox, answererInbox;
    pair.offerer->onMessage = offererInbox.collector();
    pair.answerer->onMessage = answererInbox.collector();

    const auto channels = pair.openChannel();
    ASSERT_TRUE (channels);
    EXPECT_TRUE (pair.offerer->reached (ConnectionState::Connected));
    EXPECT_EQ (pair.offering->state(), ConnectionState::Connected);
    EXPECT_EQ (pair.answering->state(), ConnectionState::Connected);
    ASSERT_EQ (pair.answerer->incoming.size(), 1u);
    EXPECT_EQ (pair.answering->channelParameters (channels->second)->label, "test");

    const auto binary = bytesOf ("binary bytes");
    const auto text = bytesOf ("some text");
    const std::vector<uint8_t> largest (262144, 0x5A);
    EXPECT_EQ (pair.offering->send (channels->first, binary.data(), binary.size(), false), SctpTransport::SendResult::Sent);
    EXPECT_EQ (pair.offering->send (channels->first, text.data(), text.size(), true), SctpTransport::SendResult::Sent);
    EXPECT_NE (pair.offering->send (channels->first, nullptr, 0, false), SctpTransport::SendResult::Failed);
    EXPECT_NE (pair.offering->send (channels->first, nullptr, 0, true), SctpTransport::SendResult::Failed);
    EXPECT_NE (pair.offering->send (channels->first, largest.data(), largest.size(), false), SctpTransport::SendResult::Failed);
    EXPECT_NE (pair.answering->send (channels->second, text.data(), text.size(), true), SctpTransport::SendResult::Failed);

    ASSERT_TRUE (pair.answerer->waitUntil ([&] (PeerObserver&) { return answererInbox.count() == 5; }));
    ASSERT_TRUE (pair.offerer->waitUntil ([&] (PeerObserver&) { return offererInbox.count() == 1; }));

    const auto& received = answererInbox.messages;
    EXPECT_EQ (received[0].data, binary);
    EXPECT_FALSE (received[0].isText);
    EXPECT_EQ (received[1].data, text);
    EXPECT_TRUE (received[1].isText);
    EXPECT_TRUE (received[2].data.empty());
    EXPECT_FALSE (received[2].isText);
    EXPECT_TRUE (received[3].data.empty());
    EXPECT_TRUE (received[3].isText);
    EXPECT_EQ (received[4].data, largest);
    EXPECT_EQ (offererInbox.messages[0].data, text);
}

namespace
{
// The full run moves about 2.6 GB; builds with sanitizers run a share of it, the
// Release benchmark the whole. VANTROPE_RTC_BULK_MESSAGES sets the count per direction.
uint32_t bulkMessageCount()
{
    if (const auto* text = std::getenv ("VANTROPE_RTC_BULK_MESSAGES"))
        return uint32_t (std::strtoul (text, nullptr, 10));
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return 1000;
#endif
#endif
    return 10000;
}
} // namespace

TEST (RtcConnection, CarriesRandomSizedMessagesEachWayInOrderAndIntact)
{
    const auto count = bulkMessageCount();
    const MessageStream forward (0xF0F0F0F0, count), backward (0x0F0F0F0F, count);
    StreamVerifier atAnswerer (forward), atOfferer (backward);

    PeerPair pair;
    pair.answerer->onMessage = [&] (ChannelId, ChannelMessage&& message) { atAnswerer.receive (message); };
    pair.offerer->onMessage = [&] (ChannelId, ChannelMessage&& message) { atOfferer.receive (message); };
    const auto channels = pair.openChannel();
    ASSERT_TRUE (channels);

    const auto start = std::chrono::steady_clock::now();
    bool forwardSent = false, backwardSent = false;
    std::thread forwardSender ([&] { forwardSent = sendStream (*pair.offering, *pair.offerer, channels->first, forward, 900s); });
    std::thread backwardSender ([&] { backwardSent = sendStream (*pair.answering, *pair.answerer, channels->second, backward, 900s); });
    forwardSender.join();
    backwardSender.join();
    EXPECT_TRUE (forwardSent);
    EXPECT_TRUE (backwardSent);

    EXPECT_TRUE (pair.answerer->waitUntil ([&] (PeerObserver&) { return atAnswerer.received == count; }, 300s));
    EXPECT_TRUE (pair.offerer->waitUntil ([&] (PeerObserver&) { return atOfferer.received == count; }, 300s));
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    EXPECT_EQ (atAnswerer.wrong, 0u);
    EXPECT_EQ (atOfferer.wrong, 0u);
    EXPECT_EQ (atAnswerer.received, count);
    EXPECT_EQ (atOfferer.received, count);
    RecordProperty ("megabits_per_second_each_way", std::to_string (int (double (atAnswerer.bytes) * 8 / seconds / 1e6)));
    std::printf ("%u messages each way, %.1f MB each way in %.1f s: %.0f Mbit/s each way\n", count,
                 double (atAnswerer.bytes) / 1e6, seconds, double (atAnswerer.bytes) * 8 / seconds / 1e6);
}
