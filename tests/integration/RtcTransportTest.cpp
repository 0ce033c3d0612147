/*
 * Joins two RtcTransport objects, or one and a plain peer connection, over loopback and checks
 * what the owner of a transport can count on: size limits, order, the queue that holds records
 * before the open, what a full queue drops, and silence after destruction. TransportPair carries
 * the signals between the sides and notes each side's callbacks in a SideRecord, which tests read
 * in a waitUntil predicate or as a copy from record(). Hooks such as whenOpen and signalsTo are
 * put in place before the negotiation starts, because callbacks can come from then on.
 */
#include <RtcTransportPair.h>
#include <TurnServerProcess.h>

#include <engine/connectivity/LinkPath.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

using namespace connectivity_test;

namespace
{
constexpr size_t maxRecord = RtcTransport::maxMessageSize;

// strlen leaves out the terminating zero, so "end" makes a record of 3 bytes and "late" one of 4;
// the byte counts in the tests depend on it.
juce::MemoryBlock textRecord (const char* text)
{
    return juce::MemoryBlock (text, std::strlen (text));
}

// Puts the number in the first four bytes and leaves the rest zero. size must be at least 4, or
// the copy would write past the block.
juce::MemoryBlock numberedRecord (uint32_t number, size_t size = 8)
{
    juce::MemoryBlock record (size, true);
    std::memcpy (record.getData(), &number, sizeof (number));
    return record;
}

// Reads back what numberedRecord wrote; the record must hold at least 4 bytes.
uint32_t numberOf (const juce::MemoryBlock& record)
{
    uint32_t number = 0;
    std::memcpy (&number, record.getData(), sizeof (number));
    return number;
}

bool logMentions (const SideRecord& record, const char* words)
{
    for (const auto& line : record.log)
        if (line.contains (words))
            return true;
    return false;
}
} // namespace

TEST (RtcTransport, ARecordOfTheMaximumSizeArrivesAndOneByteMoreIsRefusedAtSend)
{
    TransportPair pair;
    EXPECT_EQ (pair.offerer().refreshPathKind(), 0);
    ASSERT_TRUE (pair.connect());
    // Asking looks up the pair in use and keeps the answer: 1 for a direct host link, 0 while
    // nothing is known. pathKind only returns what was kept, hence the answerer's 0 in the next
    // check.
    EXPECT_EQ (pair.offerer().refreshPathKind(), 1);
    EXPECT_EQ (pair.answerer().pathKind(), 0) << "until asked";
    EXPECT_FALSE (pair.offerer().relayCandidateSeen());

    const auto largest = patternRecord (maxRecord, 7);
    const auto tooLarge = patternRecord (maxRecord + 1, 9);

    EXPECT_FALSE (pair.offerer().send (tooLarge));
    EXPECT_TRUE (pair.offerer().send (largest));
    EXPECT_FALSE (pair.answerer().send (tooLarge));
    EXPECT_TRUE (pair.answerer().send (largest));
    // Records arrive in order, so once "end" is there as the second message, nothing of the
    // refused record can still be on its way.
    EXPECT_TRUE (pair.offerer().send (textRecord ("end")));

    ASSERT_TRUE (pair.waitUntil ([] (const SideRecord& o, const SideRecord& a) { return a.messages.size() == 2 && o.messages.size() == 1; }));

    const auto atAnswerer = pair.record (TransportPair::answering);
    EXPECT_EQ (atAnswerer.messages[0], largest);
    EXPECT_EQ (atAnswerer.messages[1], textRecord ("end"));
    EXPECT_EQ (pair.record (TransportPair::offering).messages[0], largest);

    // 262144 + 3 = 262147: the largest record and "end" are counted, the refused one is not.
    EXPECT_EQ (pair.offerer().bytesSent(), maxRecord + 3);
    EXPECT_EQ (pair.answerer().bytesReceived(), maxRecord + 3);
    EXPECT_TRUE (logMentions (pair.record (TransportPair::offering), "262145 bytes"));
    EXPECT_TRUE (logMentions (atAnswerer, "262145 bytes"));
}

