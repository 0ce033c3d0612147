/*
 * Fits an owned RtcTransport to the LinkTransport interface. Calls go straight down to it, and its
 * events come back up through lambdas that forward to the callback of the same name here.
 */
#include "RtcLinkTransport.h"

#include <utility>

namespace gantrook::rewrite::engine
{
RtcLinkTransport::RtcLinkTransport (std::unique_ptr<RtcTransport> transport) : rtc (std::move (transport))
{
    // The owner sets this object's callbacks before it starts negotiating, which is before
    // the WebRTC transport can call any of these.
    rtc->onMessage = [this] (const juce::MemoryBlock& record) {
        if (onMessage != nullptr)
            onMessage (record);
    };
    // With this handler installed the inner transport reports each oversized record here instead
    // of logging the first one itself.
    rtc->onOversizedMessage = [this] (size_t size) {
        if (onOversizedMessage != nullptr)
            onOversizedMessage (size);
    };
    rtc->onDescription = [this] (std::string sdp, std::string type) {
        if (onDescription != nullptr)
            onDescription (std::move (sdp), std::move (type));
    };
    rtc->onCandidate = [this] (std::string candidate, std::string mid) {
        if (onCandidate != nullptr)
            onCandidate (std::move (candidate), std::move (mid));
    };
    rtc->onGatheringComplete = [this] (std::string sdp, std::string type) {
        if (onGatheringComplete != nullptr)
            onGatheringComplete (std::move (sdp), std::move (type));
    };
    rtc->onOpen = [this] {
        if (onOpen != nullptr)
            onOpen();
    };
    rtc->onClosed = [this] {
        if (onClosed != nullptr)
            onClosed();
    };
    rtc->onFailed = [this] {
        if (onFailed != nullptr)
            onFailed();
    };
    rtc->onWritable = [this] {
        if (onWritable != nullptr)
            onWritable();
    };
}

// rtc belongs to this class and the callbacks to its bases, so the inner transport is destroyed,
// its handlers detached, before the functions the lambdas read go away.
RtcLinkTransport::~RtcLinkTransport() = default;
} // namespace gantrook::rewrite::engine
