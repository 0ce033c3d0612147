#include "RtcPeers.h"

#include <rtc/SctpLibrary.h>

#include <gtest/gtest.h>

#include <atomic>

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
