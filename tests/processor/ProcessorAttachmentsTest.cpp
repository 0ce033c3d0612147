// Attachments of a session: a contributor's share travels into the Hub's store and on to a remote
// peer, the Hub's list reaches the other instances, and discard, retry and restore give what the
// editor is told they give.
#include "PastedLinkExchange.h"
#include "LinkedTransports.h"
#include "ProcessorHarness.h"

#include <engine/chunks/ContentHash.h>
#include <engine/connectivity/ConnectivityService.h>
#include <engine/hub/FileParts.h>

#include <ScratchFolder.h>

#include <gtest/gtest.h>

#include <memory>

using gantrook::rewrite::DeliverableVariant;
using gantrook::rewrite::PluginProcessor;
using namespace gantrook::rewrite::engine;
using namespace processor_testing;
namespace role = gantrook::rewrite::role;

namespace
{
// The clock stands at this value until a test stores another, so limits counted in milliseconds
// can be hit exactly.
constexpr int64_t startMs = 1'700'000'000'000;

struct Shared
{
    // False by default, so a wait that runs out in share() comes back as a failed share and not as
    // a success.
    bool ok = false;
    juce::String error;
};

/** Instances of one process on the test's clock: the first made is the Hub. Passes are run by
    the test, one at a time, as the track-link thread would. */
struct Attachments : testing::Test
{
    // Declared first, so it is built before the other members and destroyed after them: the
    // message loop is there for the fixture's whole life.
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    // The processors read this through the lambda given to them in make(), which captures the
    // fixture. Storing a new value therefore moves the time for all instances of the test at once,
    // and no instance may outlive the fixture. It is atomic so that a read from another thread is
    // well defined.
    std::atomic<int64_t> now { startMs };
    ScratchFolder scratch;
    // Both ends of a pair() take their transport factory from this one board, which is how they
    // find each other without a network.
    connectivity_test::LinkSwitchboard board;

    // The order of calls decides the roles, since the first instance alive becomes the Hub. It
    // returns once the cache is loaded, so a test starts from a settled store; when that wait runs
    // out the test is marked failed but the processor is still returned.
    std::unique_ptr<PluginProcessor> make (const juce::String& name)
    {
        auto processor = std::make_unique<PluginProcessor> (DeliverableVariant::audio, [this] { return now.load(); });
        processor->setDisplayName (name);
        EXPECT_TRUE (pumpMessagesUntil ([&] { return processor->isCacheLoaded(); }));
        return processor;
    }

    // The same size and seed give the same bytes on each run, while another seed gives other
    // content. Tests therefore use a seed of their own per file, as two files with equal content
    // would be taken for one share by the Hub.
    juce::File fileOf (const char* name, size_t size, int seed)
    {
        juce::MemoryBlock bytes (size);
        juce::Random (seed).fillBitsRandomly (bytes.getData(), size);
        const auto file = scratch / name;
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), size));
        return file;
    }

    /** Shares the file and waits for the outcome the editor would be told. */
    static Shared share (PluginProcessor& processor, const juce::File& file)
    {
        std::optional<Shared> outcome;
        processor.onFileShared = [&outcome] (bool ok, juce::String error) { outcome = Shared { ok, error }; };
        juce::String refusal;
        // A refusal is known at once and brings its text in refusal; otherwise the result arrives
        // later through onFileShared, which needs the message loop pumped.
        if (! processor.startFileShare (file, refusal))
            return { false, refusal };
        EXPECT_TRUE (pumpMessagesUntil ([&] { return outcome.has_value(); }));
        processor.onFileShared = nullptr;
        return outcome.value_or (Shared {});
    }

    // Uses EXPECT because an ASSERT cannot return a value from here. With no own share the caller
    // gets a default FileTransfer, so front() is not reached on an empty list.
    static FileTransfer onlyMine (PluginProcessor& processor)
    {
        const auto mine = processor.sharedFiles().listMine();
        EXPECT_EQ (mine.size(), 1u);
        return mine.empty() ? FileTransfer {} : mine.front();
    }

    // Finds what another local instance handed over to the Hub. Such an entry has slot 0 but is
    // not the Hub's own (mine) and not a copy from a Hub's list (viaHub); offers of remote peers
    // carry their peer's slot instead. With several matches the first is returned.
    static std::optional<FileTransfer> registeredOn (PluginProcessor& hub)
    {
        for (const auto& entry : hub.sharedFiles().copy().entries)
            if (entry.slot == 0 && ! entry.mine && ! entry.viaHub)
                return entry;
        return std::nullopt;
    }

    /** Pairs the two over an in-memory link, as a pasted link would. */
    void pair (PluginProcessor& a, PluginProcessor& b)
    {
        // Counts both ends, because each side reports its connection separately and a test may go
        // on only when the two of them are ready.
        int connected = 0;
        for (auto* processor : { &a, &b })
        {
            // The factory has to be in place before the links are exchanged, or the connection
            // would not run over the board. A failed ASSERT below leaves just this helper; the
            // test body carries on.
            processor->setLinkTransportFactory (board.factory());
            processor->onPeerConnected = [&connected] { ++connected; };
        }
        ASSERT_TRUE (exchangePastedLinks (a.getConnectivity(), b.getConnectivity()));
        ASSERT_TRUE (pumpMessagesUntil ([&] { return connected == 2; }));
        for (auto* processor : { &a, &b })
            processor->onPeerConnected = nullptr;
    }

    // Reads the state from the snapshot made for the editor, so a test can compare what is shown
    // with what handoverStateOf() holds. No entry of that id gives -1.
    static int handoverView (PluginProcessor& processor, int entryId)
    {
        for (const auto& info : processor.fileAttachmentSnapshot())
            if (info.id == entryId)
                return info.handoverState;
        return -1;
    }
};

