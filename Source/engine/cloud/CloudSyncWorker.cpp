/*
 * Runs a loop that first downloads the session chunks this instance lacks, then scans its own
 * store for settled chunks and uploads them in batches. The public setters only change guarded
 * fields or raise atomic flags, then wake the loop where needed; runPass turns the flags into
 * work. An upload travels from scan to the queue, through uploadQueued (ask for URLs, PUT,
 * commit), to settle, which records the position as known to the cloud. Failures from either
 * direction share one hold time, so a failed download also delays uploads. State guarded by the
 * mutex is written back only after the epoch is checked again.
 */
#include "CloudSyncWorker.h"

#include <base/WorkerStop.h>
#include <engine/chunks/WireProtocol.h>
#include <engine/web/UrlSafety.h>

#include <algorithm>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace gantrook::rewrite::engine
{
namespace
{
int64_t wallClockMs()
{
    return juce::Time::currentTimeMillis();
}

// Sorts a failed answer by whether trying again soon can help: 404 is hard, while 429, 503 and
// status 0 are transient. Callers ask only when the transport's error text is empty.
bool hardStatus (int status) noexcept
{
    return status != 0 && status < 500 && status != 429;
}

// Applied both when scanning for uploads and when reading the listing, so silence markers and file
// parts neither go up nor come down here.
bool backedUpKind (uint64_t hash, uint8_t kind) noexcept
{
    return hash != ContentHash::silenceMarker && kind != uint8_t (ChunkKind::filePart);
}

/** Runs transfer(i) for every i below count, at most `lanes` at a time, and returns once all
    have. The transports are safe to call from several threads and stop on the worker's stop. */
template <typename Transfer>
void runTransfers (size_t count, size_t lanes, const Transfer& transfer)
{
    // Each lane claims the next index from this shared counter, so no index runs twice. The
    // calling thread is itself a lane: 3 transfers with 4 lanes start 2 helpers. A count of zero
    // starts none and returns at once.
    std::atomic<size_t> next { 0 };
    const auto drain = [&] {
        for (auto i = next++; i < count; i = next++)
            transfer (i);
    };
    std::vector<std::thread> helpers;
    for (size_t lane = 1; lane < std::min (lanes, count); ++lane)
        helpers.emplace_back (drain);
    drain();
    // The helpers use the counter and the transfer by reference, so they must all end before this
    // frame does.
    for (auto& helper : helpers)
        helper.join();
}
} // namespace

CloudSyncWorker::CloudSyncWorker (ChunkStore& store, const SyncGate* gate, Clock clockIn)
    : juce::Thread ("Gantrook CloudSync"), ownStore (store), syncGate (gate),
      clock (clockIn ? std::move (clockIn) : Clock (wallClockMs))
{
}

CloudSyncWorker::~CloudSyncWorker()
{
    // The thread works on this object's members, so it is stopped before they are destroyed.
    stopWorkerThread (*this, 2000, "CloudSyncWorker");
}

bool CloudSyncWorker::configure (const juce::String& baseUrl, const juce::String& sessionId, const juce::String& credentialIn)
{
    bool changed = false;
    {
        std::lock_guard lock (mutex);
        // A new credential alone does not count as a change: the epoch, queue and counters stay,
        // and a pass under way keeps its results.
        changed = baseUrl != base || sessionId != session;
        base = baseUrl;
        session = sessionId;
        credential = credentialIn;
        if (changed)
        {
            // A pass already waiting on a request holds the former number, so stale() and the
            // checks under the mutex drop what it brings back.
            ++epoch;
            cloudKeys.clear();
            queue.clear();
            seen.clear();
            lastGeneration = -1;
            // The counters start again from zero, but the state stays as it was until the next
            // pass works it out afresh.
            const auto lastState = status.state;
            status = {};
            status.state = lastState;
            fetchAfterFailure = false;
            resetFailures();
        }
    }
    if (changed)
    {
        scanDue = true;
        wake();
    }
    return changed;
}

void CloudSyncWorker::setTransports (CloudJsonTransport json, CloudPutTransport put, CloudGetTransport get)
{
    std::lock_guard lock (mutex);
    jsonTransport = std::move (json);
    putTransport = std::move (put);
    getTransport = std::move (get);
}

void CloudSyncWorker::setCallbacks (ChunkArrived arrived, HaveChunk have)
{
    std::lock_guard lock (mutex);
    chunkArrived = std::move (arrived);
    haveChunk = std::move (have);
}

void CloudSyncWorker::setUploaderId (const juce::String& id)
{
    {
        std::lock_guard lock (mutex);
        if (id == uploaderId)
            return;
        // What the listing holds under the former id is not this uploader's.
        uploaderId = id;
        cloudKeys.clear();
        // Queued items keep their place and their waiting time; only the id they carry changes.
        for (auto& item : queue)
            item.entry.uploaderId = id;
    }
    scanDue = true;
    wake();
}

void CloudSyncWorker::setCredential (const juce::String& newCredential)
{
    bool changed = false;
    {
        std::lock_guard lock (mutex);
        changed = newCredential != credential;
        credential = newCredential;
    }
    // An empty credential is stored but asks for nothing. Any other new one raises a scan, which
    // also lifts a hold left by earlier failures.
    if (changed && newCredential.isNotEmpty())
    {
        scanDue = true;
        wake();
    }
}

// Only the change from off to on raises the flags; repeated calls with true just wake the thread.
// Switching off stops uploads, but a fetch that is already due still runs, because downloads do
// not depend on this flag.
void CloudSyncWorker::setEnabled (bool shouldRun)
{
    if (! shouldRun)
        enabled = false;
    else if (! enabled.exchange (true))
    {
        scanDue = true;
        fetchDue = true;
    }
    wake();
}

void CloudSyncWorker::setCaptureGateOpen (bool open)
{
    // The exchange spots the change from closed to open, so calling this again with an open gate
    // does not force another scan.
    if (open && ! captureGateOpen.exchange (true))
        scanDue = true;
    captureGateOpen = open;
    wake();
}

void CloudSyncWorker::requestScan()
{
    scanDue = true;
    wake();
}

void CloudSyncWorker::requestFetch()
{
    fetchDue = true;
    // The scan flag is raised as well because handling it resets the failure state; without it a
    // fetch asked for during a hold would wait until the hold ran out.
    scanDue = true;
    wake();
}

CloudSyncWorker::Status CloudSyncWorker::statusSnapshot() const
{
    std::lock_guard lock (mutex);
    return status;
}

void CloudSyncWorker::wake()
{
    // Ends the wait in run() early, so a raised flag need not sit out the rest of the interval.
    notify();
}

void CloudSyncWorker::run()
{
    while (! threadShouldExit())
    {
        runPass();
        wait (passIntervalMs);
    }
}

void CloudSyncWorker::runPass()
{
    if (threadShouldExit())
        return;
    PassContext pass;
    // The clock is read once, so settling, batch age and retry times within one pass are all
    // measured from the same moment.
    pass.now = clock();
    {
        // Base, session, credential and epoch are copied together, so a pass never mixes two
        // configurations even if configure() runs during a request.
        std::lock_guard lock (mutex);
        pass.base = base;
        pass.session = session;
        pass.credential = credential;
        pass.json = jsonTransport;
        pass.epoch = epoch;
    }
    const bool paused = syncGate != nullptr && syncGate->syncPaused.load();
    const bool uploadsAllowed = enabled.load() && captureGateOpen.load() && ! paused;
    // Catches the change from barred to allowed whatever caused it, including the end of a pause
    // in the sync gate, which no setter here reports.
    if (uploadsAllowed && ! uploadsAllowedBefore.exchange (true))
        scanDue = true;
    uploadsAllowedBefore = uploadsAllowed;

    // Returns before the flags are consumed, so a scan or fetch requested before setup stays due
    // until there is something to talk to.
    if (pass.base.isEmpty() || pass.session.isEmpty() || ! pass.json)
    {
        std::lock_guard lock (mutex);
        status.state = State::NotSetUp;
        return;
    }

    // An explicit scan request is also a fresh start: it ends any hold, restores the retry budgets
    // and revives a fetch that had been given up after hard failures.
    if (scanDue.exchange (false))
    {
        std::lock_guard lock (mutex);
        lastGeneration = -1;
        forceRescan = true;
        if (fetchAfterFailure.exchange (false))
            fetchDue = true;
        resetFailures();
    }

    // The lock is released before the jobs start, since they take the same non-recursive mutex
    // themselves.
    const auto attemptAllowed = [&] {
        std::lock_guard lock (mutex);
        return pass.now >= nextAttemptMs;
    };
    if (attemptAllowed())
    {
        if (fetchDue.load())
            downloadMissing (pass);
        if (uploadsAllowed)
        {
            bool scanNeeded = false;
            {
                std::lock_guard lock (mutex);
                // A forced rescan waits for the queue to drain. Chunks dropped for lack of room
                // would otherwise be queued again while it is still full, pushing out others.
                scanNeeded = int64_t (ownStore.generation()) != lastGeneration
                             || (nextSettleMs != 0 && pass.now >= nextSettleMs) || (forceRescan && queue.empty());
            }
            if (scanNeeded)
                scan (pass.now);
            bool due = false;
            {
                std::lock_guard lock (mutex);
                // The time is checked again because the download above may just have failed and
                // set a hold; the upload then waits too.
                due = pass.now >= nextAttemptMs && uploadDue (pass.now);
            }
            if (due)
                uploadQueued (pass);
        }
    }
    updateStatus (pass.now, uploadsAllowed);
}

void CloudSyncWorker::updateStatus (int64_t now, bool uploadsAllowed)
{
    std::lock_guard lock (mutex);
    // A hard error outlasts its hold: the state reads Failed until something calls
    // resetFailures(). Syncing covers both queued uploads and a fetch still due, so UpToDate and
    // Off appear only when neither is left.
    if (now < nextAttemptMs)
        status.state = hardError ? State::Failed : State::Retrying;
    else if (hardError)
        status.state = State::Failed;
    else if (! queue.empty() || fetchDue.load())
        status.state = State::Syncing;
    else
        status.state = uploadsAllowed ? State::UpToDate : State::Off;
    status.queuedCount = int (queue.size());
}

// Takes the mutex itself, so it must be called without it. The answer can be out of date as soon
// as it returns, which is why code that then writes shared state compares the epoch again under
// its own lock.
bool CloudSyncWorker::stale (const PassContext& pass) const
{
    if (threadShouldExit())
        return true;
    std::lock_guard lock (mutex);
    return epoch != pass.epoch;
}

void CloudSyncWorker::scan (int64_t now)
{
    // Read before the keys are listed: if the store reaches another generation meanwhile, the next
    // pass sees the difference and scans again.
    const auto generation = int64_t (ownStore.generation());
    std::vector<ChunkStore::KeyAndHash> own;
    ownStore.listKeys (0, own);

    std::lock_guard lock (mutex);
    lastGeneration = generation;
    forceRescan = false;
    nextSettleMs = 0;
    std::map<Chunk::Key, Seen> nowSeen;
    for (const auto& [key, hash] : own)
    {
        if (! backedUpKind (hash, key.kind))
            continue;
        int64_t firstSeen = now;
        // Unchanged content keeps the time it was first seen. Changed content starts settling
        // anew, and its queued former version is removed, which keeps the queue to one item per
        // key.
        if (const auto earlier = seen.find (key); earlier != seen.end())
        {
            if (earlier->second.hash == hash)
                firstSeen = earlier->second.firstSeenMs;
            else
                dequeue (key);
        }
        // The map is rebuilt from the current listing, so a key that has left the store is
        // forgotten and must settle again if it returns.
        nowSeen[key] = { hash, firstSeen };
        const auto listed = cloudKeys.find (key);
        if ((listed != cloudKeys.end() && listed->second == hash) || queuedAs (key, hash))
            continue;
        // A chunk first seen at 100000 settles at 145000. A scan at 120000 skips it and notes
        // 145000, the earliest such time over all chunks, so runPass scans again then even if the
        // store has not changed.
        if (now < firstSeen + settleMs)
        {
            const auto settlesAt = firstSeen + settleMs;
            nextSettleMs = nextSettleMs == 0 ? settlesAt : std::min (nextSettleMs, settlesAt);
            continue;
        }
        Chunk chunk;
        // The chunk may have left the store since the keys were listed.
        if (! ownStore.get (key, chunk))
            continue;
        CloudChunkEntry entry;
        entry.peer = key.peer;
        entry.tickStart = uint32_t (key.tickStart);
        entry.tickEnd = uint32_t (key.tickEnd);
        entry.stream = key.stream;
        entry.kind = key.kind;
        entry.contentHash = hash;
        entry.sizeBytes = int64_t (chunk.data.getSize()) + cloudRecordHeaderBytes;
        entry.uploaderId = uploaderId;
        queue.push_back ({ std::move (entry), now });
    }
    seen = std::move (nowSeen);
    // With 70 items the 6 oldest are dropped and counted. They are not lost: the forced rescan
    // finds them again once the queue is empty, and as their first-seen times are kept they need
    // not settle again.
    while (queue.size() > maxQueued)
    {
        queue.pop_front();
        ++status.droppedCount;
        forceRescan = true;
    }
    status.queuedCount = int (queue.size());
}

bool CloudSyncWorker::uploadDue (int64_t now) const
{
    // Eight items go at once; fewer wait until the oldest, at the front, is 16 seconds old. Three
    // items queued at 50000 are due at 66000. The caller holds the mutex.
    return ! queue.empty() && (queue.size() >= batchSize || now - queue.front().enqueuedMs >= lonelyItemMs);
}

void CloudSyncWorker::uploadQueued (const PassContext& pass)
{
    Entries batch;
    CloudPutTransport put;
    {
        // The batch is a copy. The items stay queued until settle() or a hard failure removes
        // them, so a transient failure simply leaves them for the next attempt.
        std::lock_guard lock (mutex);
        for (size_t i = 0; i < std::min (batchSize, queue.size()); ++i)
            batch.push_back (queue[i].entry);
        put = putTransport;
    }
    if (batch.empty() || ! put)
        return;

    const auto urlsUrl = cloudSessionUrl (pass.base, pass.session, "upload-urls");
    const auto answer = pass.json ("POST", urlsUrl, pass.credential, freshIdempotencyKey(), buildUploadUrlsRequest (batch));
    if (stale (pass))
        return;
    if (! answer.ok)
    {
        if (answer.error.isEmpty() && hardStatus (answer.status))
            recordHardFailure (pass, answer, batch, Job::upload);
        else
            recordTransientFailure (pass, answer);
        return;
    }
    std::vector<CloudUploadUrl> urls;
    if (! parseUploadUrlsResponse (answer.body, urls))
    {
        recordTransientFailure (pass, answer, "malformed upload-urls response");
        return;
    }

    struct Upload
    {
        uint64_t hash;
        Entries items; // every batch item of this content: one PUT serves them all
        juce::String url;
        juce::MemoryBlock record;
        TransportResult answer;
    };
    Entries present, vanished, unsafe;
    std::vector<Upload> uploads;
    std::unordered_set<uint64_t> answered;
    for (const auto& url : urls)
    {
        if (stale (pass))
            return;
        // A hash repeated in the answer is taken once. A hash that was not in the batch matches no
        // items and falls out below.
        if (! answered.insert (url.contentHash).second)
            continue;
        Entries items;
        for (const auto& item : batch)
            if (item.contentHash == url.contentHash)
                items.push_back (item);
        if (url.alreadyPresent)
        {
            present.insert (present.end(), items.begin(), items.end());
            continue;
        }
        Chunk chunk, current;
        Entries live;
        for (const auto& item : items)
        {
            // The content may have been replaced or removed since it was queued. Only items whose
            // stored hash still matches are sent; the others leave the queue in settle().
            if (ownStore.get (item.key(), current) && current.contentHash == item.contentHash)
            {
                live.push_back (item);
                chunk = std::move (current);
            }
            else
            {
                vanished.push_back (item);
            }
        }
        if (live.empty())
            continue;
        if (! net::isSafeUrl (url.putUrl, false))
        {
            unsafe.insert (unsafe.end(), live.begin(), live.end());
            continue;
        }
        uploads.push_back ({ url.contentHash, std::move (live), url.putUrl, WireProtocol::encodeChunk (chunk), {} });
    }

    // Each transfer writes only to its own element, and the vector does not change size meanwhile,
    // so the lanes need no lock.
    runTransfers (uploads.size(), parallelTransfers, [&] (size_t i) {
        auto& upload = uploads[i];
        upload.answer = put (upload.url, upload.record.getData(), upload.record.getSize());
    });
    if (stale (pass))
        return;
    // Judged in answer order: the first refused transfer holds the whole batch back from its commit.
    std::vector<uint64_t> uploaded;
    for (const auto& upload : uploads)
    {
        if (! upload.answer.ok)
        {
            // What needs no transfer is settled even though the batch failed, so the retry carries
            // only the remaining items.
            settle (pass, present, vanished, 0);
            recordTransientFailure (pass, upload.answer);
            return;
        }
        uploaded.push_back (upload.hash);
    }

    if (! uploaded.empty())
    {
        const auto commitUrl = cloudSessionUrl (pass.base, pass.session, "commit");
        const auto commitAnswer = pass.json ("POST", commitUrl, pass.credential, freshIdempotencyKey(),
                                             buildContentHashList (uploaded));
        if (stale (pass))
            return;
        std::vector<uint64_t> committed;
        if (! commitAnswer.ok || ! parseCommitResponse (commitAnswer.body, committed))
        {
            settle (pass, present, vanished, 0);
            // An answer that arrived but could not be parsed counts as transient, as does a
            // transport error; only a clear refusal by status is hard.
            if (commitAnswer.ok || commitAnswer.error.isNotEmpty() || ! hardStatus (commitAnswer.status))
                recordTransientFailure (pass, commitAnswer);
            else
                recordHardFailure (pass, commitAnswer, batch, Job::upload);
            return;
        }
        const std::unordered_set<uint64_t> committedHashes (committed.begin(), committed.end());
        int64_t committedItems = 0;
        for (const auto& upload : uploads)
        {
            // An upload the commit answer does not name stays queued for another attempt.
            if (committedHashes.count (upload.hash) == 0)
                continue;
            present.insert (present.end(), upload.items.begin(), upload.items.end());
            // Counts positions, not contents: one PUT that serves two chunks adds 2.
            committedItems += int64_t (upload.items.size());
        }
        settle (pass, present, vanished, committedItems);
    }
    else
    {
        settle (pass, present, vanished, 0);
    }

    if (unsafe.empty())
    {
        std::lock_guard lock (mutex);
        if (epoch == pass.epoch)
            resetFailures();
    }
    else
    {
        // The rest of the batch is already settled; only the items with unsafe URLs are taken out
        // and reported.
        recordHardFailure (pass, {}, unsafe, Job::upload, "unsafe_upload_url");
    }
}

void CloudSyncWorker::settle (const PassContext& pass, const Entries& present, const Entries& vanished, int64_t committed)
{
    std::lock_guard lock (mutex);
    if (epoch != pass.epoch)
        return;
    for (const auto& item : present)
    {
        // Recorded before the item leaves the queue, so the next scan sees this key with this hash
        // as done and does not queue it again.
        cloudKeys[item.key()] = item.contentHash;
        dequeue (item.key());
    }
    for (const auto& item : vanished)
    {
        dequeue (item.key());
        // The position may hold newer content, so a rescan is asked for to pick that up.
        forceRescan = true;
    }
    status.committedCount += committed;
    status.queuedCount = int (queue.size());
}

void CloudSyncWorker::downloadMissing (const PassContext& pass)
{
    CloudGetTransport get;
    ChunkArrived arrived;
    HaveChunk have;
    juce::String uploader;
    {
        std::lock_guard lock (mutex);
        get = getTransport;
        arrived = chunkArrived;
        have = haveChunk;
        uploader = uploaderId;
    }

    const auto answer = pass.json ("GET", cloudSessionUrl (pass.base, pass.session, "chunks"), pass.credential, {}, {});
    if (stale (pass))
        return;
    // A plain 404 is taken as a session with nothing to fetch: the fetch ends as a success and
    // earlier failures are cleared.
    if (answer.status == 404 && answer.error.isEmpty())
    {
        std::lock_guard lock (mutex);
        if (epoch == pass.epoch)
        {
            fetchDue = false;
            resetFailures();
        }
        return;
    }
    if (! answer.ok)
    {
        if (answer.error.isEmpty() && hardStatus (answer.status))
            recordHardFailure (pass, answer, {}, Job::fetch);
        else
            recordTransientFailure (pass, answer);
        return;
    }
    std::vector<CloudChunkEntry> listing;
    if (! parseChunkListing (answer.body, listing))
    {
        recordTransientFailure (pass, answer, "malformed index response");
        return;
    }

    {
        std::lock_guard lock (mutex);
        if (epoch == pass.epoch)
            for (const auto& entry : listing)
                if (entry.uploaderId == uploader)
                    cloudKeys[entry.key()] = entry.contentHash;
    }

    // Entries waiting for each missing content, hashes in listing order.
    std::vector<uint64_t> missing;
    std::unordered_map<uint64_t, Entries> waiting;
    for (const auto& entry : listing)
    {
        if (! backedUpKind (entry.contentHash, entry.kind) || ownStore.containsWithHash (entry.key(), entry.contentHash))
            continue;
        if (have && have (entry.key(), entry.contentHash, entry.uploaderId))
            continue;
        auto& entries = waiting[entry.contentHash];
        // The first entry for a content adds its hash to the list, so a content wanted at five
        // positions is asked for once.
        if (entries.empty())
            missing.push_back (entry.contentHash);
        entries.push_back (entry);
    }
    if (missing.empty() || ! arrived)
    {
        clearFetchDue (pass);
        return;
    }

    // Content this instance captured itself at another position needs no download.
    std::vector<ChunkStore::KeyAndHash> own;
    ownStore.listKeys (0, own);
    std::unordered_map<uint64_t, Chunk::Key> ownKeyOf;
    for (const auto& [key, hash] : own)
        ownKeyOf.emplace (hash, key);
    std::vector<uint64_t> toDownload;
    for (auto hash : missing)
    {
        if (askedThisFetch.count (hash) != 0)
            continue;
        Chunk held;
        const auto ownKey = ownKeyOf.find (hash);
        // The hash is compared again because the store may have replaced the chunk since its key
        // was listed.
        if (ownKey != ownKeyOf.end() && ownStore.get (ownKey->second, held) && held.contentHash == hash)
            deliverToEntries (pass, held, waiting[hash], arrived);
        else
            toDownload.push_back (hash);
    }
    if (toDownload.empty() || ! get)
    {
        // The fetch ends here, so its memory is cleared; a later fetch may then ask again for
        // contents that were refused this time.
        askedThisFetch.clear();
        clearFetchDue (pass);
        return;
    }
    // With 70 contents to download and no failures, three passes take 32, 32 and 6. The fetch
    // stays due between them, and each pass reads the listing afresh.
    const bool moreThanOnePass = toDownload.size() > maxDownloadsPerPass;
    if (moreThanOnePass)
        toDownload.resize (maxDownloadsPerPass);

    const auto urlsAnswer = pass.json ("POST", cloudSessionUrl (pass.base, pass.session, "download-urls"), pass.credential,
                                       {}, buildContentHashList (toDownload));
    if (stale (pass))
        return;
    if (! urlsAnswer.ok)
    {
        if (urlsAnswer.error.isEmpty() && hardStatus (urlsAnswer.status))
            recordHardFailure (pass, urlsAnswer, {}, Job::fetch);
        else
            recordTransientFailure (pass, urlsAnswer);
        return;
    }
    std::vector<CloudDownloadUrl> urls;
    if (! parseDownloadUrlsResponse (urlsAnswer.body, urls))
    {
        recordTransientFailure (pass, urlsAnswer, "malformed download-urls response");
        return;
    }

    // Only what this pass asked for is fetched, however many URLs the answer holds.
    const std::unordered_set<uint64_t> askedFor (toDownload.begin(), toDownload.end());
    std::vector<const CloudDownloadUrl*> wanted;
    std::unordered_set<uint64_t> asked;
    Entries unsafe;
    for (const auto& url : urls)
    {
        // The hash is claimed last, after the other tests, so an entry without a usable URL does
        // not block a later one for the same content.
        if (! url.found || url.getUrl.isEmpty() || askedFor.count (url.contentHash) == 0 || ! asked.insert (url.contentHash).second)
            continue;
        if (net::isSafeUrl (url.getUrl, false))
            wanted.push_back (&url);
        else
        {
            unsafe.insert (unsafe.end(), waiting[url.contentHash].begin(), waiting[url.contentHash].end());
            // Marked as asked so that later passes of a long fetch move on to other contents.
            askedThisFetch.insert (url.contentHash);
        }
    }

    // Downloaded a few at a time, then taken in answer order, so a failure ends the pass where
    // a one-by-one fetch would have ended it.
    for (size_t first = 0; first < wanted.size(); first += parallelTransfers)
    {
        if (stale (pass))
            return;
        const auto count = std::min (parallelTransfers, wanted.size() - first);
        std::vector<TransportResult> bodies (count);
        runTransfers (count, parallelTransfers, [&] (size_t i) { bodies[i] = get (wanted[first + i]->getUrl); });
        if (stale (pass))
            return;
        for (size_t i = 0; i < count; ++i)
        {
            const auto& url = *wanted[first + i];
            // On a failed transfer the contents already taken stay marked, so the retry goes on
            // with the rest.
            if (! deliverDownload (pass, url, bodies[i], waiting[url.contentHash], arrived))
                return;
            askedThisFetch.insert (url.contentHash);
        }
    }

    // Reported as an unsafe upload URL is: the service named a place this instance must not go.
    if (! unsafe.empty())
    {
        recordHardFailure (pass, {}, {}, Job::fetch, "unsafe_download_url");
        return;
    }
    if (! moreThanOnePass)
        askedThisFetch.clear();
    std::lock_guard lock (mutex);
    if (epoch == pass.epoch)
    {
        fetchDue = moreThanOnePass;
        resetFailures();
    }
}

void CloudSyncWorker::deliverToEntries (const PassContext& pass, const Chunk& content, const Entries& entries,
                                        const ChunkArrived& arrived)
{
    for (const auto& entry : entries)
    {
        // Each entry gets its own copy, since the callback takes the chunk by move. It is called
        // without the mutex held.
        auto chunk = content;
        chunk.key = entry.key();
        arrived (std::move (chunk), entry.uploaderId);
    }
    std::lock_guard lock (mutex);
    if (epoch == pass.epoch)
        status.downloadedCount += int64_t (entries.size());
}

bool CloudSyncWorker::deliverDownload (const PassContext& pass, const CloudDownloadUrl& url, const TransportResult& body,
                                       const Entries& entries, const ChunkArrived& arrived)
{
    if (! body.ok)
    {
        recordTransientFailure (pass, body);
        return false;
    }
    Chunk chunk;
    // A body that does not decode, or whose content hash differs from the one requested, is
    // counted as rejected and not delivered. The result is still true, so the caller marks it as
    // asked and goes on instead of ending the pass.
    if (WireProtocol::decodeChunk (body.bytes.getData(), body.bytes.getSize(), chunk) && chunk.contentHash == url.contentHash)
    {
        deliverToEntries (pass, chunk, entries, arrived);
        return true;
    }
    std::lock_guard lock (mutex);
    if (epoch == pass.epoch)
        ++status.rejectedCount;
    return true;
}

void CloudSyncWorker::clearFetchDue (const PassContext& pass)
{
    std::lock_guard lock (mutex);
    if (epoch == pass.epoch)
        fetchDue = false;
}

void CloudSyncWorker::recordTransientFailure (const PassContext& pass, const TransportResult& result, const juce::String& error)
{
    std::lock_guard lock (mutex);
    if (epoch != pass.epoch)
        return;
    const auto failures = ++consecutiveFailures;
    // The wait doubles from 1000 ms: 2000 after the second failure, 32000 after the sixth, then
    // 60000 from the seventh on. Capping the count at 16 keeps the shift within range.
    const auto backoff = std::min<int64_t> (int64_t (1000) << (std::min (failures, 16) - 1), 60000);
    // A random factor from 0.75 to just under 1.25 spreads the retries, so the first wait falls
    // between 750 and 1250 ms.
    const auto delay = int64_t (double (backoff) * (0.75 + 0.5 * random.nextDouble()));
    nextAttemptMs = pass.now + delay;
    status.nextRetryMs = nextAttemptMs;
    if (error.isNotEmpty())
        status.lastError = error;
    else
        status.lastError = result.error.isNotEmpty() ? result.error : "http_" + juce::String (result.status);
}

void CloudSyncWorker::recordHardFailure (const PassContext& pass, const TransportResult& result, const Entries& items,
                                         Job job, const juce::String& errorCode)
{
    std::lock_guard lock (mutex);
    if (epoch != pass.epoch)
        return;
    const auto code = errorCode.isNotEmpty() ? errorCode : cloudErrorCode (result.status, result.body);
    // Refused items leave the queue at once, so they cannot hold up the chunks behind them.
    for (const auto& item : items)
        dequeue (item.key());
    consecutiveFailures = 0;
    nextAttemptMs = pass.now + hardFailureHoldMs;
    status.nextRetryMs = nextAttemptMs;
    status.lastError = code;
    status.queuedCount = int (queue.size());
    hardError = true;
    if (job == Job::fetch)
    {
        // Without a reset in between, the first three hard failures use up the budget and leave
        // the fetch due; the fourth ends it. It is then remembered, and the next requested scan
        // makes it due again.
        if (fetchRetriesLeft <= 0)
        {
            fetchDue = false;
            fetchAfterFailure = true;
        }
        else
        {
            --fetchRetriesLeft;
        }
    }
    else if (! items.empty() && uploadRetriesLeft > 0)
    {
        --uploadRetriesLeft;
        // The items were just dequeued, so a rescan must bring them back. Once the budget is spent
        // they wait until something else causes a scan.
        forceRescan = true;
    }
}

// The caller holds the mutex. Besides ending the hold, this gives both jobs their full three
// retries back.
void CloudSyncWorker::resetFailures()
{
    consecutiveFailures = 0;
    nextAttemptMs = 0;
    status.nextRetryMs = 0;
    hardError = false;
    status.lastError = {};
    uploadRetriesLeft = 3;
    fetchRetriesLeft = 3;
}

// Key and hash must both match, so an older version queued under the same key does not count. Like
// dequeue(), it relies on the caller holding the mutex.
bool CloudSyncWorker::queuedAs (const Chunk::Key& key, uint64_t hash) const
{
    return std::any_of (queue.begin(), queue.end(),
                        [&] (const QueuedChunk& q) { return q.entry.contentHash == hash && q.entry.key() == key; });
}

// Removes by key whatever the hash, which is enough because each key has at most one item; a key
// that is not queued is ignored.
void CloudSyncWorker::dequeue (const Chunk::Key& key)
{
    const auto item = std::find_if (queue.begin(), queue.end(), [&] (const QueuedChunk& q) { return q.entry.key() == key; });
    if (item != queue.end())
        queue.erase (item);
}
} // namespace gantrook::rewrite::engine
