/*
 * Runs the signalling listener and its sessions over real loopback sockets. LoopbackSignalling
 * starts a listener whose callback collects the accepted sessions under a lock, while the test
 * thread polls for them. A test dials in either with a SignalSession, to send whole messages, or
 * with a bare socket, to control how bytes are grouped or when the connection goes. The receive
 * function then pumps the accepted session on the calling thread until enough messages came, the
 * session ended or time ran out. Other tests look at the listener itself: its rate limit, its stop
 * and its restart.
 */
#include "CacheTestChunks.h"

#include <engine/lan/SignalListener.h>
#include <engine/lan/SignalSession.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace gantrook::rewrite::engine;
using namespace std::chrono_literals;

namespace
{
/** A listener on loopback whose sessions the test collects, and a dialler's connection to it. */
struct LoopbackSignalling
{
    cache_test::CapturedLog log;
    SignalListener listener { log.sink() };
    std::mutex mutex;
    std::vector<std::shared_ptr<SignalSession>> accepted;

    LoopbackSignalling()
    {
        // Set before start(), so no connection is accepted without a taker. The lock guards the
        // list against the test thread, which reads it meanwhile.
        listener.setSessionCallback ([this] (std::shared_ptr<SignalSession> session) {
            const std::lock_guard lock (mutex);
            accepted.push_back (std::move (session));
        });
        EXPECT_TRUE (listener.start());
    }

    std::unique_ptr<juce::StreamingSocket> dial() const
    {
        auto socket = std::make_unique<juce::StreamingSocket>();
        return socket->connect ("127.0.0.1", listener.boundPort(), 2000) ? std::move (socket) : nullptr;
    }

    std::shared_ptr<SignalSession> waitForSession (size_t index)
    {
        // At most 200 waits of 10 ms, about two seconds. The lock is dropped before each sleep, so
        // the callback can add a session in between.
        for (int i = 0; i < 200; ++i)
        {
            {
                const std::lock_guard lock (mutex);
                if (accepted.size() > index)
                    return accepted[index];
            }
            std::this_thread::sleep_for (10ms);
        }
        return nullptr;
    }

    size_t acceptedCount()
    {
        const std::lock_guard lock (mutex);
        return accepted.size();
    }
};

/** Pumps the session until `count` messages arrived or it ends; bounded in time. */
std::vector<SignalMessage> receive (SignalSession& session, size_t count, bool& stillOpen)
{
    std::vector<SignalMessage> received;
    session.setMessageHandler ([&received] (const SignalMessage& message) { received.push_back (message); });
    // Turns false only when pumpOnce() reports the end. Running out of time leaves it true, so a
    // test has to look at the number of messages as well.
    stillOpen = true;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (received.size() < count && std::chrono::steady_clock::now() < deadline)
        if (! session.pumpOnce())
        {
            stillOpen = false;
            break;
        }
    return received;
}

// Steps of 7 visit all 26 letters before repeating, so lost or shifted text shows up in a
// comparison. Seed 1 begins b, i, p: 1, 8 and 15 places after a.
juce::String textOf (size_t size, char seed)
{
    juce::String text;
    text.preallocateBytes (size);
    for (size_t i = 0; i < size; ++i)
        text += juce::juce_wchar ('a' + (seed + i * 7) % 26);
    return text;
}
} // namespace

TEST (LanSignalling, FramesOfEverySizeUpToTheLargestCrossIntactInOrder)
{
    LoopbackSignalling signalling;
    auto dialled = std::make_shared<SignalSession> (signalling.dial());
    const auto accepted = signalling.waitForSession (0);
    ASSERT_NE (accepted, nullptr);

    std::vector<SignalMessage> sent;
    // Kinds run from 1 to 5 and start over, and the short text grows by 20 with each message, from
    // 0 to 240 for the thirteenth.
    for (size_t size : { 0, 1, 2, 3, 100, 4083, 4084, 4087, 4096, 8192, 65000, 65535, 65536 })
        sent.push_back ({ uint8_t (1 + sent.size() % 5), textOf (size, char (sent.size())), textOf (sent.size() * 20, 'm') });

    // Written from another thread while nobody reads yet: the frames exceed what the
    // sockets buffer, so each write has to wait for room and resume.
    std::atomic<bool> allSent { false };
    std::thread writer ([&] {
        bool ok = true;
        // The send comes first in the condition, so the remaining messages still go out after one
        // has failed.
        for (const auto& message : sent)
            ok = dialled->send (message) && ok;
        allSent = ok;
    });
    std::this_thread::sleep_for (200ms);

    bool open = false;
    const auto received = receive (*accepted, sent.size(), open);
    writer.join();
    EXPECT_TRUE (allSent);
    EXPECT_TRUE (open);
    ASSERT_EQ (received.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i)
    {
        EXPECT_EQ (received[i].kind, sent[i].kind) << i;
        EXPECT_EQ (received[i].text, sent[i].text) << i;
        EXPECT_EQ (received[i].shortField, sent[i].shortField) << i;
    }
}