// An unreadable file is hashed as zero bytes, so a copy that was not written shows up as a
// mismatch with its non-empty source.
uint64_t hashOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return ContentHash::of (bytes.getData(), bytes.getSize());
}
} // namespace

// Follows one file over two hops. syncWithHub() carries it from the contributor into the Hub's
// store in batches, then the Hub's sender carries it over the link to the remote. Comparing hashes
// of the written copy and the source at the end covers both hops.
TEST_F (Attachments, AThreeHundredPartShareFromAContributorReachesTheHubAndARemotePeer)
{
    auto hub = make ("Hub Room");
    auto contributor = make ("Bass Desk");
    auto remote = make ("Remote Mara");
    ASSERT_EQ (hub->getInstanceRole(), role::hub);
    ASSERT_NE (contributor->getInstanceRole(), role::hub);
    pair (*hub, *remote);

    // 299 full parts and a rest of 4321 bytes make 300 parts, so the short last part is covered as
    // well.
    const auto source = fileOf ("stems.wav", 299 * (size_t) FileOffer::partBytes + 4321, 29);
    const auto outcome = share (*contributor, source);
    ASSERT_TRUE (outcome.ok) << outcome.error;
    const auto mine = onlyMine (*contributor);
    ASSERT_EQ (mine.offer.parts, 300);

    contributor->syncWithHub();
    const auto registered = registeredOn (*hub);
    ASSERT_TRUE (registered.has_value()) << "the Hub accepts the share at the first pass";
    EXPECT_EQ (registered->owner, contributor->registrationId());
    EXPECT_EQ (registered->sender, "Bass Desk");
    // Taken from the Hub's entry and not from mine.offer, because the parts are counted under this
    // id in the Hub's store and later in the remote's.
    const auto hubStream = registered->offer.id;
    // The pass that registers the file also brings its first batch, so one call already leaves 16
    // of the 300 parts at the Hub.
    EXPECT_EQ (hub->getOwnStore().countFileParts (0, hubStream), 16u) << "one batch a pass";
    EXPECT_EQ (handoverView (*contributor, mine.id), PluginProcessor::HandoverState::handingOver);

    // At 16 parts a pass, 300 parts need 19 passes (18 x 16 = 288, then 12), and one is done. The
    // limit of 40 leaves room and keeps a stuck hand-over from looping for ever.
    for (int pass = 0; pass < 40 && ! contributor->handoverStateOf (mine.id)->complete; ++pass)
        contributor->syncWithHub();
    EXPECT_EQ (hub->getOwnStore().countFileParts (0, hubStream), 300u);
    EXPECT_EQ (handoverView (*contributor, mine.id), PluginProcessor::HandoverState::onHub);
    EXPECT_EQ (contributor->handoverStateOf (mine.id)->partsAtHub, 300);

    // The Hub announced the file to its peer when it took it; the parts follow through the sender.
    const auto slotOfHub = remote->getPrimaryPeerSlot();
    // Filled from inside the wait below, since the offer and its parts arrive at different times.
    // The wait ends when the entry is known and the store holds all 300 parts.
    std::optional<FileTransfer> received;
    ASSERT_TRUE (pumpMessagesUntil ([&] {
        for (const auto& entry : remote->sharedFiles().copy().entries)
            if (entry.slot == slotOfHub && ! entry.viaHub)
                received = entry;
        // There may be no store for the slot yet, so the null check has to come before the count.
        const auto store = remote->getPeerSlots().storeFor (slotOfHub);
        return received && store != nullptr && store->countFileParts ((uint32_t) slotOfHub, hubStream) == 300;
    }, std::chrono::seconds (240)));
    EXPECT_EQ (received->sender, "Hub Room");
    EXPECT_EQ (received->offer.contentHash, mine.offer.contentHash);

    std::optional<bool> preparedOk;
    remote->onAttachmentPrepared = [&] (int, bool ok, juce::String) { preparedOk = ok; };
    remote->prepareAttachmentFile (received->id);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return preparedOk.has_value(); }));
    ASSERT_TRUE (*preparedOk);
    // The last argument is false for a file received from a peer's slot. For a copy from the Hub's
    // list, the test further down passes true with slot 0.
    const auto copy = remote->attachmentFile (slotOfHub, hubStream, false).getChildFile ("stems.wav");
    EXPECT_EQ (hashOf (copy), hashOf (source)) << "byte-identical at the remote peer";

    // The contributor lists nothing twice: its own share is not copied back from the Hub's list.
    EXPECT_EQ (contributor->sharedFiles().copy().entries.size(), 1u);
}

