/*
 * Serves samples of a lane stored as fixed-size pages. read, addTo and sample hand their range to
 * forEachStretch, which clips it to the lane and cuts it at page borders, so that a callback deals
 * with one contiguous run in one page. Null pages and frames outside the lane write nothing, which
 * is how silence arises. isBaked walks the page flags on its own.
 */
#include "BakedLane.h"

#include <algorithm>

namespace gantrook::rewrite::engine
{
BakedLane::BakedLane (int64_t length, int64_t startSample, double samplesPerBeat, std::vector<Page> pagesIn,
                      std::vector<uint8_t> unbaked, BakedStretch bakedStretch)
    : frameCount (length), firstSample (startSample), beatSamples (samplesPerBeat), pages (std::move (pagesIn)),
      unbakedPages (std::move (unbaked)), stretch (bakedStretch)
{
    // forEachStretch and isBaked index pages and flags without a range check, so both must cover
    // every frame below frameCount.
    jassert ((int64_t) pages.size() * BakedPage::frames >= frameCount);
    jassert (unbakedPages.empty() || unbakedPages.size() == pages.size());
}

/** Calls visit (page or null, offset in the page, offset in the request, samples) for
    each stretch of [frame, frame + count) that lies in one page of the lane, in order. */
template <typename Visit>
void BakedLane::forEachStretch (int64_t frame, int count, Visit&& visit) const noexcept
{
    // Clipping keeps the shift below on non-negative values. With frame -100 and count 300 on a
    // long lane, the walk covers 0 to 199 and the first visit gets request offset 100.
    const auto from = std::max<int64_t> (frame, 0);
    const auto to = std::min<int64_t> (frame + count, frameCount);

    for (auto at = from; at < to;)
    {
        // For at 65000 and to 66000 the first pass gives page 0, offset 65000, 536 samples; the
        // second gives page 1, offset 0, 464 samples.
        const auto index = (size_t) (at >> BakedPage::frameBits);
        const auto offset = at - ((int64_t) index << BakedPage::frameBits);
        const auto samples = std::min (BakedPage::frames - offset, to - at);
        visit (pages[index].get(), (int) offset, (int) (at - frame), (int) samples);
        at += samples;
    }
}

bool BakedLane::isBaked (int64_t frame, int count) const noexcept
{
    const auto from = std::max<int64_t> (frame, 0);
    const auto to = std::min<int64_t> (frame + count, frameCount);
    if (unbakedPages.empty() || to <= from)
        return true;

    // to is exclusive, so the last page is the one holding to - 1: a range ending at 65536 checks
    // page 0 only.
    for (auto index = from >> BakedPage::frameBits; index <= (to - 1) >> BakedPage::frameBits; ++index)
    {
        if (isBaked ((size_t) index))
            continue;

        const auto pageStart = index << BakedPage::frameBits;
        // Only the request's part on this page must lie in the stretch. With [70000, 80000) baked
        // on page 1, [71000, 72000) passes and [69000, 71000) fails. The default empty stretch
        // fails any part.
        if (std::max (from, pageStart) < stretch.from || std::min (to, pageStart + BakedPage::frames) > stretch.to)
            return false;
    }
    return true;
}

void BakedLane::read (int64_t frame, int count, juce::AudioBuffer<float>& destination,
                      int destinationStart) const noexcept
{
    // The whole range is cleared first because absent pages and frames outside the lane are never
    // copied over it.
    const auto channels = destination.getNumChannels();
    for (int c = 0; c < channels; ++c)
        destination.clear (c, destinationStart, count);

    forEachStretch (frame, count, [&] (const BakedPage* page, int offset, int into, int samples) {
        if (page == nullptr)
            return;
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::copy (destination.getWritePointer (c, destinationStart + into),
                                               page->channels[(size_t) std::min (c, 1)].data() + offset, samples);
    });
}

void BakedLane::addTo (int64_t frame, int count, juce::AudioBuffer<float>& destination, int destinationStart,
                       float gain) const noexcept
{
    const auto channels = destination.getNumChannels();

    forEachStretch (frame, count, [&] (const BakedPage* page, int offset, int into, int samples) {
        if (page == nullptr)
            return;
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::addWithMultiply (destination.getWritePointer (c, destinationStart + into),
                                                          page->channels[(size_t) std::min (c, 1)].data() + offset,
                                                          gain, samples);
    });
}

float BakedLane::sample (int channel, int64_t frame) const noexcept
{
    float value = 0.0f;
    forEachStretch (frame, 1, [&] (const BakedPage* page, int offset, int, int) {
        if (page != nullptr)
            value = page->channels[(size_t) std::clamp (channel, 0, 1)][(size_t) offset];
    });
    return value;
}
} // namespace gantrook::rewrite::engine
