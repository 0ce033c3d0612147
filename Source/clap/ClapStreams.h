#pragma once

#include "ClapAbi.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace gantrook::rewrite::clap
{
/** Writes all of data, however few bytes the host takes per call. False when
    the host reports an error, claims more than it was given, or stops taking
    bytes. */
bool writeAll (const abi::OutputStream& stream, const void* data, size_t size);

/** Reads the stream to its end, however few bytes the host gives per call.
    Nothing when the host reports an error, claims more than it was asked for, or
    the stream holds more than maxBytes. */
std::optional<juce::MemoryBlock> readAll (const abi::InputStream& stream, size_t maxBytes);
} // namespace gantrook::rewrite::clap
