#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace gantrook::rewrite::engine
{
/** Reads little-endian fields from bytes that came from outside. Every read
    checks that its bytes remain first; a failed read consumes nothing. */
class ByteReader
{
public:
    ByteReader (const void* bytes, size_t sizeInBytes) noexcept
        : start (static_cast<const uint8_t*> (bytes)), size (bytes != nullptr ? sizeInBytes : 0) {}

    size_t remaining() const noexcept { return size - position; }

    template <typename Int>
    bool read (Int& out) noexcept
    {
        static_assert (std::is_integral_v<Int>, "integers only");
        if (remaining() < sizeof (Int))
            return false;

        uint64_t value = 0;
        for (size_t i = 0; i < sizeof (Int); ++i)
            value |= uint64_t { start[position + i] } << (8 * i);

        position += sizeof (Int);
        out = static_cast<Int> (static_cast<std::make_unsigned_t<Int>> (value));
        return true;
    }

    /** Points `out` at the next `count` bytes and steps over them. */
    bool readBytes (size_t count, const uint8_t*& out) noexcept
    {
        if (remaining() < count)
            return false;

        out = start + position;
        position += count;
        return true;
    }

private:
    const uint8_t* start;
    size_t size;
    size_t position = 0;
};
} // namespace gantrook::rewrite::engine
