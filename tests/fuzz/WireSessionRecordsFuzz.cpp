// Every session record decoder on the same bytes: none may read outside them, and whatever one
// accepts must come back the same through its encoder.
#include "FuzzCheck.h"

#include <engine/chunks/WireProtocol.h>
#include <engine/hub/FileNames.h>

using namespace gantrook::rewrite::engine;

namespace
{
// The two label lists are compared by value, not the record with the input bytes. A refusal must
// leave the list empty, even if it came after some labels had been read.
void streamLabelsRoundTrip (const uint8_t* data, size_t size)
{
    std::vector<WireProtocol::StreamLabel> labels;
    if (! WireProtocol::decodeStreamLabels (data, size, labels))
    {
        fuzzRequire (labels.empty());
        return;
    }
    const auto record = WireProtocol::encodeStreamLabels (labels);
    std::vector<WireProtocol::StreamLabel> again;
    fuzzRequire (WireProtocol::decodeStreamLabels (record.getData(), record.getSize(), again));
    fuzzRequire (again == labels);
}

// A refused record must leave the map empty. An accepted one must hold usable tempos only and come
// back equal after encoding.
void tempoMapRoundTrip (const uint8_t* data, size_t size)
{
    TempoMap map;
    if (! WireProtocol::decodeTempoMap (data, size, map))
    {
        fuzzRequire (map.isEmpty());
        return;
    }
    for (const auto& entry : map.entries())
        fuzzRequire (WireProtocol::isUsableTempo (entry.bpm));
    const auto record = WireProtocol::encodeTempoMap (map);
    TempoMap again;
    fuzzRequire (WireProtocol::decodeTempoMap (record.getData(), record.getSize(), again));
    fuzzRequire (again == map);
}

void tempoAuthorityRoundTrip (const uint8_t* data, size_t size)
{
    TempoAuthority authority;
    if (! WireProtocol::decodeTempoAuthority (data, size, authority))
        return;
    // The limit is in characters, not UTF-8 bytes, so a name in a non-Latin script may take more
    // bytes than this number.
    fuzzRequire (authority.holderName.length() <= TempoAuthority::maxHolderCharacters);
    const auto record = WireProtocol::encodeTempoAuthority (authority);
    TempoAuthority again;
    fuzzRequire (WireProtocol::decodeTempoAuthority (record.getData(), record.getSize(), again));
    fuzzRequire (again == authority);
}

// Checks the limits and characters of an accepted message directly, without encoding it again.
void chatRoundTrip (const uint8_t* data, size_t size)
{
    juce::String text;
    int32_t bar = 0;
    if (! WireProtocol::decodeChat (data, size, text, bar))
        return;
    // The range is inclusive at both ends, and -1 is the one negative bar allowed.
    fuzzRequire (bar >= -1 && bar <= WireProtocol::maxChatBar);
    fuzzRequire (text.length() <= WireProtocol::maxChatCharacters);

    // What is logged and shown carries no control or bidirectional formatting character.
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        // Reads a whole code point and steps past it, so the ranges below apply to characters and
        // not to single UTF-8 bytes.
        const auto c = (uint32_t) p.getAndAdvance();
        // Tab (0x09) and newline (0x0A) fall below 0x20 and are refused too; 0x7F to 0x9F covers
        // DEL and the C1 controls.
        fuzzRequire (c >= 0x20 && ! (c >= 0x7F && c <= 0x9F));
        // The two ranges are the bidirectional embeddings, overrides and isolates; the single
        // values are the left-to-right, right-to-left and Arabic letter marks.
        fuzzRequire (! (c >= 0x202A && c <= 0x202E) && ! (c >= 0x2066 && c <= 0x2069) && c != 0x200E && c != 0x200F
                     && c != 0x061C);
    }
}

void annotationsRoundTrip (const uint8_t* data, size_t size)
{
    WireProtocol::AnnotationMsg message;
    if (! WireProtocol::decodeAnnotations (data, size, 3, message))
    {
        fuzzRequire (message.points.empty());
        return;
    }
    // Points come back on lanes as the sender's slot 3 sees them, so they go back to slot 3.
    const auto record = WireProtocol::encodeAnnotations (message, 3);
    WireProtocol::AnnotationMsg again;
    fuzzRequire (WireProtocol::decodeAnnotations (record.getData(), record.getSize(), 3, again));
    // Compared by action and number of points, not point by point.
    fuzzRequire (again.action == message.action && again.points.size() == message.points.size());
}

// An accepted offer must already have a sanitised name and be valid as a whole; its id, size and
// name must then survive the round trip.
void fileOfferRoundTrip (const uint8_t* data, size_t size)
{
    FileOffer offer;
    if (! WireProtocol::decodeFileOffer (data, size, offer))
        return;
    // An accepted name is already what the local disk can take, so it travels back unchanged.
    fuzzRequire (sanitiseFileName (offer.name) == offer.name && offer.isValid());
    const auto record = encodeFileOffer (offer);
    FileOffer again;
    fuzzRequire (WireProtocol::decodeFileOffer (record.getData(), record.getSize(), again));
    fuzzRequire (again.id == offer.id && again.size == offer.size && again.name == offer.name);
}

void sessionConfigRoundTrip (const uint8_t* data, size_t size)
{
    double beats = 0.0;
    uint32_t revision = 0;
    if (! WireProtocol::decodeSessionConfig (data, size, beats, revision))
        return;
    // Both ends are allowed, and a NaN fails since every comparison with it is false.
    fuzzRequire (beats >= 0.25 && beats <= 8.0);
    const auto record = WireProtocol::encodeSessionConfig (beats, revision);
    double again = 0.0;
    uint32_t revisionAgain = 0;
    fuzzRequire (WireProtocol::decodeSessionConfig (record.getData(), record.getSize(), again, revisionAgain));
    // Exact equality on the double: the encoder may not round the beats.
    fuzzRequire (again == beats && revisionAgain == revision);
}
} // namespace

// Each helper returns on its own refusal, so bytes one decoder rejects still reach the others.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    streamLabelsRoundTrip (data, size);
    tempoMapRoundTrip (data, size);
    tempoAuthorityRoundTrip (data, size);
    chatRoundTrip (data, size);
    annotationsRoundTrip (data, size);
    sessionConfigRoundTrip (data, size);
    fileOfferRoundTrip (data, size);
    return 0;
}
