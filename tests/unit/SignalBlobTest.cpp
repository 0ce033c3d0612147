/*
 * Checks the text form in which a session description is handed over, and the size gates for
 * incoming descriptions and candidates. Encoding joins a type word, a bar and the SDP, and writes
 * the bytes as a single line of Base64. Decoding undoes this and reports refusal through an empty
 * SDP, not through an error value. The tables go through the outer text, the Base64 form, the bar,
 * the decoded bytes and the limits, which are counted in UTF-8 bytes.
 */
#include <engine/connectivity/SignalBlob.h>

#include <gtest/gtest.h>

#include <string>

using gantrook::rewrite::decodeSignalBlob;
using gantrook::rewrite::encodeSignalBlob;
using gantrook::rewrite::isAcceptableInboundCandidate;
using gantrook::rewrite::isAcceptableInboundSdp;
using gantrook::rewrite::engine::SignalBlob;

namespace
{
const juce::String sampleSdp = "v=0\r\no=- 4611 2 IN IP4 127.0.0.1\r\ns=-\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n";

// Encodes arbitrary bytes, which lets a case carry content that is not valid UTF-8 or has no bar.
// Content with a NUL needs a std::string of explicit length, because a plain literal would end at
// the NUL.
juce::String base64Of (const std::string& bytes)
{
    return juce::Base64::toBase64 (bytes.data(), bytes.size());
}

// The letter is one byte in UTF-8, so the character count equals the byte count and limits can be
// hit exactly.
juce::String sdpOfBytes (size_t bytes)
{
    return juce::String::repeatedString ("a", (int) bytes);
}

struct BlobCase
{
    const char* what;
    juce::String text;
    juce::String type; // the expected type; an empty expected SDP means refused
    juce::String sdp;
};
} // namespace

TEST (SignalBlob, EncodesTypeBarAndSdpAsOneLineOfPaddedBase64)
{
    const auto blob = encodeSignalBlob ("offer", "v=0");
    EXPECT_EQ (blob, "b2ZmZXJ8dj0w"); // "offer|v=0"
    // "answer|v" has 8 bytes, which leaves 2 for the last group of three and so needs one padding
    // character. The 9 bytes of "offer|v=0" above need none.
    EXPECT_EQ (encodeSignalBlob ("answer", "v"), "YW5zd2VyfHY="); // padding kept

    // Long enough to show up an encoder that wraps its output after a fixed number of characters.
    const auto longBlob = encodeSignalBlob ("answer", sdpOfBytes (5000) + "\r\n" + sampleSdp);
    EXPECT_FALSE (longBlob.containsAnyOf ("\r\n \t"));
}

TEST (SignalBlob, DecodesItsOwnBlobsBackIncludingNonAsciiText)
{
    // The literal is split after \x9f because the following "e" is a hexadecimal digit and would
    // otherwise be taken into the escape.
    const juce::String nonAscii = juce::String::fromUTF8 ("s=Gr\xc3\xbc\xc3\x9f" "e \xe2\x86\x92 \xf0\x9f\x8e\xb5\r\n");
    // The last pair encodes "|x": an empty type is allowed, whereas an empty SDP would mean
    // refusal.
    for (const auto& [type, sdp] : { std::pair<juce::String, juce::String> { "offer", sampleSdp },
                                     { "answer", nonAscii },
                                     { "", "x" } })
    {
        const auto decoded = decodeSignalBlob (encodeSignalBlob (type, sdp));
        EXPECT_EQ (decoded.type, type);
        EXPECT_EQ (decoded.sdp, sdp);
    }
}