// After the Hub withdraws a share, the contributor keeps offering it with growing pauses. With
// attempts at pass 1 and pauses of 2, 4, 8, 16 and 32 passes, the next ones fall on passes 4, 9,
// 18, 35 and 68, so 130 passes are enough for the six attempts needed.
TEST_F (Attachments, AShareTheHubWithdrewBacksOffTwoFourEightSixteenThirtyTwoPassesUntilRestored)
{
    auto hub = make ("Hub Room");
    auto contributor = make ("Bass Desk");
    int droppedReports = 0;
    // Adds up the reported counts instead of noting that a report came, so a repeated report would
    // show as more than 1.
    contributor->onSharesDroppedByHub = [&] (int count) { droppedReports += count; };

    ASSERT_TRUE (share (*contributor, fileOf ("idea.txt", 1000, 3)).ok);
    const auto mine = onlyMine (*contributor);
    contributor->syncWithHub();
    // 1000 bytes fit into one part, so the first pass both registers and completes the share.
    ASSERT_TRUE (contributor->handoverStateOf (mine.id)->complete);

    const auto registered = registeredOn (*hub);
    ASSERT_TRUE (registered.has_value());
    // Discarding another instance's share on the Hub has a result of its own, different from
    // attachmentDropped, which the Hub's own shares and peers' offers give.
    EXPECT_EQ (hub->discardAttachment (registered->id), PluginProcessor::attachmentWithdrawnOnHub);

    // The injected pass counter: pass n is the n-th call of the Hub step after the withdrawal.
    std::vector<int> attempts;
    // skipPasses falls while passes are skipped and is set higher by a refused offer. A rise
    // against the previous pass therefore marks an attempt, without a hook in the hand-over
    // itself.
    int lastSkip = 0;
    for (int pass = 1; pass <= 130; ++pass)
    {
        contributor->syncWithHub();
        const auto state = contributor->handoverStateOf (mine.id);
        ASSERT_TRUE (state.has_value());
        if (state->skipPasses > lastSkip)
            attempts.push_back (pass);
        lastSkip = state->skipPasses;
    }
    // The report reaches the editor through the message loop, which the passes above did not run,
    // so it has to be pumped before droppedReports is read.
    pumpMessagesFor (std::chrono::milliseconds (50));

    ASSERT_GE (attempts.size(), 6u);
    std::vector<int> skipped;
    // Six attempts have five gaps between them. The extra 1 is taken off because the attempt
    // itself is not a skipped pass: passes 4 and 9 give 9 - 4 - 1 = 4.
    for (size_t i = 1; i < 6; ++i)
        skipped.push_back (attempts[i] - attempts[i - 1] - 1);
    EXPECT_EQ (skipped, (std::vector<int> { 2, 4, 8, 16, 32 }));
    EXPECT_EQ (attempts.front(), 1) << "the pass that learns of the withdrawal offers again at once";
    EXPECT_EQ (droppedReports, 1) << "the editor is told once";
    EXPECT_EQ (handoverView (*contributor, mine.id), PluginProcessor::HandoverState::droppedView);
    EXPECT_FALSE (registeredOn (*hub).has_value());

    // Restore acts on the Hub, while the contributor may still be in the middle of a pause. The 40
    // passes outlast the longest pause checked above, 32, so an offer falls within them.
    hub->restoreForgottenAttachments();
    for (int pass = 0; pass < 40 && ! contributor->handoverStateOf (mine.id)->complete; ++pass)
        contributor->syncWithHub();
    EXPECT_TRUE (registeredOn (*hub).has_value()) << "after Restore the Hub takes the file again";
    EXPECT_EQ (handoverView (*contributor, mine.id), PluginProcessor::HandoverState::onHub);
}

