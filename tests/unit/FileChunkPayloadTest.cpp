/*
 * Checks the limits that decide whether a chunk can be one part of a shared file: its part number,
 * byte count, end and count field.
 */
#include <engine/chunks/FileChunkPayload.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite::engine;

namespace
{
Chunk filePart (int32_t part, int32_t end, size_t bytes, int32_t count = 0)
{
    Chunk c;
    c.key = Chunk::Key (0, 2, 2, part, end);
    c.data.setSize (bytes, true);
    c.count = count;
    return c;
}
} // namespace

TEST (FileChunkPayload, ValidatesPartNumberSizeAndCount)
{
    // A silent chunk is valid only without data, so this one byte must make it fail.
    auto silentWithData = filePart (0, 1, 1);
    silentWithData.silent = true;

    struct Case { const char* name; Chunk chunk; bool valid; };
    // Valid parts run from 0 to 2047 with 1 to 131072 bytes, an end of part + 1 and a count of 0.
    // The refused cases break one rule at a time: INT32_MIN is paired with its proper end, so only
    // the negative number can be the reason.
    const Case cases[] {
        { "first part, one byte", filePart (0, 1, 1), true },
        { "last part, largest size", filePart (2047, 2048, 131072), true },
        { "part 2048", filePart (2048, 2049, 1), false },
        { "131073 bytes", filePart (0, 1, 131073), false },
        { "empty", filePart (0, 1, 0), false },
        { "negative part", filePart (-1, 0, 1), false },
        { "most negative part", filePart (INT32_MIN, INT32_MIN + 1, 1), false },
        { "end not part + 1", filePart (3, 5, 1), false },
        { "end equal to start", filePart (3, 3, 1), false },
        { "non-zero count", filePart (0, 1, 1, 1), false },
        { "silence marker", Chunk::makeSilent (Chunk::Key (0, 2, 2, 0, 1)), true },
        { "silent with data", silentWithData, false },
    };

    FileChunkPayload payload;
    for (const auto& c : cases)
        EXPECT_EQ (payload.validate (c.chunk), c.valid) << c.name;
}