TEST (RtcTransport, ARecordOverTheLimitFromAPeerThatIgnoresItIsToldToTheOwnerWithItsSize)
{
    // Both sides take 1000 bytes, but the offerer is told the answerer takes 262144: to it
    // the answerer is a peer whose signalling lies, and its large records go out.
    auto configuration = loopbackRtcConfiguration();
    configuration.maxMessageSize = 1000;
    TransportPair pair (configuration);
    // Replaces the normal delivery to the offerer, so the test can alter the answer before the
    // offerer sees it; candidates pass through untouched.
    pair.signalsTo[TransportPair::offering] = [&pair] (bool isCandidate, const std::string& text, const std::string& typeOrMid) {
        if (isCandidate)
            return pair.offerer().addRemoteCandidate (text, typeOrMid);
        auto sdp = loopbackCandidatesOnly (text);
        const std::string limit = "a=max-message-size:1000";
        if (const auto at = sdp.find (limit); at != std::string::npos)
            sdp.replace (at, limit.size(), "a=max-message-size:262144");
        pair.offerer().setRemoteDescription (sdp, typeOrMid);
    };
    std::atomic<size_t> oversized { 0 };
    pair.answerer().onOversizedMessage = [&oversized] (size_t size) { oversized = size; };
    ASSERT_TRUE (pair.connect());

    // send returns true, as 5000 is under the 262144 the offerer believes in; the answerer,
    // holding to 1000, reports the record's size to onOversizedMessage instead of delivering it.
    EXPECT_TRUE (pair.offerer().send (patternRecord (5000, 3)));
    EXPECT_TRUE (pair.offerer().send (patternRecord (1000, 4)));
    ASSERT_TRUE (pair.waitUntil ([] (const SideRecord&, const SideRecord& a) { return a.messages.size() == 1; }));
    // No wait is needed: the 5000-byte record went first on an ordered channel, so it was dealt
    // with before the 1000-byte one arrived.
    EXPECT_EQ (oversized.load(), 5000u);
    EXPECT_EQ (pair.record (TransportPair::answering).messages[0], patternRecord (1000, 4)) << "the link goes on";
}

TEST (RtcTransport, RecordsSentBeforeTheOpenGoOutInOrderBeforeOnOpen)
{
    TransportPair pair;
    // Sends from inside the callback, so this record can only land after the queued ones if the
    // queue was emptied before onOpen.
    pair.whenOpen = [&pair] (TransportPair::Side side) { pair.transport (side)->send (textRecord ("after open")); };

    // Sizes that make the queue hand more than one SCTP message's worth to the channel at once.
    const size_t sizes[] = { 1, maxRecord, 100, 70000, 5, maxRecord - 1 };
    // Ends at 1 + 262144 + 100 + 70000 + 5 + 262143 = 594393, the amount expected as buffered
    // before the open and as sent when onOpen runs.
    uint64_t queued = 0;
    for (uint8_t i = 0; i < std::size (sizes); ++i)
    {
        ASSERT_TRUE (pair.offerer().send (patternRecord (sizes[i], i)));
        // The offset of 100 gives the two directions different patterns, so a record that turned
        // up on the wrong side would not match.
        ASSERT_TRUE (pair.answerer().send (patternRecord (sizes[i], static_cast<uint8_t> (i + 100))));
        queued += sizes[i];
    }
    EXPECT_EQ (pair.offerer().bufferedAmount(), queued);
    EXPECT_FALSE (pair.offerer().isOpen());

    ASSERT_TRUE (pair.connect());
    ASSERT_TRUE (pair.waitUntil ([&] (const SideRecord& o, const SideRecord& a) {
        return o.messages.size() == std::size (sizes) + 1 && a.messages.size() == std::size (sizes) + 1;
    }));

    for (auto side : { TransportPair::offering, TransportPair::answering })
    {
        SCOPED_TRACE (side);
        const auto seed = static_cast<uint8_t> (side == TransportPair::offering ? 0 : 100);
        const auto atPeer = pair.record (side == TransportPair::offering ? TransportPair::answering : TransportPair::offering);
        for (uint8_t i = 0; i < std::size (sizes); ++i)
            EXPECT_EQ (atPeer.messages[i], patternRecord (sizes[i], static_cast<uint8_t> (seed + i))) << "record " << int (i);
        EXPECT_EQ (atPeer.messages.back(), textRecord ("after open"));

        // Every queued record had been handed to the channel when onOpen ran.
        EXPECT_EQ (pair.record (side).bytesSentAtOpen, queued);
        EXPECT_TRUE (pair.transport (side)->isOpen());
    }
}

