#pragma once

#include <cstddef>
#include <cstdint>

namespace gantrook::rewrite::engine
{
// Seeded FNV-1a (64-bit). The start value is our own, not the published offset
// basis: peers and cache files carry hashes made with it, so it never changes.
struct ContentHash
{
    static constexpr uint64_t start = 0x14650FB0739D0383ull;
    static constexpr uint64_t prime = 0x100000001B3ull;
    static constexpr uint64_t silenceMarker = 0x53494C454E434531ull; // "SILENCE1"

    static constexpr uint64_t step (uint64_t h, uint8_t byte) noexcept { return (h ^ byte) * prime; }

    static uint64_t update (uint64_t h, const void* bytes, size_t size) noexcept
    {
        auto* p = static_cast<const uint8_t*> (bytes);
        for (size_t i = 0; i < size; ++i)
            h = step (h, p[i]);
        return h;
    }

    static uint64_t of (const void* bytes, size_t size) noexcept { return update (start, bytes, size); }
};
} // namespace gantrook::rewrite::engine
