#pragma once

#include "LinkTransport.h"
#include "RtcTransport.h"

#include <memory>

namespace gantrook::rewrite::engine
{
/** A WebRTC peer transport as the connectivity service drives it. Its callbacks are those
    of the WebRTC transport, which run on the layer's threads; destroying it waits for them
    as destroying the WebRTC transport does. */
class RtcLinkTransport final : public LinkTransport
{
public:
    explicit RtcLinkTransport (std::unique_ptr<RtcTransport> transport);
    ~RtcLinkTransport() override;

    bool send (const juce::MemoryBlock& record) override { return rtc->send (record); }
    uint64_t bufferedAmount() const override { return rtc->bufferedAmount(); }
    void openDataChannel() override { rtc->openDataChannel(); }
    bool setRemoteDescription (const std::string& sdp, const std::string& type) override
    {
        return rtc->setRemoteDescription (sdp, type);
    }
    void addRemoteCandidate (const std::string& candidate, const std::string& mid) override
    {
        rtc->addRemoteCandidate (candidate, mid);
    }
    bool isOpen() const override { return rtc->isOpen(); }
    bool emitCompleteDescription() override { return rtc->emitCompleteDescription(); }
    bool relayCandidateSeen() const override { return rtc->relayCandidateSeen(); }
    int32_t selectedPathKind() const override { return rtc->refreshPathKind(); }
    uint64_t bytesSent() const override { return rtc->bytesSent(); }
    uint64_t bytesReceived() const override { return rtc->bytesReceived(); }

private:
    const std::unique_ptr<RtcTransport> rtc;
};
} // namespace gantrook::rewrite::engine
