#pragma once

#include "Dcep.h"
#include "SctpLibrary.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct socket;

namespace rtc::impl
{
using ChannelId = uint32_t;

/** One message of a data channel; an empty one is possible. */
struct ChannelMessage
{
    bool isText = false;
    std::vector<uint8_t> data;
    /** Not 0: a message this large arrived over the local limit and was dropped; no data. */
    uint64_t droppedSize = 0;
};

/** SCTP over DTLS (usrsctp, AF_CONN) with the data channels on top: the
    establishment protocol (OPEN and ACK), the payload identifiers of binary,
    text and empty messages, closing by stream reset, and a send queue in front
    of usrsctp's buffer whose size is the channel's buffered amount.

    Threads: `start`, `handlePacket`, `drain`, `closeChannel`, `shutdown` and
    the destructor run on the owner's thread, and every listener call comes from
    them. `addChannel`, `send`, `bufferedAmount` and the threshold setter may
    run on any thread. */
class SctpTransport
{
public:
    static constexpr uint16_t streamCount = 1024;
    /** SCTP packets fit one DTLS record of an AEAD suite in a 1200-byte datagram. */
    static constexpr uint32_t packetMtu = 1160;
    static constexpr int socketBufferSize = 4 * 1024 * 1024;

    enum class SendResult
    {
        Sent,
        Queued,
        NotOpen,
        TooLarge,
        Failed,
    };

    struct Listener
    {
        virtual ~Listener() = default;
        virtual void sctpConnected() = 0;
        /** The association is gone: closed in order, lost, or never made (`failed`). */
        virtual void sctpDisconnected (bool failed, const std::string& reason) = 0;
        virtual void channelIncoming (ChannelId, const Dcep::Open&) = 0;
        virtual void channelOpen (ChannelId) = 0;
        virtual void channelClosed (ChannelId) = 0;
        virtual void channelMessage (ChannelId, ChannelMessage&&) = 0;
        virtual void channelBufferedAmountLow (ChannelId) = 0;
        /** False while the listener holds as many messages as it takes: reading stops, the
            association's receive window closes and the peer waits; `drain` reads on. */
        virtual bool readyForMessages() { return true; }
    };

    struct Settings
    {
        uint16_t localPort = 5000;
        uint16_t remotePort = 5000;
        uint64_t localMaxMessageSize = 262144;
        uint64_t remoteMaxMessageSize = 65536;
        /** DTLS clients take even stream numbers, servers odd ones. */
        bool dtlsClient = true;
    };

    using PacketSink = std::function<bool (const uint8_t*, size_t)>;

    /** `sendPacket` carries SCTP packets out (any thread); `wakeOwner` asks the
        owner's thread to call `drain` soon (any thread, never blocks). */
    SctpTransport (Listener&, PacketSink sendPacket, std::function<void()> wakeOwner);
    /** Aborts a live association; nothing reaches the listener afterwards. */
    ~SctpTransport();

    SctpTransport (const SctpTransport&) = delete;
    SctpTransport& operator= (const SctpTransport&) = delete;

    /** A channel of ours; its OPEN goes out now, or once the association is up. */
    ChannelId addChannel (Dcep::Open parameters);
    SendResult send (ChannelId, const uint8_t* bytes, size_t size, bool isText);
    uint64_t bufferedAmount (ChannelId) const;
    void setBufferedAmountLowThreshold (ChannelId, uint64_t threshold);
    std::optional<Dcep::Open> channelParameters (ChannelId) const;
    std::optional<uint16_t> channelStream (ChannelId) const;
    uint64_t remoteMaxMessageSize() const;

    bool start (const Settings&, std::string& error);
    void handlePacket (const uint8_t* bytes, size_t size);
    void drain();
    void closeChannel (ChannelId);
    /** Begins an orderly shutdown; false when there is no association to shut down. */
    bool shutdown();

    // From usrsctp's callbacks.
    /** Stamps the checksum into the packet and sends it. */
    bool outputPacket (uint8_t* bytes, size_t size);
    void upcall();

private:
    enum class ChannelState
    {
        Pending,  // ours, waiting for the association
        Opening,  // ours, OPEN sent, waiting for the ACK
        Open,
        Closing,  // our outgoing stream reset asked for
        Closed,
    };

    struct Channel
    {
        Dcep::Open parameters;
        std::optional<uint16_t> stream;
        ChannelState state = ChannelState::Pending;
        uint64_t buffered = 0;
        uint64_t lowThreshold = 0;
        bool closeWhenFlushed = false;
        bool outgoingReset = false;     // asked for
        bool outgoingResetDone = false; // confirmed, refused or failed
        bool incomingReset = false;     // the peer's side is reset
    };

    struct Outgoing
    {
        ChannelId channel;
        uint16_t stream;
        uint32_t ppid;
        uint32_t flags;
        uint16_t prPolicy;
        uint32_t prValue;
        size_t userSize;
        std::vector<uint8_t> payload;
    };

    struct Partial
    {
        std::vector<uint8_t> data;
        bool discarding = false;
        uint64_t discardedBytes = 0;
        // Fragments sent with the deprecated partial identifiers, kept until the last one.
        std::vector<uint8_t> deprecatedFragments;
    };

    bool configureSocket (std::string& error);
    /** 0 when usrsctp took the message, else the error number. */
    int trySend (const Outgoing&);
    void flush (std::vector<ChannelId>& lowChannels);
    void readAll();
    void handleData (uint16_t stream, uint32_t ppid, std::vector<uint8_t>&& message);
    void reportDropped (uint16_t stream, uint32_t ppid, uint64_t size);
    void handleControl (uint16_t stream, const std::vector<uint8_t>& message);
    void handleNotification (const std::vector<uint8_t>& notification);
    void handleStreamReset (const uint8_t* bytes, size_t size);
    void associationUp();
    void associationDown (bool failed, const std::string& reason);
    bool sendOpen (ChannelId, Channel&);
    void resetOutgoingStream (Channel&);
    std::optional<ChannelId> channelOnStream (uint16_t stream) const;
    uint16_t freeStream (bool even) const;
    Outgoing makeOutgoing (ChannelId, const Channel&, uint32_t ppid, const uint8_t* bytes, size_t size) const;

    SctpLibraryReference libraryReference;
    Listener& listener;
    const PacketSink sink;
    const std::function<void()> wake;
    const uintptr_t token;

    mutable std::mutex mutex; // channels, the queue and the settings that senders read
    std::map<ChannelId, Channel> channels;
    std::deque<Outgoing> queue;
    ChannelId nextChannelId = 1;
    Settings settings;
    bool associated = false;
    bool ended = false;

    std::atomic<bool> wakePending { false };
    std::atomic<bool> upcallSeen { false };
    struct socket* sock = nullptr;
    std::unordered_map<uint16_t, Partial> partials;
    std::vector<uint8_t> notificationBuffer;
    std::vector<uint8_t> readBuffer;
};
} // namespace rtc::impl
