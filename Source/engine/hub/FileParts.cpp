/*
 * Moves a file's content between the disk and file-part chunks, one part at a time.
 * splitFileIntoParts reads a file into the ChunkStore and returns the offer; writeReceivedFile
 * pulls parts back through a callback, checks them against the offer and renames the result into
 * place. Both run hashFilePart over the parts in index order, which the hash of the whole file
 * depends on.
 */
#include "FileParts.h"

#include "FileNames.h"

#include <engine/chunks/ChunkStore.h>
#include <platform/FileWrites.h>

#include <memory>
#include <base/FileHelpers.h>

namespace gantrook::rewrite::engine
{
namespace
{
FileSplitResult splitFailure (const juce::String& error)
{
    FileSplitResult result;
    result.error = error;
    return result;
}

// A key spans a single part, so part 3 runs from 3 to 4. Splitting stores under peer 0, while
// writing looks parts up under the peer it is given.
Chunk::Key partKey (uint32_t peer, uint16_t stream, int32_t index) noexcept
{
    return Chunk::Key (peer, stream, (uint8_t) ChunkKind::filePart, index, index + 1);
}

juce::String storeRefusalText (ChunkStore::PutResult result)
{
    return result == ChunkStore::PutResult::refusedFull ? "File could not be stored (storage limit reached)"
                                                         : "File could not be stored";
}

/** Why a part from the source cannot be part i of the offer, or empty when it can. */
juce::String partFault (const Chunk& part, const Chunk::Key& wanted, const FileOffer& offer, int32_t index)
{
    if (part.key != wanted)
        return "part " + juce::String (index) + " came back under another key";
    if (part.silent)
        return "part " + juce::String (index) + " is a silence marker";
    // A part of the wrong length would shift the bytes of all parts after it in the rebuilt file.
    if ((int64_t) part.data.getSize() != offer.partLength (index))
        return "part " + juce::String (index) + " has " + juce::String ((int64_t) part.data.getSize()) + " bytes, not "
               + juce::String (offer.partLength (index));
    return {};
}

// Deletes its file on any way out of the scope unless kept was set, so a failed check leaves no
// partial file. It is declared outside the output stream's block, so the stream is closed before
// the delete.
struct TemporaryFile
{
    explicit TemporaryFile (juce::File f) : file (std::move (f)) {}
    ~TemporaryFile()
    {
        if (! kept)
            file.deleteFile();
    }

