/*
 * Checks the parsers for candidate lines and certificate fingerprints. Both fill an object passed
 * by reference and answer true or false, with the reason for a refusal in a string, so nothing has
 * to be caught. Each type also writes itself back with toAttributeValue, in one normal form
 * whatever the spelling of the input.
 */
#include <rtc/CandidateLine.h>
#include <rtc/Fingerprint.h>

#include <gtest/gtest.h>

using namespace rtc::impl;

TEST (RtcCandidateLine, ReadsEveryFieldWithOrWithoutPrefixes)
{
    // One candidate in three wrappings: as an SDP line with a= and a line end, with only the
    // candidate: prefix, and bare. All three must give the same fields.
    const char* forms[] {
        "a=candidate:842163049 1 udp 1677729535 203.0.113.7 61665 typ srflx raddr 10.0.0.2 rport 61665 generation 0 ufrag Xs2J\r\n",
        "candidate:842163049 1 udp 1677729535 203.0.113.7 61665 typ srflx raddr 10.0.0.2 rport 61665 generation 0 ufrag Xs2J",
        "842163049 1 udp 1677729535 203.0.113.7 61665 typ srflx raddr 10.0.0.2 rport 61665 generation 0 ufrag Xs2J",
    };
    for (const auto* text : forms)
    {
        CandidateLine c;
        std::string error;
        ASSERT_TRUE (CandidateLine::parse (text, c, error)) << text << ": " << error;
        EXPECT_EQ (c.foundation, "842163049");
        EXPECT_EQ (c.component, 1u);
        EXPECT_TRUE (c.isUdp());
        EXPECT_EQ (c.priority, 1677729535u);
        EXPECT_EQ (c.address, "203.0.113.7");
        EXPECT_EQ (c.port, 61665);
        EXPECT_EQ (c.type, CandidateType::ServerReflexive);
        // Related address and port are optional, so comparing with a filled std::optional also
        // fails if they were not read at all.
        EXPECT_EQ (c.relatedAddress, std::optional<std::string> ("10.0.0.2"));
        EXPECT_EQ (c.relatedPort, std::optional<uint16_t> (61665));
        // raddr and rport have fields of their own and are not counted here. That leaves
        // generation 0 and ufrag Xs2J, in the order of the text.
        ASSERT_EQ (c.extensions.size(), 2u);
        EXPECT_EQ (c.extensions[1].second, "Xs2J");
        // The written form has candidate: in front but no a= and no line end, whichever of the
        // three forms was read.
        EXPECT_EQ (c.toAttributeValue(),
                   "candidate:842163049 1 udp 1677729535 203.0.113.7 61665 typ srflx raddr 10.0.0.2 rport 61665 generation 0 ufrag Xs2J");
    }
}

TEST (RtcCandidateLine, NamesTheFourTypesAndKeepsUnknownOnes)
{
    // An unknown type is no reason to refuse the line: type becomes Unknown and typeName keeps the
    // word as it was written.
    const std::pair<const char*, CandidateType> types[] {
        { "host", CandidateType::Host },
        { "srflx", CandidateType::ServerReflexive },
        { "prflx", CandidateType::PeerReflexive },
        { "relay", CandidateType::Relayed },
        { "future", CandidateType::Unknown },
    };
    for (const auto& [name, type] : types)
    {
        CandidateLine c;
        std::string error;
        ASSERT_TRUE (CandidateLine::parse (std::string ("candidate:1 1 UDP 5 ::1 9 typ ") + name, c, error)) << error;
        EXPECT_EQ (c.type, type) << name;
        EXPECT_EQ (c.typeName, name);
    }
}