// A share can be accepted at the start and still fail when its job ends, because the table may
// have filled in between. Then the result is an error, no entry and no parts stay behind, and the
// peer is not told of the file.
TEST_F (Attachments, AShareTheFullTableRefusesIsReportedAsFailedAndNeverAnnounced)
{
    auto hub = make ("Hub Room");
    auto remote = make ("Remote Mara");
    pair (*hub, *remote);

    std::optional<Shared> outcome;
    hub->onFileShared = [&] (bool ok, juce::String error) { outcome = Shared { ok, error }; };
    juce::String refusal;
    // This only starts the job. Its result is handled when messages are pumped, so nothing can
    // enter the table for it before the loop below has filled the last place.
    ASSERT_TRUE (hub->startFileShare (fileOf ("late.wav", 200000, 4), refusal)) << refusal;

    // The table fills up while the job cuts the file; its result waits on this (the message) thread.
    FileOffer peerOffer;
    peerOffer.size = 10;
    peerOffer.parts = 1;
    peerOffer.name = "peer.txt";
    // A new id for each offer makes it a new entry. The loop stops on the table's own count, so
    // entries already present are allowed for.
    for (uint16_t id = 1; hub->sharedFiles().entryCount() < (int) FileTransfers::maxEntries; ++id)
    {
        peerOffer.id = id;
        hub->sharedFiles().acceptRemoteOffer (3, peerOffer, "Peer");
    }
    ASSERT_TRUE (pumpMessagesUntil ([&] { return outcome.has_value(); }));
    EXPECT_FALSE (outcome->ok);
    EXPECT_EQ (outcome->error, "Attachment limit reached for this session");
    EXPECT_TRUE (hub->sharedFiles().listMine().empty());
    std::vector<ChunkStore::KeyAndHash> keys;
    hub->getOwnStore().listKeys (0, keys);
    EXPECT_TRUE (keys.empty()) << "the refused file's parts are not kept";

    // A share that fits follows on the same ordered link; the peer hears of it alone.
    hub->sharedFiles().remove (1);
    outcome.reset();
    ASSERT_TRUE (hub->startFileShare (fileOf ("fits.wav", 1000, 5), refusal));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return outcome.has_value(); }));
    ASSERT_TRUE (outcome->ok);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return remote->sharedFiles().entryCount() == 1; }));
    // Waits a little longer after the first entry has appeared, so that a late offer of the
    // refused file would still be seen by the count below.
    pumpMessagesFor (std::chrono::milliseconds (100));
    const auto entries = remote->sharedFiles().copy().entries;
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_EQ (entries[0].offer.name, "fits.wav");
}

