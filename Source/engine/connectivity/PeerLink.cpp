/*
 * Runs the chunk exchange of one slot over a transport that may be detached at any time. Offers
 * from the peer become requests with deadlines, asked again until cleared or given up. The peer's
 * own requests and resyncs fill a queue and a pending offer, which two serving loops drain until
 * the channel backs up. Keys are renumbered at this border: a chunk of the peer has peer 0 in
 * records sent to it and the slot number in slotStore. Each send holds transportMutex and tests
 * the pointer again.
 */
#include "PeerLink.h"

#include <base/DiagnosticsLog.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace gantrook::rewrite::engine
{
namespace
{
// An index offer record: header, entry count, then key and hash per entry.
static_assert (2 + 4 + PeerLink::maxOfferEntriesPerRecord * (WireProtocol::keySize + 8) <= Transport::maxMessageSize);
// A request record: header, key count, then the keys.
static_assert (2 + 4 + PeerLink::maxKeysPerRequestRecord * WireProtocol::keySize <= Transport::maxMessageSize);
// A retry scan sends its keys as one record, without splitting.
static_assert (PeerLink::maxRetryKeysPerScan <= PeerLink::maxKeysPerRequestRecord);

// steady_clock does not follow changes of the wall clock, so deadlines cannot jump with it.
int64_t monotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}

juce::String keyText (const Chunk::Key& key)
{
    return juce::String (key.peer) + "_" + juce::String (key.stream) + "_" + juce::String (key.kind) + "_"
         + juce::String (key.tickStart) + "_" + juce::String (key.tickEnd);
}

// Inclusive: a request armed at 1000 with the 15000 ms timeout is due at exactly 16000.
bool isDue (int64_t deadline, int64_t now) noexcept
{
    return now >= deadline;
}

// Exclusive at the end: with last 1000 and interval 3000, 3999 is within and 4000 is not. Callers
// rule out never first, because subtracting the smallest int64 from a clock time would overflow.
bool isWithin (int64_t last, int64_t now, int64_t interval) noexcept
{
    return now - last < interval;
}
} // namespace

// The stores and the gate are kept by reference, so they must outlive the link.
PeerLink::PeerLink (ChunkStore& own, ChunkStore& slotChunks, int32_t slotNumber, const SyncGate& gate,
                    LogSink log, Clock clockToUse)
    : ownStore (own),
      slotStore (slotChunks),
      slot (slotNumber),
      sendGate (gate),
      logSink (log ? std::move (log) : LogSink ([] (const juce::String& line) { logDiagnostic (line); })),
      clock (clockToUse ? std::move (clockToUse) : Clock (monotonicMs))
{
}

//==============================================================================
void PeerLink::setTransport (Transport* newTransport)
{
    {
        // Waits for a send in progress; once the pointer is replaced no send can reach the old
        // transport, so its owner may destroy it after this returns.
        const std::lock_guard lock (transportMutex);
        transport = newTransport;
    }

    // Done after transportMutex is released, because clearOutstanding takes requestMutex and the
    // two are not held together.
    if (newTransport == nullptr)
    {
        clearOutstanding();
        clearRequestQueue();
        clearPendingOffer();
    }
}

bool PeerLink::hasTransport() const
{
    const std::lock_guard lock (transportMutex);
    return transport != nullptr;
}

// The caller holds transportMutex. True means that send was called, not that the record arrived.
bool PeerLink::sendLocked (const juce::MemoryBlock& record)
{
    if (transport == nullptr)
        return false;
    transport->send (record);
    return true;
}

bool PeerLink::sendIfAttached (const juce::MemoryBlock& record)
{
    const std::lock_guard lock (transportMutex);
    return sendLocked (record);
}

bool PeerLink::requestAgain (const Chunk::Key& key, int64_t now)
{
    // One key in two forms: for slot 5 the record carries peer 0, while the outstanding entry
    // carries peer 5 as slotStore does.
    auto asThePeerKnowsIt = key;
    asThePeerKnowsIt.peer = 0;
    {
        const std::lock_guard lock (transportMutex);
        if (transport == nullptr)
            return false;
        sendLocked (WireProtocol::encodeChunkRequest ({ asThePeerKnowsIt }));
    }
    auto ours = key;
    ours.peer = (uint32_t) slot;
    armRequestDeadlines ({ ours }, now);
    return true;
}

