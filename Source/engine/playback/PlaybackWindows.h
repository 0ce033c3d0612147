#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace gantrook::rewrite::engine
{
/** Where the host is and has been, as a lane's audio thread last saw it, in beats. */
struct Playhead
{
    double ppq = 0.0;
    bool playing = false;
    double playStartPpq = 0.0; // where the host last started playing: where it returns on stop
    bool looping = false;
    double loopStartPpq = 0.0;
    double loopEndPpq = 0.0;
};

/** Where a baked lane lies on the host's timeline. */
struct LanePlacement
{
    int64_t startSample = 0;     // host sample of lane sample 0, at the lane's tempo
    int64_t length = 0;          // samples
    double samplesPerBeat = 0.0;
    double offsetBeats = 0.0;    // the lane plays this many beats later than its ticks say
    double sampleRate = 48000.0;

    /** The lane sample the host plays at this beat; empty for a position no lane reaches. */
    std::optional<int64_t> sampleAt (double ppq) const noexcept;
};

/** The stretches of a lane kept baked around a playhead, so that what the host plays next,
    and where it is likely to jump, is ready before it gets there: ahead of the playhead
    (through the loop's end back to its start), a little behind it, the first seconds of the
    loop and its last one, and the place where playing last started (hosts go back there on
    stop). A stopped playhead is a playhead too: a locate while stopped is baked before play. */
struct PlaybackWindows
{
    static constexpr double aheadSeconds = 8.0;
    static constexpr double behindSeconds = 1.0;
    static constexpr double loopStartSeconds = 3.0;
    static constexpr double loopEndSeconds = 1.0;
    static constexpr double playStartSeconds = 3.0;

    /** The pages of a lane placed so (of BakedPage::frames samples each) that the windows
        reach, each once, the most urgent first: those the playhead plays next, in order. */
    static std::vector<size_t> pages (const LanePlacement& lane, const Playhead& playhead);
};
} // namespace gantrook::rewrite::engine