// The contributor holds copies of the Hub's list without the parts themselves, which stay in the
// Hub's store. The steps build on each other: the shares, copies and forgotten entries of one are
// the starting point of the next.
TEST_F (Attachments, TheHubsListReachesTheOtherInstancesAndDiscardRetryAndRestoreGiveTheirResults)
{
    auto hub = make ("Hub Room");
    auto contributor = make ("Bass Desk");
    int copiesGone = 0;
    // Counts over the whole test, so the check at the end also covers the earlier discards.
    contributor->onHubCopiesGone = [&] (int count) { copiesGone += count; };

    ASSERT_TRUE (share (*hub, fileOf ("hub mix.wav", 300000, 6)).ok);
    const auto hubShare = onlyMine (*hub);
    EXPECT_EQ (hub->fileAttachmentSnapshot()[0].onHubList, 1);
    EXPECT_EQ (hub->fileAttachmentSnapshot()[0].handoverState, PluginProcessor::HandoverState::onHub);

    contributor->syncWithHub();
    auto entries = contributor->sharedFiles().copy().entries;
    ASSERT_EQ (entries.size(), 1u);
    const auto copy = entries[0];
    EXPECT_TRUE (copy.viaHub);
    EXPECT_EQ (copy.sender, "Hub Room");
    auto snapshot = contributor->fileAttachmentSnapshot();
    EXPECT_EQ (snapshot[0].partsHere, 3) << "a copy's parts are counted in the Hub's store";
    EXPECT_EQ (snapshot[0].sharerKey, (uint64_t (1) << 40)) << "the Hub's own share: slot 0 + 2^40";

    // A copy is written from the Hub's store, a window of parts per visit.
    std::optional<bool> preparedOk;
    contributor->onAttachmentPrepared = [&] (int, bool ok, juce::String) { preparedOk = ok; };
    contributor->prepareAttachmentFile (copy.id);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return preparedOk.has_value(); }));
    EXPECT_TRUE (*preparedOk);
    EXPECT_EQ (hashOf (contributor->attachmentFile (0, hubShare.offer.id, true).getChildFile ("hub mix.wav")),
               hashOf (scratch / "hub mix.wav"));

    int hubPrepared = 0;
    hub->onAttachmentPrepared = [&] (int, bool ok, juce::String) { hubPrepared += ok ? 1 : 0; };
    // Retrying an own share returns at once, and the renewed preparation reports through
    // onAttachmentPrepared like a first one.
    EXPECT_EQ (hub->retryAttachment (hubShare.id), PluginProcessor::attachmentDone) << "an own share is prepared again";
    ASSERT_TRUE (pumpMessagesUntil ([&] { return hubPrepared == 1; }));

    struct Case
    {
        const char* what;
        // Run in the loop below and not when the table is built. The order matters, because the
        // contributor has to discard its copy while the Hub's entry is still there.
        std::function<int()> act;
        int result;
    };
    // Lives outside the case because the lambda that sets it holds it by reference and runs later.
    int peerEntry = 0;
    const Case cases[] = {
        { "an unknown entry", [&] { return hub->discardAttachment (9999); }, PluginProcessor::attachmentGone },
        { "retry of an unknown entry", [&] { return contributor->retryAttachment (9999); }, PluginProcessor::attachmentGone },
        { "a copy, discarded where no Hub list is kept", [&] { return contributor->discardAttachment (copy.id); }, PluginProcessor::attachmentDone },
        { "a peer's offer, discarded on the Hub", [&] {
              FileOffer offer = hubShare.offer;
              offer.name = "from peer.wav";
              // The first member of the result is the entry's id, which discardAttachment()
              // expects; the stream id in the offer is something else.
              peerEntry = hub->sharedFiles().acceptRemoteOffer (4, offer, "Mara").first;
              return hub->discardAttachment (peerEntry);
          }, PluginProcessor::attachmentDropped },
        { "the Hub's own share, discarded on the Hub", [&] { return hub->discardAttachment (hubShare.id); }, PluginProcessor::attachmentDropped },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.act(), c.result) << c.what;

    // A copy the user discarded stays away until Restore, though the Hub still lists it.
    pumpMessagesFor (std::chrono::milliseconds (50));
    ASSERT_TRUE (share (*hub, fileOf ("again.wav", 1000, 7)).ok);
    contributor->syncWithHub();
    entries = contributor->sharedFiles().copy().entries;
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_EQ (entries[0].offer.name, "again.wav");
    ASSERT_EQ (contributor->discardAttachment (entries[0].id), PluginProcessor::attachmentDone);
    contributor->syncWithHub();
    EXPECT_EQ (contributor->sharedFiles().entryCount(), 0) << "a discarded copy does not come back by itself";
    // The two are the copies of hub mix.wav and again.wav, both discarded by the contributor's
    // user.
    EXPECT_EQ (contributor->sharedFiles().forgottenCount(), 2);
    // This clears both forgotten entries, yet one copy returns: hub mix.wav has meanwhile left the
    // Hub's list, so there is just again.wav to copy.
    contributor->restoreForgottenAttachments();
    contributor->syncWithHub();
    EXPECT_EQ (contributor->sharedFiles().entryCount(), 1) << "Restore brings it back";

    // The Hub's user discards it: the copy goes and the contributor is told once.
    ASSERT_EQ (hub->discardAttachment (onlyMine (*hub).id), PluginProcessor::attachmentDropped);
    contributor->syncWithHub();
    pumpMessagesFor (std::chrono::milliseconds (50));
    EXPECT_EQ (contributor->sharedFiles().entryCount(), 0);
    // Still 1 although the Hub dropped two files: the contributor had discarded its copy of hub
    // mix.wav itself, so that one leaving the Hub is not reported.
    EXPECT_EQ (copiesGone, 1);
}

// What a retry does depends on whether the sender can send again. While the peer is away the
// stored parts are the only ones to be had, so they are kept and checked once more; with the peer
// connected they are dropped to make room for new ones.
TEST_F (Attachments, RetryingAPeersFileThatFailedVerificationDropsItsPartsOnlyWhileThePeerIsConnected)
{
    auto hub = make ("Hub Room");
    constexpr int slot = 4;
    // Claimed by hand, so that the slot has a store to put parts into without a real link.
    ASSERT_EQ (hub->getPeerSlots().claim (slot), slot);

    // Parts whose bytes are not the offered file's.
    FileOffer offer;
    offer.id = 21;
    offer.size = 5;
    offer.parts = 1;
    offer.contentHash = 0x1234;
    offer.name = "forged.txt";
    Chunk part;
    part.key = { (uint32_t) slot, offer.id, (uint8_t) ChunkKind::filePart, 0, 1 };
    part.data.replaceAll ("abcde", 5);
    // The part's own hash is right, so the store has no reason to doubt it. The fault shows up
    // when the whole file is compared with offer.contentHash.
    part.contentHash = ContentHash::of (part.data.getData(), 5);
    const auto entryId = hub->sharedFiles().acceptRemoteOffer (slot, offer, "Mara").first;

    std::vector<juce::String> prepared;
    hub->onAttachmentPrepared = [&] (int, bool, juce::String text) { prepared.push_back (text); };
    const auto prepareAndWait = [&] {
        // Remembers how many results there were, so an earlier one cannot end the wait for this
        // preparation.
        const auto before = prepared.size();
        hub->prepareAttachmentFile (entryId);
        return pumpMessagesUntil ([&] { return prepared.size() > before; });
    };
    const auto parts = [&] { return hub->getPeerSlots().storeFor (slot)->countFileParts (slot, offer.id); };

    hub->getPeerSlots().storeFor (slot)->put (Chunk (part));
    ASSERT_TRUE (prepareAndWait());
    EXPECT_EQ (prepared.back(), "Transfer failed verification - ask the sender to re-share");
    EXPECT_TRUE (hub->fileAttachmentSnapshot()[0].verifyFailed);

    // Offline: the stored parts are checked again, and still fail.
    EXPECT_EQ (hub->retryAttachment (entryId), PluginProcessor::attachmentReverifying);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return prepared.size() == 2; }));
    EXPECT_EQ (parts(), 1u);

    // Connected: the parts go, so that they are asked for again.
    hub->getTransportSnapshot().setSlotLive (slot, true);
    EXPECT_EQ (hub->retryAttachment (entryId), PluginProcessor::attachmentDropped);
    EXPECT_EQ (parts(), 0u);
    hub->getTransportSnapshot().setSlotLive (slot, false);
}

