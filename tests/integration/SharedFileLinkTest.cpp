/*
 * Sends files across a real WebRTC connection and rebuilds them at the far end. The source is
 * split into parts held in the sender's store, then the offer and the parts are encoded and sent
 * one record at a time. The pair's message callback passes what reaches the answering side to a
 * Receiver, which decodes each record and either keeps it or counts it as refused. The tests wait
 * on those counts before they look at the results, and finally have the file written from the
 * receiver's store. One test covers a large intact transfer, the other damaged records.
 */
#include <RtcTransportPair.h>
#include <ScratchFolder.h>

#include <engine/chunks/ChunkStore.h>
#include <engine/chunks/WireProtocol.h>
#include <engine/hub/FileNames.h>
#include <engine/hub/FileParts.h>

#include <gtest/gtest.h>

#include <mutex>

using namespace connectivity_test;
using namespace gantrook::rewrite::engine;

namespace
{
constexpr uint32_t senderSlot = 1; // the receiver keeps the sender's parts in this peer slot's store

/** The receiving end: offers and parts from the link, decoded as untrusted records. */
struct Receiver
{
    ChunkStore store;
    // Guards the offers and the two counts, which the callback changes while the test polls them.
    // The store is filled outside this lock.
    std::mutex mutex;
    std::vector<FileOffer> offers;
    // A record taken in ends up in exactly one place: offers, partsStored or refused. The waits
    // rely on this to know when everything sent has been dealt with.
    int partsStored = 0;
    int refused = 0;

    void take (const juce::MemoryBlock& record)
    {
        const auto* bytes = static_cast<const uint8_t*> (record.getData());
        // The size is checked first because an empty record has no first byte to look at; it goes
        // on to the chunk decoder instead.
        if (record.getSize() > 0 && bytes[0] == FileOffer::recordType)
        {
            FileOffer offer;
            const std::lock_guard lock (mutex);
            if (WireProtocol::decodeFileOffer (bytes, record.getSize(), offer))
                offers.push_back (offer);
            else
                ++refused;
            return;
        }

        Chunk part;
        if (! WireProtocol::decodeChunk (bytes, record.getSize(), part) || part.key.kind != (uint8_t) ChunkKind::filePart)
        {
            const std::lock_guard lock (mutex);
            ++refused;
            return;
        }
        // The sender encodes its parts with peer 0. The receiver sets the slot itself, so the
        // content of a record cannot choose whose parts it is filed under.
        part.key.peer = senderSlot;
        // Stored first and counted afterwards, so once stored() reports a number, that many parts
        // can be read from the store.
        const auto put = store.put (std::move (part));
        const std::lock_guard lock (mutex);
        put == ChunkStore::PutResult::inserted ? ++partsStored : ++refused;
    }

    int stored()
    {
        const std::lock_guard lock (mutex);
        return partsStored;
    }
};

/** Sends without ever letting the link's queue drop a record: waits for room first. */
bool sendPaced (TransportPair& pair, const juce::MemoryBlock& record)
{
    RtcTransport& link = pair.offerer();
    // Room means that the queue, with this record added, stays within half its cap. A record
    // larger than that half would not fit even an empty queue, so the wait would run out and
    // sendPaced would return false without sending.
    const auto hasRoom = [&link, &record] (const SideRecord&, const SideRecord&)
    { return link.bufferedAmount() + record.getSize() <= RtcTransport::sendQueueCapBytes / 2; };
    return pair.waitUntil (hasRoom, 30s) && link.send (record);
}

juce::MemoryBlock randomBytes (size_t size)
{
    juce::MemoryBlock block (size);
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    juce::Random (20261217).fillBitsRandomly (block.getData(), size);
    return block;
}
} // namespace

