#pragma once

#include <engine/session/PeerSeenDigest.h>
#include <ui/panels/chrome/DigestPanel.h>

#include <array>
#include <functional>
#include <vector>

namespace gantrook::rewrite
{
/** One unseen stretch of a peer's takes, as the processor reports it. */
using DigestEntry = engine::PeerSeenDigest::DigestRange;

/** Names the entries on show, so a refresh that brings the same entries changes nothing: per
    entry its slot, ":", start beat, "-", end beat (both with 3 decimals), "x", the count, "|". */
juce::String digestSignature (const std::vector<DigestEntry>& entries);

namespace editor
{
/** What the digest needs to know of one peer slot to name it. */
struct DigestSlotFacts
{
    bool occupied = false; // the slot has a record
    juce::String name;     // the peer's name, possibly empty
    bool hasChunks = false;
};

using DigestSlotTable = std::array<DigestSlotFacts, engine::PeerSeenDigest::slotCount>; // slots 1..5

/** The name and colour the digest gives a slot: the named peers (a record and a name or chunks)
    take colours 0, 1, 2... in slot order, so a card of two peers never shows two lanes' worth of
    similar colours; slots beyond the table are coloured by their number. */
shell::digest::PeerLabel digestLabelOf (const DigestSlotTable& slots, int slot);

/** One card line per entry: "<name> updated bar 3 · 1 take", with "Peer <slot>" for a peer
    without a name and bars of four beats counted from 1. */
juce::Array<shell::digest::DigestLine> buildDigestLines (const std::vector<DigestEntry>& entries,
                                                         const std::function<shell::digest::PeerLabel (int slot)>& labelOf);
} // namespace editor
} // namespace gantrook::rewrite
