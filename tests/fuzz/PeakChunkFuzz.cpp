// One chunk as a peer may send it (any kind, ticks, count and bytes) turned into its waveform
// outline. Input: [kind uint8][tickStart int32][tickEnd int32][count int32][primed uint8][data].
#include "FuzzCheck.h"

#include <engine/takes/WaveformPeakCache.h>

#include <cmath>

using namespace gantrook::rewrite::engine;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* bytes, size_t size)
{
    // Fourteen bytes come before the data, the last of them at index 13 holding the primed flag.
    constexpr size_t header = 1 + 4 + 4 + 4 + 1;
    if (size < header)
        return 0;

    Chunk chunk;
    int32_t start = 0, end = 0, count = 0;
    std::memcpy (&start, bytes + 1, 4);
    std::memcpy (&end, bytes + 5, 4);
    std::memcpy (&count, bytes + 9, 4);
    // The remainder keeps the kind between 0 and 3, so a byte of 7 gives 3. The ticks stay as
    // read, even if the end lies before the start.
    chunk.key = Chunk::Key (1, 0, (uint8_t) (bytes[0] % 4), start, end);
    chunk.count = count;
    chunk.data.append (bytes + header, size - header);
    chunk.contentHash = ContentHash::of (bytes + header, size - header);

    WaveformPeakCache cache;
    // An odd flag byte passes the chunk itself as the second argument; an even one passes null.
    const auto primed = (bytes[13] & 1) != 0;
    const auto peaks = cache.chunkPeaks (chunk, primed ? &chunk : nullptr);

    fuzzRequire (peaks.mins.size() == peaks.maxs.size() && ! peaks.mins.empty());
    // The number of buckets must stay bounded however far apart the ticks are.
    fuzzRequire (peaks.mins.size() <= (size_t) WaveformPeakCache::maxWindowTicks / WaveformPeakCache::baseBucketTicks + 2);
    fuzzRequire (peaks.noteRows.empty() || peaks.noteRows.size() == peaks.mins.size() * WaveformPeakCache::noteBands);
    // Each bucket's range must include zero. The comparisons already fail on NaN; isfinite also
    // rules out infinities, which would pass them.
    for (size_t i = 0; i < peaks.mins.size(); ++i)
        fuzzRequire (peaks.mins[i] <= 0.0f && peaks.maxs[i] >= 0.0f && std::isfinite (peaks.mins[i]) && std::isfinite (peaks.maxs[i]));
    for (const auto row : peaks.noteRows)
        fuzzRequire (row == 0.0f || (row >= 0.4f && row <= 0.9f));
    return 0;
}
