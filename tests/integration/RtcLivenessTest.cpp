// A connection whose owner is slow to take its messages stays alive: its loop goes on answering
// the peer's connectivity checks, and the peer's sending waits for the owner instead of the
// owner's backlog growing or the link being starved.
#include "RtcMessageStream.h"
#include "RtcPeers.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <random>

using namespace rtc_test;

namespace
{
/** A STUN binding request as the peer's ICE agent sends it to check a pair: short-term
    credentials of the checked side, its integrity and fingerprint. */
class BindingRequest
{
public:
    BindingRequest (const std::string& checkedUfrag, const std::string& checkedPassword, const std::string& ownUfrag)
    {
        std::random_device random;
        for (auto& byte : transaction)
            byte = uint8_t (random());

        put16 (0x0001); // Binding request
        put16 (0);      // length, set as attributes follow
        put32 (0x2112A442);
        bytes.insert (bytes.end(), transaction.begin(), transaction.end());

        const auto username = checkedUfrag + ":" + ownUfrag;
        attribute (0x0006, std::vector<uint8_t> (username.begin(), username.end())); // USERNAME
        attribute (0x0024, { 0x6E, 0x00, 0x01, 0xFF });                           // PRIORITY
        attribute (0x802A, { 1, 2, 3, 4, 5, 6, 7, 8 });                            // ICE-CONTROLLING

        setLength (bytes.size() - 20 + 24);
        std::array<uint8_t, 20> integrity {};
        unsigned int integritySize = 0;
        HMAC (EVP_sha1(), checkedPassword.data(), int (checkedPassword.size()), bytes.data(), bytes.size(),
              integrity.data(), &integritySize);
        attribute (0x0008, std::vector<uint8_t> (integrity.begin(), integrity.end())); // MESSAGE-INTEGRITY

        setLength (bytes.size() - 20 + 8);
        const auto fingerprint = crc32 (bytes) ^ 0x5354554Eu;
        attribute (0x8028, { uint8_t (fingerprint >> 24), uint8_t (fingerprint >> 16), uint8_t (fingerprint >> 8),
                             uint8_t (fingerprint) }); // FINGERPRINT
    }

    const std::vector<uint8_t>& message() const noexcept { return bytes; }

    /** A binding success response to this request. */
    bool isAnsweredBy (const uint8_t* reply, size_t size) const
    {
        return size >= 20 && reply[0] == 0x01 && reply[1] == 0x01 && std::equal (transaction.begin(), transaction.end(), reply + 8);
    }

private:
    void put16 (uint32_t value)
    {
        bytes.push_back (uint8_t (value >> 8));
        bytes.push_back (uint8_t (value));
    }

    void put32 (uint32_t value)
    {
        put16 (value >> 16);
        put16 (value & 0xFFFF);
    }

    void setLength (size_t length)
    {
        bytes[2] = uint8_t (length >> 8);
        bytes[3] = uint8_t (length);
    }

    void attribute (uint16_t type, const std::vector<uint8_t>& value)
    {
        put16 (type);
        put16 (uint32_t (value.size()));
        bytes.insert (bytes.end(), value.begin(), value.end());
        while (bytes.size() % 4 != 0)
            bytes.push_back (0);
        setLength (bytes.size() - 20);
    }