    juce::File file;
    bool kept = false;
};
} // namespace

// The caller starts wholeHash at ContentHash::start and carries it from part to part; the part's
// own hash starts afresh on each call.
uint64_t hashFilePart (const void* bytes, size_t size, uint64_t& wholeHash) noexcept
{
    auto part = ContentHash::start;
    auto whole = wholeHash;
    const auto* p = static_cast<const uint8_t*> (bytes);
    for (size_t i = 0; i < size; ++i)
    {
        part = ContentHash::step (part, p[i]);
        whole = ContentHash::step (whole, p[i]);
    }
    wholeHash = whole;
    return part;
}

FileSplitResult splitFileIntoParts (const juce::File& file, ChunkStore& store, uint16_t streamId)
{
    if (streamId == 0)
        return splitFailure ("internal: file stream id 0");
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return splitFailure ("File not found");

    // The size is taken once, and the part count and lengths follow from it; the reads below check
    // that the file still agrees.
    const auto size = file.getSize();
    if (size <= 0)
        return splitFailure ("File is empty");
    // The cap also bounds the loop: 268435456 bytes make 2048 parts of 131072.
    if (size > FileOffer::maxBytes)
        return splitFailure ("File is larger than the 256 MB cap");

    juce::FileInputStream input (file);
    if (! input.openedOk())
        return splitFailure ("File could not be read");

    FileOffer offer;
    offer.id = streamId;
    offer.size = size;
    offer.parts = FileOffer::partsFor (size);
    offer.name = sanitiseFileName (file.getFileName());

    auto wholeHash = ContentHash::start;

    for (int32_t index = 0; index < offer.parts; ++index)
    {
        const auto length = (int) offer.partLength (index);
        Chunk part;
        part.key = partKey (0, streamId, index);
        part.data.setSize ((size_t) length);
        if (input.read (part.data.getData(), length) != length)
            return splitFailure ("File could not be read");

        part.contentHash = hashFilePart (part.data.getData(), part.data.getSize(), wholeHash);

        // Only these two refusals end the split; any other result counts as stored.
        const auto put = store.put (std::move (part));
        if (put == ChunkStore::PutResult::refusedFull || put == ChunkStore::PutResult::refusedPinned)
            return splitFailure (storeRefusalText (put));
    }

    // A file that grew while it was read would leave the offer naming only its start.
    if (! input.isExhausted())
        return splitFailure ("File changed while it was read");

    // The hash is complete only after the last part, so the offer gets it here and is handed out
    // on success alone.
    offer.contentHash = wholeHash;
    return { true, {}, offer };
}

int writeReceivedFile (const FilePartSource& source, uint32_t peer, const FileOffer& offer, const juce::File& target,
                       juce::String* reason)
{
    // Sets the reason on failure only; after a success the caller's string is as it was.
    const auto fail = [reason] (int result, const juce::String& why)
    {
        if (reason != nullptr)
            *reason = why;
        return result;
    };

    // This comes first because the loop and partLength below rely on a part count that matches the
    // size.
    if (! offer.isValid())
        return fail (receivedFileInvalid, "the offer is not valid");
    if (target.isDirectory())
        return fail (receivedFileNotWritten, "a folder has the file's name");
    if (! createDirectoryTree (target.getParentDirectory()))
        return fail (receivedFileNotWritten, "the folder could not be created");

    // Lying in the target's own folder, the temporary file can be renamed without moving to
    // another disk. For take.wav it is take.wav.gkpart.
    TemporaryFile temporary (target.getSiblingFile (target.getFileName() + ".gkpart"));
    // A leftover has to go first: a JUCE FileOutputStream opens an existing file at its end, so
    // the new bytes would follow the old ones.
    temporary.file.deleteFile();

    {
        juce::FileOutputStream output (temporary.file, 16384);
        if (! output.openedOk())
            return fail (receivedFileNotWritten, "the temporary file could not be opened");

        auto wholeHash = ContentHash::start;
        for (int32_t index = 0; index < offer.parts; ++index)
        {
            const auto key = partKey (peer, offer.id, index);
            Chunk part;
            if (! source (key, part))
                return fail (receivedFilePartMissing, "part " + juce::String (index) + " is missing");

            if (const auto fault = partFault (part, key, offer, index); fault.isNotEmpty())
                return fail (receivedFileInvalid, fault);

            // This compares with the hash the chunk itself carries and so tells which part is
            // damaged. The check after the loop is what ties the content to the offer.
            if (hashFilePart (part.data.getData(), part.data.getSize(), wholeHash) != part.contentHash)
                return fail (receivedFileInvalid, "part " + juce::String (index) + " does not match its hash");
            if (! output.write (part.data.getData(), part.data.getSize()))
                return fail (receivedFileNotWritten, "writing part " + juce::String (index) + " failed");
        }

        // JUCE's flush on this platform also asks the disk to hold the bytes (fsync).
        output.flush();
        // A short last part can still sit in the 16384-byte buffer after write returned, so a full
        // disk may show up only here.
        if (output.getStatus().failed())
            return fail (receivedFileNotWritten, "flushing the file failed");

        if (wholeHash != offer.contentHash)
            return fail (receivedFileInvalid, "the file does not match the offer's hash");
    }

    if (! platform::renameFile (temporary.file, target))
        return fail (receivedFileNotWritten, "the file could not be moved into place");

    temporary.kept = true;
    // The rename changes the folder's entry and not the file's content, so the folder is flushed
    // on its own. The outcome does not alter the result.
    platform::flushFolder (target.getParentDirectory());
    return receivedFileWritten;
}
} // namespace gantrook::rewrite::engine