TEST (RtcTransport, AFullQueueDropsTheOldestRecordsNeverTheNewest)
{
    TransportPair pair;
    // The test needs the cap to be a whole multiple of maxRecord, so that this many records fill
    // it to the byte.
    const auto capRecords = static_cast<uint32_t> (RtcTransport::sendQueueCapBytes / maxRecord);

    for (uint32_t i = 0; i < capRecords; ++i)
        ASSERT_TRUE (pair.offerer().send (numberedRecord (i, maxRecord)));
    EXPECT_EQ (pair.offerer().bufferedAmount(), RtcTransport::sendQueueCapBytes); // at the cap, not above it

    // Goes over the cap, so record 0 is dropped and the amount is back at the cap. The 10-byte
    // record then goes over it again and pushes out record 1 whole, which leaves the cap less
    // maxRecord plus 10.
    ASSERT_TRUE (pair.offerer().send (numberedRecord (capRecords, maxRecord)));
    ASSERT_TRUE (pair.offerer().send (numberedRecord (capRecords + 1, 10)));
    EXPECT_EQ (pair.offerer().bufferedAmount(), RtcTransport::sendQueueCapBytes - maxRecord + 10);

    ASSERT_TRUE (pair.connect());
    // capRecords + 2 were accepted and two dropped, so capRecords arrive, numbered 2 to capRecords
    // + 1.
    ASSERT_TRUE (pair.waitUntil ([&] (const SideRecord&, const SideRecord& a) { return a.messages.size() == capRecords; }));

    const auto atAnswerer = pair.record (TransportPair::answering);
    for (uint32_t i = 0; i < capRecords; ++i)
        EXPECT_EQ (numberOf (atAnswerer.messages[i]), i + 2) << "the first two made room";
    EXPECT_EQ (atAnswerer.messages.back().getSize(), 10u);
}

