/*
 * Drives three kinds of hub bookkeeping: stream id reservations, rendezvous retry timing and a
 * bounded message queue. Time is a plain number, read through a callback or passed in with each
 * call, so no test sleeps. The cases run in sequence on one object, and many expectations depend
 * on what earlier calls left behind.
 */
#include <engine/hub/HubMessageQueue.h>
#include <engine/hub/RendezvousBackoff.h>
#include <engine/hub/SendStreamReservations.h>

#include <gtest/gtest.h>


using namespace gantrook::rewrite::engine;

namespace
{
// Moving nowMs is enough to move time, because the reservations read it through the captured this
// on demand.
struct ReservationsOnClock : testing::Test
{
    int64_t nowMs = 100000;
    SendStreamReservations reservations { [this] { return nowMs; } };

    // A requested id of 0 asks for any id, and a result of 0 means refused. The used ids go in as
    // a callback instead of a set.
    uint16_t reserve (uint16_t requested, const std::string& owner, std::set<uint16_t> used = {}, bool complete = true)
    {
        return reservations.reserve (requested, owner, complete, [used] { return used; });
    }
};
} // namespace

TEST_F (ReservationsOnClock, AnIdHeldByAnotherOwnerIsRefusedUntilItsHolderStopsRefreshing)
{
    // The rows build on each other and cannot be reordered. A's refresh at 7000 holds the id up to
    // and including 15000, so B gets it at 15001, and A is then the one refused at 15002.
    struct Step { int64_t atMs; uint16_t requested; const char* owner; uint16_t granted; };
    const Step steps[] = {
        { 0,    5, "A", 5 },  // first come
        { 1000, 5, "B", 0 },  // held by A
        { 7000, 5, "A", 5 },  // A refreshes
        { 15000, 5, "B", 0 }, // exactly 8000 ms after the refresh: still held
        { 15001, 5, "B", 5 }, // now free
        { 15002, 5, "A", 0 },
    };

    const auto start = nowMs;
    for (const auto& step : steps)
    {
        nowMs = start + step.atMs;
        EXPECT_EQ (reserve (step.requested, step.owner), step.granted) << "at " << step.atMs << " for " << step.owner;
    }
    EXPECT_EQ (reservations.nextId(), 6);
}

TEST_F (ReservationsOnClock, AnyIdWaitsForTheWholeStoreThenTakesAnIdAboveEveryUsedOne)
{
    // A partly read store may still hold higher ids, so the request is refused although 4 looks
    // free.
    EXPECT_EQ (reserve (0, "A", { 3 }, false), 0);
    EXPECT_EQ (reserve (0, "A", { 3, 9 }), 10);
    EXPECT_EQ (reserve (0, "B", { 3, 9 }), 11);  // above A's reservation
    EXPECT_EQ (reservations.nextId(), 12);
}

TEST_F (ReservationsOnClock, AnyIdSearchesFromTheBottomWhenTheTopIsTakenAndRefusesWhenAllAre)
{
    std::set<uint16_t> used;
    // The counter is an int because a uint16_t would wrap after 65535 and the loop would never
    // end.
    for (int id = 1; id <= 65535; ++id)
        if (id != 42)
            used.insert (static_cast<uint16_t> (id));

    // With 65535 in use nothing lies above the highest id, so the search falls back to the one
    // gap.
    EXPECT_EQ (reserve (0, "A", used), 42);
    used.insert (42);
    EXPECT_EQ (reserve (0, "B", used), 0);
}

TEST_F (ReservationsOnClock, AllocateTakesTheLargerOfCounterAndStoreAndStopsAtTheTop)
{
    struct Case { int counter; uint16_t highestStored; uint16_t expected; int nextAfter; };
    // With counter 2 and highest stored id 40, the result is 41 and the counter moves to 42. When
    // the store already reaches 65535 the counter stays at 1.
    const Case cases[] = {
        { 1, 0, 1, 2 },
        { 7, 3, 7, 8 },
        { 2, 40, 41, 42 },
        { 1, 65535, SendStreamReservations::noIdLeft, 1 },
    };

    for (const auto& c : cases)
    {
        reservations.restoreNextId (c.counter);
        EXPECT_EQ (reservations.allocate (c.highestStored), c.expected) << c.counter << "/" << c.highestStored;
        EXPECT_EQ (reservations.nextId(), c.nextAfter);
    }
}

TEST (RendezvousBackoff, RetriesAtOnceThenAfterTwoFiveFifteenSecondsThenEveryMinute)
{
    RendezvousBackoff backoff;
    const int64_t start = 5000000;
    // The gaps between these times are 2, 5, 15 and then 60 seconds, each counted from the retry
    // before. All are multiples of the 250 ms polling step, so each is met exactly.
    const int64_t due[] = { 0, 2000, 7000, 22000, 82000, 142000, 202000 };

    std::vector<int64_t> retries;
    for (int64_t t = 0; t <= 202000; t += 250)
        if (backoff.retryDue (start + t))
            retries.push_back (t);

    EXPECT_EQ (retries, std::vector<int64_t> (std::begin (due), std::end (due)));

    // After the reset a retry is due only 1 ms after the last one. The next must wait 2000 ms
    // again, so 999 ms later is too soon.
    backoff.reset();
    EXPECT_TRUE (backoff.retryDue (start + 202001));
    EXPECT_FALSE (backoff.retryDue (start + 203000));
}

TEST (HubMessageQueue, KeepsTheNewestLinesAndSkipsTheReadersOwnWhileMovingPastThem)
{
    HubMessageQueue queue;
    // The second field is the poster, so odd lines belong to poster 1 and even ones to poster 0.
    // Of 300 lines the last 256 stay, which makes 45 the oldest.
    for (uint64_t sequence = 1; sequence <= 300; ++sequence)
        queue.append ({ sequence, sequence % 2, 0, "a", "line " + std::to_string (sequence), -1 });
    EXPECT_EQ (queue.size(), HubMessageQueue::capacity);

    uint64_t stranger = 0;
    std::vector<HubMessage> all;
    queue.readSince (stranger, 7, all);
    ASSERT_EQ (all.size(), 256u);
    EXPECT_EQ (all.front().sequence, 45u);
    EXPECT_EQ (stranger, 300u);

    // Reading moves the caller's position past its own lines too. From 290, poster 1 gets the five
    // even lines but ends at 300, so the next read finds nothing.
    uint64_t oddPoster = 290;
    std::vector<HubMessage> others;
    queue.readSince (oddPoster, 1, others);
    EXPECT_EQ (others.size(), 5u);  // 292, 294, ... 300
    EXPECT_EQ (oddPoster, 300u);

    std::vector<HubMessage> none;
    queue.readSince (oddPoster, 1, none);
    EXPECT_TRUE (none.empty());
    EXPECT_EQ (oddPoster, 300u);
}