//==============================================================================
void PeerLink::setSendEnabled (bool enabled)
{
    // Switched off before the clearing, so a serving loop on another thread stops at its next
    // canSend.
    sendEnabled.store (enabled);
    if (! enabled)
    {
        clearRequestQueue();
        clearPendingOffer();
    }
}

void PeerLink::setReceiveEnabled (bool enabled)
{
    // The exchange returns the previous state, so enabling twice asks for one resync. It is needed
    // because requestMissing ignores offers while receiving is off.
    const bool wasEnabled = receiveEnabled.exchange (enabled);
    if (! enabled)
        clearOutstanding();
    else if (! wasEnabled)
        requestResync();
}

bool PeerLink::canSend()
{
    if (! sendEnabled.load())
        return false;
    if (isSendGateOpen (sendGate))
        return true;
    // Counts refused checks, not records: a pass that meets a closed gate adds one, however many
    // keys wait.
    sendsBlocked.fetch_add (1);
    return false;
}

//==============================================================================
void PeerLink::requestMissing (const std::vector<WireProtocol::IndexEntry>& offered, int64_t now)
{
    if (! receiveEnabled.load())
        return;

    // Two lists in step: requested keeps the keys as the peer sent them, deadlineKeys has the same
    // keys with the slot as peer. One pair of offsets therefore slices both.
    std::vector<Chunk::Key> requested, deadlineKeys;
    for (const auto& [key, hash] : offered)
    {
        auto local = key;
        local.peer = static_cast<uint32_t> (slot);
        if (! slotStore.containsWithHash (local, hash))
        {
            requested.push_back (key);
            deadlineKeys.push_back (local);
        }
    }

    // A peer may offer far more than one request record can carry.
    for (size_t first = 0; first < requested.size(); first += maxKeysPerRequestRecord)
    {
        // With 2500 missing keys the slices are 0 to 1024, 1024 to 2048 and 2048 to 2500.
        const auto begin = (ptrdiff_t) first;
        const auto end = (ptrdiff_t) std::min (requested.size(), first + maxKeysPerRequestRecord);
        const std::vector<Chunk::Key> keys (requested.begin() + begin, requested.begin() + end);
        const std::vector<Chunk::Key> localKeys (deadlineKeys.begin() + begin, deadlineKeys.begin() + end);
        // Armed before sending: a fast peer's chunk may arrive before the send call returns,
        // and its arrival must find the request to clear it.
        armRequestDeadlines (localKeys, now);
        // With no transport the entries are taken back; otherwise the retry scan would count
        // attempts for a request that never went out.
        if (! sendIfAttached (WireProtocol::encodeChunkRequest (keys)))
            for (const auto& key : localKeys)
                clearRequest (key);
    }
}

void PeerLink::armRequestDeadlines (const std::vector<Chunk::Key>& keys, int64_t now)
{
    const auto deadline = now + requestTimeoutMs;
    const std::lock_guard lock (requestMutex);

    for (const auto& key : keys)
    {
        // A known key is extended even when the map is full. A new key beyond the limit is left
        // out, so no retry covers it.
        if (auto found = outstanding.find (key); found != outstanding.end())
            found->second.deadline = deadline;
        else if (outstanding.size() < maxOutstandingRequests)
            outstanding.emplace (key, Outstanding { deadline, 1 });
    }

    // Only lowered here. Extending a key can leave this value too early, which costs one extra
    // scan that works it out afresh; a value too late would keep an overdue key waiting.
    if (! outstanding.empty() && deadline < earliestDeadline.load())
        earliestDeadline.store (deadline);
}

void PeerLink::clearRequest (const Chunk::Key& key)
{
    const std::lock_guard lock (requestMutex);
    outstanding.erase (key);
    // While other keys remain, the value may still be that of the erased key; the next scan
    // corrects it.
    if (outstanding.empty())
        earliestDeadline.store (noDeadline);
}

std::vector<Chunk::Key> PeerLink::outstandingRequests() const
{
    const std::lock_guard lock (requestMutex);
    std::vector<Chunk::Key> keys;
    keys.reserve (outstanding.size());
    for (const auto& entry : outstanding)
        keys.push_back (entry.first);
    return keys;
}

