#pragma once

#include "DeliverableVariant.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

namespace gantrook::rewrite
{
/** The host keeps each instance's state in its project as one XML document with root
    "Vantrope", wrapped like the framework's binary XML: the magic "VC2!" (0x21324356
    little-endian), the text length (blob size − 9), the text in UTF-8 on one line, a zero byte. */
inline constexpr int hostStateVersion = 3;
inline constexpr uint32_t stateBlobMagic = 0x21324356;
inline constexpr size_t maxStateBlobBytes = 8388608;
inline constexpr int maxStateNesting = 32;
inline constexpr int savedPeerSlots = 5;
inline constexpr size_t maxSavedFileEntries = 256;
inline constexpr int64_t maxSharedFileBytes = 268435456;
inline constexpr int64_t sharedFilePartBytes = 131072;
inline constexpr int maxClipOffsetTicks = 983040;
inline constexpr int32_t editTickLimit = 1073741824;

struct SavedPeer
{
    int slot = 0;  // 1..5
    juce::String name;
    int64_t lastSeenMs = 0;

    bool operator== (const SavedPeer& other) const { return slot == other.slot && name == other.name && lastSeenMs == other.lastSeenMs; }
};

/** A peer slot's seen-digest texts exactly as saved. They travel through the document
    unchanged until the seen-digest bookkeeping takes them over. */
struct SeenDigestTexts
{
    juce::String seen, floor, watermark;

    bool isEmpty() const { return seen.isEmpty() && floor.isEmpty() && watermark.isEmpty(); }
    bool operator== (const SeenDigestTexts& o) const { return seen == o.seen && floor == o.floor && watermark == o.watermark; }
};

struct SavedTempoAuthority
{
    int kind = 0;       // 0 none, 1 a peer, 2 this instance
    int peer = 0;
    juce::String holderName;
    bool autoApply = false;
    bool warn = true;
    int64_t epoch = 0;
    bool mine = false;

    bool operator== (const SavedTempoAuthority& o) const
    {
        return kind == o.kind && peer == o.peer && holderName == o.holderName && autoApply == o.autoApply && warn == o.warn
               && epoch == o.epoch && mine == o.mine;
    }
};

struct SavedFileAttachment
{
    int slot = 0;  // 0 this instance's own, 1..5 a peer slot
    int streamId = 0;
    int64_t size = 0;
    int64_t hash = 0;
    juce::String name;
    bool mine = false;
    bool viaHub = false;
    bool seen = true;
    juce::String sender;

    int parts() const noexcept { return (int) ((size + sharedFilePartBytes - 1) / sharedFilePartBytes); }
    bool operator== (const SavedFileAttachment& o) const
    {
        return slot == o.slot && streamId == o.streamId && size == o.size && hash == o.hash && name == o.name && mine == o.mine
               && viaHub == o.viaHub && seen == o.seen && sender == o.sender;
    }
};

/** A discarded file carries its stream; a withdrawn one has streamId 0. */
struct SavedFileRecord
{
    int streamId = 0;
    int64_t size = 0;
    int64_t hash = 0;
    juce::String name;

    bool operator== (const SavedFileRecord& o) const { return streamId == o.streamId && size == o.size && hash == o.hash && name == o.name; }
};

/** The chunk a clip edit applies to. */
struct SavedEditKey
{
    uint32_t peer = 0;
    uint32_t stream = 0;
    uint32_t type = 0;
    int32_t t0 = 0;
    int32_t t1 = 0;

    auto tie() const noexcept { return std::tie (peer, stream, type, t0, t1); }
    bool operator< (const SavedEditKey& o) const noexcept { return tie() < o.tie(); }
    bool operator== (const SavedEditKey& o) const noexcept { return tie() == o.tie(); }
};

/** What an instance saves of itself and reads back. Values that no part of the instance owns
    yet (the session tempo, seen digests, shared files and clip edits) are kept as plain values
    here and written back as they were read. */
struct SavedInstanceState
{
    juce::String displayName;     // read: empty keeps the current name
    juce::String projectCacheId;  // read: taken only when it is a project cache id
    juce::String sessionLabel;
    std::vector<SavedPeer> peers;  // slot order
    int instanceRole = 0;
    bool hubCaptureMaster = true;
    double chunkBeats = 4.0;

    // The received stream; read only when "recvPeerSlot" is present.
    std::optional<int> recvPeerSlot;  // -1..5
    int recvStreamId = 0;
    int recvStreamType = 0;
    std::optional<juce::String> sendStreamName;  // absent keeps the current name
    std::optional<juce::String> hubProjectId;    // absent keeps the current value

    int sendStreamType = 0;
    int sendStreamId = 0;
    std::optional<uint32_t> hubNextSendStreamId;  // raises the counter only
    bool sendContributeEnabled = false;
    bool hubAcceptSpokeCaptures = true;
    std::set<uint16_t> pausedSpokeStreams;
    std::array<std::optional<double>, savedPeerSlots> peerOffsets {};
    float selfDryGain = 1.0f;

    std::optional<std::array<SeenDigestTexts, savedPeerSlots>> seenDigests;  // none: keep the digests
    std::vector<uint8_t> tempoMapRecord;                                    // the session map's record; empty: none
    std::optional<SavedTempoAuthority> tempoAuthority;                      // none: keep the authority
    std::map<int, std::vector<uint8_t>> peerTempoMapRecords;                // slot 1..5 -> non-empty record
    bool hasPeerTempo = false;                                              // read: "TempoPeers" was there, maybe empty

    std::vector<SavedFileAttachment> fileAttachments;
    std::vector<SavedFileRecord> discardedFiles;
    std::vector<SavedFileRecord> withdrawnFiles;
    std::map<SavedEditKey, int32_t> clipOffsets;
    std::set<SavedEditKey> hiddenRanges;
};

/** The pre-check made before any parsing: a size of 9 bytes to 8 MiB, the magic, a length
    field that is neither 0 nor has its top bit set, and text whose tags nest at most 32
    deep, close no more than they open, and hold no document type declaration. */
bool isPlausibleStateBlob (const void* data, size_t size);

/** Wraps the document as the host stores it. */
juce::MemoryBlock encodeStateBlob (const juce::XmlElement& document);

/** A blob's document, or why there is none. */
struct DecodedStateBlob
{
    std::unique_ptr<juce::XmlElement> document;
    juce::String refusal;
};

/** The document of a blob that passes the pre-check and our own reader; the reason otherwise. */
DecodedStateBlob readStateBlob (const void* data, size_t size);

/** The document of a blob that passes the pre-check and parses; none otherwise. */
std::unique_ptr<juce::XmlElement> decodeStateBlob (const void* data, size_t size);

/** The first 64 characters of a text taken from saved state, cleaned of control and
    text-direction characters. */
juce::String readStateText (const juce::String& attribute);

/** The document "Vantrope" with the values in their saved order, each optional one written
    only when it differs from what reading its absence gives. */
std::unique_ptr<juce::XmlElement> writeHostState (const SavedInstanceState& state, DeliverableVariant variant);

/** The values of a document whose root is "Vantrope" (or the older "Gantrook", either in any
    letter case) and whose "stateVersion" (absent: 1) is at least 1, clamped and cleaned;
    none for any other document. Malformed values fall back to their absent value and
    malformed children are skipped; they never refuse the document. */
std::optional<SavedInstanceState> readHostState (const juce::XmlElement& document, DeliverableVariant variant);
} // namespace gantrook::rewrite