TEST (RtcTransport, ASenderRacingTheOpenKeepsItsOrder)
{
    // A sender that never pauses is sending at the moment the channel opens; a full queue may
    // drop its oldest records, but what arrives keeps the order it was sent in.
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        TransportPair pair;
        std::atomic<bool> opened { false };
        pair.whenOpen = [&opened] (TransportPair::Side side) {
            if (side == TransportPair::offering)
                opened = true;
        };

        constexpr uint32_t afterOpen = 2000;
        std::atomic<uint32_t> sent { 0 };
        // Started before pair.start(), so that it is already sending when the channel opens. The
        // deadline ends the loop even if the open does not come; otherwise join would wait
        // forever.
        std::thread sender ([&] {
            const auto giveUp = std::chrono::steady_clock::now() + 60s;
            uint32_t sinceOpen = 0;
            for (uint32_t n = 0; sinceOpen < afterOpen && std::chrono::steady_clock::now() < giveUp; ++n)
            {
                pair.offerer().send (numberedRecord (n, 64));
                // One more than the last number sent. The wait below looks for sent - 1, as the
                // newest record is one that a full queue keeps.
                sent = n + 1;
                if (opened)
                    ++sinceOpen;
            }
        });

        pair.start();
        // The result is kept and asserted after the join, because leaving the test with the thread
        // still joinable would end the process.
        const bool connected = pair.waitUntil ([] (const SideRecord& o, const SideRecord& a) { return o.opened == 1 && a.opened == 1; });
        sender.join();
        ASSERT_TRUE (connected);
        ASSERT_TRUE (pair.waitUntil ([&] (const SideRecord&, const SideRecord& a) {
            return ! a.messages.empty() && numberOf (a.messages.back()) == sent.load() - 1;
        }));

        const auto atAnswerer = pair.record (TransportPair::answering);
        // Numbers must rise strictly but may skip: 4, 7 passes, while 7, 7 or 7, 4 fails.
        for (size_t i = 1; i < atAnswerer.messages.size(); ++i)
            if (numberOf (atAnswerer.messages[i]) <= numberOf (atAnswerer.messages[i - 1]))
                FAIL() << "record " << numberOf (atAnswerer.messages[i]) << " arrived after " << numberOf (atAnswerer.messages[i - 1]);
    }
}

TEST (RtcTransport, OwnersSendingFromInsideTheCallbacksWhileOtherThreadsSendKeepTheLinkMoving)
{
    // As peer links do: the answerer answers every record from its message callback while its
    // own sender thread also sends, and the offerer sends from a thread of its own.
    TransportPair pair;
    pair.whenMessage = [&pair] (TransportPair::Side side, const juce::MemoryBlock& record) {
        if (side == TransportPair::answering)
            pair.answerer().send (record);
    };
    ASSERT_TRUE (pair.connect());

    // The offerer sends 1000 and gets them echoed, and the answerer sends 1000 of its own, so the
    // offerer expects 2000.
    constexpr uint32_t count = 1000;
    const auto sendPaced = [&pair] (TransportPair::Side side) {
        return [&pair, side] {
            const auto giveUp = std::chrono::steady_clock::now() + 60s;
            for (uint32_t n = 0; n < count && std::chrono::steady_clock::now() < giveUp;)
            {
                // Holds the sender at 1 MiB buffered, since a record dropped from a full queue
                // would make the final count fall short. n does not advance while it waits.
                if (pair.transport (side)->bufferedAmount() >= 1048576)
                {
                    std::this_thread::sleep_for (200us);
                    continue;
                }
                pair.transport (side)->send (numberedRecord (n++, 1024));
            }
        };
    };
    std::thread offering (sendPaced (TransportPair::offering));
    std::thread answering (sendPaced (TransportPair::answering));
    offering.join();
    answering.join();

    // The offerer gets each of its records back and each of the answerer's own.
    EXPECT_TRUE (pair.waitUntil ([] (const SideRecord& o, const SideRecord&) { return o.messages.size() == 2 * count; }, 60s));
}

TEST (RtcTransport, TheCompleteDescriptionGoesOutOnceAndOnlyOnceThereIsOne)
{
    TransportPair pair;
    EXPECT_FALSE (pair.offerer().emitCompleteDescription()); // no local description yet
    EXPECT_FALSE (pair.answerer().emitCompleteDescription());

    ASSERT_TRUE (pair.connect());
    ASSERT_TRUE (pair.waitUntil ([] (const SideRecord& o, const SideRecord& a) { return o.completeDescriptions == 1 && a.completeDescriptions == 1; }));
    // Gathering has already sent each one, so a further request is refused and the counts below
    // stay at 1.
    EXPECT_FALSE (pair.offerer().emitCompleteDescription());
    EXPECT_FALSE (pair.answerer().emitCompleteDescription());

    const auto atOfferer = pair.record (TransportPair::offering);
    const auto atAnswerer = pair.record (TransportPair::answering);
    EXPECT_EQ (atOfferer.completeDescriptions, 1);
    EXPECT_EQ (atOfferer.completeDescriptionTypes, std::vector<std::string> { "offer" });
    EXPECT_EQ (atAnswerer.completeDescriptions, 1);
    EXPECT_EQ (atAnswerer.completeDescriptionTypes, std::vector<std::string> { "answer" });
}