TEST (RtcCandidateLine, RefusesMalformedCandidates)
{
    // From the third case on, each text is a valid candidate with one thing wrong, as noted beside
    // it. Fields are separated by exactly one space, so a doubled or trailing space counts as an
    // empty field.
    const char* cases[] {
        "",
        "candidate:",
        "candidate:1 1 UDP 5 1.2.3.4 9 typ",                          // no type
        "candidate:1 1 UDP 5 1.2.3.4 9 type host",                    // not "typ"
        "candidate:1 0 UDP 5 1.2.3.4 9 typ host",                     // component 0
        "candidate:1 1000 UDP 5 1.2.3.4 9 typ host",                  // component too large
        "candidate:1 1 UDP 4294967296 1.2.3.4 9 typ host",            // priority above 32 bits
        "candidate:1 1 UDP -5 1.2.3.4 9 typ host",                    // negative priority
        "candidate:1 1 UDP 5 1.2.3.4 65536 typ host",                 // port too large
        "candidate:1 1 UDP 5 1.2.3.4 9x typ host",                    // port not a number
        "candidate:1 1 UDP 5 1.2.3.4/8 9 typ host",                   // address with a slash
        "candidate:1 1 UDP 5 1.2.3.4 9 typ host generation",          // extension without value
        "candidate:1 1 UDP 5 1.2.3.4 9 typ srflx raddr",              // related address without value
        "candidate:1 1 UDP 5 1.2.3.4 9 typ srflx raddr 1.2.3.4 rport x",
        "candidate:1  1 UDP 5 1.2.3.4 9 typ host",                    // empty field
        "candidate:1 1 UDP 5 1.2.3.4 9 typ host ",                    // trailing space
        "candidate:1 1 UDP 5 1.2.3.4 9 typ host x\x01 y",            // control character
        "candidate:123456789012345678901234567890123 1 UDP 5 1.2.3.4 9 typ host", // foundation of 33
        "candidate:a-b 1 UDP 5 1.2.3.4 9 typ host",                   // foundation outside ICE characters
    };
    for (const auto* text : cases)
    {
        CandidateLine c;
        std::string error;
        EXPECT_FALSE (CandidateLine::parse (text, c, error)) << text;
        // The string is new for each case, so a text found here was written by this very refusal.
        EXPECT_FALSE (error.empty()) << text;
    }

    CandidateLine c;
    std::string error;
    // The extension is a proper pair, the name x with a value of 1100 characters, so the length is
    // the only thing left to refuse.
    EXPECT_FALSE (CandidateLine::parse ("candidate:1 1 UDP 5 1.2.3.4 9 typ host x " + std::string (1100, 'y'), c, error));
}

TEST (RtcFingerprint, ReadsAndWritesColonSeparatedDigests)
{
    // Builds 48 bytes, the size of a SHA-384 digest: one 0a followed by 47 times 0b.
    std::string digest = "0a";
    for (int i = 1; i < 48; ++i)
        digest += ":0b";

    Fingerprint f;
    std::string error;
    ASSERT_TRUE (Fingerprint::parse ("SHA-384 " + digest, f, error)) << error;
    EXPECT_EQ (f.algorithm, Fingerprint::Algorithm::Sha384);
    // Case is normalised in both directions: the algorithm name becomes lower case, and the hex
    // digits are written in upper case further down.
    EXPECT_EQ (f.algorithmName, "sha-384");
    EXPECT_EQ (f.digest.size(), 48u);
    EXPECT_EQ (f.digest[0], 0x0A);
    EXPECT_EQ (f.digest[47], 0x0B);
    EXPECT_EQ (f.toAttributeValue().substr (0, 14), "sha-384 0A:0B:");

    // An algorithm that is not supported is still parsed, and its digest length is not checked, so
    // three bytes are enough for sha-1. The object f is used again, so the new digest must replace
    // the 48 old bytes and not be added to them.
    ASSERT_TRUE (Fingerprint::parse ("sha-1 01:02:03", f, error)) << error;
    EXPECT_FALSE (f.isSupported());
    EXPECT_EQ (f.digest, (std::vector<uint8_t> { 1, 2, 3 }));

    // The name sha-256 requires 32 bytes, so 01:02 is refused although it is well formed. The
    // others lack a digest, have a byte with one digit or none, or end in a colon.
    const char* refused[] { "sha-256", "sha-256 ", "sha-256 01:02", "sha-256 0:12", "sha-256 01::02", "x y z", "sha-256 01:02:" };
    for (const auto* text : refused)
        EXPECT_FALSE (Fingerprint::parse (text, f, error)) << text;
}
