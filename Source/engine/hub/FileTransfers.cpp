/*
 * Keeps the table of shared files: offers held in slots, registered offers and copies listed by
 * the Hub, told apart by slot, mine and viaHub. Beside it stand two bounded lists of removed
 * files, discarded for Hub copies and withdrawn for registered offers, which addHubCopy and
 * registerOffer consult before listing a file again. Changes to the list raise a revision that
 * callers can compare, and a restore also raises a generation count.
 */
#include "FileTransfers.h"

#include <algorithm>

namespace gantrook::rewrite::engine
{
namespace
{
// The stream id is left out because one file can be listed again under another id.
FileIdentity identityOf (const FileOffer& offer) { return { offer.contentHash, offer.size, offer.name }; }

// Matches what registerOffer adds: slot 0, but neither marked as mine nor a Hub copy.
bool isRegisteredOffer (const FileTransfer& entry) noexcept { return entry.slot == 0 && ! entry.mine && ! entry.viaHub; }

// The oldest records go first, so a file forgotten long ago can be listed again once enough others
// followed it.
void appendBounded (std::deque<ForgottenFile>& records, ForgottenFile record)
{
    records.push_back (std::move (record));
    while (records.size() > FileTransfers::maxForgotten)
        records.pop_front();
}
} // namespace

int FileTransfers::add (int slot, const FileOffer& offer, const juce::String& sender, bool mine, bool viaHub, uint64_t owner)
{
    return addLocked (slot, offer, sender, mine, viaHub, owner);
}

// Expects the mutex to be held. A result of 0 means the table is full and nothing changed; ids
// come from a running counter and are not reused after a removal.
int FileTransfers::addLocked (int slot, const FileOffer& offer, const juce::String& sender, bool mine, bool viaHub, uint64_t owner)
{
    if (entries.size() >= maxEntries)
        return 0;

    entries.push_back ({ ++lastId, slot, offer, sender, mine, viaHub, owner, false });
    ++revisionCount;
    return lastId;
}

std::pair<int, bool> FileTransfers::acceptRemoteOffer (int slot, const FileOffer& offer, const juce::String& sender)
{
    const std::lock_guard guard (mutex);
    // Within a slot the stream id alone decides: a repeated offer gets the existing entry's id and
    // false, and the entry keeps the offer it first had.
    for (const auto& entry : entries)
        if (entry.slot == slot && ! entry.viaHub && entry.offer.id == offer.id)
            return { entry.id, false };

    const auto id = addLocked (slot, offer, sender, false, false, 0);
    return { id, id != 0 };
}

std::pair<int, bool> FileTransfers::addHubCopy (int slot, const FileOffer& offer, const juce::String& sender, uint64_t owner)
{
    const std::lock_guard guard (mutex);
    // This must be built as remove builds it, stream id included, or the search would miss a copy
    // that was discarded and list it again.
    const ForgottenFile asDiscarded { offer.contentHash, offer.size, offer.name, offer.id };
    if (std::find (discarded.begin(), discarded.end(), asDiscarded) != discarded.end())
        return { 0, false };

    for (auto& entry : entries)
    {
        if (! entry.viaHub || identityOf (entry.offer) != identityOf (offer))
            continue;

        // The same file under a new slot, stream id, sender or owner updates the entry in place,
        // so its entry id and seen mark survive. An unchanged listing leaves the revision alone.
        if (entry.slot != slot || entry.offer.id != offer.id || entry.sender != sender || entry.owner != owner)
        {
            entry.slot = slot;
            entry.offer = offer;
            entry.sender = sender;
            entry.owner = owner;
            ++revisionCount;
        }
        return { entry.id, false };
    }

    const auto id = addLocked (slot, offer, sender, false, true, owner);
    return { id, id != 0 };
}

// An empty set removes all Hub copies. Nothing goes into discarded, so a pruned copy can return
// once the Hub lists it again.
int FileTransfers::pruneHubCopies (const std::set<FileIdentity>& listed)
{
    const std::lock_guard guard (mutex);
    const auto before = entries.size();
    entries.erase (std::remove_if (entries.begin(), entries.end(),
                                   [&] (const FileTransfer& e) { return e.viaHub && listed.count (identityOf (e.offer)) == 0; }),
                   entries.end());
    const auto removed = (int) (before - entries.size());
    if (removed > 0)
        ++revisionCount;
    return removed;
}

// Unlike remove, this records no withdrawal, so the same files can be registered again.
int FileTransfers::dropRegisteredOffers()
{
    const std::lock_guard guard (mutex);
    const auto before = entries.size();
    entries.erase (std::remove_if (entries.begin(), entries.end(), isRegisteredOffer), entries.end());
    const auto removed = (int) (before - entries.size());
    if (removed > 0)
        ++revisionCount;
    return removed;
}

bool FileTransfers::remove (int entryId)
{
    const std::lock_guard guard (mutex);
    const auto found = std::find_if (entries.begin(), entries.end(), [entryId] (const FileTransfer& e) { return e.id == entryId; });
    if (found == entries.end())
        return false;

    // A Hub copy is remembered as discarded and a registered offer as withdrawn; any other entry
    // goes without a record. The record is made before the erase, which ends the life of this
    // reference.
    const auto& offer = found->offer;
    if (found->viaHub)
    {
        appendBounded (discarded, { offer.contentHash, offer.size, offer.name, offer.id });
    }
    else if (isRegisteredOffer (*found))
    {
        // The stream id is 0 here and in registerOffer, so a withdrawal holds for the file
        // whatever id it is offered under next.
        const ForgottenFile record { offer.contentHash, offer.size, offer.name, 0 };
        if (std::find (withdrawn.begin(), withdrawn.end(), record) == withdrawn.end())
            appendBounded (withdrawn, record);
    }

    entries.erase (found);
    ++revisionCount;
    return true;
}

int FileTransfers::forgottenCount() const
{
    const std::lock_guard guard (mutex);
    return (int) (discarded.size() + withdrawn.size());
}

// Brings back no entries by itself; the files can be listed again when they are next offered.
void FileTransfers::restoreForgotten()
{
    const std::lock_guard guard (mutex);
    if (discarded.empty() && withdrawn.empty())
        return;
    discarded.clear();
    withdrawn.clear();
    ++revisionCount;
}

std::optional<FileTransfer> FileTransfers::find (int entryId) const
{
    const std::lock_guard guard (mutex);
    for (const auto& entry : entries)
        if (entry.id == entryId)
            return entry;
    return std::nullopt;
}

bool FileTransfers::markSeen (int entryId)
{
    const std::lock_guard guard (mutex);
    for (auto& entry : entries)
        if (entry.id == entryId)
            return entry.seen = true;
    return false;
}

// Includes registered offers as well as files marked mine, whereas listMine goes by that mark
// alone, in any slot.
std::vector<FileTransfer> FileTransfers::listOwnOffers() const
{
    const std::lock_guard guard (mutex);
    std::vector<FileTransfer> own;
    std::copy_if (entries.begin(), entries.end(), std::back_inserter (own), [] (const FileTransfer& e) { return e.slot == 0 && ! e.viaHub; });
    return own;
}

std::vector<FileTransfer> FileTransfers::listMine() const
{
    const std::lock_guard guard (mutex);
    std::vector<FileTransfer> mine;
    std::copy_if (entries.begin(), entries.end(), std::back_inserter (mine), [] (const FileTransfer& e) { return e.mine; });
    return mine;
}

uint64_t FileTransfers::revision() const
{
    const std::lock_guard guard (mutex);
    return revisionCount;
}

// The array index is the slot: an entry in slot 2 with stream id 7 puts 7 into live[2]. Slots
// outside 0 to 5 are left out.
std::array<std::set<uint16_t>, 6> FileTransfers::liveFileStreams() const
{
    const std::lock_guard guard (mutex);
    std::array<std::set<uint16_t>, 6> live;
    for (const auto& entry : entries)
        if (! entry.viaHub && entry.slot >= 0 && entry.slot < (int) live.size()) // a copy's parts live in the Hub's stores
            live[(size_t) entry.slot].insert (entry.offer.id);
    return live;
}

int FileTransfers::entryCount() const
{
    const std::lock_guard guard (mutex);
    return (int) entries.size();
}

// The pointer leads into entries, so it holds only while the caller keeps the mutex and leaves the
// table unchanged.
const FileTransfer* FileTransfers::listedOwnLocked (const FileOffer& offer) const
{
    for (const auto& entry : entries)
        if (entry.slot == 0 && ! entry.viaHub && identityOf (entry.offer) == identityOf (offer))
            return &entry;
    return nullptr;
}

// Returns the offer as listed, whose stream id may differ from that of the offer asked about.
std::optional<FileOffer> FileTransfers::listedOwnOffer (const FileOffer& offer) const
{
    const std::lock_guard guard (mutex);
    if (const auto* listed = listedOwnLocked (offer))
        return listed->offer;
    return std::nullopt;
}

FileTransfers::Registration FileTransfers::registerOffer (const FileOffer& offer, const juce::String& sender, uint64_t owner)
{
    const std::lock_guard guard (mutex);
    const ForgottenFile asWithdrawn { offer.contentHash, offer.size, offer.name, 0 };
    if (std::find (withdrawn.begin(), withdrawn.end(), asWithdrawn) != withdrawn.end())
        return { Registration::withdrawn, {}, 0 };

    // The caller gets the listed offer back, so it can go on with the stream id already in the
    // table instead of its own.
    if (const auto* listed = listedOwnLocked (offer))
        return { Registration::alreadyListed, listed->offer, listed->id };

    const auto id = addLocked (0, offer, sender, false, false, owner);
    return id != 0 ? Registration { Registration::added, offer, id } : Registration { Registration::tableFull, {}, 0 };
}

std::optional<FileOffer> FileTransfers::registeredOffer (uint16_t streamId) const
{
    const std::lock_guard guard (mutex);
    for (const auto& entry : entries)
        if (isRegisteredOffer (entry) && entry.offer.id == streamId)
            return entry.offer;
    return std::nullopt;
}

// All three lists are copied under one lock, so they belong to the same moment.
FileTransfers::Contents FileTransfers::copy() const
{
    const std::lock_guard guard (mutex);
    return { entries, { discarded.begin(), discarded.end() }, { withdrawn.begin(), withdrawn.end() } };
}

void FileTransfers::restore (const Contents& saved)
{
    const std::lock_guard guard (mutex);
    entries.clear();
    discarded.clear();
    withdrawn.clear();

    // Entries get new ids and owner 0, and those beyond maxEntries are dropped. The seen mark is
    // set afterwards because addLocked starts each entry unseen.
    for (const auto& entry : saved.entries)
        if (addLocked (entry.slot, entry.offer, entry.sender, entry.mine, entry.viaHub, 0) != 0)
            entries.back().seen = entry.seen;

    for (const auto& record : saved.discarded)
        appendBounded (discarded, record);
    for (const auto& record : saved.withdrawn)
        appendBounded (withdrawn, record);
    // This counts even when nothing was saved, since the old contents are gone. Restoring 3
    // entries raises the revision by 4 and the generation by 1.
    ++revisionCount;
    ++restoreCount;
}

uint64_t FileTransfers::loadGeneration() const
{
    const std::lock_guard guard (mutex);
    return restoreCount;
}
} // namespace gantrook::rewrite::engine
