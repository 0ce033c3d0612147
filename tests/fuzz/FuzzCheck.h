#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>

// A broken invariant must stop the fuzzer with a crash it reports.
inline void fuzzRequire (bool condition)
{
    if (! condition)
        __builtin_trap();
}

// juce::MemoryBlock's own comparison hands memcmp a null pointer when both blocks are empty.
inline bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    return a.getSize() == b.getSize() && (a.getSize() == 0 || std::memcmp (a.getData(), b.getData(), a.getSize()) == 0);
}

/** Whether the block holds exactly the first bytes of the input. */
inline bool isPrefixOf (const juce::MemoryBlock& block, const uint8_t* data, size_t size)
{
    return block.getSize() <= size && (block.getSize() == 0 || std::memcmp (block.getData(), data, block.getSize()) == 0);
}