TEST (RtcTransport, AnOwnerPublishingEarlyTakesTheCompleteDescriptionAwayFromTheGatheringEvent)
{
    TransportPair pair;
    // -1 means the hook has not run, 0 that emitting was refused and 1 that the description went
    // out.
    std::atomic<int> earlyResult { -1 };
    pair.whenDescription = [&] (TransportPair::Side side) {
        if (side == TransportPair::offering)
            earlyResult = pair.offerer().emitCompleteDescription() ? 1 : 0;
    };

    ASSERT_TRUE (pair.connect());
    ASSERT_TRUE (pair.waitUntil ([] (const SideRecord& o, const SideRecord& a) { return a.completeDescriptions == 1; }));
    EXPECT_EQ (earlyResult.load(), 1);
    EXPECT_EQ (pair.record (TransportPair::offering).completeDescriptions, 1);
}

TEST (RtcTransport, APeerThatGoesAwayClosesTheChannelAndFailsTheLinkOnce)
{
    TransportPair pair;
    ASSERT_TRUE (pair.connect());

    pair.destroy (TransportPair::answering);
    ASSERT_TRUE (pair.waitUntil ([] (const SideRecord& o, const SideRecord&) { return o.closed == 1 && o.failed == 1; }, 60s));
    EXPECT_FALSE (pair.offerer().isOpen());

    // What the closed link still gets waits in the queue; a later failure or close is not reported again.
    EXPECT_TRUE (pair.offerer().send (textRecord ("late")));
    EXPECT_EQ (pair.offerer().bufferedAmount(), 4u);
    // Destroyed before its record is read, so no further callback can add to it.
    pair.destroy (TransportPair::offering);

    const auto atOfferer = pair.record (TransportPair::offering);
    EXPECT_EQ (atOfferer.failed, 1);
    EXPECT_EQ (atOfferer.closed, 1);
    EXPECT_EQ (pair.record (TransportPair::answering).failed, 0) << "a transport being destroyed reports nothing";
}