    static uint32_t crc32 (const std::vector<uint8_t>& data)
    {
        uint32_t crc = 0xFFFFFFFFu;
        for (const auto byte : data)
        {
            crc ^= byte;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    }

    std::array<uint8_t, 12> transaction {};
    std::vector<uint8_t> bytes;
};

/** Checks the candidate from a socket of its own, as a peer whose address changed would; true
    once a check is answered within the time given. */
bool checkIsAnswered (const CandidateLine& candidate, const BindingRequest& request, std::chrono::milliseconds within)
{
    const int probe = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;

    sockaddr_in target {};
    target.sin_family = AF_INET;
    target.sin_port = htons (candidate.port);
    ::inet_pton (AF_INET, candidate.address.c_str(), &target.sin_addr);

    bool answered = false;
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (! answered && std::chrono::steady_clock::now() < deadline)
    {
        ::sendto (probe, request.message().data(), request.message().size(), 0, reinterpret_cast<sockaddr*> (&target),
                  sizeof (target));

        // Retransmitted every 100 ms, as ICE agents do; the checked side may also check us back.
        const auto retransmitAt = std::chrono::steady_clock::now() + 100ms;
        while (! answered && std::chrono::steady_clock::now() < retransmitAt)
        {
            pollfd wait { probe, POLLIN, 0 };
            if (::poll (&wait, 1, 20) <= 0)
                continue;
            uint8_t reply[1500];
            const auto size = ::recv (probe, reply, sizeof (reply), 0);
            answered = size > 0 && request.isAnsweredBy (reply, size_t (size));
        }
    }

    ::close (probe);
    return answered;
}

/** The owner's side of a channel: takes every message, but holds the first one until let go. */
class BusyOwner
{
public:
    explicit BusyOwner (const MessageStream& stream) : verifier (stream) {}

    void take (const ChannelMessage& message)
    {
        verifier.receive (message);
        std::unique_lock lock (mutex);
        if (! busy)
            return;
        holding = true;
        changed.notify_all();
        changed.wait_for (lock, 30s, [this] { return ! busy; });
        holding = false;
    }

    bool waitUntilHolding()
    {
        std::unique_lock lock (mutex);
        return changed.wait_for (lock, 30s, [this] { return holding; });
    }

    void letGo()
    {
        std::lock_guard lock (mutex);
        busy = false;
        changed.notify_all();
    }

    StreamVerifier verifier;

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool busy = true;
    bool holding = false;
};
} // namespace

TEST (RtcLiveness, ChecksAreAnsweredWhileTheOwnerHoldsAMessageAndTheSenderWaitsForIt)
{
    // About 20 MB: more than the receiving side holds unread and its SCTP buffers together.
    const MessageStream stream (0x5EED, 600, 65536);
    BusyOwner owner (stream);

    PeerPair pair;
    pair.answerer->onMessage = [&] (ChannelId, ChannelMessage&& message) { owner.take (message); };
    const auto channels = pair.openChannel();
    ASSERT_TRUE (channels);

    std::atomic<bool> allSent { false };
    std::thread sender ([&] { allSent = sendStream (*pair.offering, *pair.offerer, channels->first, stream, 60s); });
    const bool holding = owner.waitUntilHolding();

    const auto answering = pair.answering->localDescription();
    const auto offering = pair.offering->localDescription();
    bool answered = false;
    if (holding && answering && offering && ! answering->candidates.empty())
    {
        const BindingRequest request (answering->iceUfrag, answering->icePwd, offering->iceUfrag);
        answered = checkIsAnswered (answering->candidates.front(), request, 3s);
    }

    // The sender is held back: what the owner has not taken waits on the sender's side.
    const bool senderWaits = pair.offerer->waitUntil ([&] (PeerObserver&) {
        return pair.offering->bufferedAmount (channels->first) > 0;
    }, 20s);
    const bool sendingDoneWhileHeld = allSent.load();
    owner.letGo();
    sender.join();

    EXPECT_TRUE (holding);
    EXPECT_TRUE (answered) << "a connectivity check went unanswered while the owner held a message";
    EXPECT_TRUE (senderWaits) << "the sender's messages wait on its side";
    EXPECT_FALSE (sendingDoneWhileHeld);

    // Let go, the owner gets everything, intact and in order, over a link that stayed up.
    EXPECT_TRUE (allSent);
    EXPECT_TRUE (pair.answerer->waitUntil ([&] (PeerObserver&) { return owner.verifier.received == stream.size(); }, 60s));
    EXPECT_EQ (owner.verifier.wrong, 0u);
    EXPECT_EQ (pair.answering->state(), ConnectionState::Connected);
    EXPECT_EQ (pair.offering->state(), ConnectionState::Connected);
}
