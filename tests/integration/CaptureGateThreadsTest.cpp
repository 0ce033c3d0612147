#include <engine/state/CaptureGate.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace gantrook::rewrite::engine;

namespace
{
class AtomicCloudSync : public CloudSyncSignals
{
public:
    std::atomic<bool> inSession { false };
    std::atomic<int> wakes { 0 };

    bool enterSession() override { return inSession.exchange (true); }
    void leaveSession() override { inSession = false; }
    void markSyncDue() override {}
    void wake() override { ++wakes; }
};
} // namespace

// A network thread opens while the message thread closes and the audio thread reads:
// whatever the interleaving, cloud sync ends up agreeing with the gate, and every
// logged change alternates between OPEN and CLOSED.
TEST (CaptureGateThreads, OpenAndCloseFromTwoThreadsLeaveCloudSyncInAgreement)
{
    AtomicCloudSync cloudSync;
    std::mutex linesLock;
    std::vector<bool> changes; // true = opened
    CaptureGate gate (cloudSync, [&] (const juce::String& line) {
        const std::lock_guard<std::mutex> guard (linesLock);
        changes.push_back (line.contains ("OPEN"));
    });

    std::atomic<bool> running { true };
    std::atomic<int> openReads { 0 };
    std::thread audio ([&] {
        while (running)
            openReads += gate.isOpen() ? 1 : 0;
    });

    std::thread network ([&] {
        for (int i = 0; i < 5000; ++i)
            gate.open ("a peer connected");
    });
    std::thread message ([&] {
        for (int i = 0; i < 5000; ++i)
            gate.close ("End session");
    });
    network.join();
    message.join();
    running = false;
    audio.join();

    EXPECT_EQ (cloudSync.inSession.load(), gate.isOpen());
    EXPECT_EQ ((int) changes.size(), cloudSync.wakes.load());
    for (size_t i = 0; i < changes.size(); ++i)
        ASSERT_EQ (changes[i], i % 2 == 0) << i;
}
