#pragma once

#include "IceConfig.h"
#include "Transport.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace gantrook::rewrite::engine
{
/** A peer link as the connectivity service drives it: a Transport that also negotiates its
    own connection by one session description each way and reports its life.

    Every callback runs on the link's own threads, never two at once for one link. The owner
    installs the callbacks before it opens the channel or applies a remote description, and
    destroys the link outside every lock that one of its callbacks takes: the destructor
    waits for callbacks in flight, and none runs after it has returned. */
class LinkTransport : public Transport
{
public:
    enum Role : int32_t
    {
        answerer = 0, // accepts the channel the remote side opens
        offerer = 1,  // opens the channel itself
    };

    /** The local description as soon as it exists, before any candidate (trickled links). */
    std::function<void (std::string sdp, std::string type)> onDescription;
    /** Each local candidate as it is gathered (candidate line, media id). */
    std::function<void (std::string candidate, std::string mid)> onCandidate;
    /** The complete local description, candidates included; at most once. */
    std::function<void (std::string sdp, std::string type)> onGatheringComplete;
    std::function<void()> onOpen;
    std::function<void()> onClosed;
    /** The connection failed or was closed; at most once. */
    std::function<void()> onFailed;
    /** The bytes buffered fell to the low threshold. */
    std::function<void()> onWritable;

    /** Offerer only: opens the data channel, which starts the offer and gathering. */
    virtual void openDataChannel() = 0;

    /** Applies the remote side's description ("offer" or "answer"); false when refused. */
    virtual bool setRemoteDescription (const std::string& sdp, const std::string& type) = 0;

    /** Applies one trickled remote candidate; a link that cannot use one ignores it. */
    virtual void addRemoteCandidate (const std::string& /*candidate*/, const std::string& /*mid*/) {}

    /** The data channel is open. */
    virtual bool isOpen() const = 0;

    /** Hands the local description gathered so far to onGatheringComplete before gathering
        ends; false when it went out already or none exists yet. A link that cannot do this
        delivers only at the end of gathering. */
    virtual bool emitCompleteDescription() { return false; }

    /** A relayed local candidate has been gathered, so the rest are alternatives. */
    virtual bool relayCandidateSeen() const { return false; }

    /** The type of the local candidate of the selected pair (LinkPathKind), 0 when unknown. */
    virtual int32_t selectedPathKind() const = 0;

    /** Record bytes handed to the channel and accepted from it since construction. */
    virtual uint64_t bytesSent() const = 0;
    virtual uint64_t bytesReceived() const = 0;

    /** Written by the owner once the link connects; read for usage totals. */
    std::atomic<int32_t> pathKind { 0 };
};

/** Makes the link of one attempt; none when it cannot be made. */
using LinkTransportFactory = std::function<std::unique_ptr<LinkTransport> (int32_t role, IceConfig config)>;
} // namespace gantrook::rewrite::engine
