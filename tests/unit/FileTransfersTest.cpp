/*
 * Exercises the table of shared files, which holds own shares, offers from peers, offers
 * registered by others and copies kept at the Hub. Removing a Hub copy or a registered offer
 * leaves a record that keeps the same file from returning until restoreForgotten clears it. The
 * later tests send the table through the saved session and back, including those records. Entry
 * ids, the bounds on entries and records, and the way a file is recognised again are the rules the
 * tests rely on.
 */
#include <engine/hub/FileTransfers.h>
#include <processor/HostState.h>
#include <processor/SharedFileState.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;
using namespace gantrook::rewrite::engine;

namespace
{
FileOffer offerOf (uint16_t stream, const juce::String& name, uint64_t hash = 0xFEDCBA9876543210ull, int64_t size = 1000)
{
    FileOffer offer;
    offer.id = stream;
    offer.size = size;
    // Derived from the size so that each offer stays consistent; the default 1000 bytes make one
    // part.
    offer.parts = FileOffer::partsFor (size);
    offer.contentHash = hash;
    offer.name = name;
    return offer;
}

int addOwn (FileTransfers& table, uint16_t stream)
{
    // add is called here with the table's lock held, unlike remove, find and the other calls in
    // these tests. The guard lasts until the end of its block, which is why later tests put add in
    // braces of its own.
    const auto held = table.lock();
    return table.add (0, offerOf (stream, "own" + juce::String (stream) + ".wav"), {}, true, false, 0);
}
} // namespace

TEST (FileTransfers, HoldsAtMost256EntriesAndNeverReusesAnId)
{
    FileTransfers table;
    for (int i = 1; i <= 256; ++i)
        ASSERT_EQ (addOwn (table, (uint16_t) i), i);
    // The table is full, and 0 is the answer for no entry; real ids start at 1.
    EXPECT_EQ (addOwn (table, 300), 0);

    const auto revision = table.revision();
    EXPECT_TRUE (table.remove (10));
    EXPECT_FALSE (table.remove (10));
    EXPECT_FALSE (table.find (10).has_value());
    // Only the removal that succeeded counts as a change, so the revision rises by one and not by
    // two.
    EXPECT_EQ (table.revision(), revision + 1);
    // The place of entry 10 is free again, but its id is not: the new entry continues at 257.
    EXPECT_EQ (addOwn (table, 301), 257);
}

TEST (FileTransfers, RemoteOffersAreKeptOncePerSlotAndStream)
{
    FileTransfers table;
    const auto [first, isNew] = table.acceptRemoteOffer (2, offerOf (5, "a.wav"), "Mara");
    EXPECT_TRUE (isNew);
    // Slot and stream together identify a remote offer. A second one with another name returns the
    // existing entry, while the same stream in slot 3 below is a new one.
    EXPECT_EQ (table.acceptRemoteOffer (2, offerOf (5, "b.wav"), "Mara"), std::make_pair (first, false));
    EXPECT_TRUE (table.acceptRemoteOffer (3, offerOf (5, "a.wav"), "Jo").second);

    const auto live = table.liveFileStreams();
    EXPECT_EQ (live[2], std::set<uint16_t> { 5 });
    EXPECT_EQ (live[3], std::set<uint16_t> { 5 });
    EXPECT_TRUE (live[0].empty());
}

TEST (FileTransfers, DiscardedHubCopiesStayAwayUntilRestored)
{
    FileTransfers table;
    const auto offer = offerOf (7, "ref.wav");
    const auto [copy, isNew] = table.addHubCopy (0, offer, "Hub", 11);
    ASSERT_TRUE (isNew);

    // A Hub copy is matched by its content, not by its place. With a new stream, slot and owner
    // the same entry is updated and keeps its id.
    auto moved = offer;
    moved.id = 8;
    EXPECT_EQ (table.addHubCopy (1, moved, "Hub", 12), std::make_pair (copy, false)) << "same content, new place: updated";
    EXPECT_EQ (table.find (copy)->slot, 1);
    EXPECT_EQ (table.find (copy)->offer.id, 8);
    EXPECT_EQ (table.find (copy)->owner, 12u);

    ASSERT_TRUE (table.remove (copy));
    // The removal left a record of this file, so it is turned away with id 0 until the records are
    // cleared.
    EXPECT_EQ (table.addHubCopy (1, moved, "Hub", 12), std::make_pair (0, false));
    table.restoreForgotten();
    EXPECT_TRUE (table.addHubCopy (1, moved, "Hub", 12).second);
}

