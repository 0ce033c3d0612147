#pragma once

#include "CloudSessionApi.h"

#include <engine/chunks/ChunkStore.h>
#include <engine/state/SyncGate.h>
#include <engine/web/HttpTypes.h>

#include <juce_core/juce_core.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_set>

namespace gantrook::rewrite::engine
{
/** Backs the instance's own settled chunks up to the cloud session and fetches the session's
    chunks that this instance lacks. Other threads only raise flags and wake it; every request
    runs on its own thread without its mutex, and results from an older configuration (epoch)
    are dropped. */
class CloudSyncWorker final : public juce::Thread
{
public:
    enum class State : int
    {
        NotSetUp = 0,
        Off = 1,
        UpToDate = 2,
        Syncing = 3,
        Retrying = 4,
        Failed = 5,
    };

    struct Status
    {
        State state = State::NotSetUp;
        int queuedCount = 0;
        int64_t nextRetryMs = 0;
        juce::String lastError;
        int64_t committedCount = 0;
        int64_t downloadedCount = 0;
        int64_t droppedCount = 0;
        int64_t rejectedCount = 0;
    };

    using ChunkArrived = std::function<void (Chunk&&, const juce::String& uploaderId)>;
    using HaveChunk = std::function<bool (const Chunk::Key&, uint64_t hash, const juce::String& uploaderId)>;
    using Clock = std::function<int64_t()>;

    static constexpr int64_t settleMs = 45000;
    static constexpr int64_t lonelyItemMs = 16000;
    static constexpr int64_t hardFailureHoldMs = 60000;
    static constexpr size_t batchSize = 8;
    static constexpr size_t maxQueued = 64;
    static constexpr int passIntervalMs = 250;
    /** Presigned transfers of one batch or download run this many at a time: each waits mostly
        on the storage service, and one after another they would leave the link idle. */
    static constexpr size_t parallelTransfers = 4;
    /** One pass downloads at most this many contents; the rest wait for the passes after it. */
    static constexpr size_t maxDownloadsPerPass = 32;

    CloudSyncWorker (ChunkStore& ownStore, const SyncGate* syncGate, Clock clock = {});
    ~CloudSyncWorker() override;

    /** Stores the endpoint, session and credential; true when the base or session changed, which
        starts a new epoch and forgets the queue, what is known to be in the cloud and the counters. */
    bool configure (const juce::String& baseUrl, const juce::String& sessionId, const juce::String& credential);
    void setTransports (CloudJsonTransport json, CloudPutTransport put, CloudGetTransport get);
    void setCallbacks (ChunkArrived arrived, HaveChunk haveChunk);
    /** A new id forgets which positions the listing holds for this uploader, and rescans. */
    void setUploaderId (const juce::String& uploaderId);

    void setCredential (const juce::String& credential);
    void setEnabled (bool enabled);
    void setCaptureGateOpen (bool open);
    void requestScan();
    void requestFetch();
    Status statusSnapshot() const;

    /** One pass of the worker's loop; the thread runs it every 250 ms or when woken. */
    void runPass();

    void run() override;

private:
    struct Seen
    {
        uint64_t hash = 0;
        int64_t firstSeenMs = 0;
    };

    struct QueuedChunk
    {
        CloudChunkEntry entry;
        int64_t enqueuedMs = 0;
    };

    enum class Job
    {
        upload,
        fetch,
    };

    struct PassContext
    {
        int64_t now = 0;
        int64_t epoch = 0;
        juce::String base, session, credential;
        CloudJsonTransport json;
    };

    bool stale (const PassContext& pass) const;
    void scan (int64_t now);
    bool uploadDue (int64_t now) const;
    void uploadQueued (const PassContext& pass);
    void downloadMissing (const PassContext& pass);
    using Entries = std::vector<CloudChunkEntry>;
    /** Hands the content of one hash to every listing entry waiting for it, each under its own
        key and uploader: identical material at several positions is stored once in the cloud. */
    void deliverToEntries (const PassContext& pass, const Chunk& content, const Entries& entries, const ChunkArrived& arrived);
    /** Takes one downloaded body: false, with the failure recorded, when the download failed. */
    bool deliverDownload (const PassContext& pass, const CloudDownloadUrl& url, const TransportResult& body,
                          const Entries& entries, const ChunkArrived& arrived);
    void settle (const PassContext& pass, const Entries& present, const Entries& vanished, int64_t committed);
    void recordTransientFailure (const PassContext& pass, const TransportResult& result, const juce::String& error = {});
    void recordHardFailure (const PassContext& pass, const TransportResult& result, const Entries& items, Job job,
                            const juce::String& errorCode = {});
    void resetFailures();
    void clearFetchDue (const PassContext& pass);
    bool queuedAs (const Chunk::Key& key, uint64_t hash) const;
    void dequeue (const Chunk::Key& key);
    void updateStatus (int64_t now, bool uploadsAllowed);
    void wake();

    ChunkStore& ownStore;
    const SyncGate* syncGate;
    Clock clock;

    mutable std::mutex mutex;
    juce::String base, session, credential, uploaderId;
    CloudJsonTransport jsonTransport;
    CloudPutTransport putTransport;
    CloudGetTransport getTransport;
    ChunkArrived chunkArrived;
    HaveChunk haveChunk;

    std::atomic<bool> enabled { false }, captureGateOpen { false }, scanDue { false }, fetchDue { false },
        fetchAfterFailure { false }, uploadsAllowedBefore { false };

    std::map<Chunk::Key, Seen> seen;
    int64_t nextSettleMs = 0;
    int64_t lastGeneration = -1;
    bool forceRescan = false;
    std::deque<QueuedChunk> queue; // one item per key
    /** Own chunks the session's listing holds, by key: the cloud stores content by hash, so a
        hash already there says nothing of whether this position is listed. */
    std::map<Chunk::Key, uint64_t> cloudKeys;
    // Contents fetched, refused or found unsafe since the fetch began, so that each pass of a long
    // fetch asks for new ones even when earlier ones were refused; the worker's thread only.
    std::unordered_set<uint64_t> askedThisFetch;

    int64_t epoch = 0;
    int consecutiveFailures = 0;
    int64_t nextAttemptMs = 0;
    bool hardError = false;
    int uploadRetriesLeft = 3, fetchRetriesLeft = 3;
    juce::Random random;

    Status status;
};
} // namespace gantrook::rewrite::engine
