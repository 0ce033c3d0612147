#pragma once

#include "Chunk.h"

#include <engine/capture/TempoMap.h>
#include <engine/hub/FileOffer.h>
#include <engine/session/TempoAuthority.h>

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace gantrook::rewrite::engine
{
/** The binary records peers exchange, one record per message; the same records
    are the body of chunk cache files and of chunks kept in the cloud.

    Every record starts with its type byte and the protocol version. All fields
    are little-endian. Decoders take bytes from outside: they refuse anything
    malformed, never read past the given length and leave their outputs alone
    when they refuse (but for the key lists, which end up empty). */
class WireProtocol
{
public:
    enum class RecordType : uint8_t
    {
        Chunk = 1,
        PeerIdentity = 2,
        TransportStatus = 3,
        IndexOffer = 4,
        ChunkRequest = 5,
        Ping = 6,
        Pong = 7,
        Chat = 8,
        Pin = 9,
        Silence = 10,
        StreamLabels = 11,
        Annotation = 12,
        FileOffer = 13,
        TempoMap = 14,
        TempoAuthority = 15,
        SessionConfig = 16,
        ResyncRequest = 19,
    };

    static constexpr uint8_t version = 2;
    static constexpr size_t keySize = 15;
    /** The most entries an index offer or chunk request may carry. */
    static constexpr uint32_t maxListEntries = 65536;

    using IndexEntry = std::pair<Chunk::Key, uint64_t>; // key and its content hash

    /** What a peer's host transport is doing, sent every sender pass. */
    struct TransportStatus
    {
        float positionQuarterNotes = 0.0f;
        bool playing = false;
        float bpm = 0.0f; // 0: no usable tempo
    };

    WireProtocol() = delete;

    static juce::MemoryBlock encodeChunk (const Chunk& chunk);
    static juce::MemoryBlock encodeSilence (const Chunk::Key& key);
    static juce::MemoryBlock encodeIndexOffer (const std::vector<IndexEntry>& entries);
    static juce::MemoryBlock encodeChunkRequest (const std::vector<Chunk::Key>& keys);
    static juce::MemoryBlock encodeScalar (uint8_t type, uint64_t value);
    static juce::MemoryBlock encodePong (uint64_t value);
    static juce::MemoryBlock encodePin (const Chunk::Key& key, bool pinned);
    static juce::MemoryBlock encodeResyncRequest();
    /** The tempo goes through sanitizeBpm. */
    static juce::MemoryBlock encodeTransportStatus (const TransportStatus& status);

    /** 0 for a tempo that is not finite or lies outside 1..1000 BPM; any other is rounded
        to the nearest multiple of 0.01. */
    static float sanitizeBpm (float bpm) noexcept;

    /** Also recomputes the content hash of the data with the kind's codec and
        refuses a mismatch, and refuses more data than the kind can hold. */
    static bool decodeChunk (const void* bytes, size_t length, Chunk& out);
    /** `out` becomes the silence marker of the record's key. */
    static bool decodeSilence (const void* bytes, size_t length, Chunk& out);
    static bool decodeIndexOffer (const void* bytes, size_t length, std::vector<IndexEntry>& out);
    static bool decodeChunkRequest (const void* bytes, size_t length, std::vector<Chunk::Key>& out);
    static bool decodePin (const void* bytes, size_t length, Chunk::Key& out, bool& pinned);
    static bool decodeScalar (const void* bytes, size_t length, uint8_t expectedType, uint64_t& out);
    static bool decodePing (const void* bytes, size_t length, uint64_t& out);
    static bool decodePong (const void* bytes, size_t length, uint64_t& out);

    static constexpr size_t maxIdentityNameBytes = 256;
    static constexpr size_t maxIdentityVersionBytes = 64;
    static constexpr int identityNameCharacters = 64;

    /** The identity record: the name cut to identityNameCharacters characters, the version
        cut to maxIdentityVersionBytes bytes, both at character boundaries. */
    static juce::MemoryBlock encodePeerIdentity (const juce::String& name, const juce::String& appVersion);
    /** The version is optional. Refuses lengths over the limits, bytes that are not
        well-formed UTF-8 and a record cut short; the texts come back without control or
        bidirectional formatting characters, so they are safe to log and show. */
    static bool decodePeerIdentity (const void* bytes, size_t length, juce::String& name, juce::String& appVersion);

    /** The tempo goes through sanitizeBpm; a position that is not finite is refused. */
    static bool decodeTransportStatus (const void* bytes, size_t length, TransportStatus& out);
    /** Exactly the two bytes of a resync request; anything longer or shorter is not one. */
    static bool isResyncRequest (const void* bytes, size_t length);
    //==============================================================================
    // The records that keep a session together. Texts from peers come back without control
    // or bidirectional formatting characters; decoders that refuse leave lists empty.

    static constexpr int maxChatCharacters = 200;
    static constexpr size_t maxChatBytes = 800;
    static constexpr int32_t maxChatBar = 100000;
    static constexpr uint32_t maxStreamLabels = 64;
    static constexpr int maxStreamLabelCharacters = 64;
    static constexpr size_t maxStreamLabelBytes = 256;
    static constexpr uint16_t maxAnnotationPoints = 512;
    static constexpr float maxAnnotationBeat = 1000000.0f;
    static constexpr uint32_t maxTempoPoints = 4096;
    static constexpr size_t maxHolderNameBytes = 256;

    struct StreamLabel
    {
        uint16_t stream = 0;
        uint8_t kind = 0;
        juce::String label;

        bool operator== (const StreamLabel& other) const noexcept
        {
            return stream == other.stream && kind == other.kind && label == other.label;
        }
    };

    struct AnnotationPoint
    {
        float beat = 0.0f;
        uint32_t lanePeer = 0; // 0 this instance's own lane, 1..5 a peer slot's
        uint16_t stream = 0;
        uint8_t kind = 0;
        float y = 0.0f;        // height within the lane, 0..1
    };

    struct AnnotationMsg
    {
        enum Action : uint8_t { addStroke = 0, removeStroke = 1, removeAllStrokes = 2 };

        uint8_t action = addStroke;
        uint32_t strokeId = 0;
        std::vector<AnnotationPoint> points;
    };

    /** The text cut to maxChatCharacters, the bar to -1..maxChatBar (-1: pinned to none). */
    static juce::MemoryBlock encodeChat (const juce::String& text, int32_t bar);
    /** The text comes back clean and cut to maxChatCharacters, the bar as the encoder clamps it. */
    static bool decodeChat (const void* bytes, size_t length, juce::String& text, int32_t& bar);

    /** At most maxStreamLabels entries, each label cut to its characters and bytes limits. */
    static juce::MemoryBlock encodeStreamLabels (const std::vector<StreamLabel>& labels);
    /** Refuses a label over its limits or not UTF-8 as a whole record; bytes after the last
        entry are ignored. */
    static bool decodeStreamLabels (const void* bytes, size_t length, std::vector<StreamLabel>& out);

    /** Lane owners are written as the receiving slot will read them: 0 the sender's own lane,
        1 the receiver's, 2 a third peer's. */
    static juce::MemoryBlock encodeAnnotations (const AnnotationMsg& message, int32_t receiverSlot);
    /** A point on a third peer's lane, or out of range, refuses the whole record. */
    static bool decodeAnnotations (const void* bytes, size_t length, int32_t senderSlot, AnnotationMsg& out);

    /** Refuses an offer that is not valid, that disagrees with itself, or whose name is not
        exactly as sanitiseFileName leaves it (a path, a device name, a control character). The
        encoder is encodeFileOffer. */
    static bool decodeFileOffer (const void* bytes, size_t length, FileOffer& out);

    /** The first maxTempoPoints points in map order. */
    static juce::MemoryBlock encodeTempoMap (const TempoMap& map);
    /** Refuses the whole map when a point's tempo is not one isUsableTempo allows: every map a
        peer of ours sends holds tempos clamped to that range already. */
    static bool decodeTempoMap (const void* bytes, size_t length, TempoMap& out);

    /** Kind, slot, flags, epoch and the holder name cut to maxHolderNameBytes. */
    static juce::MemoryBlock encodeTempoAuthority (const TempoAuthority& authority);
    /** A missing, oversized or malformed holder name gives an empty one; a present one is
        cleaned and cut as cleanHolderName does. */
    static bool decodeTempoAuthority (const void* bytes, size_t length, TempoAuthority& out);

    static constexpr double minChunkBeats = 0.25;
    static constexpr double maxChunkBeats = 8.0;

    /** The length goes through clampChunkBeats. */
    static juce::MemoryBlock encodeSessionConfig (double chunkBeats, uint32_t revision);
    /** Refuses a length that isUsableChunkLength does not allow, as no encoder writes one. */
    static bool decodeSessionConfig (const void* bytes, size_t length, double& chunkBeats, uint32_t& revision);

    /** 4 when not finite, else clamped to minChunkBeats..maxChunkBeats. */
    static double clampChunkBeats (double beats) noexcept;

    /** Within minBpm..maxBpm: NaN, infinities, zero, negative, subnormal and absurd tempos are not. */
    static bool isUsableTempo (double bpm) noexcept;
    /** Within minChunkBeats..maxChunkBeats, which leaves out NaN and the infinities. */
    static bool isUsableChunkLength (double beats) noexcept;
};
} // namespace gantrook::rewrite::engine
