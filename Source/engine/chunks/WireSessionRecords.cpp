// The session records: chat, stream labels, annotations, tempo map, tempo authority and
// session configuration.
#include "WireProtocol.h"

#include "ByteReader.h"
#include "ByteWriter.h"
#include "Chunk.h"

#include <base/Utf8.h>
#include <engine/hub/FileNames.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace gantrook::rewrite::engine
{
namespace
{
using RecordType = WireProtocol::RecordType;

// One byte for the record type, then one for the protocol version; readHeader takes them in the
// same order.
constexpr size_t headerSize = 2;
// Each label costs these five bytes plus its text, so a 3-byte label takes 8. The decoder uses the
// figure as the least an entry can occupy.
constexpr size_t streamLabelFieldsSize = 2 + 1 + 2;       // stream, kind, label length
// Twelve bytes a point, with no padding, because the fields are written one by one. Both
// directions rely on the figure: the encoder to size the record, the decoder to bound the count.
constexpr size_t annotationPointSize = 4 + 1 + 2 + 1 + 4; // beat, owner, stream, kind, y
constexpr size_t tempoPointSize = 8 + 8;                   // tick, tempo

// Whose lane a point lies on, as seen by the sender of the record. Peer slots are numbered
// separately on each side, so a slot number would mean nothing to the receiver. Points marked with
// the third value are refused on reading, and the whole message with them.
enum LaneOwner : uint8_t
{
    sendersLane = 0,
    receiversLane = 1,
    thirdPeersLane = 2,
};

// Expects bodySize to cover what the caller writes after the header, which is why the encoders
// convert their texts and settle their counts before calling it.
ByteWriter startRecord (RecordType type, size_t bodySize)
{
    ByteWriter writer (headerSize + bodySize);
    writer.write (static_cast<uint8_t> (type));
    writer.write (WireProtocol::version);
    return writer;
}

// Leaves the reader at the first byte of the body. The version must match exactly, so a record
// from an older or newer protocol is refused before its fields are interpreted.
bool readHeader (ByteReader& reader, RecordType expected) noexcept
{
    uint8_t type = 0, recordVersion = 0;
    return reader.read (type) && reader.read (recordVersion) && type == static_cast<uint8_t> (expected)
        && recordVersion == WireProtocol::version;
}

// Copies the bit pattern rather than converting the number, so 1.0f becomes 0x3F800000 and not 1.
// Going through memcpy avoids the undefined behaviour of a pointer cast between unrelated types.
template <typename Bits, typename Real>
Bits bitsOf (Real value) noexcept
{
    static_assert (sizeof (Bits) == sizeof (Real));
    Bits bits {};
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}

// The inverse of bitsOf. Bits from a peer can just as well spell a NaN or an infinity, so the
// decoders check the range of what comes back before using it.
template <typename Real, typename Bits>
Real realOf (Bits bits) noexcept
{
    static_assert (sizeof (Bits) == sizeof (Real));
    Real value {};
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

/** The UTF-8 of the text's first characters, ending at a character boundary within maxBytes. */
juce::MemoryBlock utf8Within (const juce::String& text, int maxCharacters, size_t maxBytes)
{
    juce::MemoryBlock bytes;
    int characters = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty() && characters < maxCharacters; ++p, ++characters)
    {
        // A UTF-8 character needs at most four bytes, so one always fits here.
        char encoded[8] = {};
        juce::CharPointer_UTF8 out (encoded);
        out.write (*p);
        const auto size = (size_t) (out.getAddress() - encoded);
        // Stops at the first character that does not fit, so the result stays a prefix of the
        // text. With maxBytes 5, characters of 1, 2 and 3 bytes yield 3 bytes: the third would
        // make 6, and half of it is never written.
        if (bytes.getSize() + size > maxBytes)
            break;
        bytes.append (encoded, size);
    }

    return bytes;
}

/** The characters of well-formed UTF-8: every byte that does not continue a character starts one. */
int characterCount (const uint8_t* utf8, size_t size) noexcept
{
    // Continuation bytes have the form 10xxxxxx. For C3 A9, the two bytes of one accented letter,
    // C3 masks to C0 and counts while A9 masks to 80 and does not, giving 1.
    return (int) std::count_if (utf8, utf8 + size, [] (uint8_t byte) { return (byte & 0xC0) != 0x80; });
}

// Folds every negative bar into -1, so -7 and -1 arrive as the same value, and caps the rest at
// maxChatBar. Encoder and decoder both apply it, so the limits hold even if the other side did not
// keep them.
int32_t clampBar (int32_t bar) noexcept
{
    return bar < 0 ? -1 : std::min (bar, WireProtocol::maxChatBar);
}

// Translates a local lane number into the sender's view. Lane 0 is the sender's own; with
// receiverSlot 3, lane 3 belongs to the receiver and lane 5 to somebody else.
uint8_t laneOwnerFor (uint32_t lanePeer, int32_t receiverSlot) noexcept
{
    if (lanePeer == 0)
        return sendersLane;
    // The sign test comes before the cast because -1 would turn into 4294967295 and could match a
    // lane of that number.
    return receiverSlot > 0 && lanePeer == (uint32_t) receiverSlot ? receiversLane : thirdPeersLane;
}

/** Reads one point and places it on this side's lanes; false for anything out of range. */
bool readAnnotationPoint (ByteReader& reader, int32_t senderSlot, WireProtocol::AnnotationPoint& point) noexcept
{
    uint32_t beatBits = 0, yBits = 0;
    uint8_t owner = 0;
    if (! reader.read (beatBits) || ! reader.read (owner) || ! reader.read (point.stream) || ! reader.read (point.kind)
        || ! reader.read (yBits))
        return false;

    point.beat = realOf<float> (beatBits);
    point.y = realOf<float> (yBits);

    // NaN fails every ordered comparison, so the range tests alone would let it through; the
    // finite checks have to stand beside them.
    if (! std::isfinite (point.beat) || ! std::isfinite (point.y) || point.beat < 0.0f
        || point.beat > WireProtocol::maxAnnotationBeat || point.y < 0.0f || point.y > 1.0f
        || point.kind > maxChunkKind || owner >= thirdPeersLane)
        return false;

    // Turns the sender's view round. With the sender in slot 3 here, a point on its own lane gets
    // lanePeer 3, while a point on the receiver's lane gets 0, the number this side uses for
    // itself.
    point.lanePeer = owner == sendersLane ? (uint32_t) std::max (senderSlot, 0) : 0u;
    return true;
}
} // namespace

//==============================================================================
juce::MemoryBlock WireProtocol::encodeChat (const juce::String& text, int32_t bar)
{
    // Limited by characters and by bytes, whichever is reached first. The text is converted up
    // front because its byte count goes into the record ahead of it.
    const auto textBytes = utf8Within (text, maxChatCharacters, maxChatBytes);

    // Four bytes of bar and two of text length. A 5-byte text makes a body of 11 and a record of
    // 13.
    auto writer = startRecord (RecordType::Chat, 4 + 2 + textBytes.getSize());
    writer.write (clampBar (bar));
    writer.write (static_cast<uint16_t> (textBytes.getSize()));
    writer.writeBytes (textBytes.getData(), textBytes.getSize());
    return writer.finish();
}

bool WireProtocol::decodeChat (const void* bytes, size_t length, juce::String& text, int32_t& bar)
{
    ByteReader reader (bytes, length);
    int32_t decodedBar = 0;
    uint16_t size = 0;
    const uint8_t* utf8 = nullptr;
    // The text has to fill the rest of the record exactly, so both a truncated record and one with
    // trailing bytes are refused. Neither text nor bar has been touched at this point.
    if (! readHeader (reader, RecordType::Chat) || ! reader.read (decodedBar) || ! reader.read (size)
        || size > maxChatBytes || reader.remaining() != size || ! reader.readBytes (size, utf8))
        return false;

    // 800 bytes hold far more than the characters a line may have; a peer that sends more is cut.
    text = sanitizeUtf8 (utf8, size).substring (0, maxChatCharacters);
    bar = clampBar (decodedBar);
    return true;
}

//==============================================================================
juce::MemoryBlock WireProtocol::encodeStreamLabels (const std::vector<StreamLabel>& labels)
{
    // Labels past the limit are left out without an error; the first ones in the list are kept.
    const auto count = std::min (labels.size(), (size_t) maxStreamLabels);
    std::vector<juce::MemoryBlock> texts;
    // Starts with the four bytes of the count. Labels of 3 and 4 bytes then add 8 and 9, for a
    // body of 21.
    size_t bodySize = 4;

    for (size_t i = 0; i < count; ++i)
    {
        texts.push_back (utf8Within (labels[i].label, maxStreamLabelCharacters, maxStreamLabelBytes));
        bodySize += streamLabelFieldsSize + texts.back().getSize();
    }

    auto writer = startRecord (RecordType::StreamLabels, bodySize);
    writer.write (static_cast<uint32_t> (count));
    for (size_t i = 0; i < count; ++i)
    {
        writer.write (labels[i].stream);
        writer.write (labels[i].kind);
        writer.write (static_cast<uint16_t> (texts[i].getSize()));
        writer.writeBytes (texts[i].getData(), texts[i].getSize());
    }
    return writer.finish();
}

// Replaces the list as a whole: on failure out is empty, never filled with the entries that came
// before the bad one.
bool WireProtocol::decodeStreamLabels (const void* bytes, size_t length, std::vector<StreamLabel>& out)
{
    out.clear();
    ByteReader reader (bytes, length);
    uint32_t count = 0;
    // Checks the count against the bytes present before looping on it. Dividing avoids a product
    // that might overflow: 12 bytes left give 12 / 5 = 2, so a claimed count of 3 is refused.
    if (! readHeader (reader, RecordType::StreamLabels) || ! reader.read (count) || count > maxStreamLabels
        || reader.remaining() / streamLabelFieldsSize < count)
        return false;

    for (uint32_t i = 0; i < count; ++i)
    {
        StreamLabel entry;
        uint16_t size = 0;
        const uint8_t* utf8 = nullptr;
        // Stricter than chat: a label that is malformed or too long rejects the entire record
        // instead of being cut. The order matters, since the size must be read and bounded before
        // the bytes are fetched, and those must be present before they are examined.
        const bool ok = reader.read (entry.stream) && reader.read (entry.kind) && reader.read (size)
                     && entry.kind <= maxChunkKind && size <= maxStreamLabelBytes && reader.readBytes (size, utf8)
                     && isWellFormedUtf8 (utf8, size) && characterCount (utf8, size) <= maxStreamLabelCharacters;
        if (! ok)
        {
            out.clear();
            return false;
        }

        entry.label = sanitizeUtf8 (utf8, size);
        out.push_back (std::move (entry));
    }
    return true;
}

//==============================================================================
juce::MemoryBlock WireProtocol::encodeAnnotations (const AnnotationMsg& message, int32_t receiverSlot)
{
    // Only this action carries points. The others end after the stroke id, without even a point
    // count, and the decoder stops at the same place.
    const bool adds = message.action == AnnotationMsg::addStroke;
    const auto count = adds ? std::min (message.points.size(), (size_t) maxAnnotationPoints) : size_t { 0 };

    // Action and stroke id take 5 bytes. Adding a stroke of 3 points brings 2 for the count and 36
    // for the points, 43 in all.
    auto writer = startRecord (RecordType::Annotation, 1 + 4 + (adds ? 2 + annotationPointSize * count : 0));
    writer.write (message.action);
    writer.write (message.strokeId);
    if (! adds)
        return writer.finish();

    writer.write (static_cast<uint16_t> (count));
    for (size_t i = 0; i < count; ++i)
    {
        const auto& point = message.points[i];
        writer.write (bitsOf<uint32_t> (point.beat));
        writer.write (laneOwnerFor (point.lanePeer, receiverSlot));
        writer.write (point.stream);
        writer.write (point.kind);
        // std::clamp returns NaN unchanged, so it is replaced first. Otherwise one such point
        // would make the receiver refuse the whole stroke.
        writer.write (bitsOf<uint32_t> (std::isnan (point.y) ? 0.0f : std::clamp (point.y, 0.0f, 1.0f)));
    }
    return writer.finish();
}

// Decodes into a local message and moves it out only when complete. After a failure out has lost
// its points but keeps its earlier action and stroke id, so callers must go by the return value.
bool WireProtocol::decodeAnnotations (const void* bytes, size_t length, int32_t senderSlot, AnnotationMsg& out)
{
    out.points.clear();
    ByteReader reader (bytes, length);
    AnnotationMsg message;
    if (! readHeader (reader, RecordType::Annotation) || ! reader.read (message.action)
        || message.action > AnnotationMsg::removeAllStrokes || ! reader.read (message.strokeId))
        return false;

    if (message.action != AnnotationMsg::addStroke)
    {
        out = std::move (message);
        return true;
    }

    uint16_t count = 0;
    // A stroke needs at least one point. The count is also held against the remaining bytes, which
    // keeps the resize below in proportion to what was really sent.
    if (! reader.read (count) || count < 1 || count > maxAnnotationPoints
        || reader.remaining() / annotationPointSize < count)
        return false;

    message.points.resize (count);
    for (auto& point : message.points)
        if (! readAnnotationPoint (reader, senderSlot, point))
            return false;

    out = std::move (message);
    return true;
}

//==============================================================================
bool WireProtocol::decodeFileOffer (const void* bytes, size_t length, FileOffer& out)
{
    ByteReader reader (bytes, length);
    FileOffer offer;
    uint64_t size = 0;
    uint16_t nameSize = 0;
    const uint8_t* utf8 = nullptr;
    if (! readHeader (reader, RecordType::FileOffer) || ! reader.read (offer.id) || ! reader.read (size)
        || ! reader.read (offer.parts) || ! reader.read (offer.contentHash) || ! reader.read (nameSize))
        return false;

    // The size is bounded before it is cast to a signed type and handed to partsFor, and the part
    // count must be the one that size gives. A zero byte within the name is refused since it could
    // end the string early and hide the rest.
    if (offer.id == 0 || size < 1 || size > (uint64_t) FileOffer::maxBytes || offer.parts != FileOffer::partsFor ((int64_t) size)
        || nameSize < 1 || nameSize > FileOffer::maxNameBytes || reader.remaining() != nameSize
        || ! reader.readBytes (nameSize, utf8) || std::find (utf8, utf8 + nameSize, 0) != utf8 + nameSize
        || ! isWellFormedUtf8 (utf8, nameSize))
        return false;

    offer.size = (int64_t) size;
    offer.name = juce::String::fromUTF8 ((const char*) utf8, (int) nameSize);
    // A name that sanitising would alter is refused, not repaired, so an accepted offer carries
    // the name exactly as it was sent.
    if (sanitiseFileName (offer.name) != offer.name || ! offer.isValid())
        return false;

    out = std::move (offer);
    return true;
}

//==============================================================================
juce::MemoryBlock WireProtocol::encodeTempoMap (const TempoMap& map)
{
    const auto& entries = map.entries();
    const auto count = std::min (entries.size(), (size_t) maxTempoPoints);

    // Sixteen bytes a point after the 4-byte count: three tempo points make a body of 52.
    auto writer = startRecord (RecordType::TempoMap, 4 + tempoPointSize * count);
    writer.write (static_cast<uint32_t> (count));
    for (size_t i = 0; i < count; ++i)
    {
        writer.write (static_cast<uint64_t> (entries[i].tick));
        writer.write (bitsOf<uint64_t> (entries[i].bpm));
    }
    return writer.finish();
}

// Resets out first, so a refused record leaves a default map and not the previous one. Points are
// collected in a local map until all have passed.
bool WireProtocol::decodeTempoMap (const void* bytes, size_t length, TempoMap& out)
{
    out = {};
    ByteReader reader (bytes, length);
    uint32_t count = 0;
    if (! readHeader (reader, RecordType::TempoMap) || ! reader.read (count) || count > maxTempoPoints
        || reader.remaining() / tempoPointSize < count)
        return false;

    TempoMap map;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint64_t tick = 0, bpmBits = 0;
        // The results of these two reads can go unchecked because the division above has shown
        // that count points of 16 bytes are present.
        reader.read (tick);
        reader.read (bpmBits);
        const auto bpm = realOf<double> (bpmBits);
        // The tick is compared while still unsigned; cast first, a huge value could turn negative
        // and slip under the limit.
        if (! isUsableTempo (bpm) || tick > (uint64_t) TempoMap::maxTick)
            return false;
        map.set ((int64_t) tick, bpm);
    }

    out = std::move (map);
    return true;
}