TEST (SignalBlob, DecodingFollowsTheAcceptanceTable)
{
    const auto good = encodeSignalBlob ("offer", sampleSdp);
    const auto longestSdp = sdpOfBytes (SignalBlob::maxSdpBytes);

    const BlobCase cases[] = {
        { "white space and line breaks at the ends only", " \r\n\t" + good + "\r\n ", "offer", sampleSdp },
        { "any type word is left to the caller", encodeSignalBlob ("bogus", "v=0"), "bogus", "v=0" },
        { "only the first bar splits", encodeSignalBlob ("offer", "a|b||c"), "offer", "a|b||c" },
        { "an SDP of exactly the limit", encodeSignalBlob ("offer", longestSdp), "offer", longestSdp },
        { "one byte over the SDP limit", encodeSignalBlob ("offer", longestSdp + "a"), {}, {} },
        { "wrapped onto several lines by a mail program", good.substring (0, 20) + "\r\n" + good.substring (20), {}, {} },
        { "cut short", good.dropLastCharacters (3), {}, {} },
        { "empty", "", {}, {} },
        { "white space only", " \r\n ", {}, {} },
        { "a character outside the alphabet", good.substring (0, 4) + "-" + good.substring (5), {}, {} },
        { "the whole standard alphabet", base64Of ("offer|v=0???"), "offer", "v=0???" },
        { "the URL-safe alphabet", base64Of ("offer|v=0???").replaceCharacter ('/', '_'), {}, {} },
        { "padding before the last quantum", "b2Z=ZXJ8dj0w", {}, {} },
        { "padding before a data character", base64Of ("offer|v").dropLastCharacters (2) + "=Q", {}, {} },
        { "three padding characters", "b2ZmZXJ8d===", {}, {} },
        { "a length that is not a multiple of four", "b2ZmZXJ8dj0", {}, {} },
        { "no bar", base64Of ("offer v=0"), {}, {} },
        { "nothing after the bar", base64Of ("offer|"), {}, {} },
        { "a NUL inside the SDP", base64Of (std::string ("offer|v=0\0x", 11)), {}, {} },
        { "bytes that are not UTF-8", base64Of ("offer|v=\xc3\x28"), {}, {} },
        { "an encoded surrogate", base64Of ("offer|v=\xed\xa0\x80"), {}, {} },
    };

    for (const auto& c : cases)
    {
        const auto decoded = decodeSignalBlob (c.text);
        EXPECT_EQ (decoded.sdp, c.sdp) << c.what;
        // Refused cases expect an empty type as well, so no half-decoded result reaches the
        // caller.
        EXPECT_EQ (decoded.type, c.type) << c.what;
    }
}

TEST (SignalBlob, TheTextLimitAppliesToTheTrimmedText)
{
    // The largest acceptable SDP travels in a blob well under the text limit.
    const auto largest = encodeSignalBlob ("answer", sdpOfBytes (SignalBlob::maxSdpBytes));
    EXPECT_LT (largest.getNumBytesAsUTF8(), SignalBlob::maxTextBytes);

    // A margin as long as the whole text limit goes on both sides, so the untrimmed text is more
    // than twice the limit. It is accepted because blanks are removed before measuring.
    const auto margin = juce::String::repeatedString (" ", (int) SignalBlob::maxTextBytes);
    EXPECT_EQ (decodeSignalBlob (margin + largest + margin).sdp.length(), (int) SignalBlob::maxSdpBytes);

    // Four characters repeated limit / 4 + 1 times come to more than the limit, whatever remainder
    // the division leaves.
    const auto overLimit = juce::String::repeatedString ("QUFB", (int) SignalBlob::maxTextBytes / 4 + 1);
    EXPECT_TRUE (decodeSignalBlob (overLimit).sdp.isEmpty());
}

TEST (SignalBlob, InboundSizeGatesCountUtf8Bytes)
{
    const juce::String threeByteChar = juce::String::fromUTF8 ("\xe2\x82\xac"); // €

    struct GateCase
    {
        const char* what;
        juce::String text;
        bool sdpAccepted;
        bool candidateAccepted;
    };

    // A third of the limit plus one three-byte characters exceeds the limit in bytes while the
    // character count stays far below it, so a gate that counted characters would let it pass.
    // Empty text is refused by both gates. The candidate limit is the smaller one, which is why
    // texts just above it still pass as an SDP.
    const GateCase cases[] = {
        { "empty", "", false, false },
        { "one character", "a", true, true },
        { "the candidate limit", sdpOfBytes (SignalBlob::maxCandidateBytes), true, true },
        { "one byte over the candidate limit", sdpOfBytes (SignalBlob::maxCandidateBytes + 1), true, false },
        { "candidate limit reached in multi-byte characters",
          juce::String::repeatedString (threeByteChar, (int) SignalBlob::maxCandidateBytes / 3 + 1), true, false },
        { "the SDP limit", sdpOfBytes (SignalBlob::maxSdpBytes), true, false },
        { "one byte over the SDP limit", sdpOfBytes (SignalBlob::maxSdpBytes + 1), false, false },
        { "SDP limit passed in multi-byte characters",
          juce::String::repeatedString (threeByteChar, (int) SignalBlob::maxSdpBytes / 3 + 1), false, false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (isAcceptableInboundSdp (c.text), c.sdpAccepted) << c.what;
        EXPECT_EQ (isAcceptableInboundCandidate (c.text), c.candidateAccepted) << c.what;
    }
}
