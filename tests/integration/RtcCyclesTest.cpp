#include "RtcPeers.h"

#include <rtc/SctpLibrary.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <dirent.h>

using namespace rtc_test;

namespace
{
size_t entriesIn (const char* folder)
{
    size_t count = 0;
    if (auto* dir = ::opendir (folder))
    {
        while (const auto* entry = ::readdir (dir))
            if (entry->d_name[0] != '.')
                ++count;
        ::closedir (dir);
    }
    return count;
}

// Connects a pair and destroys it: the offering or the answering side first, after
// a message each way, or in the middle of connecting.
void connectAndDestroy (int cycle)
{
    PeerPair pair;
    if (cycle % 4 == 3)
    {
        std::string error;
        ASSERT_TRUE (pair.offering->createChannel (reliableChannel(), error)) << error;
        pair.answerer->waitUntil ([] (PeerObserver& o) { return o.description.has_value(); });
    }
    else
    {
        const auto channels = pair.openChannel();
        ASSERT_TRUE (channels) << "cycle " << cycle;
        const uint8_t byte = uint8_t (cycle);
        pair.offering->send (channels->first, &byte, 1, false);
        pair.answering->send (channels->second, &byte, 1, false);
        pair.offerer->waitUntil ([] (PeerObserver& o) { return o.messageCount == 1; });
        pair.answerer->waitUntil ([] (PeerObserver& o) { return o.messageCount == 1; });
    }

    pair.unlink();
    auto& first = cycle % 2 == 0 ? pair.offering : pair.answering;
    auto& survivor = cycle % 2 == 0 ? *pair.answerer : *pair.offerer;
    first.reset();
    if (cycle % 4 != 3)
        EXPECT_TRUE (survivor.waitUntil ([] (PeerObserver& o) { return o.reached (ConnectionState::Closed); }))
            << "cycle " << cycle;
}
} // namespace

TEST (RtcCycles, ConnectAndDestroyTwoHundredTimesLeavesNoThreadOrDescriptorBehind)
{
    // The first cycle sets up what lives as long as the process (GLib's type
    // system, OpenSSL's tables) and is not counted.
    connectAndDestroy (0);
    ASSERT_EQ (rtc::impl::SctpLibrary::users(), 0);
    const auto descriptors = entriesIn ("/proc/self/fd");
    const auto threads = entriesIn ("/proc/self/task");

    for (int cycle = 1; cycle <= 200; ++cycle)
    {
        connectAndDestroy (cycle);
        if (HasFatalFailure())
            return;
    }

    EXPECT_EQ (rtc::impl::SctpLibrary::users(), 0);
    // Threads of the last cycles may still be on their way out on a loaded machine; what is left
    // after a few seconds is left behind for good.
    const auto settled = [&] { return entriesIn ("/proc/self/fd") == descriptors && entriesIn ("/proc/self/task") == threads; };
    for (int wait = 0; wait < 500 && ! settled(); ++wait)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    EXPECT_EQ (entriesIn ("/proc/self/fd"), descriptors);
    EXPECT_EQ (entriesIn ("/proc/self/task"), threads);
}
