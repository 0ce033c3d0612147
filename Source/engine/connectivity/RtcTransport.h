#pragma once

#include "IceConfig.h"
#include "Transport.h"

#include <rtc/Rtc.h>

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace gantrook::rewrite::engine
{
/** The link to one peer: one WebRTC peer connection carrying one data channel.

    The owner installs its callbacks, then drives the offer/answer exchange: the offerer
    opens the channel (which starts negotiation), the answerer applies the remote offer and
    accepts the one channel the remote side opens. Records sent before the channel is open
    wait in a queue of at most sendQueueCapBytes (the oldest give way) and go out, in order,
    before onOpen is called.

    Every callback runs on one of the WebRTC layer's threads and must not block; none runs
    once the destructor has returned. Destroy a transport on the owner's thread, never from
    inside one of its callbacks nor while holding a lock that one of them takes. Creating
    one requires the process-wide WebRTC reference to be held (rtcInstanceAcquire). */
class RtcTransport : public Transport
{
public:
    enum class Role : int32_t
    {
        answerer = 0, // accepts the data channel the remote side opens
        offerer = 1,  // opens the data channel itself
    };

    using LogSink = std::function<void (const juce::String&)>;

    static constexpr uint64_t sendQueueCapBytes = 4194304;
    static constexpr size_t bufferedAmountLowThreshold = 262144;
    static constexpr const char* channelLabel = "gantrook";

    /** log receives the transport's lines (empty: the diagnostics log). */
    RtcTransport (Role role, IceConfig config, LogSink log = {});
    /** With the WebRTC layer's configuration as it is (tests bind it to loopback). */
    RtcTransport (Role role, const rtc::Configuration& configuration, LogSink log = {});
    ~RtcTransport() override;

    RtcTransport (const RtcTransport&) = delete;
    RtcTransport& operator= (const RtcTransport&) = delete;

    // Set these before openDataChannel or setRemoteDescription; they are read on the layer's threads.
    /** The local description as soon as it exists, before any candidate (SDP, type). */
    std::function<void (std::string sdp, std::string type)> onDescription;
    /** Each local candidate as it is gathered (candidate line, mid). */
    std::function<void (std::string candidate, std::string mid)> onCandidate;
    /** The complete local description with every candidate, at most once (SDP, type). */
    std::function<void (std::string sdp, std::string type)> onGatheringComplete;
    /** The channel opened; the records queued before were handed to it first. */
    std::function<void()> onOpen;
    std::function<void()> onClosed;
    /** The connection failed or closed; at most once. */
    std::function<void()> onFailed;
    /** The channel's buffered amount fell to bufferedAmountLowThreshold. */
    std::function<void()> onWritable;

    /** Offerer only: opens the channel, which starts negotiation. */
    void openDataChannel();

    /** Applies the remote "offer" or "answer"; false when it cannot be applied. */
    bool setRemoteDescription (const std::string& sdp, const std::string& type);

    /** Applies one remote candidate; one that cannot be applied is ignored. */
    void addRemoteCandidate (const std::string& candidate, const std::string& mid);

    /** Hands the complete local description to onGatheringComplete, once: false when it went
        out already or there is no local description yet (a later call may succeed). */
    bool emitCompleteDescription();

    /** False, with a logged reason, for a record larger than maxMessageSize, and when the
        open channel refused the record; such a record is never queued. */
    bool send (const juce::MemoryBlock& record) override;
    uint64_t bufferedAmount() const override;

    Role role() const noexcept { return transportRole; }
    /** Between the channel's open and closed events. */
    bool isOpen() const noexcept { return open.load(); }
    /** A relayed local candidate has been gathered. */
    bool relayCandidateSeen() const noexcept { return relaySeen.load(); }
    uint64_t bytesSent() const noexcept { return sentBytes.load(); }
    uint64_t bytesReceived() const noexcept { return receivedBytes.load(); }

    /** The LinkPathKind of the link: 0 until refreshPathKind found a selected candidate pair. */
    int32_t pathKind() const noexcept { return linkPathKind.load(); }
    /** Stores and returns the type of the local candidate of the selected pair (0 without one). */
    int32_t refreshPathKind();

private:
    void attachChannel (std::shared_ptr<rtc::DataChannel> newChannel);
    void channelOpened();
    void channelClosed();
    void messageReceived (rtc::message_variant message);
    void oversizedReceived (size_t size);
    void stateChanged (rtc::PeerConnection::State state);
    void localCandidate (const rtc::Candidate& candidate);
    bool sendNowLocked (const juce::MemoryBlock& record);

    const Role transportRole;
    const LogSink logSink;
    std::shared_ptr<rtc::PeerConnection> peerConnection;

    mutable std::mutex mutex;
    std::shared_ptr<rtc::DataChannel> channel;   // under mutex
    std::deque<juce::MemoryBlock> sendQueue;     // under mutex
    uint64_t queuedBytes = 0;                    // under mutex

    std::atomic<bool> channelAttached { false };
    std::atomic<uint64_t> sentBytes { 0 };
    std::atomic<uint64_t> receivedBytes { 0 };
    std::atomic<int32_t> linkPathKind { 0 };
    std::atomic<bool> open { false }; // set under mutex once the queue went out
    std::atomic<bool> destroying { false };
    std::atomic<bool> failedReported { false };
    std::atomic<bool> completeDescriptionEmitted { false };
    std::atomic<bool> relaySeen { false };
    std::atomic<bool> sendFailureLogged { false };
    std::atomic<bool> oversizeReceiveLogged { false };
};
} // namespace gantrook::rewrite::engine
