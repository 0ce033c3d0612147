/*
 * Checks how session descriptions are parsed, written back and refused. Two complete offers, one
 * in the older SCTP form and one in the newer, are the starting point: the reading tests parse
 * them as they are, and the others edit a copy so that a single property changes. parseOrFail
 * handles texts that must be accepted, while the refusal tests call parse directly and also
 * require an error message.
 */
#include <rtc/SessionDescription.h>

#include <gtest/gtest.h>

#include <string>

using namespace rtc::impl;

namespace
{
// What python3-aiortc 1.4 writes for an offer: the older DTLS/SCTP form, transport
// attributes after the candidates, a 64 KiB message limit.
const std::string aiortcOffer =
    "v=0\r\n"
    "o=- 4006447341 4006447341 IN IP4 0.0.0.0\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0\r\n"
    "a=msid-semantic:WMS *\r\n"
    "m=application 34375 DTLS/SCTP 5000\r\n"
    "c=IN IP4 192.0.2.2\r\n"
    "a=mid:0\r\n"
    "a=sctpmap:5000 webrtc-datachannel 65535\r\n"
    "a=max-message-size:65536\r\n"
    "a=candidate:f957a2332b1715da3b0ef8ba684454eb 1 udp 2130706431 192.0.2.2 34375 typ host\r\n"
    "a=candidate:d0bcf3d9c29a2bc887618212a1623bfa 1 udp 2130706431 fd00::2 55913 typ host\r\n"
    "a=end-of-candidates\r\n"
    "a=ice-ufrag:j54K\r\n"
    "a=ice-pwd:C6Ab7X9hpo1PqFxcVitH2G\r\n"
    "a=fingerprint:sha-256 7F:0E:90:A1:C7:F3:01:0A:93:76:08:F0:49:7C:B9:13:83:37:6F:B0:50:12:27:2C:95:B2:50:DE:1B:8A:DE:DF\r\n"
    "a=setup:actpass\r\n";

// A browser offer: session-level fingerprint and ice-options, an mDNS host candidate,
// bare line feeds, extension fields after the candidate type.
const std::string browserOffer =
    "v=0\n"
    "o=mozilla...THIS_IS_SDPARTA-99.0 7066453245262465283 0 IN IP4 0.0.0.0\n"
    "s=-\n"
    "t=0 0\n"
    "a=fingerprint:SHA-256 a1:b2:c3:d4:e5:f6:07:18:29:3a:4b:5c:6d:7e:8f:90:a1:b2:c3:d4:e5:f6:07:18:29:3a:4b:5c:6d:7e:8f:90\n"
    "a=group:BUNDLE 0\n"
    "a=ice-options:trickle\n"
    "a=msid-semantic: WMS\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\n"
    "c=IN IP4 0.0.0.0\n"
    "a=candidate:0 1 UDP 2122252543 2a6f5cb4-1d3e-4a5b-9c8d-0e1f2a3b4c5d.local 54005 typ host generation 0 network-id 1\n"
    "a=candidate:1 1 UDP 1686052863 203.0.113.7 54005 typ srflx raddr 0.0.0.0 rport 0\n"
    "a=sendrecv\n"
    "a=ice-pwd:o9Jh4rGy+MltRmcxhCiGO/Yl\n"
    "a=ice-ufrag:Xs2J\n"
    "a=mid:data\n"
    "a=setup:actpass\n"
    "a=sctp-port:5001\n"
    "a=max-message-size:1073741823\n";

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// parse the test is marked as failed but goes on with whatever the description then holds.
SessionDescription parseOrFail (const std::string& text, DescriptionType type = DescriptionType::Offer)
{
    SessionDescription description;
    std::string error;
    EXPECT_TRUE (SessionDescription::parse (text, type, description, error)) << error;
    return description;
}

// Changes the first occurrence and leaves later ones alone. Text that is not found fails the test,
// since a refusal case whose edit did not apply would otherwise be testing the plain offer.
std::string replaced (std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find (from);
    EXPECT_NE (at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace (at, from.size(), to);
}
} // namespace

TEST (RtcSessionDescription, ReadsTheOlderSctpFormOfAiortc)
{
    const auto d = parseOrFail (aiortcOffer);
    EXPECT_TRUE (d.legacySctpSyntax);
    // In the older form the port stands at the end of the media line, and the sctpmap line repeats
    // it.
    EXPECT_EQ (d.sctpPort, 5000);
    EXPECT_EQ (d.mid, "0");
    EXPECT_EQ (d.iceUfrag, "j54K");
    EXPECT_EQ (d.icePwd, "C6Ab7X9hpo1PqFxcVitH2G");
    EXPECT_EQ (d.setup, SetupRole::ActPass);
    // ASSERT stops the test here, so the indexing below cannot run on an empty list.
    ASSERT_EQ (d.fingerprints.size(), 1u);
    EXPECT_EQ (d.fingerprints[0].algorithm, Fingerprint::Algorithm::Sha256);
    EXPECT_EQ (d.fingerprints[0].digest.front(), 0x7F);
    EXPECT_EQ (d.receivableMessageSize(), 65536u);
    ASSERT_EQ (d.candidates.size(), 2u);
    EXPECT_EQ (d.candidates[1].address, "fd00::2");
    EXPECT_TRUE (d.endOfCandidates);
    EXPECT_EQ (d.sessionId, "4006447341");
}

TEST (RtcSessionDescription, ReadsABrowserOfferWithSessionLevelAttributes)
{
    const auto d = parseOrFail (browserOffer);
    EXPECT_FALSE (d.legacySctpSyntax);
    EXPECT_EQ (d.sctpPort, 5001);
    EXPECT_EQ (d.mid, "data");
    ASSERT_EQ (d.fingerprints.size(), 1u);
    // The offer spells the algorithm in upper case and the digest in lower case, so this shows
    // that the name is normalised and that hex digits are read in either case.
    EXPECT_EQ (d.fingerprints[0].algorithmName, "sha-256");
    EXPECT_EQ (d.fingerprints[0].digest[0], 0xA1);
    EXPECT_EQ (d.iceOptions, std::vector<std::string> { "trickle" });
    EXPECT_EQ (d.receivableMessageSize(), 1073741823u);
    ASSERT_EQ (d.candidates.size(), 2u);
    EXPECT_EQ (d.candidates[0].type, CandidateType::Host);
    EXPECT_EQ (d.candidates[1].type, CandidateType::ServerReflexive);
    // A related port of 0 was given in the candidate and must stay distinct from a candidate that
    // names none.
    EXPECT_EQ (d.candidates[1].relatedPort, std::optional<uint16_t> (0));
    EXPECT_FALSE (d.endOfCandidates);
}

TEST (RtcSessionDescription, WrittenDescriptionReadsBackUnchanged)
{
    for (const auto* source : { &aiortcOffer, &browserOffer })
    {
        auto original = parseOrFail (*source);
        // An answer may not leave the role open, and both offers say actpass. The type and the
        // role therefore have to change together, or the parse below would be refused.
        original.type = DescriptionType::Answer;
        original.setup = SetupRole::Active;
        // Neither source uses this limit (they have 65536 and 1073741823), so finding it again
        // proves that the changed field was written out.
        original.maxMessageSize = 262144;

        const auto again = parseOrFail (original.toSdp(), DescriptionType::Answer);
        // Comparing the two written texts covers every field that toSdp writes, including those
        // without a check of their own below.
        EXPECT_EQ (again.toSdp(), original.toSdp());
        EXPECT_EQ (again.setup, SetupRole::Active);
        EXPECT_EQ (again.legacySctpSyntax, original.legacySctpSyntax);
        EXPECT_EQ (again.candidates.size(), original.candidates.size());
        EXPECT_EQ (again.receivableMessageSize(), 262144u);
    }
}

TEST (RtcSessionDescription, MessageSizeZeroMeansNoLimit)
{
    const auto d = parseOrFail (replaced (browserOffer, "max-message-size:1073741823", "max-message-size:0"));
    // Zero is turned into the largest 64-bit value, so a caller can compare a size with the limit
    // without a special case for zero.
    EXPECT_EQ (d.receivableMessageSize(), std::numeric_limits<uint64_t>::max());
}

TEST (RtcSessionDescription, MediaLevelTransportAttributesOverrideSessionLevel)
{
    // Builds the 64 bytes of a SHA-512 digest as "AB:AB:...", with 63 colons because the first
    // pair gets none.
    std::string digest;
    for (int i = 0; i < 64; ++i)
        digest += (i > 0 ? ":" : "") + std::string ("AB");
    // The setup line lies below the media line, so a fingerprint put after it belongs to the media
    // section. The SHA-256 one at session level must then be replaced rather than joined, which is
    // why one fingerprint is expected.
    const auto withMediaLevel = replaced (browserOffer, "a=setup:actpass\n",
                                          "a=setup:actpass\na=fingerprint:sha-512 " + digest + "\n");

    const auto d = parseOrFail (replaced (withMediaLevel, "a=ice-options:trickle\n", "a=ice-options:trickle ice2\n"));
    ASSERT_EQ (d.fingerprints.size(), 1u);
    EXPECT_EQ (d.fingerprints[0].algorithm, Fingerprint::Algorithm::Sha512);
    EXPECT_EQ (d.fingerprints[0].digest, std::vector<uint8_t> (64, 0xAB));
    EXPECT_EQ (d.iceOptions, (std::vector<std::string> { "trickle", "ice2" }));
}

TEST (RtcSessionDescription, RefusesMalformedOrUnusableDescriptions)
{
    struct Case
    {
        const char* what;
        std::string text;
        // The default suits nearly all cases. The answer case uses the unedited offer that parses
        // elsewhere, so the description type alone causes its refusal.
        DescriptionType type = DescriptionType::Offer;
    };
    // Several cases sit right at a limit. A user fragment needs 4 characters and a password 22, so
    // 3 and 21 are tried. Removing "7F:0E:" leaves 30 digest bytes of the 32 that SHA-256 has.
    // 18446744073709551616 is 2^64, one more than 64 bits can hold, and 65536 is one more than the
    // largest port. The NUL case passes a length of 3 because the string would otherwise end
    // before the zero byte.
    const Case cases[] {
        { "empty", "" },
        { "no version line", replaced (aiortcOffer, "v=0\r\n", "") },
        { "version 1", replaced (aiortcOffer, "v=0", "v=1") },
        { "line without equals sign", replaced (aiortcOffer, "s=-", "s-") },
        { "upper-case line type", replaced (aiortcOffer, "s=-", "S=-") },
        { "control character", replaced (aiortcOffer, "s=-", std::string ("s=\x01")) },
        { "NUL byte", replaced (aiortcOffer, "s=-", std::string ("s=\0", 3)) },
        { "no media section", aiortcOffer.substr (0, aiortcOffer.find ("m=")) },
        { "audio section", replaced (aiortcOffer, "m=application 34375 DTLS/SCTP 5000", "m=audio 9 UDP/TLS/RTP/SAVPF 111") },
        { "second media section", aiortcOffer + "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n" },
        { "rejected section", replaced (aiortcOffer, "application 34375", "application 0") },
        { "unknown protocol", replaced (browserOffer, "UDP/DTLS/SCTP", "RTP/AVP") },
        { "wrong format", replaced (browserOffer, "webrtc-datachannel", "webrtc-datachannel x") },
        { "legacy port missing", replaced (aiortcOffer, "DTLS/SCTP 5000", "DTLS/SCTP abc") },
        { "sctpmap on another port", replaced (aiortcOffer, "sctpmap:5000", "sctpmap:5001") },
        { "no ufrag", replaced (aiortcOffer, "a=ice-ufrag:j54K\r\n", "") },
        { "short ufrag", replaced (aiortcOffer, "ice-ufrag:j54K", "ice-ufrag:j54") },
        { "ufrag with space", replaced (aiortcOffer, "ice-ufrag:j54K", "ice-ufrag:j5 4K") },
        { "short password", replaced (aiortcOffer, "C6Ab7X9hpo1PqFxcVitH2G", "C6Uc8Z1nlg8RrRonRyuA5") },
        { "repeated ufrag", replaced (aiortcOffer, "a=ice-ufrag:j54K\r\n", "a=ice-ufrag:j54K\r\na=ice-ufrag:abcd\r\n") },
        { "no fingerprint", replaced (aiortcOffer, "a=fingerprint", "a=x-fingerprint") },
        { "only unsupported fingerprint", replaced (aiortcOffer, "sha-256", "md5") },
        { "short digest", replaced (aiortcOffer, "7F:0E:", "") },
        { "bad hex", replaced (aiortcOffer, "7F:0E", "7G:0E") },
        { "missing separator", replaced (aiortcOffer, "7F:0E", "7F0E") },
        { "no setup", replaced (aiortcOffer, "a=setup:actpass\r\n", "") },
        { "holdconn setup", replaced (aiortcOffer, "setup:actpass", "setup:holdconn") },
        { "answer that leaves the role open", aiortcOffer, DescriptionType::Answer },
        { "sctp port zero", replaced (browserOffer, "sctp-port:5001", "sctp-port:0") },
        { "sctp port too large", replaced (browserOffer, "sctp-port:5001", "sctp-port:65536") },
        { "message size overflow", replaced (browserOffer, "1073741823", "18446744073709551616") },
        { "negative message size", replaced (browserOffer, "1073741823", "-1") },
        { "mid with space", replaced (browserOffer, "a=mid:data", "a=mid:da ta") },
        { "candidate at session level", replaced (browserOffer, "a=group:BUNDLE 0\n", "a=group:BUNDLE 0\na=candidate:1 1 UDP 1 1.2.3.4 5 typ host\n") },
        { "malformed candidate", replaced (browserOffer, "typ srflx raddr", "typ srflx raddr") + "a=candidate:1 1 UDP\n" },
    };

    for (const auto& c : cases)
    {
        // Both outputs are new for each case, so an error text left by an earlier case cannot
        // satisfy the check below.
        SessionDescription description;
        std::string error;
        EXPECT_FALSE (SessionDescription::parse (c.text, c.type, description, error)) << c.what;
        EXPECT_FALSE (error.empty()) << c.what;
    }
}

TEST (RtcSessionDescription, RefusesOversizedDescriptions)
{
    struct Case
    {
        const char* what;
        std::string text;
    };

    // The 257 extra candidates take the text to 276 lines and roughly 12 KB. That is below the
    // line and size limits, so the candidate limit has to be what refuses it.
    std::string manyCandidates = browserOffer;
    for (int i = 0; i < 257; ++i)
        manyCandidates += "a=candidate:" + std::to_string (i) + " 1 UDP 1 10.0.0.1 " + std::to_string (1000 + i) + " typ host\n";

    // Each added line is four bytes long, so this passes 1024 lines while staying far below 64
    // KiB.
    std::string manyLines = browserOffer;
    for (int i = 0; i < 1100; ++i)
        manyLines += "a=x\n";

    const Case cases[] {
        { "more than 64 KiB", browserOffer + "a=x-padding:" + std::string (70000, 'x') + "\n" },
        { "line longer than 4096", browserOffer + "a=x-padding:" + std::string (5000, 'x') + "\n" },
        { "more than 256 candidates", manyCandidates },
        { "more than 1024 lines", manyLines },
    };

    for (const auto& c : cases)
    {
        SessionDescription description;
        std::string error;
        EXPECT_FALSE (SessionDescription::parse (c.text, DescriptionType::Offer, description, error)) << c.what;
        EXPECT_FALSE (error.empty()) << c.what;
    }
}

TEST (RtcSessionDescription, TypeNamesAreOfferAndAnswerOnly)
{
    EXPECT_EQ (descriptionTypeFromName ("offer"), DescriptionType::Offer);
    EXPECT_EQ (descriptionTypeFromName ("answer"), DescriptionType::Answer);
    // WebRTC knows this type as well, but here it is refused like any unknown name. The match is
    // also case-sensitive, as the next line shows.
    EXPECT_EQ (descriptionTypeFromName ("pranswer"), std::nullopt);
    EXPECT_EQ (descriptionTypeFromName ("Offer"), std::nullopt);
    EXPECT_STREQ (descriptionTypeName (DescriptionType::Answer), "answer");
}