TEST (RtcTransport, AnAnswererKeepsTheFirstChannelAndClosesASecondOne)
{
    TransportPair pair;
    // Frees the offering side, so that only the answerer is a real transport and the test's own
    // peer can take the other place.
    pair.destroy (TransportPair::offering);

    // The offering side is a peer connection of the test's own that opens two channels and
    // ignores the answerer's announced message size.
    struct Remote
    {
        // Guards both flags, which callbacks set on other threads. remote is declared before peer
        // and its channels, so it outlives the callbacks that refer to it.
        std::mutex mutex;
        std::condition_variable changed;
        bool firstOpen = false;
        bool secondClosed = false;
    } remote;

    rtc::PeerConnection peer (loopbackRtcConfiguration());
    peer.onLocalDescription ([&pair] (rtc::Description d) { pair.queueSignal (TransportPair::offering, false, std::string (d), d.typeString()); });
    peer.onLocalCandidate ([&pair] (rtc::Candidate c) {
        // The spaces make the address match as a whole field, so a longer one that begins the same
        // would not pass.
        if (c.candidate().find (" 127.0.0.1 ") != std::string::npos)
            pair.queueSignal (TransportPair::offering, true, c.candidate(), c.mid());
    });
    pair.signalsTo[TransportPair::offering] = [&peer] (bool isCandidate, const std::string& text, const std::string& typeOrMid) {
        if (isCandidate)
            return peer.addRemoteCandidate (rtc::Candidate (text, typeOrMid));
        auto sdp = loopbackCandidatesOnly (text);
        const std::string announced = "a=max-message-size:262144";
        const auto at = sdp.find (announced);
        ASSERT_NE (at, std::string::npos);
        // With 1048576 in place of the announced limit the peer lets a record of 262145 bytes out,
        // which the test needs further down.
        sdp.replace (at, announced.size(), "a=max-message-size:1048576");
        peer.setRemoteDescription (rtc::Description (sdp, typeOrMid));
    };

    // flag refers to a field of remote, so the returned closure may keep the reference after note
    // has ended.
    const auto note = [&remote] (bool& flag) {
        return [&remote, &flag] {
            const std::lock_guard lock (remote.mutex);
            flag = true;
            remote.changed.notify_all();
        };
    };
    auto first = peer.createDataChannel (RtcTransport::channelLabel);
    first->onOpen (note (remote.firstOpen));
    ASSERT_TRUE (pair.waitUntil ([&first] (const SideRecord&, const SideRecord& a) { return a.opened == 1 && first->isOpen(); }));

    auto second = peer.createDataChannel ("second");
    second->onClosed (note (remote.secondClosed));
    {
        std::unique_lock lock (remote.mutex);
        ASSERT_TRUE (remote.changed.wait_for (lock, 30s, [&remote] { return remote.secondClosed; }));
    }
    EXPECT_TRUE (logMentions (pair.record (TransportPair::answering), "further data channel \"second\""));

    // The first channel still carries records; one byte over the answerer's limit never arrives.
    const auto sendOnFirst = [&first] (const juce::MemoryBlock& record) {
        first->send (static_cast<const std::byte*> (record.getData()), record.getSize());
    };
    const auto largest = patternRecord (maxRecord, 2);
    // The oversized record goes first on the ordered channel, so when the two that follow have
    // arrived it has already been passed over.
    sendOnFirst (patternRecord (maxRecord + 1, 1));
    sendOnFirst (largest);
    sendOnFirst (textRecord ("end"));
    ASSERT_TRUE (pair.waitUntil ([] (const SideRecord&, const SideRecord& a) { return a.messages.size() == 2; }));

    pair.destroy (TransportPair::answering);
    const auto atAnswerer = pair.record (TransportPair::answering);
    EXPECT_EQ (atAnswerer.messages[0], largest);
    EXPECT_EQ (atAnswerer.messages[1], textRecord ("end"));
    EXPECT_EQ (atAnswerer.opened, 1);
    // The hook refers to peer, which is destroyed before pair, so it is cleared while both exist.
    pair.signalsTo[TransportPair::offering] = nullptr;
}

