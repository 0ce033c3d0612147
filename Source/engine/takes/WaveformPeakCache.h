#pragma once

#include <engine/chunks/ChunkPayload.h>

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace gantrook::rewrite::engine
{
/** The worker "Gantrook Peaks": turns the chunks of every registered playlist lane into the
    min/max outlines and MIDI note rows the playlist draws, at four zoom levels.

    Each lane has a source that hands out its chunks and a generation; every pass (150 ms
    while an editor is open) a lane whose generation changed, or whose last build was
    incomplete, is rebuilt and published by shared pointer. Per-chunk results are kept by
    content hash, and at most newChunksPerPass new chunks are computed per lane and pass.

    Sources are registered from any thread; the worker alone computes; readers take the
    published peaks under a short lock and keep them as long as they hold the pointer. */
class WaveformPeakCache : private juce::Thread
{
public:
    /** Fills the lane's chunks and its generation; false when the lane does not exist. A chunk
        whose bytes left memory comes without them. */
    using LaneSource = std::function<bool (std::vector<Chunk>& chunks, uint64_t& generation)>;
    /** Reads a chunk of the lane with its bytes; false when it cannot be read now. */
    using ChunkReader = std::function<bool (const Chunk::Key& key, Chunk& out)>;

    static constexpr int32_t baseBucketTicks = 60;
    static constexpr int32_t maxTick = 0x3FFFFFFF;
    static constexpr int32_t maxWindowTicks = 3932160; // 4096 beats
    static constexpr int32_t noteBands = 8;
    static constexpr int passIntervalMs = 150;
    static constexpr int stopTimeoutMs = 2000;
    static constexpr int32_t defaultNewChunksPerPass = 128;
    static constexpr std::array<int32_t, 4> levelBucketsPerBeat { 2, 4, 8, 16 };

    struct Level
    {
        int32_t bucketsPerBeat = 0;
        int32_t firstBucket = 0;
        std::vector<float> mins;
        std::vector<float> maxs;
        std::vector<float> noteRows; // noteBands per bucket; empty when the lane has no MIDI
    };

    struct AudioRange
    {
        int32_t start = 0;
        int32_t end = 0;
        std::vector<Chunk::Key> keys;
    };

    struct SilentRange
    {
        int32_t start = 0;
        int32_t end = 0;
    };

    struct LanePeaks
    {
        uint64_t generation = 0;
        bool complete = false;
        int32_t windowStart = 0;
        int32_t windowEnd = 0;
        std::array<Level, 4> levels;
        std::vector<AudioRange> audioRanges;
        std::vector<SilentRange> silentRanges;

        LanePeaks();
    };

    /** One chunk's outline on the base grid (60 ticks a bucket). */
    struct ChunkPeaks
    {
        uint64_t contentHash = 0;
        int32_t firstBucket = 0;
        std::vector<float> mins;
        std::vector<float> maxs;
        std::vector<float> noteRows;
    };

    WaveformPeakCache();
    ~WaveformPeakCache() override;

    void startWorker() { startThread(); }

    /** reader reads the chunks the source hands out without their bytes, when the cache has
        not outlined them yet; none: such chunks are outlined as they come. */
    void setListener (int32_t laneId, LaneSource source, ChunkReader reader = {});
    void removeLane (int32_t laneId);
    /** Computing runs only while active; switching on wakes the worker at once. */
    void setActive (bool on);
    bool isActive() const noexcept { return active.load(); }
    void setNewChunksPerPass (int32_t budget) noexcept { newChunksPerPass = std::max (budget, 1); }

    std::shared_ptr<const LanePeaks> lanePeaks (int32_t laneId) const;
    /** Some registered lane has no published peaks, or only incomplete ones. */
    bool hasUnfinishedLanes() const;
    /** Some registered lane's published peaks hold audio. */
    bool hasDrawnAudio() const;
    int64_t publicationCount() const noexcept { return publications.load(); }

    /** One pass over every registered lane, on the calling thread; the worker runs these. */
    void runPass();
    /** True when something was published. */
    bool computeLanePeaks (int32_t laneId, const LaneSource& source, const ChunkReader& reader = {});
    ChunkPeaks chunkPeaks (const Chunk& chunk, const Chunk* previous);

private:
    struct Source
    {
        LaneSource chunks;
        ChunkReader reader;
    };

    struct LaneState
    {
        int64_t lastGeneration = -1;
        bool lastComplete = false;
        bool publishedOnce = false;
        bool sourceFailed = false;
        std::map<Chunk::Key, ChunkPeaks> chunkPeaks;
    };

    void run() override;
    void publishLanePeaks (int32_t laneId, std::shared_ptr<const LanePeaks> peaks);
    bool isPublished (int32_t laneId) const;
    std::vector<int32_t> registeredLanes() const;
    std::vector<std::pair<int32_t, Source>> copySources() const;
    void buildLevels (LanePeaks& peaks, const LaneState& state) const;

    mutable std::mutex peaksMutex;
    std::map<int32_t, std::shared_ptr<const LanePeaks>> published;

    mutable std::mutex sourcesMutex;
    std::map<int32_t, Source> sources;

    // The computing thread's own.
    std::map<int32_t, LaneState> laneStates;
    PayloadByKind payloads;

    std::atomic<bool> active { false };
    std::atomic<int32_t> newChunksPerPass { defaultNewChunksPerPass };
    std::atomic<int64_t> publications { 0 };
};
} // namespace gantrook::rewrite::engine
