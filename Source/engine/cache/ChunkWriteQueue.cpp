/*
 * Pending jobs sit in a list in arrival order, beside a map from key to queued write and a running
 * byte total. Pushing, popping and discarding keep all three in step, so a superseded write is
 * found without a scan and the caps are checked without summing the queue again.
 */
#include "ChunkWriteQueue.h"

namespace gantrook::rewrite::engine
{
int64_t ChunkWriteQueue::Job::bytes() const noexcept
{
    int64_t sum = 0;
    for (const auto& take : takes)
        sum += static_cast<int64_t> (take.getSize());
    return sum;
}

ChunkWriteQueue::ChunkWriteQueue (int64_t maxPendingBytes, int32_t maxPendingWrites)
    : maxBytes (maxPendingBytes), maxWrites (maxPendingWrites)
{
}

std::vector<Chunk::Key> ChunkWriteQueue::push (Job job)
{
    switch (job.kind)
    {
        case Job::Kind::clearAll:
            jobs.clear();
            writesByKey.clear();
            writeBytes = 0;
            break;

        case Job::Kind::remove:
            // Only queued writes are dropped here; the removal itself is still appended below,
            // behind whatever else is waiting.
            for (const auto& key : job.keys)
                if (const auto found = writesByKey.find (key); found != writesByKey.end())
                    discard (found->second);
            break;

        case Job::Kind::write:
            if (const auto found = writesByKey.find (job.key); found != writesByKey.end())
                discard (found->second);
            break;
    }

    const bool isWrite = job.kind == Job::Kind::write;
    const auto newest = jobs.insert (jobs.end(), std::move (job));
    if (isWrite)
    {
        writesByKey.emplace (newest->key, newest);
        writeBytes += newest->bytes();
    }

    std::vector<Chunk::Key> shed;
    // Stops at the newest job, so a single write larger than maxBytes stays. With maxWrites 2 and
    // A, B queued, pushing C makes three: A is shed and returned, B and C remain.
    for (auto it = jobs.begin(); overCap() && it != newest;)
    {
        if (it->kind != Job::Kind::write)
        {
            ++it;
            continue;
        }
        shed.push_back (it->key);
        // The iterator steps on before its element is erased, which would invalidate it.
        discard (it++);
    }
    return shed;
}

std::optional<ChunkWriteQueue::Job> ChunkWriteQueue::pop()
{
    if (jobs.empty())
        return std::nullopt;

    auto job = std::move (jobs.front());
    jobs.pop_front();
    if (job.kind == Job::Kind::write)
    {
        writesByKey.erase (job.key);
        writeBytes -= job.bytes();
    }
    return job;
}

void ChunkWriteQueue::discard (Jobs::iterator job)
{
    // Key and size are read from the job, so this must come before the erase.
    if (job->kind == Job::Kind::write)
    {
        writesByKey.erase (job->key);
        writeBytes -= job->bytes();
    }
    jobs.erase (job);
}

bool ChunkWriteQueue::overCap() const noexcept
{
    return writeBytes > maxBytes || static_cast<int32_t> (writesByKey.size()) > maxWrites;
}
} // namespace gantrook::rewrite::engine
