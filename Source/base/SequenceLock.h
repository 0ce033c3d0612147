#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace gantrook::rewrite::engine
{
/** A small value that one writer publishes and any number of readers read
    consistently, without the writer ever waiting.

    The writer makes the sequence word odd, stores the value, then makes the word
    even again with release order. A reader that sees the same even word before and
    after copying the value has a consistent copy; otherwise it tries again. The
    value lives in relaxed atomic words, so a reader overlapping a write reads
    stale or fresh words, never racing memory, and the fences order those words
    against the sequence word.

    Writes must not overlap each other: one thread writes at a time. */
template <typename Value>
class SequenceLocked
{
public:
    explicit SequenceLocked (const Value& initial = {}) noexcept
    {
        storeWords (initial);
    }

    SequenceLocked (const SequenceLocked&) = delete;
    SequenceLocked& operator= (const SequenceLocked&) = delete;

    /** Never blocks and never allocates: safe on the audio thread. */
    void write (const Value& value) noexcept
    {
        const auto before = sequence.fetch_add (1, std::memory_order_relaxed);
        // Keeps the odd word ahead of every word stored below for any reader
        // whose acquire fence follows a load of one of those words.
        std::atomic_thread_fence (std::memory_order_release);
        storeWords (value);
        sequence.store (before + 2, std::memory_order_release);
    }

    Value read() const noexcept
    {
        static_assert (std::is_trivially_copyable_v<Value> && std::is_default_constructible_v<Value>);

        for (;;)
        {
            const auto before = sequence.load (std::memory_order_acquire);

            if ((before & 1u) != 0)
                continue;

            std::array<uint64_t, wordCount> copy;
            for (size_t i = 0; i < wordCount; ++i)
                copy[i] = words[i].load (std::memory_order_relaxed);

            std::atomic_thread_fence (std::memory_order_acquire);

            if (sequence.load (std::memory_order_relaxed) == before)
            {
                Value value;
                std::memcpy (&value, copy.data(), sizeof (Value));
                return value;
            }
        }
    }

private:
    static constexpr size_t wordCount = (sizeof (Value) + sizeof (uint64_t) - 1) / sizeof (uint64_t);

    void storeWords (const Value& value) noexcept
    {
        std::array<uint64_t, wordCount> copy {};
        std::memcpy (copy.data(), &value, sizeof (Value));

        for (size_t i = 0; i < wordCount; ++i)
            words[i].store (copy[i], std::memory_order_relaxed);
    }

    std::atomic<uint32_t> sequence { 0 };
    std::array<std::atomic<uint64_t>, wordCount> words {};
};
} // namespace gantrook::rewrite::engine
