#pragma once

#include <engine/chunks/ChunkStore.h>
#include <engine/chunks/WireProtocol.h>
#include <engine/connectivity/PeerLink.h>
#include <engine/connectivity/Transport.h>

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace connectivity_test
{
/** Handles the records of the chunk exchange arriving on a transport as the link dispatcher
    does, and counts the ones it does not handle: offers are answered with requests, requests
    and resync requests are served, chunks and silences are checked and stored into the slot's
    store. Every record ends with the link serving what it can. */
class ChunkExchangeDispatch
{
public:
    using ChunkStore = gantrook::rewrite::engine::ChunkStore;
    using PeerLink = gantrook::rewrite::engine::PeerLink;
    using Transport = gantrook::rewrite::engine::Transport;

    std::atomic<uint64_t> otherRecords { 0 };

    ChunkExchangeDispatch (Transport& transportIn, PeerLink& linkIn, ChunkStore& slotStoreIn)
        : link (linkIn), slotStore (slotStoreIn)
    {
        transportIn.onMessage = [this] (const juce::MemoryBlock& record) { handle (record); };
    }

private:
    void handle (const juce::MemoryBlock& record)
    {
        using namespace gantrook::rewrite::engine;
        const auto* bytes = record.getData();
        const auto size = record.getSize();
        const auto type = size > 0 ? static_cast<uint8_t> (record[0]) : uint8_t { 0 };

        if (type == 1 || type == 10)
        {
            Chunk chunk;
            const bool decoded = type == 1 ? WireProtocol::decodeChunk (bytes, size, chunk)
                                           : WireProtocol::decodeSilence (bytes, size, chunk);
            if (decoded && link.isReceiveEnabled())
            {
                chunk.key.peer = static_cast<uint32_t> (link.slotNumber());
                link.clearRequest (chunk.key);
                link.noteReceivedKind (slotStore.put (std::move (chunk)));
            }
        }
        else if (type == 4)
        {
            std::vector<WireProtocol::IndexEntry> entries;
            if (WireProtocol::decodeIndexOffer (bytes, size, entries))
                link.requestMissing (entries, link.nowMs());
        }
        else if (type == 5)
        {
            std::vector<Chunk::Key> keys;
            if (WireProtocol::decodeChunkRequest (bytes, size, keys))
                link.acceptRequests (keys);
        }
        else if (WireProtocol::isResyncRequest (bytes, size))
        {
            link.serveResyncRequest (link.nowMs());
        }
        else
        {
            otherRecords.fetch_add (1);
        }

        link.serveRequests();
        link.sendNextPending();
    }

    PeerLink& link;
    ChunkStore& slotStore;
};
} // namespace connectivity_test
