#pragma once

#include "FileOffer.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace gantrook::rewrite::engine
{
/** One file the session knows. */
struct FileTransfer
{
    int id = 0;
    int slot = 0;  // where the parts live: 0 the own store (or the Hub's for a copy), 1..5 that peer slot
    FileOffer offer;
    juce::String sender;
    bool mine = false;
    bool viaHub = false;
    uint64_t owner = 0;
    bool seen = false;
};

/** A file the user put away, so that it does not come back by itself. Withdrawn records carry
    stream id 0. */
struct ForgottenFile
{
    uint64_t contentHash = 0;
    int64_t size = 0;
    juce::String name;
    uint16_t streamId = 0;

    bool operator== (const ForgottenFile& o) const
    {
        return contentHash == o.contentHash && size == o.size && name == o.name && streamId == o.streamId;
    }
};

/** What names a file's content across instances. */
using FileIdentity = std::tuple<uint64_t, int64_t, juce::String>;

/** The table of the files a processor's session knows, whoever shared them, and the files the
    user discarded or withdrew. Every operation takes the table's lock for itself, but add, whose
    caller holds it (through lock()) so that a check and the add that follows are one step. */
class FileTransfers
{
public:
    static constexpr size_t maxEntries = 256;
    static constexpr size_t maxForgotten = 256;

    struct Contents
    {
        std::vector<FileTransfer> entries;
        std::vector<ForgottenFile> discarded;
        std::vector<ForgottenFile> withdrawn;
    };

    std::unique_lock<std::mutex> lock() const { return std::unique_lock<std::mutex> (mutex); }

    /** The new entry's id, or 0 when the table is full. The caller holds lock(). */
    int add (int slot, const FileOffer& offer, const juce::String& sender, bool mine, bool viaHub, uint64_t owner);

    std::pair<int, bool> acceptRemoteOffer (int slot, const FileOffer& offer, const juce::String& sender);
    std::pair<int, bool> addHubCopy (int slot, const FileOffer& offer, const juce::String& sender, uint64_t owner);
    int pruneHubCopies (const std::set<FileIdentity>& listed);
    int dropRegisteredOffers();
    bool remove (int entryId);
    int forgottenCount() const;
    void restoreForgotten();
    std::optional<FileTransfer> find (int entryId) const;
    bool markSeen (int entryId);
    std::vector<FileTransfer> listOwnOffers() const;
    std::vector<FileTransfer> listMine() const;
    uint64_t revision() const;
    /** Counts the restores from a saved project, each of which replaced every entry (with fresh ids). */
    uint64_t loadGeneration() const;

    /** Per store (0 the own, 1..5 a peer slot's) the file streams whose parts it holds for an
        entry: what the pruning of orphaned parts must spare. */
    std::array<std::set<uint16_t>, 6> liveFileStreams() const;
    int entryCount() const;

    /** What a local instance's offer to this Hub came to. */
    struct Registration
    {
        enum Outcome
        {
            added,
            alreadyListed,  // the same file is listed already: `offer` is that entry's
            withdrawn,      // the user withdrew the file here; it stays away until restored
            tableFull,
        };
        Outcome outcome = tableFull;
        FileOffer offer;
        int entryId = 0;
    };

    /** The offer of this store's own entry (slot 0, not a copy) with the same content, if any. */
    std::optional<FileOffer> listedOwnOffer (const FileOffer& offer) const;
    /** Registers a local instance's file under the Hub's stream id (already in `offer`), as one
        step: a file listed meanwhile is answered with its entry, a withdrawn one is refused. */
    Registration registerOffer (const FileOffer& offer, const juce::String& sender, uint64_t owner);
    /** The offer a local instance registered here under the stream id, if any. */
    std::optional<FileOffer> registeredOffer (uint16_t streamId) const;

    Contents copy() const;
    /** Replaces everything with restored contents: entries get fresh ids and owner 0, anything
        past the limits is left out. */
    void restore (const Contents& saved);

private:
    mutable std::mutex mutex;
    std::vector<FileTransfer> entries;
    std::deque<ForgottenFile> discarded;
    std::deque<ForgottenFile> withdrawn;
    int lastId = 0;
    uint64_t revisionCount = 0;
    uint64_t restoreCount = 0;

    int addLocked (int slot, const FileOffer& offer, const juce::String& sender, bool mine, bool viaHub, uint64_t owner);
    const FileTransfer* listedOwnLocked (const FileOffer& offer) const;
};
} // namespace gantrook::rewrite::engine