//==============================================================================
juce::MemoryBlock WireProtocol::encodeTempoAuthority (const TempoAuthority& authority)
{
    // The name has no character limit of its own, only the byte limit, and is still cut at a
    // character boundary.
    const auto name = utf8Within (authority.holderName, std::numeric_limits<int>::max(), maxHolderNameBytes);

    auto writer = startRecord (RecordType::TempoAuthority, 1 + 4 + 1 + 1 + 4 + 4 + name.getSize());
    writer.write (std::min (authority.kind, TempoAuthority::maxKind));
    writer.write (static_cast<uint32_t> (authority.peer));
    writer.write (static_cast<uint8_t> (authority.autoApply ? 1 : 0));
    writer.write (static_cast<uint8_t> (authority.warnOnMismatch ? 1 : 0));
    writer.write (authority.epoch);
    writer.write (static_cast<uint32_t> (name.getSize()));
    writer.writeBytes (name.getData(), name.getSize());
    return writer.finish();
}

// Everything up to the epoch is required, but the holder's name is not. On failure out loses its
// name and keeps its other fields.
bool WireProtocol::decodeTempoAuthority (const void* bytes, size_t length, TempoAuthority& out)
{
    out.holderName.clear();
    ByteReader reader (bytes, length);
    TempoAuthority authority;
    uint32_t slot = 0;
    uint8_t autoApply = 0, warn = 0;
    if (! readHeader (reader, RecordType::TempoAuthority) || ! reader.read (authority.kind)
        || authority.kind > TempoAuthority::maxKind || ! reader.read (slot) || ! reader.read (autoApply)
        || ! reader.read (warn) || ! reader.read (authority.epoch))
        return false;

    authority.peer = (int32_t) slot;
    authority.autoApply = autoApply != 0;
    authority.warnOnMismatch = warn != 0;

    uint32_t size = 0;
    const uint8_t* utf8 = nullptr;
    // A missing, empty, oversized or malformed name only leaves holderName empty; the authority
    // itself is still accepted.
    if (reader.read (size) && size >= 1 && size <= maxHolderNameBytes && reader.readBytes (size, utf8)
        && isWellFormedUtf8 (utf8, size))
        authority.holderName = cleanHolderName (utf8, size);

    out = std::move (authority);
    return true;
}

