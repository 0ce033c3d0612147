#pragma once

#include <cstddef>

namespace gantrook::rewrite::platform
{
/** Owns a POSIX file descriptor and closes it when it goes; -1 owns nothing. */
class Descriptor
{
public:
    explicit Descriptor (int fd) noexcept : value (fd) {}
    ~Descriptor();
    Descriptor (const Descriptor&) = delete;
    Descriptor& operator= (const Descriptor&) = delete;

    int get() const noexcept { return value; }

private:
    int value;
};

/** Reads exactly size bytes, going on after interruptions; false at an error or the end of the file. */
bool readAll (int descriptor, char* into, std::size_t size);

/** Writes all size bytes, going on after interruptions; false at an error or a write that took nothing. */
bool writeAll (int descriptor, const char* bytes, std::size_t size);
} // namespace gantrook::rewrite::platform