void PeerLink::retryExpiredRequests (int64_t now)
{
    // The first test costs one atomic load and no lock. It is repeated under the lock because
    // another thread may have scanned or cleared in between.
    if (! isDue (earliestDeadline.load(), now))
        return;

    std::vector<Chunk::Key> again;
    uint64_t givenUp = 0;
    {
        const std::lock_guard lock (requestMutex);
        if (! isDue (earliestDeadline.load(), now))
            return;

        retryScans.fetch_add (1);
        for (auto it = outstanding.begin(); it != outstanding.end();)
        {
            auto& request = it->second;
            if (! isDue (request.deadline, now))
            {
                ++it;
            }
            else if (request.attempts >= maxRequestAttempts)
            {
                // Attempts start at 1 for the first request. With a limit of 3 and prompt scans, a
                // key is asked for at 0, 15 and 30 seconds and given up at 45.
                it = outstanding.erase (it);
                ++givenUp;
            }
            else
            {
                // Ends the whole scan. Entries not reached stay overdue, so the earliest deadline
                // below is still due and the next call goes on: 600 overdue keys take scans of
                // 256, 256 and 88.
                if (again.size() >= maxRetryKeysPerScan)
                    break;
                ++request.attempts;
                request.deadline = now + requestTimeoutMs;
                auto asThePeerKnowsIt = it->first;
                asThePeerKnowsIt.peer = 0;
                again.push_back (asThePeerKnowsIt);
                ++it;
            }
        }

        // An empty map leaves noDeadline, and later calls then return at the first test.
        auto earliest = noDeadline;
        for (const auto& entry : outstanding)
            earliest = std::min (earliest, entry.second.deadline);
        earliestDeadline.store (earliest);
    }

    requestsGivenUp.fetch_add (givenUp);
    // Sent after requestMutex is released, because sending takes transportMutex.
    if (! again.empty())
        sendIfAttached (WireProtocol::encodeChunkRequest (again));
}

// A duplicate counts in both totals: ten chunks, two of them unchanged, give 10 and 2.
void PeerLink::noteReceivedKind (ChunkStore::PutResult result)
{
    chunksReceived.fetch_add (1);
    if (result == ChunkStore::PutResult::unchanged)
        duplicatesReceived.fetch_add (1);
}

void PeerLink::clearOutstanding()
{
    const std::lock_guard lock (requestMutex);
    outstanding.clear();
    earliestDeadline.store (noDeadline);
}

//==============================================================================
bool PeerLink::requestResync()
{
    return sendResyncRequest (clock());
}

bool PeerLink::sendResyncRequest (int64_t now)
{
    if (! receiveEnabled.load())
        return false;

    {
        // The interval is checked and the time taken under one lock, so that two callers
        // at once cannot both pass it.
        const std::lock_guard lock (transportMutex);
        if (lastResyncSentMs != never && isWithin (lastResyncSentMs, now, minResyncIntervalMs))
        {
            // Only the rate limit sets this flag; a missing transport or receiving switched off
            // returns false without it.
            resyncPending.store (true);
            return false;
        }

        // With no transport the time is not taken, so this attempt does not hold back the first
        // request after attaching.
        if (! sendLocked (WireProtocol::encodeResyncRequest()))
            return false;
        lastResyncSentMs = now;
    }

    resyncPending.store (false);
    resyncsSent.fetch_add (1);
    clearOutstanding();
    return true;
}

bool PeerLink::serveResyncRequest (int64_t now)
{
    if (! canSend())
    {
        resyncsRefused.fetch_add (1);
        return false;
    }

    // A failed compare_exchange_weak writes the current value into last, so the interval is tested
    // again against the time another caller has just set. Of two callers at once, one is served
    // and the other refused.
    auto last = lastResyncServedMs.load();
    do
    {
        if (last != never && isWithin (last, now, minResyncServeIntervalMs))
        {
            resyncsRefused.fetch_add (1);
            return false;
        }
    } while (! lastResyncServedMs.compare_exchange_weak (last, now));

    std::vector<ChunkStore::KeyAndHash> index;
    ownStore.listKeys (0, index);
    {
        const std::lock_guard lock (pendingMutex);
        // Replaces an offer that is still partly unsent and starts again at 0, since the peer
        // wants the whole index.
        pendingOffer = std::move (index);
        pendingCursor = 0;
    }
    resyncsServed.fetch_add (1);
    sendNextPending();
    return true;
}