TEST (RtcTransport, NoCallbackRunsOnceTheDestructorHasReturned)
{
    // Each round destroys one side at another moment of its life while the other side keeps
    // it busy: during negotiation, at the open, and under a stream of records.
    std::mt19937 random (20261217);
    for (int round = 0; round < 12; ++round)
    {
        SCOPED_TRACE (round);
        TransportPair pair;
        std::atomic<bool> victimGone { false };
        std::atomic<int> lateCalls { 0 };
        const auto victim = round % 2 == 0 ? TransportPair::answering : TransportPair::offering;
        const auto survivor = victim == TransportPair::offering ? TransportPair::answering : TransportPair::offering;

        const auto checkAlive = [&] (TransportPair::Side side) {
            // victimGone is set after destroy has returned, so callbacks that run during the
            // destruction are allowed and only later ones count.
            if (side == victim && victimGone)
                ++lateCalls;
        };
        pair.whenOpen = [&] (TransportPair::Side side) {
            checkAlive (side);
            std::this_thread::sleep_for (1ms); // a slow owner widens the window
        };
        pair.whenMessage = [&] (TransportPair::Side side, const juce::MemoryBlock&) { checkAlive (side); };

        std::atomic<bool> stop { false };
        std::thread flood ([&] {
            for (uint32_t n = 0; ! stop; ++n)
            {
                if (auto* t = pair.transport (survivor); t != nullptr && t->isOpen() && t->bufferedAmount() < 262144)
                    t->send (numberedRecord (n, 1024));
                else
                    std::this_thread::sleep_for (100us);
            }
        });

        // Two rounds share a stage, one for each victim: rounds 0 and 1 give stage 0, 2 and 3
        // stage 1, 4 and 5 stage 2, and the pattern repeats from 6. Twelve rounds thus cover each
        // victim at each stage twice.
        const int stage = (round / 2) % 3;
        pair.start();
        if (stage >= 1)
            pair.waitUntil ([stage, victim] (const SideRecord& o, const SideRecord& a) {
                // Stage 1 strikes as soon as either side is open, stage 2 once the victim has
                // received more than 200 records. Stage 0 uses a predicate that is never true,
                // which makes the wait a plain pause of 0 to 199 ms.
                return stage == 1 ? o.opened + a.opened >= 1 : (victim == TransportPair::offering ? o : a).messages.size() > 200;
            });
        else
            pair.waitUntil ([] (const SideRecord&, const SideRecord&) { return false; }, std::chrono::milliseconds (random() % 200));

        pair.destroy (victim);
        victimGone = true;
        const auto atDestruction = pair.record (victim);

        // Gives a stray callback 100 ms to show itself while the survivor is still sending.
        pair.waitUntil ([] (const SideRecord&, const SideRecord&) { return false; }, 100ms);
        stop = true;
        // The thread uses pair and stop, so it must end before they go out of scope.
        flood.join();
        EXPECT_EQ (lateCalls.load(), 0);

        const auto atEnd = pair.record (victim);
        EXPECT_EQ (atEnd.messages.size(), atDestruction.messages.size());
        EXPECT_EQ (atEnd.opened, atDestruction.opened);
        EXPECT_EQ (atEnd.closed, atDestruction.closed);
        EXPECT_EQ (atEnd.failed, atDestruction.failed);
        EXPECT_EQ (atEnd.writable, atDestruction.writable);
        EXPECT_EQ (atEnd.completeDescriptions, atDestruction.completeDescriptions);
    }
}

TEST (RtcTransport, ARelayFirstLinkGoesThroughTheRelayAndSaysSo)
{
    if (! rtc_test::TurnServerProcess::isInstalled())
        GTEST_SKIP() << "coturn (/usr/bin/turnserver) is not installed; scripts/setup.sh installs it";

    rtc_test::TurnServerProcess turn;
    std::string why;
    ASSERT_TRUE (turn.start (why)) << why;

    gantrook::rewrite::engine::IceConfig config;
    config.relays.push_back ({ "127.0.0.1:" + std::to_string (turn.port), rtc_test::TurnServerProcess::user,
                               rtc_test::TurnServerProcess::password });
    auto configuration = gantrook::rewrite::engine::makeRtcConfiguration (
        gantrook::rewrite::engine::IceConfig::asRelayFirst (std::move (config)));
    configuration.bindAddress = "127.0.0.1";

    TransportPair pair (configuration);
    ASSERT_TRUE (pair.connect());
    EXPECT_TRUE (pair.offerer().relayCandidateSeen());
    EXPECT_TRUE (pair.answerer().relayCandidateSeen());
    EXPECT_EQ (pair.offerer().refreshPathKind(), 4);
    // Has to follow refreshPathKind, as pathKind only gives the stored result; 4 is the library's
    // value for a relayed candidate.
    EXPECT_EQ (gantrook::rewrite::engine::linkPathName (pair.offerer().pathKind()), "RELAY");

    EXPECT_TRUE (pair.offerer().send (textRecord ("via relay")));
    ASSERT_TRUE (pair.waitUntil ([] (const SideRecord&, const SideRecord& a) { return a.messages.size() == 1; }));
    EXPECT_EQ (pair.record (TransportPair::answering).messages[0], textRecord ("via relay"));
}
