#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace gantrook::rewrite::engine
{
/** Writes little-endian fields into a block allocated once at the record's
    exact size. A write that would run past the end is dropped. */
class ByteWriter
{
public:
    explicit ByteWriter (size_t totalSize) : block (totalSize, false) {}

    template <typename Int>
    void write (Int value) noexcept
    {
        static_assert (std::is_integral_v<Int>, "integers only");
        if (! fits (sizeof (Int)))
            return;

        auto bits = static_cast<uint64_t> (static_cast<std::make_unsigned_t<Int>> (value));
        auto* dest = static_cast<uint8_t*> (block.getData()) + position;
        for (size_t i = 0; i < sizeof (Int); ++i)
            dest[i] = static_cast<uint8_t> (bits >> (8 * i));

        position += sizeof (Int);
    }

    void writeBytes (const void* bytes, size_t count) noexcept
    {
        if (count == 0 || ! fits (count))
            return;

        std::memcpy (static_cast<uint8_t*> (block.getData()) + position, bytes, count);
        position += count;
    }

    juce::MemoryBlock finish() noexcept
    {
        jassert (position == block.getSize()); // a record's size was worked out wrongly
        return std::move (block);
    }

private:
    bool fits (size_t count) const noexcept
    {
        const bool ok = count <= block.getSize() - position;
        jassert (ok);
        return ok;
    }

    juce::MemoryBlock block;
    size_t position = 0;
};
} // namespace gantrook::rewrite::engine
