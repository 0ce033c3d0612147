#pragma once

#include "CallbackSlot.h"
#include "Connection.h"
#include "PeerConnection.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace rtc::impl
{
ConnectionConfig makeConnectionConfig (const rtc::Configuration&);

/** What a PeerConnection and its DataChannels share: the connection of the
    stack below, the owner's callbacks, and the channels by id. It is the
    connection's observer and turns its reports into the owner's callbacks. */
class PeerConnectionCore final : public ConnectionObserver, public std::enable_shared_from_this<PeerConnectionCore>
{
public:
    static std::shared_ptr<PeerConnectionCore> create (const rtc::Configuration&);

    CallbackSlot<rtc::Description> localDescriptionCallback;
    CallbackSlot<rtc::Candidate> localCandidateCallback;
    CallbackSlot<rtc::PeerConnection::State> stateCallback;
    CallbackSlot<rtc::PeerConnection::GatheringState> gatheringCallback;
    CallbackSlot<std::shared_ptr<rtc::DataChannel>> dataChannelCallback;

    std::shared_ptr<rtc::DataChannel> createDataChannel (std::string label);
    void setRemoteDescription (const rtc::Description&);
    void addRemoteCandidate (const rtc::Candidate&);
    std::optional<rtc::Description> localDescription() const;
    std::optional<rtc::Description> remoteDescription() const;
    std::optional<std::pair<rtc::Candidate, rtc::Candidate>> selectedPair() const;
    rtc::PeerConnection::State state() const;
    rtc::PeerConnection::GatheringState gatheringState() const;
    void close();

    /** From the owner's destructor: no owner callback starts afterwards, and unless this runs
        on the connection's own thread, none is running when it returns. */
    void release();
    bool isReleased() const noexcept { return released; }

    // For the channels; any thread.
    SctpTransport::SendResult send (ChannelId, const uint8_t* bytes, size_t size, bool isText);
    uint64_t bufferedAmount (ChannelId) const;
    void setBufferedAmountLowThreshold (ChannelId, uint64_t);
    uint64_t remoteMaxMessageSize() const;
    void closeChannel (ChannelId);
    void forgetChannel (ChannelId);

    // ConnectionObserver, on the connection's delivery thread.
    void localDescription (const SessionDescription&) override;
    void localCandidate (const CandidateLine&, const std::string& mid) override;
    void stateChanged (ConnectionState) override;
    void gatheringStateChanged (GatheringState) override;
    void channelIncoming (ChannelId, const Dcep::Open&) override;
    void channelOpen (ChannelId) override;
    void channelClosed (ChannelId) override;
    void channelMessage (ChannelId, ChannelMessage&&) override;
    void channelBufferedAmountLow (ChannelId) override;

private:
    PeerConnectionCore() = default;

    template <typename Result, typename Call>
    Result withConnection (Result whenGone, Call&& call) const
    {
        std::shared_lock lock (connectionGuard);
        return connection != nullptr ? call (*connection) : whenGone;
    }

    std::shared_ptr<rtc::DataChannel> findChannel (ChannelId) const;

    mutable std::shared_mutex connectionGuard;
    std::unique_ptr<Connection> connection;
    std::atomic<bool> released { false };

    mutable std::mutex channelsMutex;
    std::map<ChannelId, std::weak_ptr<rtc::DataChannel>> channels;
};
} // namespace rtc::impl