// The share is made before the link exists, so the peer cannot have heard an announcement. It
// learns of the file from what the Hub sends on connecting.
TEST_F (Attachments, APeerThatConnectsLaterIsGreetedWithTheOwnSharesAndRebuildsThem)
{
    auto hub = make ("Hub Room");
    auto remote = make ("Remote Mara");
    // Three full parts and 17 bytes over make the 4 parts waited for below.
    const auto source = fileOf ("lyrics.txt", 3 * (size_t) FileOffer::partBytes + 17, 8);
    ASSERT_TRUE (share (*hub, source).ok);
    const auto mine = onlyMine (*hub);

    pair (*hub, *remote);
    const auto slotOfHub = remote->getPrimaryPeerSlot();
    std::optional<FileTransfer> received;
    ASSERT_TRUE (pumpMessagesUntil ([&] {
        const auto entries = remote->sharedFiles().copy().entries;
        // The remote shares nothing itself, so the first entry can only have come from the Hub.
        if (! entries.empty())
            received = entries.front();
        const auto store = remote->getPeerSlots().storeFor (slotOfHub);
        return received && store != nullptr && store->countFileParts ((uint32_t) slotOfHub, mine.offer.id) == 4;
    }));
    EXPECT_EQ (received->slot, slotOfHub);
    EXPECT_EQ (received->offer, mine.offer);
    EXPECT_FALSE (received->mine);

    std::optional<bool> exportedOk;
    remote->onAttachmentExported = [&] (int, bool ok, juce::String) { exportedOk = ok; };
    const auto target = scratch / "received/lyrics.txt";
    ASSERT_TRUE (remote->beginAttachmentExport (received->id, target));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return exportedOk.has_value(); }));
    EXPECT_TRUE (*exportedOk);
    EXPECT_EQ (hashOf (target), hashOf (source));
}

// The project state carries the own shares and the list of discarded files. Both must survive, or
// a reload would lose the user's files or bring back what they had put away.
TEST_F (Attachments, AttachmentsComeBackFromTheSavedProjectWithWhatTheUserPutAway)
{
    auto hub = make ("Hub Room");
    auto contributor = make ("Bass Desk");
    ASSERT_TRUE (share (*hub, fileOf ("hub idea.wav", 1000, 9)).ok);
    ASSERT_TRUE (share (*contributor, fileOf ("bass take.wav", 2000, 10)).ok);
    // One pass works in both directions: it hands over the contributor's share and copies the
    // Hub's list, which gives the loop below a copy to discard.
    contributor->syncWithHub();
    const auto ownShare = onlyMine (*contributor);
    ASSERT_TRUE (contributor->handoverStateOf (ownShare.id)->complete);
    // Walks over a copy of the table, so discarding an entry inside the loop does not disturb the
    // iteration.
    for (const auto& entry : contributor->sharedFiles().copy().entries)
        if (entry.viaHub)
            ASSERT_EQ (contributor->discardAttachment (entry.id), PluginProcessor::attachmentDone);

    juce::MemoryBlock saved;
    contributor->getStateInformation (saved);
    contributor.reset();

    // Built directly and not with make(), because the saved state has to be set before waiting for
    // the cache to load.
    auto restored = std::make_unique<PluginProcessor> (DeliverableVariant::audio, [this] { return now.load(); });
    restored->setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (pumpMessagesUntil ([&] { return restored->isCacheLoaded(); }));

    const auto entries = restored->sharedFiles().copy().entries;
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_TRUE (entries[0].mine);
    EXPECT_EQ (entries[0].offer, ownShare.offer);
    EXPECT_EQ (restored->sharedFiles().forgottenCount(), 1);
    // A new share must not reuse the id of a restored one, as parts are stored under that id.
    EXPECT_GT (restored->nextAttachmentId(), ownShare.offer.id) << "ids stay unique across saved sessions";

    // The Hub still lists the share the earlier copy of this instance registered: it is the same
    // file, so it is not copied as the Hub's, and the hand-over finds it there.
    restored->syncWithHub();
    const auto restoredShare = onlyMine (*restored);
    EXPECT_EQ (restored->sharedFiles().entryCount(), 1) << "the discarded copy stays away";
    ASSERT_TRUE (restored->handoverStateOf (restoredShare.id).has_value());
    EXPECT_TRUE (restored->handoverStateOf (restoredShare.id)->complete);

    restored->restoreForgottenAttachments();
    restored->syncWithHub();
    EXPECT_EQ (restored->sharedFiles().entryCount(), 2) << "Restore brings the Hub's file back";
}

