// Send-stream ids handed out from several threads at once.
#include <engine/hub/SendStreamReservations.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace gantrook::rewrite::engine;

// Four threads make 200 calls each on one shared object, two threads through allocate and two
// through reserve, so both paths compete for the same ids.
TEST (SendStreamReservationsThreads, AllocationsAndReservationsOnManyThreadsNeverHandOutOneIdTwice)
{
    // The clock stands still during the run, so the threads can read it without a lock.
    int64_t nowMs = 100000;
    SendStreamReservations reservations { [&nowMs] { return nowMs; } };
    constexpr int perThread = 200;
    std::vector<std::vector<uint16_t>> granted (4);
    std::vector<std::thread> threads;

    for (size_t t = 0; t < granted.size(); ++t)
        threads.emplace_back ([&reservations, t, &granted] {
            // Thread 1 uses owner1000 to owner1199 and thread 3 owner3000 to owner3199, so no
            // owner repeats.
            for (int i = 0; i < perThread; ++i)
                granted[t].push_back (t % 2 == 0 ? reservations.allocate (0)
                                                 : reservations.reserve (0, "owner" + std::to_string (t * 1000 + i), true, {}));
        });
    for (auto& thread : threads)
        thread.join();

    std::set<uint16_t> all;
    for (const auto& ids : granted)
        for (auto id : ids)
            EXPECT_TRUE (all.insert (id).second) << "id " << id << " handed out twice";
    EXPECT_EQ (all.size(), granted.size() * perThread);
}
