#pragma once

#include "FileOffer.h"

#include <engine/chunks/Chunk.h>

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace gantrook::rewrite::engine
{
class ChunkStore;

struct FileSplitResult
{
    bool ok = false;
    juce::String error;
    FileOffer offer;
};

/** A part's own content hash, folding the same bytes into the running hash of the whole file in
    one walk. Each of the two is a chain of one multiplication per byte; walking them side by
    side lets the processor run them at once, so two cost what one does. */
uint64_t hashFilePart (const void* bytes, size_t size, uint64_t& wholeHash) noexcept;

/** Cuts the file into file parts in the store under the stream id and returns the offer that
    proves them. Runs on a worker thread. */
FileSplitResult splitFileIntoParts (const juce::File& file, ChunkStore& store, uint16_t streamId);

/** Fills the chunk for the key; false when it has no such part. */
using FilePartSource = std::function<bool (const Chunk::Key&, Chunk&)>;

enum ReceivedFileResult : int
{
    receivedFileWritten = 0,
    receivedFilePartMissing = 1,
    receivedFileInvalid = 2,
    receivedFileNotWritten = 3,
};

/** Rebuilds the offered file from its parts into a temporary file beside the target, checks
    every part and the whole file against the offer, flushes it to disk and only then renames
    it over the target: the target is either the verified file or exactly what it was before.
    Returns a ReceivedFileResult; `reason`, when given, says why it was not written. Runs on a
    worker thread. */
int writeReceivedFile (const FilePartSource& source, uint32_t peer, const FileOffer& offer, const juce::File& target,
                       juce::String* reason = nullptr);
} // namespace gantrook::rewrite::engine