// The clock and the passes play together here: time alone changes nothing until a pass looks at
// it. The limit is inclusive, so 29999 ms is not yet a stall and 30000 ms is.
TEST_F (Attachments, SharesStallAfterThirtySecondsWithoutAHubAndGoOnWhenOneAppears)
{
    auto hub = make ("Hub Room");
    auto contributor = make ("Bass Desk");
    ASSERT_TRUE (share (*contributor, fileOf ("long take.wav", 40 * (size_t) FileOffer::partBytes, 11)).ok);
    const auto mine = onlyMine (*contributor);
    contributor->syncWithHub();
    ASSERT_EQ (contributor->handoverStateOf (mine.id)->partsAtHub, 16);

    hub.reset();
    contributor->syncWithHub(); // the first pass without a Hub starts the clock
    struct Step
    {
        int64_t afterMs;
        bool stalled;
    };
    for (const auto step : { Step { 29999, false }, Step { 30000, true } })
    {
        // Counted from startMs because the clock had not moved when the first pass without a Hub
        // ran.
        now = startMs + step.afterMs;
        contributor->syncWithHub();
        EXPECT_EQ (contributor->handoverStateOf (mine.id)->stalled, step.stalled) << step.afterMs;
    }
    EXPECT_EQ (handoverView (*contributor, mine.id), PluginProcessor::HandoverState::stalledView);

    auto newHub = make ("New Hub");
    ASSERT_EQ (newHub->getInstanceRole(), role::hub);
    // The new Hub starts with none of the parts, so the 16 already delivered to the old one are
    // sent again. 40 parts take three passes (16 + 16 + 8), well inside the limit of 10.
    for (int pass = 0; pass < 10 && ! contributor->handoverStateOf (mine.id)->complete; ++pass)
        contributor->syncWithHub();
    EXPECT_EQ (handoverView (*contributor, mine.id), PluginProcessor::HandoverState::onHub);
    const auto registered = registeredOn (*newHub);
    ASSERT_TRUE (registered.has_value());
    EXPECT_EQ (newHub->getOwnStore().countFileParts (0, registered->offer.id), 40u);
}

// Equal content counts as one file at the Hub, whoever offers it, and both contributors see it as
// delivered. The second half shows that a copy cannot be discarded while its export is running.
TEST_F (Attachments, TheSameFileSharedByTwoInstancesIsListedOnceAndABusyFileIsNotDiscarded)
{
    auto hub = make ("Hub Room");
    auto first = make ("Bass Desk");
    auto second = make ("Keys Desk");
    const auto file = fileOf ("count-in.wav", 3 * (size_t) FileOffer::partBytes, 12);
    ASSERT_TRUE (share (*first, file).ok);
    ASSERT_TRUE (share (*second, file).ok);

    for (int pass = 0; pass < 3; ++pass)
        for (auto* instance : { first.get(), second.get() })
            instance->syncWithHub();

    int registered = 0;
    // The same test as in registeredOn(), but counting the matches, since a second entry is just
    // what has to be ruled out.
    for (const auto& entry : hub->sharedFiles().copy().entries)
        registered += entry.slot == 0 && ! entry.mine && ! entry.viaHub ? 1 : 0;
    EXPECT_EQ (registered, 1) << "the second offer is answered with the first one's entry";
    for (auto* instance : { first.get(), second.get() })
    {
        EXPECT_EQ (handoverView (*instance, onlyMine (*instance).id), PluginProcessor::HandoverState::onHub);
        EXPECT_EQ (instance->sharedFiles().entryCount(), 1) << "an own share is never copied back";
    }

    // A copy's export waits for the Hub while this thread holds the registry: it is busy, and a
    // discard meanwhile changes nothing.
    ASSERT_TRUE (share (*hub, fileOf ("hub only.wav", 1000, 13)).ok);
    first->syncWithHub();
    std::optional<FileTransfer> copy;
    for (const auto& entry : first->sharedFiles().copy().entries)
        if (entry.viaHub)
            copy = entry;
    ASSERT_TRUE (copy.has_value());

    int discarded = -1;
    // The callback runs while this thread holds the registry, which keeps the export from
    // finishing before the discard is tried. An ASSERT in here leaves only the lambda; discarded
    // would then stay at -1 and fail the check after it.
    ASSERT_TRUE (hub->visitHub ([&] (gantrook::rewrite::engine::SharedSessionRegistry::HubEndpoint&, uint64_t) {
        ASSERT_TRUE (first->beginAttachmentExport (copy->id, scratch / "out/hub only.wav"));
        discarded = first->discardAttachment (copy->id);
    }));
    EXPECT_EQ (discarded, PluginProcessor::attachmentBusy);
    EXPECT_TRUE (first->sharedFiles().find (copy->id).has_value());

    std::optional<bool> exported;
    // Setting the handler after the export has begun loses nothing, as the result is delivered
    // when messages are pumped, which first happens in the wait below.
    first->onAttachmentExported = [&] (int, bool ok, juce::String) { exported = ok; };
    ASSERT_TRUE (pumpMessagesUntil ([&] { return exported.has_value(); }));
    EXPECT_TRUE (*exported);
    EXPECT_EQ (first->discardAttachment (copy->id), PluginProcessor::attachmentDone);
}

