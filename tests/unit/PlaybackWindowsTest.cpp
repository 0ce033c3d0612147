// Which pages of a lane stay baked around a playhead: what the host plays next comes first,
// a loop's start follows its end, and nothing outside the lane or the windows is asked for.
#include <engine/playback/BakedLane.h>
#include <engine/playback/PlaybackWindows.h>

#include <gtest/gtest.h>

#include <limits>

using namespace gantrook::rewrite::engine;

namespace
{
constexpr double samplesPerBeat = 24000.0; // 120 BPM at 48 kHz
constexpr int64_t page = BakedPage::frames;

double beatOf (double pages) { return pages * (double) page / samplesPerBeat; }
} // namespace

TEST (PlaybackWindows, PagesAroundThePlayheadMostUrgentFirst)
{
    // 100 pages but the last is not full; every position is half way into a page.
    const LanePlacement lane { 0, 100 * page - 1000, samplesPerBeat, 0.0, 48000.0 };

    struct Case
    {
        const char* name;
        Playhead playhead;
        double offsetBeats;
        std::vector<size_t> pages;
    };

    const Case cases[] = {
        // 8 s ahead reaches into page 16, 1 s behind into page 9; where it started is the same place.
        { "stopped in the middle", { beatOf (10.5), false, beatOf (10.5) }, 0.0, { 10, 11, 12, 13, 14, 15, 16, 9 } },
        // Past the loop's end comes its start; the loop's first seconds end at its end; the
        // host started at 0.
        { "inside a loop of two pages", { beatOf (21.5), true, 0.0, true, beatOf (20.0), beatOf (22.0) }, 0.0, { 21, 20, 0, 1, 2 } },
        { "a loop that ends before it starts is no loop", { beatOf (21.5), true, beatOf (21.5), true, beatOf (22.0), beatOf (20.0) }, 0.0,
          { 21, 22, 23, 24, 25, 26, 27, 20 } },
        { "near the lane's end", { beatOf (99.5), true, beatOf (99.5) }, 0.0, { 99, 98 } },
        // Two beats before a lane played four beats late: the lane's first 7 s are ahead.
        { "before the lane, moved by its offset", { 2.0, true, 2.0 }, 4.0, { 0, 1, 2, 3, 4, 5 } },
        { "a position no lane reaches", { std::numeric_limits<double>::quiet_NaN(), true, beatOf (10.5) }, 0.0, { 9, 10, 11, 12 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto placed = lane;
        placed.offsetBeats = c.offsetBeats;
        EXPECT_EQ (PlaybackWindows::pages (placed, c.playhead), c.pages);
    }

    EXPECT_TRUE (PlaybackWindows::pages ({ 0, 0, samplesPerBeat, 0.0, 48000.0 }, {}).empty()) << "an empty lane";
}