//==============================================================================
juce::MemoryBlock WireProtocol::encodeSessionConfig (double chunkBeats, uint32_t revision)
{
    auto writer = startRecord (RecordType::SessionConfig, 4 + 4);
    // Clamped before being narrowed to float, so a NaN or infinite length is sent as 4.0 and
    // cannot reach the wire.
    writer.write (bitsOf<uint32_t> ((float) clampChunkBeats (chunkBeats)));
    writer.write (revision);
    return writer.finish();
}

bool WireProtocol::decodeSessionConfig (const void* bytes, size_t length, double& chunkBeats, uint32_t& revision)
{
    ByteReader reader (bytes, length);
    uint32_t beatBits = 0, decodedRevision = 0;
    if (! readHeader (reader, RecordType::SessionConfig) || ! reader.read (beatBits) || ! reader.read (decodedRevision))
        return false;

    const auto beats = (double) realOf<float> (beatBits);
    // An unusable length is refused here rather than clamped as on sending, and the caller's
    // length and revision both keep their values.
    if (! isUsableChunkLength (beats))
        return false;

    chunkBeats = beats;
    revision = decodedRevision;
    return true;
}

// Both comparisons are false for NaN, so it is rejected without a separate test.
bool WireProtocol::isUsableTempo (double bpm) noexcept
{
    return bpm >= minBpm && bpm <= maxBpm;
}

bool WireProtocol::isUsableChunkLength (double beats) noexcept
{
    return beats >= minChunkBeats && beats <= maxChunkBeats;
}

// Every non-finite value gives 4.0, so positive infinity does not become maxChunkBeats. Finite
// values go to the nearest limit.
double WireProtocol::clampChunkBeats (double beats) noexcept
{
    return std::isfinite (beats) ? std::clamp (beats, minChunkBeats, maxChunkBeats) : 4.0;
}
} // namespace gantrook::rewrite::engine
