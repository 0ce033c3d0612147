/*
 * Closes owned descriptors and turns the partial transfers that read and write may make into whole
 * ones, or false.
 */
#include "Descriptor.h"

#include <cerrno>
#include <unistd.h>

namespace gantrook::rewrite::platform
{
Descriptor::~Descriptor()
{
    if (value >= 0)
        ::close (value);
}

bool readAll (int descriptor, char* into, std::size_t size)
{
    while (size > 0)
    {
        const auto got = ::read (descriptor, into, size);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the end of the file: a file shorter than size fails here instead of looping
        // forever.
        if (got <= 0)
            return false;
        into += got;
        size -= static_cast<std::size_t> (got);
    }
    return true;
}

bool writeAll (int descriptor, const char* bytes, std::size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (descriptor, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        // A write may take fewer bytes than asked: 4 of 10 leaves 6 for the next round.
        bytes += written;
        size -= static_cast<std::size_t> (written);
    }
    return true;
}
} // namespace gantrook::rewrite::platform
