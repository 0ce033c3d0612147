#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace gantrook::rewrite::engine
{
/** A stretch of a baked lane: two channels of pageFrames samples. Immutable once a lane
    that holds it is published; lanes baked one after the other share every page whose
    content did not change. */
struct BakedPage
{
    static constexpr int frameBits = 16;
    static constexpr int64_t frames = int64_t { 1 } << frameBits; // about 1.4 s at 48 kHz

    std::array<std::array<float, (size_t) frames>, 2> channels {};
};

/** Lane samples [from, to) that are baked although the pages they lie on are not baked whole. */
struct BakedStretch
{
    int64_t from = 0;
    int64_t to = 0;
};

/** A lane baked for playback: length stereo samples laid end to end in pages, the first
    of them at host-rate position startSample (from tick 0 at the bake's tempo). A page
    that no chunk reaches is absent and reads as silence. A lane baked around a playhead
    holds only the pages near it: every other page that chunks may reach is absent too,
    reads as silence and is marked unbaked, so that a reader knows it is not the lane's sound.
    Right after a jump a lane may hold one stretch baked ahead of the pages around it: its
    pages are marked unbaked and read as silence outside the stretch.

    Immutable once published. The audio thread reads the lane its mixer published; any
    other thread reads one it holds through PlaybackMixer::bakedLane, which keeps the lane
    and its pages alive for as long as it is held. */
class BakedLane
{
public:
    using Page = std::shared_ptr<const BakedPage>;

    /** unbaked is empty when every page is baked, else one flag per page; stretch lies on unbaked pages. */
    BakedLane (int64_t length, int64_t startSample, double samplesPerBeat, std::vector<Page> pages,
               std::vector<uint8_t> unbaked = {}, BakedStretch stretch = {});

    int64_t length() const noexcept { return frameCount; }
    int64_t startSample() const noexcept { return firstSample; }
    double samplesPerBeat() const noexcept { return beatSamples; }

    size_t pageCount() const noexcept { return pages.size(); }
    /** Null for a silent or unbaked page; an unbaked page may hold the baked stretch. */
    const Page& page (size_t index) const noexcept { return pages[index]; }
    /** True when the page is baked whole. */
    bool isBaked (size_t index) const noexcept { return unbakedPages.empty() || unbakedPages[index] == 0; }
    /** True when the lane's samples [frame, frame + count) are all baked (those outside the lane are). */
    bool isBaked (int64_t frame, int count) const noexcept;

    /** Copies count samples of the lane from frame on into destination from
        destinationStart on, every destination channel c taking lane channel min(c, 1);
        silence where the lane has no sound or ends. */
    void read (int64_t frame, int count, juce::AudioBuffer<float>& destination, int destinationStart) const noexcept;

    /** As read, but adds the samples at gain to what destination holds. */
    void addTo (int64_t frame, int count, juce::AudioBuffer<float>& destination, int destinationStart,
                float gain) const noexcept;

    /** One sample of a channel (0 or 1); 0 outside the lane. */
    float sample (int channel, int64_t frame) const noexcept;

private:
    template <typename Visit>
    void forEachStretch (int64_t frame, int count, Visit&& visit) const noexcept;

    int64_t frameCount;
    int64_t firstSample;
    double beatSamples;
    std::vector<Page> pages;
    std::vector<uint8_t> unbakedPages;
    BakedStretch stretch;
};
} // namespace gantrook::rewrite::engine