TEST (FileTransfers, ForgottenRecordsAreBoundedAndCounted)
{
    FileTransfers table;
    for (int i = 0; i < 257; ++i)
    {
        const auto id = table.addHubCopy (0, offerOf ((uint16_t) (i + 1), "f" + juce::String (i), (uint64_t) i), "Hub", 0).first;
        // Each copy is removed at once, so the table never fills and only the number of records
        // grows. With 257 records for 256 places, the first one, f0, drops out.
        ASSERT_TRUE (table.remove (id));
    }
    EXPECT_EQ (table.forgottenCount(), 256);
    EXPECT_EQ (table.copy().discarded.front().name, "f1") << "the oldest record goes first";

    FileTransfers registered;
    for (int i = 0; i < 3; ++i)
    {
        const auto held = registered.lock();
        registered.add (0, offerOf (1, "same.wav"), "Other", false, false, 4);
    }
    for (const auto& entry : registered.copy().entries)
        registered.remove (entry.id);
    EXPECT_EQ (registered.forgottenCount(), 1) << "an equal withdrawn record is not written twice";
}

TEST (FileTransfers, PrunesAndDropsOnlyWhatItNames)
{
    FileTransfers table;
    addOwn (table, 1);
    {
        const auto held = table.lock();
        table.add (0, offerOf (2, "registered.wav"), "Other", false, false, 9);
    }
    table.acceptRemoteOffer (4, offerOf (3, "peer.wav"), "Peer");
    table.addHubCopy (0, offerOf (4, "kept.wav", 1), "Hub", 0);
    table.addHubCopy (0, offerOf (5, "gone.wav", 2), "Hub", 0);

    // The identity is hash, size and name, and Hub copies that are not in the list are removed,
    // here only "gone.wav". Own, registered and peer entries are not touched by it.
    EXPECT_EQ (table.pruneHubCopies ({ FileIdentity { 1, 1000, "kept.wav" } }), 1);
    EXPECT_EQ (table.dropRegisteredOffers(), 1);
    EXPECT_EQ (table.listOwnOffers().size(), 1u);
    EXPECT_EQ (table.listMine().size(), 1u);
    // Left are the own share, the peer's offer and "kept.wav". An empty list below then removes
    // that last Hub copy.
    EXPECT_EQ (table.copy().entries.size(), 3u);
    EXPECT_EQ (table.pruneHubCopies ({}), 1);
    EXPECT_EQ (table.copy().entries.size(), 2u);
}

TEST (FileTransfers, ARegisteredOfferIsListedOnceAndAWithdrawnOneStaysAway)
{
    FileTransfers table;
    addOwn (table, 2);
    const auto ownShare = table.listMine().front().offer;

    auto sameFile = ownShare;
    // Only the stream id differs, so the match must rest on the file itself. The answer carries
    // the listed entry's id 2, not the offered 9.
    sameFile.id = 9;
    const auto duplicate = table.registerOffer (sameFile, "Ada", 5);
    EXPECT_EQ (duplicate.outcome, FileTransfers::Registration::alreadyListed);
    EXPECT_EQ (duplicate.offer.id, 2) << "the Hub's entry answers for the same file";

    const auto fresh = offerOf (11, "vocal.wav", 0x77);
    const auto added = table.registerOffer (fresh, "Ada", 5);
    ASSERT_EQ (added.outcome, FileTransfers::Registration::added);
    EXPECT_EQ (table.registeredOffer (11), std::optional<FileOffer> (fresh));
    EXPECT_EQ (table.registeredOffer (2), std::nullopt) << "an own share is not a registered offer";
    EXPECT_EQ (table.listedOwnOffer (fresh), std::optional<FileOffer> (fresh));

    ASSERT_TRUE (table.remove (added.entryId));
    auto again = fresh;
    // A new stream id does not get round the withdrawn record, because the file is the same.
    again.id = 12;
    EXPECT_EQ (table.registerOffer (again, "Ada", 5).outcome, FileTransfers::Registration::withdrawn);
    table.restoreForgotten();
    EXPECT_EQ (table.registerOffer (again, "Ada", 5).outcome, FileTransfers::Registration::added);

    // The stream id grows with the entry count, so each offer is new to slot 1. A repeated id
    // would return an existing entry, the count would stand still and the loop would not end.
    while (table.entryCount() < (int) FileTransfers::maxEntries)
        table.acceptRemoteOffer (1, offerOf ((uint16_t) (100 + table.entryCount()), "x.wav", 1), "Peer");
    EXPECT_EQ (table.registerOffer (offerOf (13, "late.wav", 0x99), "Ada", 5).outcome, FileTransfers::Registration::tableFull);
}

