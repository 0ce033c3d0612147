#pragma once

// Lane material for the playlist tests, built by hand so that every bucket, take and silent range
// is known: takes of 4-beat chunks, silent stretches, and one level of peaks filled per zoom.

#include <engine/takes/WaveformPeakCache.h>
#include <ui/shell/LaneFacts.h>

#include <memory>
#include <vector>

namespace playlist_test
{
using gantrook::rewrite::engine::Chunk;
using gantrook::rewrite::engine::WaveformPeakCache;

class PeaksBuilder
{
public:
    explicit PeaksBuilder (std::uint32_t peerIn, std::uint16_t streamIn = 0, std::uint8_t kindIn = 0)
        : peer (peerIn), stream (streamIn), kind (kindIn) {}

    /** A take of chunks 4 beats long, starting at a beat. */
    PeaksBuilder& take (int startBeat, int chunks)
    {
        WaveformPeakCache::AudioRange range;
        for (int c = 0; c < chunks; ++c)
            range.keys.push_back (keyAt (startBeat + 4 * c));
        range.start = startBeat * 960;
        range.end = (startBeat + 4 * chunks) * 960;
        peaks->audioRanges.push_back (std::move (range));
        end = std::max (end, startBeat + 4 * chunks);
        return *this;
    }

    PeaksBuilder& silent (int startBeat, int endBeat)
    {
        peaks->silentRanges.push_back ({ startBeat * 960, endBeat * 960 });
        end = std::max (end, endBeat);
        return *this;
    }

    /** Every bucket of every take at this height (0 leaves the takes flat). */
    PeaksBuilder& amplitude (float value)
    {
        level = value;
        return *this;
    }

    /** Note rows in one band, on every bucket of the takes. */
    PeaksBuilder& notesInBand (int band, float value)
    {
        noteBand = band;
        noteValue = value;
        return *this;
    }

    Chunk::Key keyAt (int startBeat) const { return Chunk::Key (peer, stream, kind, startBeat * 960, (startBeat + 4) * 960); }

    std::shared_ptr<const WaveformPeakCache::LanePeaks> build()
    {
        for (size_t i = 0; i < peaks->levels.size(); ++i)
        {
            auto& l = peaks->levels[i];
            l.bucketsPerBeat = WaveformPeakCache::levelBucketsPerBeat[i];
            const auto buckets = (size_t) (end * l.bucketsPerBeat);
            l.mins.assign (buckets, 0.0f);
            l.maxs.assign (buckets, 0.0f);
            if (noteBand >= 0)
                l.noteRows.assign (buckets * 8, 0.0f);
            for (const auto& range : peaks->audioRanges)
                for (auto b = (size_t) (range.start / 960 * l.bucketsPerBeat); b < (size_t) (range.end / 960 * l.bucketsPerBeat); ++b)
                {
                    l.maxs[b] = level;
                    l.mins[b] = -level;
                    if (noteBand >= 0)
                        l.noteRows[b * 8 + (size_t) noteBand] = noteValue;
                }
        }
        return peaks;
    }

private:
    std::uint32_t peer;
    std::uint16_t stream;
    std::uint8_t kind;
    int end = 0;
    float level = 0.8f;
    int noteBand = -1;
    float noteValue = 0.0f;
    std::shared_ptr<WaveformPeakCache::LanePeaks> peaks = std::make_shared<WaveformPeakCache::LanePeaks>();
};

inline gantrook::rewrite::shell::LaneSpec makeLaneSpec (std::uint32_t peer, std::uint16_t sub = 0, int kind = 0, const char* name = "Mara")
{
    gantrook::rewrite::shell::LaneSpec laneSpec;
    laneSpec.peer = peer;
    laneSpec.sub = sub;
    laneSpec.kind = kind;
    laneSpec.name = name;
    laneSpec.subtitle = "online";
    laneSpec.colourIndex = (int) peer;
    return laneSpec;
}

} // namespace playlist_test
