// What the connectivity service hands the processor of the session's shared records, and the
// records it greets a new peer with.
#include "ProcessorConnectivity.h"

#include "PluginProcessor.h"

#include <base/DiagnosticsLog.h>

namespace gantrook::rewrite
{
ConnectivityHost::Greeting ProcessorConnectivityPort::greeting()
{
    Greeting records;
    records.streamLabels = processor.encodeStreamLabels();
    // Sent even when empty, so a peer that joins learns that no tempo was captured yet.
    records.tempoMap = engine::WireProtocol::encodeTempoMap (processor.sessionTempo.tempoMap());
    for (const auto& entry : processor.fileTransfers.listOwnOffers())
        records.fileOffers.push_back (engine::encodeFileOffer (entry.offer));
    records.tempoAuthority = processor.encodeTempoAuthority();
    records.sessionConfig = processor.encodeSessionConfig();
    return records;
}

void ProcessorConnectivityPort::applyPeerStreamLabels (int32_t slot, const std::vector<engine::WireProtocol::StreamLabel>& labels)
{
    std::vector<engine::StreamLabels::Named> named;
    for (const auto& label : labels)
        named.push_back ({ label.stream, label.kind, label.label });
    processor.streamLabels.applyRemote ((uint32_t) slot, named);

    for (const auto& label : labels)
        processor.onPeerStreamAnnounced (slot, label.stream, label.kind);
}

bool ProcessorConnectivityPort::acceptPeerFileOffer (int32_t slot, const engine::FileOffer& offer, const juce::String& sender)
{
    const auto [entryId, isNew] = processor.fileTransfers.acceptRemoteOffer (slot, offer, sender);
    if (isNew)
        logDiagnostic ("XFER: slot " + juce::String (slot) + " offers '" + offer.name + "' (" + juce::String (offer.size)
                       + " bytes, " + juce::String (offer.parts) + " parts) as attachment " + juce::String (entryId));
    // A full table is reported by the connectivity service, through the peer's refusal limiter.
    return entryId != 0;
}

void ProcessorConnectivityPort::storePeerTempoMap (int32_t slot, engine::TempoMap map)
{
    processor.sessionTempo.setPeerTempoMap (slot, std::move (map));
}

void ProcessorConnectivityPort::applyRemoteTempoAuthority (int32_t slot, const engine::TempoAuthority& authority)
{
    // Only the Hub issues authorities; it follows none.
    if (processor.instanceRole.load() == role::hub)
        return;
    processor.sessionTempo.applyRemote (slot, authority, processor.getDisplayName(), processor.namedPeers());
}
void ProcessorConnectivityPort::applyRemoteSessionConfig (double chunkBeats, uint32_t revision)
{
    processor.applyRemoteSessionConfig (chunkBeats, revision);
}

void ProcessorConnectivityPort::postPeerChat (int32_t slot, const juce::String& author, const juce::String& text, int32_t bar)
{
    processor.postPeerChat (slot, author, text, bar);
}
} // namespace gantrook::rewrite