TEST (SharedFileLink, AFiftyMegabyteFileArrivesByteIdenticalOverWebRtc)
{
    ScratchFolder scratch;
    const auto original = randomBytes (50 * 1000 * 1000);
    const auto source = scratch / "Reference Mix v3.wav";
    ASSERT_TRUE (source.replaceWithData (original.getData(), original.getSize()));

    ChunkStore ownStore;
    const auto shared = splitFileIntoParts (source, ownStore, 12);
    ASSERT_TRUE (shared.ok) << shared.error;
    // 50,000,000 bytes in parts of 131,072 fill 381 parts and leave 61,568 bytes for the last one,
    // which makes 382.
    ASSERT_EQ (shared.offer.parts, 382);

    Receiver receiver;
    TransportPair pair;
    // Set before connect() so that no early record is missed. The callback serves both ends, hence
    // the check of the side.
    pair.whenMessage = [&receiver] (TransportPair::Side side, const juce::MemoryBlock& record)
    {
        if (side == TransportPair::answering)
            receiver.take (record);
    };
    ASSERT_TRUE (pair.connect());

    ASSERT_TRUE (sendPaced (pair, encodeFileOffer (shared.offer)));
    for (int32_t i = 0; i < shared.offer.parts; ++i)
    {
        Chunk part;
        // Part i is stored under the range from i to i + 1, with peer 0 for the sender's own parts
        // and 12 as the number given to the split.
        ASSERT_TRUE (ownStore.get (Chunk::Key (0, 12, (uint8_t) ChunkKind::filePart, i, i + 1), part));
        ASSERT_TRUE (sendPaced (pair, WireProtocol::encodeChunk (part))) << "part " << i;
    }
    // Sending merely queues the records, so the test waits until the last part has been stored
    // before it closes the offering end.
    ASSERT_TRUE (pair.waitUntil ([&] (const SideRecord&, const SideRecord&) { return receiver.stored() == shared.offer.parts; }, 60s));
    pair.destroy (TransportPair::offering);

    ASSERT_EQ (receiver.offers.size(), 1u);
    const auto offer = receiver.offers.front();
    EXPECT_EQ (receiver.refused, 0);
    EXPECT_EQ (receiver.store.countFileParts (senderSlot, offer.id), (uint32_t) offer.parts);

    const auto target = sharedFileIn (scratch / "files/1_12", offer.name);
    const auto fromStore = [&receiver] (const Chunk::Key& key, Chunk& out) { return receiver.store.get (key, out); };
    juce::String reason;
    ASSERT_EQ (writeReceivedFile (fromStore, senderSlot, offer, target, &reason), receivedFileWritten) << reason;

    juce::MemoryBlock arrived;
    ASSERT_TRUE (target.loadFileAsData (arrived));
    EXPECT_EQ (ContentHash::of (arrived.getData(), arrived.getSize()), ContentHash::of (original.getData(), original.getSize()));
    EXPECT_TRUE (arrived == original);

    // An offer whose size lies about the same parts is refused and leaves the good file alone.
    auto lying = offer;
    // 49,999,000 bytes still need 382 parts, so the number of parts agrees with the offer. What
    // gives the lie away is the last part, which holds 61,568 bytes where this size leaves 60,568.
    lying.size -= 1000;
    EXPECT_EQ (writeReceivedFile (fromStore, senderSlot, lying, target, &reason), receivedFileInvalid);
    juce::MemoryBlock kept;
    EXPECT_TRUE (target.loadFileAsData (kept) && kept == original);
}

TEST (SharedFileLink, SpoiledRecordsFromThePeerAreRefusedAndNothingIsWritten)
{
    ScratchFolder scratch;
    // Three full parts and a last one of 5 bytes, so four parts in all.
    const auto original = randomBytes (3 * 131072 + 5);
    const auto source = scratch / "lyrics.txt";
    ASSERT_TRUE (source.replaceWithData (original.getData(), original.getSize()));
    ChunkStore ownStore;
    const auto shared = splitFileIntoParts (source, ownStore, 4);
    ASSERT_TRUE (shared.ok);

    Receiver receiver;
    TransportPair pair;
    pair.whenMessage = [&receiver] (TransportPair::Side side, const juce::MemoryBlock& record)
    {
        if (side == TransportPair::answering)
            receiver.take (record);
    };
    ASSERT_TRUE (pair.connect());

    auto offerRecord = encodeFileOffer (shared.offer);
    auto lyingOffer = offerRecord;
    static_cast<uint8_t*> (lyingOffer.getData())[12] = 9; // parts no longer follow the size
    ASSERT_TRUE (sendPaced (pair, lyingOffer));
    ASSERT_TRUE (sendPaced (pair, offerRecord));

    // Counts the parts sent intact, which comes to 3 as part 1 goes out damaged.
    int sent = 0;
    for (int32_t i = 0; i < shared.offer.parts; ++i)
    {
        Chunk part;
        ASSERT_TRUE (ownStore.get (Chunk::Key (0, 4, (uint8_t) ChunkKind::filePart, i, i + 1), part));
        if (i == 1)
        {
            auto spoiled = WireProtocol::encodeChunk (part);
            // Flipping a bit is certain to change the byte, whereas a fixed value might equal what
            // was already there.
            static_cast<uint8_t*> (spoiled.getData())[spoiled.getSize() - 1] ^= 0x40; // a byte changed on the way, hash kept
            ASSERT_TRUE (sendPaced (pair, spoiled));
            continue; // and the good part 1 never comes
        }
        ASSERT_TRUE (sendPaced (pair, WireProtocol::encodeChunk (part)));
        ++sent;
    }
    // Waits for 3 stored and 2 refused. Waiting for stored parts alone could end before a refusal
    // was counted. The good offer is in neither count, and both are read under one lock so that
    // they belong to the same moment.
    ASSERT_TRUE (pair.waitUntil ([&] (const SideRecord&, const SideRecord&) {
        const std::lock_guard lock (receiver.mutex);
        return receiver.partsStored + receiver.refused == sent + 2;
    }));

    EXPECT_EQ (receiver.refused, 2) << "the lying offer and the spoiled part";
    ASSERT_EQ (receiver.offers.size(), 1u);

    const auto target = sharedFileIn (scratch / "files/1_4", receiver.offers.front().name);
    const auto fromStore = [&receiver] (const Chunk::Key& key, Chunk& out) { return receiver.store.get (key, out); };
    // Parts 0, 2 and 3 are there, but the gap at part 1 stops the writing, and neither the target
    // nor its ".gkpart" sibling may remain.
    EXPECT_EQ (writeReceivedFile (fromStore, senderSlot, receiver.offers.front(), target), receivedFilePartMissing);
    EXPECT_FALSE (target.exists());
    EXPECT_FALSE (target.getSiblingFile (target.getFileName() + ".gkpart").exists());
}
