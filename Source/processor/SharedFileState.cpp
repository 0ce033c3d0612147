/*
 * Converts the shared-file table to the form kept in the saved instance state and back. Storing
 * replaces all three lists; loading builds a new table, cleans the file names again and leaves out
 * attachments whose values are out of range. Ids and hashes change integer type on the way, so
 * both directions must be altered together.
 */
#include "SharedFileState.h"

#include <engine/hub/FileNames.h>

namespace gantrook::rewrite
{
namespace
{
SavedFileRecord savedRecord (const engine::ForgottenFile& record)
{
    // The unsigned hash is saved as a signed number with the same bits, so a hash with all bits
    // set is saved as -1 and forgotten() turns it back.
    return { (int) record.streamId, record.size, (int64_t) record.contentHash, record.name };
}

engine::ForgottenFile forgotten (const SavedFileRecord& record)
{
    return { (uint64_t) record.hash, record.size, engine::sanitiseFileName (record.name), (uint16_t) record.streamId };
}
} // namespace

void storeSharedFiles (const engine::FileTransfers::Contents& table, SavedInstanceState& state)
{
    state.fileAttachments.clear();
    state.discardedFiles.clear();
    state.withdrawnFiles.clear();

    for (const auto& entry : table.entries)
        state.fileAttachments.push_back ({ entry.slot, (int) entry.offer.id, entry.offer.size, (int64_t) entry.offer.contentHash,
                                           entry.offer.name, entry.mine, entry.viaHub, entry.seen, entry.sender });
    for (const auto& record : table.discarded)
        state.discardedFiles.push_back (savedRecord (record));
    for (const auto& record : table.withdrawn)
        state.withdrawnFiles.push_back (savedRecord (record));
}

engine::FileTransfers::Contents sharedFilesFrom (const SavedInstanceState& state)
{
    engine::FileTransfers::Contents table;

    for (const auto& saved : state.fileAttachments)
    {
        engine::FileTransfer entry;
        entry.slot = saved.slot;
        entry.offer.id = (uint16_t) saved.streamId;
        entry.offer.size = saved.size;
        // The part count is not saved, so it is derived from the size again.
        entry.offer.parts = engine::FileOffer::partsFor (saved.size);
        entry.offer.contentHash = (uint64_t) saved.hash;
        entry.offer.name = engine::sanitiseFileName (saved.name);
        entry.sender = saved.sender;
        entry.mine = saved.mine;
        entry.viaHub = saved.viaHub;
        entry.seen = saved.seen;

        // Tests the saved stream id, not the narrowed copy: 65537 would have become 1 and looked
        // valid.
        if (saved.slot >= 0 && saved.slot <= 5 && saved.streamId >= 1 && saved.streamId <= 65535 && entry.offer.isValid())
            table.entries.push_back (std::move (entry));
    }

    for (const auto& record : state.discardedFiles)
        table.discarded.push_back (forgotten (record));
    for (const auto& record : state.withdrawnFiles)
        table.withdrawn.push_back (forgotten (record));
    return table;
}
} // namespace gantrook::rewrite