TEST (LanSignalling, ALargestFrameFollowedByMoreDataInOneWriteKeepsTheSession)
{
    LoopbackSignalling signalling;
    auto raw = signalling.dial();
    ASSERT_NE (raw, nullptr);
    const auto accepted = signalling.waitForSession (0);
    ASSERT_NE (accepted, nullptr);

    const SignalMessage largest { SignalMessage::offer, textOf (65536, 1), textOf (256, 2) };
    const SignalMessage next { SignalMessage::answer, textOf (6000, 3), {} };
    // Both frames go out in one buffer, 71792 characters of text together, so a read for the end
    // of the first can already bring in the start of the second. The session has to keep those
    // bytes for the next message.
    juce::MemoryBlock stream = encodeSignalFrame (largest);
    stream.append (encodeSignalFrame (next).getData(), encodeSignalFrame (next).getSize());
    ASSERT_EQ (raw->write (stream.getData(), (int) stream.getSize()), (int) stream.getSize());

    bool open = false;
    const auto received = receive (*accepted, 2, open);
    EXPECT_TRUE (open);
    ASSERT_EQ (received.size(), 2u);
    EXPECT_EQ (received[0].text, largest.text);
    EXPECT_EQ (received[1].text, next.text);
}

TEST (LanSignalling, APeerThatGoesAwayEndsTheSessionAndWritingToItRaisesNoSignal)
{
    LoopbackSignalling signalling;
    auto raw = signalling.dial();
    ASSERT_NE (raw, nullptr);
    const auto accepted = signalling.waitForSession (0);
    ASSERT_NE (accepted, nullptr);

    raw->close();
    bool open = true;
    // The one message asked for never comes. Only the end of the session gives false here; a mere
    // time-out would leave open true and fail the test.
    receive (*accepted, 1, open);
    EXPECT_FALSE (open);

    // The kernel may still take the first write; the peer answers it with a reset. Without
    // MSG_NOSIGNAL the writes after that would end this process with SIGPIPE.
    accepted->send ({ SignalMessage::offer, textOf (65536, 4), {} });
    std::this_thread::sleep_for (50ms);
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE (accepted->send ({ SignalMessage::offer, textOf (65536, 4), {} }));

    accepted->close();
    EXPECT_FALSE (accepted->send ({ SignalMessage::decline, {}, {} }));
    EXPECT_FALSE (accepted->pumpOnce());
    EXPECT_EQ (accepted->remoteAddress(), "");
}

TEST (LanSignalling, MoreThanEightConnectionsInFiveSecondsAreRefusedAndLoggedOnce)
{
    LoopbackSignalling signalling;
    std::vector<std::unique_ptr<juce::StreamingSocket>> dialled;
    for (int i = 0; i < 100; ++i)
        dialled.push_back (signalling.dial());

    // Waits up to two seconds until the 100 dials are all either accepted or refused. With eight
    // let in, 92 refusals remain, and they share a single log line.
    for (int i = 0; i < 200 && signalling.listener.refusedConnections() + signalling.acceptedCount() < 100; ++i)
        std::this_thread::sleep_for (10ms);
    EXPECT_EQ (signalling.acceptedCount(), 8u);
    EXPECT_EQ (signalling.listener.refusedConnections(), 92u);
    EXPECT_EQ (signalling.log.all(),
               std::vector<std::string> { "LAN-SIGNAL: accept rate limit hit (> 8 in 5000 ms) - dropping inbound connection" });
}

TEST (LanSignalling, StoppingTheListenerEndsItPromptlyWithoutAnySession)
{
    LoopbackSignalling signalling;
    // Noted now because the bound port reads 0 after stop(), and the late dial below needs the old
    // number.
    const auto port = signalling.listener.boundPort();
    ASSERT_GT (port, 0);

    const auto started = std::chrono::steady_clock::now();
    signalling.listener.stop();
    EXPECT_LT (std::chrono::steady_clock::now() - started, 1500ms) << "well inside the stop time-out";
    EXPECT_EQ (signalling.acceptedCount(), 0u) << "no connection of its own reached the callback";
    EXPECT_EQ (signalling.listener.boundPort(), 0);

    juce::StreamingSocket late;
    EXPECT_FALSE (late.connect ("127.0.0.1", port, 500));

    const auto id = signalling.listener.instanceId();
    EXPECT_TRUE (signalling.listener.start());
    EXPECT_EQ (signalling.listener.instanceId(), id) << "the instance id survives a restart";
}
