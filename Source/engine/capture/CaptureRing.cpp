/*
 * Carries captured audio from one producer to one consumer through circular storage. push copies
 * samples in at writeIndex and then publishes the advanced index; pop copies out from readIndex up
 * to the writeIndex it loaded and then publishes its own. One slot stays empty, so equal indices
 * mean an empty ring and cannot also mean a full one. prepare has to give the ring storage before
 * either side can move samples, and prepare, reset and pop share a mutex that push does not take.
 */
#include "CaptureRing.h"

#include <algorithm>
#include <limits>

namespace gantrook::rewrite::engine
{
namespace
{
struct TwoRuns
{
    int first = 0;
    int second = 0;
};

// A circular span of `count` samples from `start`: up to the end of the storage, then from 0.
TwoRuns splitAtWrap (int start, int count, int ringCapacity) noexcept
{
    // With start 6, count 5 and capacity 8 the runs are 2 samples at indices 6 and 7, then 3 from
    // index 0. Without a wrap the second run is 0 long.
    const int first = std::min (count, ringCapacity - start);
    return { first, count - first };
}

int advance (int index, int count, int ringCapacity) noexcept
{
    // The sum is taken in 64 bits because capacity may be as large as the int maximum, where index
    // + count would overflow an int.
    return (int) (((int64_t) index + count) % ringCapacity);
}
} // namespace

int CaptureRing::capacityForSampleRate (double sampleRate) noexcept
{
    const double wanted = sampleRate * secondsOfHeadroom;

    // Written as a negated comparison so that a NaN rate, which compares false, also ends at the
    // minimum. A rate of 48000 gives 384000.
    if (! (wanted > minimumCapacity))
        return minimumCapacity;

    return wanted >= (double) std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                               : (int) wanted;
}

void CaptureRing::prepare (int numChannels, int capacityInSamples)
{
    const std::lock_guard<std::mutex> guard (lifecycleLock);

    const int channels = std::max (1, numChannels);
    // With one slot kept empty, a capacity of 1 could never hold a sample, so it counts as no
    // storage.
    const int newCapacity = capacityInSamples >= 2 ? capacityInSamples : 0;

    if (newCapacity != samples.getNumSamples() || channels != samples.getNumChannels())
    {
        samples.setSize (newCapacity > 0 ? channels : 0, newCapacity, false, true, false);
        // setSize may move the storage, so the cached pointers are fetched again. They are null
        // only while capacity is 0, and push and pop return on that before using them.
        channelData = newCapacity > 0 ? samples.getArrayOfWritePointers() : nullptr;
    }

    capacity.store (newCapacity, std::memory_order_release);
    channelCount.store (channels, std::memory_order_release);
    readIndex.store (0, std::memory_order_release);
    writeIndex.store (0, std::memory_order_release);
    totalWritten.store (0, std::memory_order_release);
    overrunSamples.store (0, std::memory_order_release);
}

void CaptureRing::reset() noexcept
{
    const std::lock_guard<std::mutex> guard (lifecycleLock);

    readIndex.store (0, std::memory_order_release);
    writeIndex.store (0, std::memory_order_release);
    totalWritten.store (0, std::memory_order_release);
    overrunSamples.store (0, std::memory_order_release);
}

int CaptureRing::bufferedBetween (int read, int write, int ringCapacity) noexcept
{
    const int buffered = write - read;
    // With capacity 8, read 6 and write 1 the difference is -5, which becomes 3 buffered samples.
    return buffered < 0 ? buffered + ringCapacity : buffered;
}

int CaptureRing::getNumBuffered() const noexcept
{
    const int ringCapacity = getCapacity();

    if (ringCapacity <= 0)
        return 0;

    return bufferedBetween (readIndex.load (std::memory_order_acquire),
                            writeIndex.load (std::memory_order_acquire),
                            ringCapacity);
}

int CaptureRing::getFreeSpace() const noexcept
{
    const int ringCapacity = getCapacity();
    return ringCapacity > 0 ? ringCapacity - getNumBuffered() - 1 : 0;
}

int CaptureRing::push (const juce::AudioBuffer<float>& block) noexcept
{
    const int blockLength = block.getNumSamples();
    const int blockChannels = block.getNumChannels();
    const int ringCapacity = capacity.load (std::memory_order_relaxed);

    if (blockLength <= 0 || blockChannels <= 0 || ringCapacity <= 0)
        return 0;

    const int write = writeIndex.load (std::memory_order_relaxed);
    // The acquire pairs with the exchange at the end of pop: slots counted as free here have been
    // fully read by the consumer. The producer's own index needs no ordering.
    const int read = readIndex.load (std::memory_order_acquire);
    const int freeSpace = ringCapacity - bufferedBetween (read, write, ringCapacity) - 1;
    const int toWrite = std::min (blockLength, freeSpace);

    // The end of the block is what gets lost. ChunkEncoder watches this counter and throws away
    // its buffered state when it changes.
    if (toWrite < blockLength)
        overrunSamples.fetch_add (blockLength - toWrite, std::memory_order_acq_rel);

    if (toWrite <= 0)
        return 0;

    const auto runs = splitAtWrap (write, toWrite, ringCapacity);
    const bool blockIsSilent = block.hasBeenCleared();
    const int ringChannels = channelCount.load (std::memory_order_relaxed);

    for (int channel = 0; channel < ringChannels; ++channel)
    {
        float* ring = channelData[channel];

        // Zeros must still be written for a cleared block, because these slots hold audio from an
        // earlier lap.
        if (blockIsSilent)
        {
            juce::FloatVectorOperations::clear (ring + write, runs.first);
            juce::FloatVectorOperations::clear (ring, runs.second);
            continue;
        }

        const float* source = block.getReadPointer (std::min (channel, blockChannels - 1));
        juce::FloatVectorOperations::copy (ring + write, source, runs.first);
        juce::FloatVectorOperations::copy (ring, source + runs.first, runs.second);
    }

    // The index moves only after the copy, so a consumer that sees it also sees the samples. The
    // total follows the index, so a reader can briefly see buffered samples that the total does
    // not count yet.
    writeIndex.exchange (advance (write, toWrite, ringCapacity), std::memory_order_acq_rel);
    totalWritten.fetch_add (toWrite, std::memory_order_acq_rel);
    return toWrite;
}

int CaptureRing::pop (juce::AudioBuffer<float>& destination, int maxCount)
{
    const std::lock_guard<std::mutex> guard (lifecycleLock);

    const int ringCapacity = capacity.load (std::memory_order_relaxed);

    if (ringCapacity <= 0)
        return 0;

    const int read = readIndex.load (std::memory_order_relaxed);
    const int write = writeIndex.load (std::memory_order_acquire);
    const int count = std::min ({ bufferedBetween (read, write, ringCapacity), maxCount, destination.getNumSamples() });

    if (count <= 0)
        return 0;

    const auto runs = splitAtWrap (read, count, ringCapacity);
    // A destination with more channels than the ring gets the ring's last channel repeated.
    const int lastRingChannel = std::max (0, std::min (samples.getNumChannels(), channelCount.load (std::memory_order_relaxed)) - 1);

    for (int channel = 0; channel < destination.getNumChannels(); ++channel)
    {
        const float* ring = channelData[std::min (channel, lastRingChannel)];
        destination.copyFrom (channel, 0, ring + read, runs.first);
        destination.copyFrom (channel, runs.first, ring, runs.second);
    }

    // Published after the copy, because push may overwrite these slots as soon as it sees the new
    // index.
    readIndex.exchange (advance (read, count, ringCapacity), std::memory_order_acq_rel);
    return count;
}
} // namespace gantrook::rewrite::engine