//==============================================================================
void PeerLink::acceptRequests (const std::vector<Chunk::Key>& keys)
{
    if (! canSend())
        return;

    uint64_t dropped = 0;
    {
        const std::lock_guard lock (pendingMutex);
        for (const auto& key : keys)
        {
            // Tested before the limit, so a repeated key is not counted as dropped when the queue
            // is full.
            if (queuedKeys.count (key) != 0)
                continue;
            if (requestQueue.size() >= maxQueuedRequests)
            {
                ++dropped;
                continue;
            }
            requestQueue.push_back (key);
            queuedKeys.insert (key);
        }
    }
    requestsDroppedQueueFull.fetch_add (dropped);
    serveRequests();
}

bool PeerLink::takeNextRequest (Chunk::Key& key)
{
    const std::lock_guard lock (pendingMutex);
    if (requestQueue.empty())
        return false;
    // Queue and set change together under one lock. Once taken out, a key may be queued again,
    // even before its chunk has gone out.
    key = requestQueue.front();
    requestQueue.pop_front();
    queuedKeys.erase (key);
    return true;
}

bool PeerLink::uploadAllowsMore() const
{
    // Loaded once, so a budget detached after the null test cannot turn the call into one on
    // nullptr.
    auto* budget = uploadBudget.load();
    return budget == nullptr || budget->allowsMore();
}

void PeerLink::chargeUpload (size_t bytes) const
{
    if (auto* budget = uploadBudget.load())
        budget->charge (bytes);
}

// Sends one chunk a round and tests gate, transport and budget afresh each time, so switching off
// takes effect between chunks. A closed gate or a missing transport drops the queue; a full buffer
// or a spent budget keeps it for a later call.
void PeerLink::serveRequests()
{
    for (;;)
    {
        if (queuedRequestCount() == 0)
            return;

        if (! canSend())
        {
            clearRequestQueue();
            return;
        }

        Chunk::Key key;
        {
            const std::lock_guard lock (transportMutex);
            if (transport == nullptr)
            {
                clearRequestQueue();
                return;
            }
            // takeNextRequest stands last, so a key leaves the queue only when it may be sent now.
            if (transport->bufferedAmount() >= bufferedLimit || ! uploadAllowsMore() || ! takeNextRequest (key))
                return;
        }

        // Read and encoded without transportMutex, so other senders are not held up. The transport
        // may be detached meanwhile, which sendIfAttached notices.
        Chunk chunk;
        // A key that the own store lacks is skipped, and the peer gets no reply for it.
        if (! ownStore.get (key, chunk))
            continue;

        const auto record = recordFor (chunk);
        if (! fitsInOneMessage (key, record.getSize()))
            continue;

        if (! sendIfAttached (record))
        {
            clearRequestQueue();
            return;
        }
        // Charged after sending, so the record that uses up the budget still goes out and the next
        // round waits.
        chargeUpload (record.getSize());
    }
}

juce::MemoryBlock PeerLink::recordFor (const Chunk& chunk)
{
    return chunk.silent ? WireProtocol::encodeSilence (chunk.key) : WireProtocol::encodeChunk (chunk);
}

bool PeerLink::fitsInOneMessage (const Chunk::Key& key, size_t recordSize)
{
    if (recordSize <= Transport::maxMessageSize)
        return true;

    recordsTooLarge.fetch_add (1);
    bool firstTime = false;
    {
        // The lock covers only the insert, which tells whether the key is new; the sink is called
        // after its release, so a slow sink does not block the queue.
        const std::lock_guard lock (pendingMutex);
        firstTime = reportedTooLarge.insert (key).second;
    }
    // The peer asks again for what it misses; one line per chunk says enough.
    if (firstTime)
        logSink ("XFER: slot " + juce::String (slot) + " chunk " + keyText (key) + " NOT SENT: its record of "
                 + juce::String ((juce::int64) recordSize) + " bytes is over the "
                 + juce::String ((juce::int64) Transport::maxMessageSize) + "-byte message limit");
    return false;
}

