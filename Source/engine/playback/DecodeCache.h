#pragma once

#include "../chunks/Chunk.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace gantrook::rewrite::engine
{
/** Bytes held by the decode caches of every mixer that shares this budget. The process
    keeps one for all its mixers; the counter is changed only by atomic add and subtract. */
class DecodeBudget
{
public:
    static constexpr int64_t processWideCap = 1073741824; // 1 GiB

    explicit DecodeBudget (int64_t capBytes = processWideCap) noexcept : capacity (capBytes) {}
    DecodeBudget (const DecodeBudget&) = delete;
    DecodeBudget& operator= (const DecodeBudget&) = delete;

    /** The budget every mixer of this process shares unless it is given another. */
    static DecodeBudget& processWide();

    void add (int64_t bytes) noexcept { usedBytes.fetch_add (bytes); }
    void release (int64_t bytes) noexcept { usedBytes.fetch_sub (bytes); }
    int64_t used() const noexcept { return usedBytes.load(); }
    int64_t cap() const noexcept { return capacity; }
    bool isOver() const noexcept { return used() > capacity; }

private:
    std::atomic<int64_t> usedBytes { 0 };
    const int64_t capacity;
};

/** One chunk decoded and resampled to the host rate: its own audio, and what the decoder
    produces when it carries on into the first packet of the contiguous chunk after it
    (empty without one). Both always have 2 channels. */
struct DecodedChunk
{
    juce::AudioBuffer<float> main;
    juce::AudioBuffer<float> continuation;

    int64_t bytes() const noexcept;
};

/** What a decode depended on: the chunk's content and that of its contiguous neighbours
    (0 for a missing one). A cached decode is valid only for the same three. */
struct DecodeInputs
{
    uint64_t contentHash = 0;
    uint64_t prevHash = 0;
    uint64_t nextHash = 0;

    bool operator== (const DecodeInputs& other) const noexcept
    {
        return contentHash == other.contentHash && prevHash == other.prevHash && nextHash == other.nextHash;
    }
};

/** A mixer's decoded chunks by key, least recently used evicted first, with its bytes
    counted both here and in the shared budget. Used by one baking thread at a time. */
class DecodeCache
{
public:
    struct Entry
    {
        DecodeInputs inputs;
        uint64_t lastUse = 0;
        DecodedChunk decoded;
    };

    explicit DecodeCache (DecodeBudget& sharedBudget) noexcept : budget (sharedBudget) {}
    ~DecodeCache() { clear(); }
    DecodeCache (const DecodeCache&) = delete;
    DecodeCache& operator= (const DecodeCache&) = delete;

    /** The entry decoded from exactly these inputs, stamped as just used; null when absent or stale. */
    const Entry* use (const Chunk::Key& key, const DecodeInputs& inputs) noexcept;

    /** As use, without stamping. */
    const Entry* find (const Chunk::Key& key, const DecodeInputs& inputs) const noexcept;

    /** Stores a fresh decode stamped as just used, replacing the key's previous entry. */
    void store (const Chunk::Key& key, const DecodeInputs& inputs, DecodedChunk&& decoded);

    /** While this cache is over its own cap or the shared budget is over its cap, erases
        the least recently used entry (the first in key order on a tie); one entry always stays. */
    void evictOverBudget (int64_t cap);

    /** Erases every entry whose key is not in inUse. */
    void keepOnly (const std::set<Chunk::Key>& inUse);

    /** Erases everything and returns the bytes to the budget. */
    void clear();

    int64_t bytes() const noexcept { return heldBytes; }
    size_t size() const noexcept { return entries.size(); }
    std::vector<Chunk::Key> keys() const;

private:
    using Entries = std::map<Chunk::Key, Entry>;

    void erase (Entries::iterator entry);

    DecodeBudget& budget;
    Entries entries;
    int64_t heldBytes = 0;
    uint64_t useCounter = 0;
};
} // namespace gantrook::rewrite::engine
