#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace gantrook::rewrite::engine
{
/** Whose captured tempo is the session's truth. Travels between peers as its own record and
    is kept in the session tempo; a plain value, guarded by its owner. */
struct TempoAuthority
{
    enum Kind : uint8_t
    {
        hostDefault = 0, // whoever captured a section is canonical there
        namedHolder = 1, // one named instance's captured map holds everywhere it has one
    };

    static constexpr uint8_t maxKind = 2;
    static constexpr int32_t holderNotFound = -1;
    /** Holder names are display names, which never exceed this many characters. */
    static constexpr int maxHolderCharacters = 64;

    uint8_t kind = hostDefault;
    int32_t peer = 0; // for a named holder: 0 this instance, 1..5 its peer slot, -1 not found or ambiguous
    juce::String holderName;
    bool autoApply = false;     // a local preference, never taken from a peer
    bool warnOnMismatch = true;
    uint32_t epoch = 0;

    /** A peer slot and the display name its peer announced. */
    using NamedPeer = std::pair<int32_t, juce::String>;

    /** Finds the holder among this instance and its peers by name: kind hostDefault gives 0; an
        empty name gives the sender's slot when peer was 0 (the sender holds it), else -1; else
        the one instance whose non-empty name matches (0 for this one), -1 for none or several. */
    void rebindPeer (int32_t senderSlot, const juce::String& ownName, const std::vector<NamedPeer>& peers);

    /** Every rule treats a kind other than namedHolder as hostDefault. */
    bool hasNamedHolder() const noexcept { return kind == namedHolder; }

    bool operator== (const TempoAuthority& other) const noexcept
    {
        return kind == other.kind && peer == other.peer && holderName == other.holderName && autoApply == other.autoApply
            && warnOnMismatch == other.warnOnMismatch && epoch == other.epoch;
    }
};

/** A holder name from outside (a peer's record or saved state) as it may be shown, logged and
    compared: well-formed UTF-8 or nothing, without control or bidirectional formatting
    characters, at most maxHolderCharacters long. */
juce::String cleanHolderName (const void* utf8, size_t size);
} // namespace gantrook::rewrite::engine
