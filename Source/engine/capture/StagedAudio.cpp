/*
 * Keeps the queue as one contiguous run, from start to start + count, in storage that may have
 * room on both sides. append uses the room behind the run, prependSilence the room in front, and
 * both shift the run or grow the storage when that room is too small.
 */
#include "StagedAudio.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace gantrook::rewrite::engine
{
void StagedAudio::append (const juce::AudioBuffer<float>& source, int n)
{
    n = std::min (n, source.getNumSamples());
    if (n <= 0 || source.getNumChannels() < 1)
        return;

    // With 100 samples of storage, start 60, count 20 and n 30, the run moves to 0 and the 50
    // samples then fit without growing.
    if (start + count + n > storage.getNumSamples())
    {
        moveToFront (0);
        reserve (count + n);
    }

    for (int ch = 0; ch < channels; ++ch)
    {
        const int from = std::min (ch, source.getNumChannels() - 1);
        storage.copyFrom (ch, start + count, source, from, 0, n);
    }

    count += n;
}

void StagedAudio::dropFront (int n) noexcept
{
    n = std::clamp (n, 0, count);
    start += n;
    count -= n;

    if (count == 0)
        start = 0;
}

void StagedAudio::prependSilence (int n)
{
    if (n <= 0)
        return;

    // Reserving comes first: the move writes count samples from index n on, which needs room for
    // count + n.
    if (start < n)
    {
        reserve (count + n);
        moveToFront (n);
    }

    start -= n;
    count += n;

    for (int ch = 0; ch < channels; ++ch)
        storage.clear (ch, start, n);
}

const juce::AudioBuffer<float>& StagedAudio::packed()
{
    moveToFront (0);
    return storage;
}

void StagedAudio::moveToFront (int leadingGap)
{
    if (start == leadingGap)
        return;

    for (int ch = 0; ch < channels; ++ch)
    {
        auto* data = storage.getWritePointer (ch);
        // Source and target ranges can overlap, which memcpy does not allow.
        std::memmove (data + leadingGap, data + start, sizeof (float) * (size_t) count);
    }

    start = leadingGap;
}

void StagedAudio::reserve (int total)
{
    const int needed = start + total;
    if (needed <= storage.getNumSamples())
        return;

    // Doubling keeps a steady stream of appends from reallocating on every pass.
    const int grown = std::max (needed, std::min (storage.getNumSamples() * 2, std::numeric_limits<int>::max() / 2));
    storage.setSize (channels, grown, true, true, true);
}
} // namespace gantrook::rewrite::engine
