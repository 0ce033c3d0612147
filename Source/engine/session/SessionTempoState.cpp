/*
 * Converts the session tempo to and from XML attributes. Writing works from a single locked
 * snapshot, so the map, authority and peer maps belong together. Reading rebuilds each part from
 * text, clamps it and passes it to the restore methods, which decide what has to be sent or looked
 * up again.
 */
#include "SessionTempoState.h"

#include <engine/chunks/WireProtocol.h>

namespace gantrook::rewrite::engine
{
namespace
{
// Maps are stored as their wire record in Base64, because an XML attribute can only hold text.
juce::String mapText (const TempoMap& map)
{
    const auto record = WireProtocol::encodeTempoMap (map);
    return juce::Base64::toBase64 (record.getData(), record.getSize());
}

TempoMap mapFrom (const juce::String& text)
{
    juce::MemoryOutputStream bytes;
    TempoMap map;
    if (text.isNotEmpty() && juce::Base64::convertFromBase64 (bytes, text))
        WireProtocol::decodeTempoMap (bytes.getData(), bytes.getDataSize(), map);
    return map;
}

// An authority that fails all three tests is left out, and reading such a state then leaves the
// current authority alone.
bool hasAuthorityToKeep (const TempoAuthority& authority)
{
    return authority.epoch != 0 || authority.kind != TempoAuthority::hostDefault || authority.autoApply;
}
} // namespace

void writeTempoState (const SessionTempo& tempo, juce::XmlElement& state)
{
    const auto kept = tempo.saved();

    if (! kept.sessionTempoMap.isEmpty())
        state.setAttribute ("tempoMap", mapText (kept.sessionTempoMap));

    if (const auto& authority = kept.authority; hasAuthorityToKeep (authority))
    {
        state.setAttribute ("tempoAuthority", (int) authority.kind);
        state.setAttribute ("tempoAuthPeer", authority.peer);
        state.setAttribute ("tempoAuthName", authority.holderName);
        state.setAttribute ("tempoAutoApply", authority.autoApply ? 1 : 0);
        state.setAttribute ("tempoWarn", authority.warnOnMismatch ? 1 : 0);
        // Written as text because an integer attribute is a signed int, which cannot hold epochs
        // above 2147483647.
        state.setAttribute ("tempoEpoch", juce::String (authority.epoch));
        state.setAttribute ("tempoEpochMine", kept.epochMine ? 1 : 0);
    }

    if (kept.peerMaps.empty())
        return;

    auto* peers = state.createNewChildElement ("TempoPeers");
    for (const auto& [slot, map] : kept.peerMaps)
    {
        auto* peer = peers->createNewChildElement ("Peer");
        peer->setAttribute ("slot", slot);
        peer->setAttribute ("map", mapText (map));
    }
}

void readTempoState (SessionTempo& tempo, const juce::XmlElement& state, bool applyPeerMaps)
{
    // Runs even without the attribute, in which case an empty map replaces the held one.
    tempo.restoreSessionMap (mapFrom (state.getStringAttribute ("tempoMap")));

    if (state.hasAttribute ("tempoEpoch") || state.hasAttribute ("tempoAuthority"))
    {
        TempoAuthority authority;
        // A saved 9 becomes 2, which hasNamedHolder treats like the host default; -1 becomes 0.
        authority.kind = (uint8_t) juce::jlimit (0, (int) TempoAuthority::maxKind, state.getIntAttribute ("tempoAuthority", 0));
        authority.peer = juce::jmax (0, state.getIntAttribute ("tempoAuthPeer", 0));
        const auto name = state.getStringAttribute ("tempoAuthName");
        authority.holderName = cleanHolderName (name.toRawUTF8(), name.getNumBytesAsUTF8());
        authority.autoApply = state.getIntAttribute ("tempoAutoApply", 0) != 0;
        authority.warnOnMismatch = state.getIntAttribute ("tempoWarn", 1) != 0;
        // Parsed as 64 bits so that clamping happens before narrowing: -5 becomes 0 and 5000000000
        // becomes 4294967295 instead of wrapping.
        const auto epoch = state.getStringAttribute ("tempoEpoch").getLargeIntValue();
        authority.epoch = (uint32_t) juce::jlimit<juce::int64> (0, 0xffffffff, epoch);
        tempo.restoreAuthority (authority, state.getIntAttribute ("tempoEpochMine", 0) != 0);
    }

    if (! applyPeerMaps)
        return;

    std::map<int32_t, TempoMap> peerMaps;
    // Entries with a slot outside 1 to 5 or an empty map are skipped; if a slot appears twice, the
    // later usable map wins.
    if (const auto* peers = state.getChildByName ("TempoPeers"))
        for (const auto* peer : peers->getChildWithTagNameIterator ("Peer"))
            if (const auto slot = peer->getIntAttribute ("slot", 0); slot >= 1 && slot <= 5)
                if (auto map = mapFrom (peer->getStringAttribute ("map")); ! map.isEmpty())
                    peerMaps[slot] = std::move (map);
    // Called even when nothing was found, which empties the maps peers had before.
    tempo.setPeerTempoMaps (std::move (peerMaps));
}
} // namespace gantrook::rewrite::engine