// Calls the Hub's endpoint directly with hand-made parts, which the normal hand-over would not
// produce. The registered file is one full part and 10 bytes, so its last part has index 1 and
// must be exactly 10 bytes long.
TEST_F (Attachments, TheHubTakesPartsOnlyForRegisteredFilesAndOnlyPartsThatFitThem)
{
    using Registry = gantrook::rewrite::engine::SharedSessionRegistry;
    auto hub = make ("Hub Room");
    auto contributor = make ("Bass Desk");
    ASSERT_TRUE (share (*hub, fileOf ("hub own.wav", 1000, 14)).ok);
    const auto hubShare = onlyMine (*hub);
    ASSERT_TRUE (share (*contributor, fileOf ("two parts.wav", (size_t) FileOffer::partBytes + 10, 15)).ok);
    contributor->syncWithHub();
    const auto registered = registeredOn (*hub);
    ASSERT_TRUE (registered.has_value());

    // Builds a part for the place index, written as the range from index to index + 1. Without
    // honestHash the hash is one off, so it no longer matches the bytes.
    const auto partOf = [] (uint16_t stream, int32_t index, size_t size, bool honestHash) {
        Registry::HubChunk part;
        part.stream = stream;
        part.kind = (uint8_t) ChunkKind::filePart;
        part.tickStart = index;
        part.tickEnd = index + 1;
        part.data.assign (size, 0x5a);
        part.contentHash = ContentHash::of (part.data.data(), size) + (honestHash ? 0 : 1);
        return part;
    };
    struct Case
    {
        const char* what;
        // Kept apart from the stream inside the part, so that a case can name one file in the call
        // and another in the part.
        uint16_t stream;
        Registry::HubChunk part;
    };
    const auto stream = registered->offer.id;
    // Each case breaks one rule and is otherwise well formed. The part for the Hub's own share,
    // for example, has the right length and hash, and is refused because no other instance
    // registered that file.
    const Case refused[] = {
        { "into the Hub's own share", hubShare.offer.id, partOf (hubShare.offer.id, 0, 1000, true) },
        { "into a stream nobody registered", 999, partOf (999, 0, 1000, true) },
        { "a hash that does not cover the bytes", stream, partOf (stream, 1, 10, false) },
        { "the wrong length for its place", stream, partOf (stream, 1, 11, true) },
        { "past the last part", stream, partOf (stream, 2, 10, true) },
        { "under another stream than named", stream, partOf (7, 1, 10, true) },
    };
    for (const auto& c : refused)
    {
        const auto generation = hub->getOwnStore().generation();
        // Starts at 99 so that the 0 expected below must have been written by the call.
        uint32_t put = 99;
        ASSERT_TRUE (hub->visitHub ([&] (Registry::HubEndpoint& endpoint, uint64_t) { endpoint.takeFileParts (c.stream, { c.part }, put); }));
        EXPECT_EQ (put, 0u) << c.what;
        // The store's generation shows that a refused part left no trace, which the count in put
        // alone would not prove.
        EXPECT_EQ (hub->getOwnStore().generation(), generation) << c.what;
    }

    uint32_t put = 0, held = 0;
    ASSERT_TRUE (hub->visitHub ([&] (Registry::HubEndpoint& endpoint, uint64_t) {
        held = endpoint.takeFileParts (stream, { partOf (stream, 1, 10, true) }, put);
    }));
    EXPECT_EQ (put, 1u) << "a part that fits its place is taken";
    // Both parts already came with the sync above, so the part fills its own place again and the
    // Hub still holds two.
    EXPECT_EQ (held, 2u);
}
