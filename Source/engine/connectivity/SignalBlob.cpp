/*
 * Packs a session description into one line of Base64 and unpacks it under strict checks. Decoding
 * goes from cheap to costly: trim and length, Base64, NUL and UTF-8, then the split at the bar and
 * the SDP size. Each failure gives the same empty result, so callers need only test the SDP. The
 * two acceptance checks apply byte limits to bare SDP and candidate texts.
 */
#include "SignalBlob.h"

#include <base/Utf8.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace gantrook::rewrite
{
namespace
{
// Both markers are negative, so a test for >= 0 finds real digits only.
constexpr int notBase64 = -1;
constexpr int padding = -2;

int base64Value (char c) noexcept
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return padding;
    return notBase64;
}

/** RFC 4648 Base64 with "=" padding, nothing else: no white space, padding only in the
    last two places of the last quantum. */
std::optional<std::vector<uint8_t>> decodeStrictBase64 (const char* text, size_t length)
{
    if (length == 0 || length % 4 != 0)
        return std::nullopt;

    std::vector<uint8_t> bytes;
    bytes.reserve (length / 4 * 3);

    for (size_t quantum = 0; quantum < length; quantum += 4)
    {
        const bool last = quantum + 4 == length;
        int values[4];
        for (size_t i = 0; i < 4; ++i)
            values[i] = base64Value (text[quantum + i]);

        if (std::any_of (values, values + 4, [] (int v) { return v == notBase64; }))
            return std::nullopt;

        const int paddingCount = (values[3] == padding ? 1 : 0) + (values[2] == padding ? 1 : 0);
        // The first two places must be digits, and a padded third place requires a padded fourth.
        // "QQ==" passes as the last quantum, while "QQ=Q" fails anywhere.
        const bool paddingWellPlaced = values[0] >= 0 && values[1] >= 0
                                    && (values[2] >= 0 || values[3] == padding)
                                    && (paddingCount == 0 || last);
        if (! paddingWellPlaced)
            return std::nullopt;

        // Padding counts as zero bits. "TWE=" gives 19, 22, 4 and padding, so bits is 0x4D6100;
        // with one padding mark two bytes are kept, 0x4D and 0x61, which is "Ma".
        const uint32_t bits = (uint32_t (values[0]) << 18) | (uint32_t (values[1]) << 12)
                            | (uint32_t (std::max (values[2], 0)) << 6) | uint32_t (std::max (values[3], 0));
        bytes.push_back (uint8_t (bits >> 16));
        if (paddingCount < 2)
            bytes.push_back (uint8_t (bits >> 8));
        if (paddingCount < 1)
            bytes.push_back (uint8_t (bits));
    }
    return bytes;
}

juce::String fromUtf8 (const uint8_t* begin, const uint8_t* end)
{
    return juce::String (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (begin)),
                         juce::CharPointer_UTF8 (reinterpret_cast<const char*> (end)));
}

bool isNonEmptyWithin (const juce::String& text, size_t maxBytes)
{
    // The limit counts UTF-8 bytes, not characters, so an accented letter can use up two.
    return text.isNotEmpty() && text.getNumBytesAsUTF8() <= maxBytes;
}
} // namespace

juce::String encodeSignalBlob (const juce::String& type, const juce::String& sdp)
{
    const auto joined = type + "|" + sdp;
    return juce::Base64::toBase64 (joined.toRawUTF8(), joined.getNumBytesAsUTF8());
}

engine::SignalBlob decodeSignalBlob (const juce::String& text)
{
    const auto trimmed = text.trim();
    const auto trimmedBytes = trimmed.getNumBytesAsUTF8();
    if (trimmedBytes == 0 || trimmedBytes > engine::SignalBlob::maxTextBytes)
        return {};

    const auto bytes = decodeStrictBase64 (trimmed.toRawUTF8(), trimmedBytes);
    if (! bytes)
        return {};

    // A NUL would end the text early and make the SDP differ from what was sent.
    const auto* begin = bytes->data();
    const auto* end = begin + bytes->size();
    if (std::find (begin, end, uint8_t { 0 }) != end || ! isWellFormedUtf8 (begin, bytes->size()))
        return {};

    const auto* bar = std::find (begin, end, uint8_t { '|' });
    // The first bar splits the text; later ones belong to the SDP. In "offer|v=0" the bar is at 5
    // and the end at 9, leaving 9 - 5 - 1 = 3 bytes. A missing bar counts as an empty SDP.
    const auto sdpBytes = bar == end ? size_t { 0 } : size_t (end - bar - 1);
    if (sdpBytes == 0 || sdpBytes > engine::SignalBlob::maxSdpBytes)
        return {};

    return { fromUtf8 (begin, bar), fromUtf8 (bar + 1, end) };
}

bool isAcceptableInboundSdp (const juce::String& sdp)
{
    return isNonEmptyWithin (sdp, engine::SignalBlob::maxSdpBytes);
}

bool isAcceptableInboundCandidate (const juce::String& candidate)
{
    return isNonEmptyWithin (candidate, engine::SignalBlob::maxCandidateBytes);
}
} // namespace gantrook::rewrite
