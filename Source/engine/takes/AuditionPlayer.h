#pragma once

#include <base/LifetimeAnchor.h>
#include <engine/chunks/ChunkPayload.h>
#include <engine/chunks/ChunkStore.h>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace gantrook::rewrite::engine
{
/** One rendered preview at the host rate. */
struct AuditionClip
{
    juce::AudioBuffer<float> samples; // 2 channels
    int32_t length = 0;
};

/** Result codes of a preview request. */
enum class AuditionResult : int32_t
{
    started = 0,
    nothingCached = 1,
    deleted = 2,
    noAudio = 3,
    failed = 4,
};

juce::String auditionResultTitle (int32_t code);
juce::String auditionResultHint (int32_t code);

/** Previews the selected takes of one lane, also while the transport is stopped: the audio
    chunks are decoded back to back, resampled to the host rate into one clip of at most 60 s
    on the player's own worker ("Gantrook Audition"), and the clip is published by atomic
    exchange for the audio thread to add to its output until it ends or fades out.

    A replaced clip is freed only once the audio thread is no longer inside a mix that could
    have picked it up. Requests and stops come from the message thread; results go back to it
    by posting (on the worker itself when the process has no message loop). */
class AuditionPlayer : private juce::Thread
{
public:
    using ResultCallback = std::function<void (int32_t code)>;

    static constexpr int32_t fadeOutSamples = 256;
    static constexpr double maxSeconds = 60.0;
    static constexpr double edgeFadeSeconds = 0.005;
    static constexpr double decodeRate = 48000.0;
    static constexpr int stopTimeoutMs = 2000;

    AuditionPlayer();
    ~AuditionPlayer() override;

    /** Stops any preview and takes the host rate (not above 0: 48000) for the next one. */
    void prepare (double hostRate);
    double hostRate() const noexcept { return rate.load(); }

    /** Queues a preview of the keys of store (slot 0 own, 1..5 a peer); a newer request
        replaces one still waiting, whose callback then gets nothing. */
    void request (int32_t slot, std::shared_ptr<ChunkStore> store, std::vector<Chunk::Key> keys, ResultCallback onResult);

    /** The request's work, on the calling thread: collect, render, publish; the result code. */
    int32_t start (int32_t slot, ChunkStore* store, const std::vector<Chunk::Key>& keys);

    /** Renders the chunks (silent or too short ones skipped) into a clip and publishes it. */
    bool renderAudition (const std::vector<Chunk>& chunks);

    void stopAudition();
    void fadeOutAudition();
    bool isAuditioning (int32_t slot, const Chunk::Key& key) const;
    bool isAuditioningAny (int32_t slot, const std::vector<Chunk::Key>& keys) const;
    bool isPlaying() const noexcept { return auditioning.load(); }

    /** Audio thread: adds the playing clip to the start of every output channel. Never
        allocates, locks or waits. */
    void mixInto (juce::AudioBuffer<float>& output) noexcept;

    // Inspection.
    int64_t playPosition() const noexcept { return position.load(); }
    int32_t clipLength() const noexcept;
    size_t retiredClipCount() const;

private:
    struct Request
    {
        int32_t slot = 0;
        std::shared_ptr<ChunkStore> store;
        std::vector<Chunk::Key> keys;
        ResultCallback onResult;
        uint64_t generation = 0;
    };

    struct Retired
    {
        std::unique_ptr<AuditionClip> clip;
        uint64_t mixCountAtRetirement = 0;
    };

    void run() override;
    uint64_t nextGeneration();
    /** lane: the slot the chunks are auditioned from, none when they are not a lane's request. */
    bool render (const std::vector<Chunk>& chunks, uint64_t generation, std::optional<int32_t> lane);
    std::unique_ptr<AuditionClip> decodeClip (const std::vector<Chunk>& chunks);
    bool publish (std::unique_ptr<AuditionClip> clip, uint64_t generation, std::optional<int32_t> lane,
                  const std::vector<Chunk>& chunks);
    void reclaimRetired();
    void clearPlayback();

    PayloadByKind payloads;       // the worker's (or a direct start's caller's) own decoders
    std::atomic<double> rate { decodeRate };

    std::atomic<AuditionClip*> currentClip { nullptr };
    std::atomic<int64_t> position { 0 };
    std::atomic<int32_t> fadeRemaining { -1 };
    std::atomic<bool> auditioning { false };
    std::atomic<uint64_t> mixCount { 0 }; // odd while the audio thread is inside mixInto

    mutable std::mutex auditionMutex; // guards the four below
    int32_t auditionSlot = 0;
    std::set<Chunk::Key> auditionKeys;
    std::vector<Retired> retired;
    uint64_t requestGeneration = 0; // raised by stops and new requests: an older render is dropped

    std::mutex requestMutex; // guards pending
    std::unique_ptr<Request> pending;

    std::mutex renderMutex; // one render at a time, whichever thread asks

    const std::shared_ptr<LifetimeAnchor<AuditionPlayer>> anchor;
};
} // namespace gantrook::rewrite::engine
