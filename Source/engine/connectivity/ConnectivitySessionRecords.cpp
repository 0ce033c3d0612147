// The records that keep a session together, as the link dispatcher hands them to the owner.
#include "ConnectivityService.h"

#include <engine/chunks/WireProtocol.h>

namespace gantrook::rewrite
{
void ConnectivityService::handleSessionRecord (int32_t slot, const juce::MemoryBlock& message, int64_t now)
{
    using engine::WireProtocol;
    const auto* bytes = message.getData();
    const auto size = message.getSize();
    const auto type = static_cast<uint8_t> (message[0]);

    switch (static_cast<WireProtocol::RecordType> (type))
    {
        case WireProtocol::RecordType::StreamLabels:
        {
            std::vector<WireProtocol::StreamLabel> labels;
            if (! WireProtocol::decodeStreamLabels (bytes, size, labels))
                return refuse (slot, type, size, now, "malformed");
            return host.applyPeerStreamLabels (slot, labels);
        }

        case WireProtocol::RecordType::TempoMap:
        {
            engine::TempoMap map;
            if (! WireProtocol::decodeTempoMap (bytes, size, map))
                return refuse (slot, type, size, now, "malformed");
            return host.storePeerTempoMap (slot, std::move (map));
        }

        case WireProtocol::RecordType::TempoAuthority:
        {
            engine::TempoAuthority authority;
            if (! WireProtocol::decodeTempoAuthority (bytes, size, authority))
                return refuse (slot, type, size, now, "malformed");
            return host.applyRemoteTempoAuthority (slot, authority);
        }

        case WireProtocol::RecordType::SessionConfig:
        {
            double chunkBeats = 0.0;
            uint32_t revision = 0;
            if (! WireProtocol::decodeSessionConfig (bytes, size, chunkBeats, revision))
                return refuse (slot, type, size, now, "malformed");
            return host.applyRemoteSessionConfig (chunkBeats, revision);
        }

        case WireProtocol::RecordType::Chat:
        {
            juce::String text;
            int32_t bar = -1;
            if (! WireProtocol::decodeChat (bytes, size, text, bar))
                return refuse (slot, type, size, now, "malformed");
            if (! rateWindows[indexOf (slot)].chat.admit (now))
                return refuse (slot, type, size, now, "more chat lines than the rate limit admits");
            return host.postPeerChat (slot, peerName (slot), text, bar);
        }

        case WireProtocol::RecordType::FileOffer:
        {
            engine::FileOffer offer;
            if (! WireProtocol::decodeFileOffer (bytes, size, offer))
                return refuse (slot, type, size, now, "malformed, or a name that is not a plain file name");
            if (! rateWindows[indexOf (slot)].fileOffer.admit (now))
                return refuse (slot, type, size, now, "more file offers than a session sends");
            if (! host.acceptPeerFileOffer (slot, offer, peerName (slot)))
                logPeerRefusal (slot, now, "XFER: slot " + juce::String (slot) + " offer '" + offer.name
                                               + "' dropped: the attachment table is full");
            return;
        }

        case WireProtocol::RecordType::Annotation:
        {
            WireProtocol::AnnotationMsg annotation;
            if (! WireProtocol::decodeAnnotations (bytes, size, slot, annotation))
                return refuse (slot, type, size, now, "malformed, or a point on a third peer's lane");
            if (! rateWindows[indexOf (slot)].annotation.admit (now))
                return refuse (slot, type, size, now, "more annotation records than drawing sends");
            post ([this, slot, annotation = std::move (annotation)] { host.notifyAnnotation (slot, annotation); });
            return;
        }

        default:
            return;
    }
}

bool ConnectivityService::broadcastAnnotation (const engine::WireProtocol::AnnotationMsg& message)
{
    using Message = engine::WireProtocol::AnnotationMsg;
    const bool adds = message.action == Message::addStroke;
    if (shuttingDown.load() || (adds && message.points.empty()) || (adds && ! annotationsSent.admit (nowMs())))
        return false;

    for (int32_t slot = 1; slot <= slotCount; ++slot)
        if (auto* link = transport (slot))
            link->send (engine::WireProtocol::encodeAnnotations (message, slot));
    return true;
}
} // namespace gantrook::rewrite
