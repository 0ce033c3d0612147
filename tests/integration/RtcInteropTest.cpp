/*
 * Connects the library to a Python peer built on aiortc, once answering its offer and once making
 * the offer. The peer is a child process: descriptions cross as single JSON lines over its input
 * and output, while the messages travel over the data channel. Both tests wait for gathering to
 * complete before they write a description, since no candidates are passed on separately. They
 * then share one message exchange, which ends with the script exiting. Without aiortc on the
 * machine both are skipped.
 */
#include "LineProcess.h"
#include "RtcApiPeer.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace rtc_test;

namespace
{
constexpr const char* python = "/usr/bin/python3";

bool aiortcIsInstalled()
{
    // The import runs in the same interpreter the tests start, so an aiortc installed for another
    // Python does not count. The result is non-zero both when the interpreter is missing and when
    // the import fails.
    return std::system ("/usr/bin/python3 -c 'import aiortc' > /dev/null 2>&1") == 0;
}

std::string descriptionLine (const rtc::Description& description)
{
    // The var made from this pointer below takes over the reference-counted object, so it is not
    // deleted here.
    auto* object = new juce::DynamicObject();
    object->setProperty ("type", juce::String (description.typeString()));
    object->setProperty ("sdp", juce::String (std::string (description)));
    // With true the JSON stays on one line, and the line breaks inside the SDP become escapes, so
    // one line carries the whole description.
    return juce::JSON::toString (juce::var (object), true).toStdString();
}

/** The next description the script writes; other lines (events) are skipped. */
std::optional<rtc::Description> readDescription (LineProcess& peer)
{
    for (int i = 0; i < 20; ++i)
    {
        const auto line = peer.readLine (30s);
        if (! line)
            return std::nullopt;
        // A line that is not JSON parses to a void var, which has no properties, and is skipped
        // like an event.
        const auto parsed = juce::JSON::parse (juce::String (*line));
        if (parsed.hasProperty ("sdp"))
            return rtc::Description (parsed["sdp"].toString().toStdString(), parsed["type"].toString().toStdString());
    }
    return std::nullopt;
}

rtc::binary greetingBinary()
{
    rtc::binary bytes;
    for (int repeat = 0; repeat < 100; ++repeat)
        for (int value = 0; value < 256; ++value)
            bytes.push_back (std::byte (value));
    return bytes;
}

size_t countBinary (const ApiPeer& peer, const rtc::binary& expected)
{
    size_t count = 0;
    for (const auto& message : peer.messages)
        if (const auto* bytes = std::get_if<rtc::binary> (&message); bytes != nullptr && *bytes == expected)
            ++count;
    return count;
}

bool hasText (const ApiPeer& peer, const std::string& expected)
{
    for (const auto& message : peer.messages)
        if (const auto* text = std::get_if<std::string> (&message); text != nullptr && *text == expected)
            return true;
    return false;
}

// The script greets with a text and a binary message and echoes what it receives; the largest
// message it accepts is what it announced.
void exchangeMessages (ApiPeer& ours, LineProcess& peer)
{
    ASSERT_TRUE (ours.waitUntil ([] (ApiPeer& p) { return p.open && p.channel != nullptr; }, 60s));
    const auto greeting = greetingBinary();
    EXPECT_TRUE (ours.waitUntil ([&] (ApiPeer& p) { return hasText (p, "hello from aiortc") && countBinary (p, greeting) == 1; }));

    auto channel = ours.currentChannel();
    EXPECT_EQ (channel->maxMessageSize(), 65536u);
    // One byte over the announced 65536 must be refused by send() itself, while the next message,
    // of exactly 65536 bytes, must pass.
    EXPECT_THROW (channel->send (bytesOf (65537, 1)), std::runtime_error);
    const auto largest = bytesOf (65536, 2);
    const auto small = bytesOf (3, 3);
    channel->send (largest);
    channel->send (small);
    channel->send (std::string ("text from vantrope"));
    EXPECT_TRUE (ours.waitUntil ([&] (ApiPeer& p) {
        return countBinary (p, largest) == 1 && countBinary (p, small) == 1 && hasText (p, "text from vantrope");
    }));

    // The script echoes this last message and ends, so its exit code is asked for once the echo
    // has arrived.
    channel->send (std::string ("bye"));
    EXPECT_TRUE (ours.waitUntil ([] (ApiPeer& p) { return hasText (p, "bye"); }));
    EXPECT_EQ (peer.waitForExit (30s), std::optional<int> (0));
}
} // namespace

TEST (RtcInterop, AnswersAnAiortcOffer)
{
    if (! aiortcIsInstalled())
        GTEST_SKIP() << "python3-aiortc is not installed for /usr/bin/python3 (Debian package python3-aiortc)";

    LineProcess peer;
    ASSERT_TRUE (peer.start ({ python, VANTROPE_AIORTC_PEER, "offer" }));
    const auto offer = readDescription (peer);
    ASSERT_TRUE (offer);
    EXPECT_EQ (offer->type(), rtc::Description::Type::Offer);

    ApiPeer ours;
    ours.connection->setRemoteDescription (*offer);
    ASSERT_TRUE (ours.waitUntil ([] (ApiPeer& p) { return p.gathering == rtc::PeerConnection::GatheringState::Complete; }));
    // No call asks for an answer: setting the remote offer is enough to produce one, and it is
    // read here once gathering is complete.
    const auto answer = ours.connection->localDescription();
    ASSERT_TRUE (answer);
    ASSERT_TRUE (peer.writeLine (descriptionLine (*answer)));

    exchangeMessages (ours, peer);
    EXPECT_EQ (ours.currentChannel()->label(), "interop");
}

TEST (RtcInterop, OffersToAiortc)
{
    if (! aiortcIsInstalled())
        GTEST_SKIP() << "python3-aiortc is not installed for /usr/bin/python3 (Debian package python3-aiortc)";

    LineProcess peer;
    ASSERT_TRUE (peer.start ({ python, VANTROPE_AIORTC_PEER, "answer" }));

    ApiPeer ours;
    ours.openChannel ("interop");
    ASSERT_TRUE (ours.waitUntil ([] (ApiPeer& p) { return p.gathering == rtc::PeerConnection::GatheringState::Complete; }));
    const auto offer = ours.connection->localDescription();
    ASSERT_TRUE (offer);
    ASSERT_TRUE (peer.writeLine (descriptionLine (*offer)));

    const auto answer = readDescription (peer);
    ASSERT_TRUE (answer);
    EXPECT_EQ (answer->type(), rtc::Description::Type::Answer);
    ours.connection->setRemoteDescription (*answer);

    exchangeMessages (ours, peer);
}
