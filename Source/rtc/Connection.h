#pragma once

#include "IceTransport.h"
#include "SctpTransport.h"
#include "SessionDescription.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace rtc::impl
{
enum class ConnectionState
{
    New,
    Connecting,
    Connected,
    Failed,
    Closed,
};

enum class GatheringState
{
    New,
    InProgress,
    Complete,
};

struct ConnectionConfig
{
    IceSettings ice;
    /** The largest message this side receives, announced as max-message-size. */
    uint64_t maxMessageSize = 262144;
    uint16_t sctpPort = SessionDescription::defaultSctpPort;
};

/** What a connection reports. Every call comes from the connection's delivery
    thread, one at a time, in the order things happened. */
class ConnectionObserver
{
public:
    virtual ~ConnectionObserver() = default;
    virtual void localDescription (const SessionDescription&) {}
    virtual void localCandidate (const CandidateLine&, const std::string& /*mid*/) {}
    virtual void stateChanged (ConnectionState) {}
    virtual void gatheringStateChanged (GatheringState) {}
    /** The peer opened a channel; it is open already (its open call follows). */
    virtual void channelIncoming (ChannelId, const Dcep::Open&) {}
    virtual void channelOpen (ChannelId) {}
    virtual void channelClosed (ChannelId) {}
    virtual void channelMessage (ChannelId, ChannelMessage&&) {}
    virtual void channelBufferedAmountLow (ChannelId) {}
};

/** One peer connection carrying data channels: ICE (libnice), DTLS 1.2
    (OpenSSL) and SCTP (usrsctp) with the data-channel protocol, negotiated by
    one offer and one answer with trickled candidates.

    Creating the first channel on the offering side makes the local offer;
    applying a remote offer makes the local answer; either starts gathering.

    The connection runs on two threads of its own: a loop for ICE, DTLS and SCTP,
    and a delivery thread for the observer's calls, so that an observer that
    takes its time never holds up the answers to the peer's connectivity checks.
    Messages the observer has not taken yet are bounded: past the bound SCTP is
    left unread and the peer's sending slows to the observer's pace.

    Every method may be called from any thread, the observer's calls included; a
    method that reports an error does so before returning. Destruction closes
    the connection and, unless it happens on one of the connection's threads,
    waits until both have ended: afterwards no observer call is running or will
    run. Destroyed from an observer call, it makes no further observer calls;
    its loop winds the connection down, ends, and is joined by the ThreadReaper
    (ThreadReaper::joinAll, which Cleanup runs). */
class Connection
{
public:
    Connection (ConnectionConfig, std::shared_ptr<ConnectionObserver>);
    ~Connection();

    Connection (const Connection&) = delete;
    Connection& operator= (const Connection&) = delete;

    std::optional<ChannelId> createChannel (Dcep::Open, std::string& error);
    bool setRemoteDescription (std::string_view sdp, DescriptionType, std::string& error);
    /** The candidate text with or without "a="; "a=end-of-candidates" ends the peer's candidates. */
    bool addRemoteCandidate (std::string_view candidate, std::string_view mid, std::string& error);

    std::optional<SessionDescription> localDescription() const;
    std::optional<SessionDescription> remoteDescription() const;
    /** Local and remote candidate of the pair ICE selected. */
    std::optional<std::pair<CandidateLine, CandidateLine>> selectedPair() const;
    ConnectionState state() const;
    GatheringState gatheringState() const;
    /** Why the connection failed, when it did. */
    std::string failureReason() const;

    SctpTransport::SendResult send (ChannelId, const uint8_t* bytes, size_t size, bool isText);
    uint64_t bufferedAmount (ChannelId) const;
    void setBufferedAmountLowThreshold (ChannelId, uint64_t);
    std::optional<Dcep::Open> channelParameters (ChannelId) const;
    std::optional<uint16_t> channelStream (ChannelId) const;
    uint64_t remoteMaxMessageSize() const;
    void closeChannel (ChannelId);

    /** Closes in order (channels, SCTP shutdown, DTLS close_notify, ICE), reports
        state Closed and ends the thread; returns at once. */
    void close();

    class Core;

private:
    std::shared_ptr<Core> core;
};
} // namespace rtc::impl