// An index of 2500 entries goes out as records of 1024, 1024 and 452, if the buffer has room
// between them.
void PeerLink::sendNextPending()
{
    for (;;)
    {
        if (pendingOfferRemaining() == 0)
            return;

        if (! canSend())
        {
            clearPendingOffer();
            return;
        }

        std::vector<WireProtocol::IndexEntry> batch;
        {
            const std::lock_guard lock (transportMutex);
            if (transport == nullptr)
            {
                clearPendingOffer();
                return;
            }
            if (transport->bufferedAmount() >= bufferedLimit)
                return;

            // The batch is copied and the cursor moved under this lock, so two threads serving at
            // once take different entries.
            const std::lock_guard pendingLock (pendingMutex);
            // Tested again, because another thread may have finished or cleared the offer since
            // the count above.
            if (pendingCursor >= pendingOffer.size())
            {
                clearPendingOfferLocked();
                return;
            }
            const auto count = std::min (maxOfferEntriesPerRecord, pendingOffer.size() - pendingCursor);
            const auto first = pendingOffer.begin() + (ptrdiff_t) pendingCursor;
            batch.assign (first, first + (ptrdiff_t) count);
            pendingCursor += count;
            if (pendingCursor == pendingOffer.size())
                clearPendingOfferLocked();
        }

        const auto record = WireProtocol::encodeIndexOffer (batch);
        if (! sendIfAttached (record))
        {
            clearPendingOffer();
            return;
        }
        chargeUpload (record.getSize());
    }
}

void PeerLink::clearRequestQueue()
{
    const std::lock_guard lock (pendingMutex);
    requestQueue.clear();
    queuedKeys.clear();
}

void PeerLink::clearPendingOffer()
{
    const std::lock_guard lock (pendingMutex);
    clearPendingOfferLocked();
}

// The caller holds pendingMutex. Both are reset together; an old cursor with an empty vector would
// make the unsigned subtraction in pendingOfferRemaining wrap to a huge count.
void PeerLink::clearPendingOfferLocked()
{
    pendingOffer.clear();
    pendingCursor = 0;
}

//==============================================================================
bool PeerLink::admitBulkRecord (int64_t now)
{
    // A window opens with a record, not on a fixed beat: opened at 5000, it still counts a record
    // at 6000, and one at 6001 opens the next.
    const auto windowStart = floodWindowStartMs.load();
    if (windowStart == never || now - windowStart > floodWindowMs)
    {
        floodWindowStartMs.store (now);
        floodWindowCount.store (0);
    }

    // In one window the first 4096 records pass and the 4097th is refused.
    if (floodWindowCount.load() >= maxBulkRecordsPerWindow)
    {
        floodDrops.fetch_add (1);
        // The dropped record may have been a chunk or an offer, so the need for a fresh index is
        // noted; nothing is sent from here.
        resyncPending.store (true);
        return false;
    }
    floodWindowCount.fetch_add (1);
    return true;
}

// The counters are loaded one after another, not at one instant, so related values can be slightly
// out of step while records arrive.
PeerLink::Counters PeerLink::counters() const
{
    Counters c;
    c.floodDrops = floodDrops.load();
    c.chunksReceived = chunksReceived.load();
    c.duplicatesReceived = duplicatesReceived.load();
    c.requestsDroppedQueueFull = requestsDroppedQueueFull.load();
    c.requestsGivenUp = requestsGivenUp.load();
    c.retryScans = retryScans.load();
    c.resyncsSent = resyncsSent.load();
    c.resyncsServed = resyncsServed.load();
    c.resyncsRefused = resyncsRefused.load();
    c.sendsBlocked = sendsBlocked.load();
    c.recordsTooLarge = recordsTooLarge.load();
    return c;
}

// True only for the moment: serveRequests uses it as an early exit, and takeNextRequest tests the
// queue again under the lock.
size_t PeerLink::queuedRequestCount() const
{
    const std::lock_guard lock (pendingMutex);
    return requestQueue.size();
}

size_t PeerLink::pendingOfferRemaining() const
{
    const std::lock_guard lock (pendingMutex);
    return pendingOffer.size() - pendingCursor;
}
} // namespace gantrook::rewrite::engine