TEST (FileTransfers, TableRoundTripsThroughTheSavedSession)
{
    FileTransfers table;
    addOwn (table, 1);
    // The name needs UTF-8 and XML escaping, and the hash has all bits set, so a loss in either
    // conversion shows. The size is the largest an offer may have.
    table.acceptRemoteOffer (3, offerOf (9, juce::String::fromUTF8 ("B\xc3\xa4ss & Keys.wav"), 0xFFFFFFFFFFFFFFFFull, 268435456),
                             "Mara");
    const auto copy = table.addHubCopy (2, offerOf (4, "ref.wav", 0x8000000000000001ull), "Hub", 77).first;
    table.markSeen (copy);
    const auto discarded = table.addHubCopy (0, offerOf (5, "old.wav", 5), "Hub", 0).first;
    table.remove (discarded);
    {
        const auto held = table.lock();
        table.add (0, offerOf (6, "theirs.wav", 6), "Other", false, false, 3);
    }
    // The entry added last is at the back; removing it leaves a withdrawn record, next to the
    // discarded one from the Hub copy above.
    table.remove (table.copy().entries.back().id);

    SavedInstanceState state;
    storeSharedFiles (table.copy(), state);
    const auto document = writeHostState (state, DeliverableVariant::audio);
    ASSERT_NE (document, nullptr);
    // The document is turned into text and parsed again, so escaping and number formats are
    // covered as well as the element tree.
    const auto reread = juce::parseXML (document->toString());
    const auto restoredState = readHostState (*reread, DeliverableVariant::audio);
    ASSERT_TRUE (restoredState.has_value());

    FileTransfers restored;
    restored.restore (sharedFilesFrom (*restoredState));
    const auto before = table.copy();
    const auto after = restored.copy();

    ASSERT_EQ (after.entries.size(), before.entries.size());
    for (size_t i = 0; i < before.entries.size(); ++i)
    {
        EXPECT_EQ (after.entries[i].offer, before.entries[i].offer) << i;
        EXPECT_EQ (after.entries[i].slot, before.entries[i].slot) << i;
        EXPECT_EQ (after.entries[i].sender, before.entries[i].sender) << i;
        EXPECT_EQ (after.entries[i].mine, before.entries[i].mine) << i;
        EXPECT_EQ (after.entries[i].viaHub, before.entries[i].viaHub) << i;
        EXPECT_EQ (after.entries[i].seen, before.entries[i].seen) << i;
        // The Hub copy had owner 77 before saving and comes back with 0.
        EXPECT_EQ (after.entries[i].owner, 0u) << "owners are not saved";
    }
    EXPECT_EQ (after.discarded, before.discarded);
    EXPECT_EQ (after.withdrawn, before.withdrawn);
}

TEST (FileTransfers, HashesSavedAsUnsignedDecimalsAreReadWhole)
{
    // The hash is the largest unsigned 64-bit value, which does not fit a signed one. The element
    // has no attribute saying whose file it is, which the last check relies on.
    const auto document = juce::parseXML ("<Vantrope><FileAttachment slot=\"0\" streamId=\"3\" size=\"10\" "
                                          "hash=\"18446744073709551615\" name=\"a.wav\"/></Vantrope>");
    const auto state = readHostState (*document, DeliverableVariant::audio);
    ASSERT_TRUE (state.has_value());
    const auto contents = sharedFilesFrom (*state);
    ASSERT_EQ (contents.entries.size(), 1u);
    EXPECT_EQ (contents.entries[0].offer.contentHash, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_TRUE (contents.entries[0].mine) << "an own-store entry is mine unless saved otherwise";
}

TEST (FileTransfers, RestoringRefusesEntriesThatCannotBeValidOffers)
{
    SavedInstanceState state;
    // Slot 6, stream 0, size 0 and a size one byte over the cap each drop their entry. A name with
    // a path is no reason to drop one: it is sanitised to "escape.wav" and the entry stays.
    state.fileAttachments = {
        { 0, 1, 1000, 1, "ok.wav", true, false, true, {} },
        { 6, 1, 1000, 1, "bad slot.wav", false, false, true, {} },
        { 0, 0, 1000, 1, "bad stream.wav", true, false, true, {} },
        { 0, 2, 0, 1, "empty.wav", true, false, true, {} },
        { 0, 3, FileOffer::maxBytes + 1, 1, "huge.wav", true, false, true, {} },
        { 0, 4, 1000, 1, "../../escape.wav", true, false, true, {} },
    };
    const auto contents = sharedFilesFrom (state);
    ASSERT_EQ (contents.entries.size(), 2u);
    EXPECT_EQ (contents.entries[0].offer.name, "ok.wav");
    EXPECT_EQ (contents.entries[1].offer.name, "escape.wav");
}
