#pragma once

#include <engine/chunks/ChunkStore.h>

#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace gantrook::rewrite::engine::testing
{
/** A chunk store back end that keeps what it is given in memory, like a disk would, and
    records every call in the order the calls took effect. A hook runs at the start of each
    call, before its effect and outside the recorder's own lock, so that a test can hold a
    call up or call back into the store from there. */
class RecordingChunkBackend : public ChunkStore::Backend
{
public:
    enum class Op { persist, clearAll, remove, load };

    struct Call
    {
        Op op;
        std::vector<Chunk::Key> keys;  // persist and load: the key; remove: the keys
        std::vector<uint64_t> hashes;  // persist: the takes' hashes, current first
    };

    std::function<void (const Call&)> hook;

    void persist (const std::vector<Chunk>& takes) override
    {
        Call call { Op::persist, { takes.front().key }, {} };
        for (const auto& take : takes)
            call.hashes.push_back (take.contentHash);
        runHook (call);
        std::lock_guard lock (mutex);
        disk[takes.front().key] = takes;
        log.push_back (std::move (call));
    }

    void clearAll() override
    {
        Call call { Op::clearAll, {}, {} };
        runHook (call);
        std::lock_guard lock (mutex);
        disk.clear();
        log.push_back (std::move (call));
    }

    void remove (const std::vector<Chunk::Key>& keys) override
    {
        Call call { Op::remove, keys, {} };
        runHook (call);
        std::lock_guard lock (mutex);
        for (const auto& key : keys)
            disk.erase (key);
        log.push_back (std::move (call));
    }

    bool load (const Chunk::Key& key, Chunk& out) override
    {
        Call call { Op::load, { key }, {} };
        runHook (call);
        std::lock_guard lock (mutex);
        log.push_back (std::move (call));
        const auto found = disk.find (key);
        if (found == disk.end())
            return false;
        out = found->second.front();
        return true;
    }

    std::vector<Call> calls() const
    {
        std::lock_guard lock (mutex);
        return log;
    }

    std::vector<Op> ops() const
    {
        std::vector<Op> result;
        for (const auto& call : calls())
            result.push_back (call.op);
        return result;
    }

    /** The takes last persisted for each key and not removed since. */
    std::map<Chunk::Key, std::vector<Chunk>> onDisk() const
    {
        std::lock_guard lock (mutex);
        return disk;
    }

    void forget()
    {
        std::lock_guard lock (mutex);
        log.clear();
    }

private:
    void runHook (const Call& call)
    {
        if (hook)
            hook (call);
    }

    mutable std::mutex mutex;
    std::vector<Call> log;
    std::map<Chunk::Key, std::vector<Chunk>> disk;
};
} // namespace gantrook::rewrite::engine::testing
