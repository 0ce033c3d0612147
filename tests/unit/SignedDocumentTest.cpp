/*
 * Checks that a signed text is accepted only when a key from a given ring verifies its exact
 * bytes, and that keys, signatures and key ids are held to strict forms. A document may name its
 * key: the id selects which keys are tried, and without an id the RSA keys are. The result carries
 * a reason, which separates "no key to try" from "keys tried, none verified". The signing tests
 * share one ring generated on first use, with the RSA key first and the Ed25519 key second. The
 * last tests cover the JSON limits checked before parsing and the lenient member readers.
 */
#include "TestSigningKeys.h"

#include <engine/web/JsonReaders.h>
#include <engine/web/SignedDocument.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;
using namespace gantrook::rewrite::engine;
using signing_test::base64Of;

namespace
{
std::vector<uint8_t> hexBytes (const juce::String& hex)
{
    std::vector<uint8_t> bytes ((size_t) hex.length() / 2);
    // A non-fatal expectation, since the fatal kind cannot be used in a function that returns a
    // value. Two digits make one byte, and empty text gives an empty vector.
    EXPECT_TRUE (parseHex (hex, bytes.data(), bytes.size())) << hex;
    return bytes;
}

SigningKey ed25519Entry (const juce::String& publicKeyHex)
{
    SigningKey key;
    key.algorithm = SigningKey::Algorithm::ed25519;
    parseHex (publicKeyHex, key.ed25519Key.data(), key.ed25519Key.size());
    // The id is computed from the key bytes, so they have to be filled in first.
    key.keyId = makeKeyId (key.algorithm, key.ed25519Key.data(), key.ed25519Key.size());
    return key;
}

// The extra text is pasted in directly before the closing brace, so it has to start with its own
// comma.
juce::String documentFor (const SigningKey& key, const juce::String& more = ",\"latestVersion\":\"1.0.0\"")
{
    return "{\"keyId\":\"" + key.keyId + "\"" + more + "}";
}

/** A ring with an RSA and an Ed25519 key made for the test, and their private halves. */
struct TestRing
{
    signing_test::RsaTestKey rsa;
    signing_test::Ed25519TestKey ed25519;
    // Has to be declared after the two key pairs, because members are initialised in order of
    // declaration and this one calls both. Tests rely on the positions: 0 is RSA, 1 is Ed25519.
    std::vector<SigningKey> ring { rsa.ringEntry(), ed25519.ringEntry() };
};

TestRing& testRing()
{
    // The object lives until the program ends and is shared between tests, so they must not change
    // it. Pointers to ring entries stay valid for comparison.
    static TestRing keys; // key generation is slow enough to do once
    return keys;
}

/** Adds `count` to the 256-bit little-endian number. */
void addLittleEndian (uint8_t* number, const std::array<uint8_t, 32>& addend)
{
    unsigned carry = 0;
    for (size_t i = 0; i < 32; ++i)
    {
        // At most 255 + 255 + 1 = 511, so the carry is 0 or 1. A carry out of the last byte would
        // be dropped.
        const unsigned sum = number[i] + addend[i] + carry;
        number[i] = uint8_t (sum);
        carry = sum >> 8;
    }
}
} // namespace

TEST (SignedDocument, Rfc8032TestVectorsVerifyAndAFlippedBitDoesNot)
{
    struct Vector
    {
        const char* publicKey;
        const char* message;
        const char* signature;
    };
    // The messages have zero, one and two bytes. The empty one also shows that a signature over no
    // data verifies.
    const Vector vectors[] {
        { "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
          "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b" },
        { "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
          "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00" },
        { "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
          "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a" },
    };
    for (const auto& vector : vectors)
    {
        const auto key = ed25519Entry (vector.publicKey);
        const auto message = hexBytes (vector.message);
        auto signature = hexBytes (vector.signature);
        EXPECT_TRUE (verifyEd25519Signature (message.data(), message.size(), base64Of (signature), key)) << vector.publicKey;

        // Byte 10 lies in the first half of the signature, the part called R. Flipping one bit
        // there leaves length and Base64 form intact.
        signature[10] ^= 0x04;
        EXPECT_FALSE (verifyEd25519Signature (message.data(), message.size(), base64Of (signature), key)) << vector.publicKey;
    }
}

TEST (SignedDocument, KeyIdsChooseTheKeysTriedAndOnlyTheExactSignedBytesVerify)
{
    auto& keys = testRing();
    const auto& ed = keys.ring[1];
    const auto document = documentFor (ed);

    const auto verified = verifySignedText (document, keys.ed25519.sign (document), keys.ring);
    EXPECT_TRUE (verified.ok);
    EXPECT_EQ (verified.reason, SignatureCheck::verified);
    // Compares addresses, not contents: the result points into the ring that was passed in, so a
    // caller must keep that ring alive and unmoved while using the key.
    EXPECT_EQ (verified.key, &keys.ring[1]);

    struct Case
    {
        const char* what;
        juce::String document;
        juce::String signature;
        SignatureCheck::Reason reason;
    };
    const auto withoutKeyId = juce::String ("{\"latestVersion\":\"1.0.0\"}");
    const auto unknownId = juce::String ("{\"keyId\":\"ed25519-0123456789abcdef\"}");
    // A missing id leads to the RSA keys, but an id that is malformed, unknown or not a string
    // does not, or those rows would report noKeyVerified. An id needs lower-case letters and
    // exactly 16 digits after the algorithm name. In the first row the id still finds its key, and
    // the added space makes the signature fail.
    const Case cases[] {
        { "one space added", document.replace (",", ", "), keys.ed25519.sign (document), SignatureCheck::noKeyVerified },
        { "no key id: only RSA keys are tried", withoutKeyId, keys.ed25519.sign (withoutKeyId), SignatureCheck::noKeyVerified },
        { "upper-case digits", document.replace (ed.keyId, ed.keyId.toUpperCase()), {}, SignatureCheck::noKeyToTry },
        { "upper-case algorithm", document.replace ("ed25519-", "ED25519-"), {}, SignatureCheck::noKeyToTry },
        { "15 digits", document.replace (ed.keyId, ed.keyId.dropLastCharacters (1)), {}, SignatureCheck::noKeyToTry },
        { "17 digits", document.replace (ed.keyId, ed.keyId + "0"), {}, SignatureCheck::noKeyToTry },
        { "a well-formed id no key has", unknownId, keys.ed25519.sign (unknownId), SignatureCheck::noKeyToTry },
        { "a key id that is a number", "{\"keyId\":17}", {}, SignatureCheck::noKeyToTry },
    };
    for (const auto& c : cases)
    {
        // Rows without a signature get a good one over their own changed text, so their refusal
        // comes from the choice of key and not from a mismatch.
        const auto check = verifySignedText (c.document, c.signature.isNotEmpty() ? c.signature : keys.ed25519.sign (c.document), keys.ring);
        EXPECT_FALSE (check.ok) << c.what;
        EXPECT_EQ (check.reason, c.reason) << c.what;
        EXPECT_EQ (check.key, nullptr) << c.what;
    }
}

TEST (SignedDocument, MalformedEd25519SignaturesAreRefusedBeforeTheEquation)
{
    auto& keys = testRing();
    const auto document = documentFor (keys.ring[1]);
    const auto good = keys.ed25519.signatureOf (signing_test::bytesOf (document));

    // A good signature is 64 bytes, R in the first 32 and S in the last 32. Each copy is spoiled
    // in one respect.
    auto shorter = good, longer = good, nonCanonicalS = good, highR = good;
    shorter.pop_back();
    longer.push_back (0);
    // S + L satisfies the equation just as S does; only the range check refuses it.
    constexpr std::array<uint8_t, 32> groupOrder { 0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                                   0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                                   0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10 };
    // Adds to the second half only. S is below L, which is a little over 2^252, so the sum stays
    // within 32 bytes and no carry is lost.
    addLittleEndian (nonCanonicalS.data() + 32, groupOrder);
    // Makes R the number 2^255 - 1, with the top bit of the last byte left clear. That is above
    // the field prime p = 2^255 - 19.
    std::fill (highR.begin(), highR.begin() + 31, 0xff);
    highR[31] = 0x7f;

    // 64 bytes give 88 Base64 characters, so adding 100 makes 188, well past 128.
    for (const auto& [what, signature] : { std::pair { "63 bytes", base64Of (shorter) }, std::pair { "65 bytes", base64Of (longer) },
                                           std::pair { "S not below L", base64Of (nonCanonicalS) },
                                           std::pair { "R not below p", base64Of (highR) },
                                           std::pair { "over 128 characters", base64Of (good) + juce::String::repeatedString ("A", 100) } })
    {
        const auto check = verifySignedText (document, signature, keys.ring);
        // The document names a key in the ring, so a key is tried in each case and the reason is
        // noKeyVerified, not noKeyToTry.
        EXPECT_EQ (check.reason, SignatureCheck::noKeyVerified) << what;
    }
}

TEST (SignedDocument, RsaSignaturesAreReadLeastSignificantByteFirst)
{
    auto& keys = testRing();
    const auto document = juce::String ("{\"latestVersion\":\"1.0.0\",\"notes\":\"no key id\"}");
    const auto named = documentFor (keys.ring[0]);

    EXPECT_TRUE (verifySignedText (document, keys.rsa.sign (document), keys.ring).ok) << "without a key id, RSA keys are tried";
    EXPECT_TRUE (verifySignedText (named, keys.rsa.sign (named), keys.ring).ok);

    // In least-significant-first order a zero at the end leaves the number unchanged. The
    // signature is refused all the same, so one signature cannot be written in several lengths.
    auto trailingZero = keys.rsa.littleEndianSignature (document);
    trailingZero.push_back (0);
    auto tooLong = keys.rsa.littleEndianSignature (document);
    // 1184 / 8 + 1 = 149 bytes. The filling is 0x01 and not zero, so the number itself changes as
    // well.
    tooLong.resize (1184 / 8 + 1, 0x01);

    for (const auto& [what, signature] : { std::pair { "big-endian", base64Of (keys.rsa.bigEndianSignature (document)) },
                                           std::pair { "a zero byte at the end", base64Of (trailingZero) },
                                           std::pair { "more bytes than the modulus", base64Of (tooLong) },
                                           std::pair { "not Base64", juce::String ("%%%") } })
        EXPECT_EQ (verifySignedText (document, signature, keys.ring).reason, SignatureCheck::noKeyVerified) << what;

    // The same document and signature verified above with the full ring; here the braces build a
    // ring holding only the Ed25519 key.
    EXPECT_EQ (verifySignedText (document, keys.rsa.sign (document), { keys.ring[1] }).reason, SignatureCheck::noKeyToTry)
        << "a ring without RSA keys has nothing to try for a document without a key id";
}

TEST (SignedDocument, PublicKeysOfSmallOrderOrOutOfRangeAreInvalid)
{
    // Several entries come in pairs that differ in the top bit of the last byte, such as 05 and
    // 85. That bit holds the sign of x, so a check that compared whole byte strings against one
    // form would miss the other.
    const char* invalid[] {
        "0000000000000000000000000000000000000000000000000000000000000000",
        "0000000000000000000000000000000000000000000000000000000000000080",
        "0100000000000000000000000000000000000000000000000000000000000000",
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
        "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
        "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
        "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", // p itself
    };
    for (const auto* hex : invalid)
    {
        const auto key = hexBytes (hex);
        EXPECT_FALSE (isValidEd25519PublicKey (key.data(), key.size())) << hex;
    }
    const auto valid = hexBytes ("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    EXPECT_TRUE (isValidEd25519PublicKey (valid.data(), 32));
    // The same good bytes with a stated length of 31: the length is checked too, not just the
    // contents.
    EXPECT_FALSE (isValidEd25519PublicKey (valid.data(), 31));

    // A ring built from such a key has no Ed25519 entry; an RSA text without a modulus keeps an empty id.
    const auto ring = makeKeyRing ("10001", invalid[2]);
    // Stops the test if the ring is empty, because the next line reads its first entry.
    ASSERT_EQ (ring.size(), 1u);
    EXPECT_TRUE (ring[0].keyId.isEmpty());
    EXPECT_EQ (makeKeyRing ("10001,00C0FFEE", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a").size(), 2u);
}

TEST (SignedDocument, KeyIdsHexAndModulusBytesFollowTheirForms)
{
    // The text is an exponent, a comma and the modulus, in hexadecimal. 0000c0ffee is five bytes,
    // of which c0 ff ee remain.
    const auto modulus = rsaModulusBytes ("10001,0000c0ffee");
    EXPECT_EQ (modulus.getSize(), 3u) << "leading zero bytes dropped";
    // Without an exponent, or without a comma, there is no modulus at all, so a lone number is not
    // mistaken for one.
    EXPECT_EQ (rsaModulusBytes (",c0ffee").getSize(), 0u);
    EXPECT_EQ (rsaModulusBytes ("c0ffee").getSize(), 0u);

    const uint8_t bytes[] { 0x00, 0xab, 0xff };
    EXPECT_EQ (toLowerHex (bytes, 3), "00abff");
    uint8_t parsed[3] {};
    // Reading takes digits of either case, while toLowerHex writes lower case. The digit count
    // must be exactly twice the byte count, so five digits for three bytes are refused.
    EXPECT_TRUE (parseHex ("00ABff", parsed, 3));
    EXPECT_FALSE (parseHex ("00abf", parsed, 3));
    EXPECT_FALSE (parseHex ("00abfg", parsed, 3));

    // SHA-256 of the empty input begins e3b0c44298fc1c14.
    EXPECT_EQ (makeKeyId (SigningKey::Algorithm::rsa, nullptr, 0), "rsa-e3b0c44298fc1c14");
    const auto id = makeKeyId (SigningKey::Algorithm::ed25519, bytes, 3);
    // The prefix has 8 characters and is followed by 16 digits, the first 8 bytes of the hash,
    // which makes 24.
    EXPECT_TRUE (id.startsWith ("ed25519-") && id.length() == 24) << id;
}

TEST (JsonLimits, NestingAndSizeAreCheckedBeforeParsing)
{
    const auto nested = [] (int depth) { return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth); };
    struct Case
    {
        juce::String text;
        bool within;
    };
    // This is a scan for size and bracket depth, not a syntax check. A closing bracket without an
    // opening one and an unclosed string are refused, but "[[" passes because its depth is within
    // the limit. The quotes count towards the size: 65534 + 2 is exactly 65536, and one more x is
    // too much.
    const Case cases[] {
        { nested (16), true },
        { nested (17), false },
        { "[\"[[[[[[[[[[[[[[[[[[\"]", true },      // brackets inside strings do not count
        { "[\"a \\\" [[[[[[[[[[[[[[[[[[[\"]", true }, // nor after an escaped quote
        { "]", false },
        { "[\"open", false },
        { "[[", true }, // left to the parser
        { "\"" + juce::String::repeatedString ("x", 65534) + "\"", true },
        { "\"" + juce::String::repeatedString ("x", 65535) + "\"", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (json::isWithinLimits (c.text, 65536, 16), c.within) << c.text.substring (0, 40);
}

TEST (JsonMembers, NumbersAndTextsAreReadAsTheirValuesConvert)
{
    const auto object = juce::JSON::parse (R"({"text":"42","fraction":1.9,"five":5,"yes":true,"nothing":null})");
    // Conversion is lenient: text holding digits becomes a number, a fraction loses its decimals,
    // true becomes 1 and a number turns into text.
    EXPECT_EQ (json::getNumber (object, "text"), 42);
    EXPECT_EQ (json::getNumber (object, "fraction"), 1);
    EXPECT_EQ (json::getNumber (object, "yes"), 1);
    EXPECT_EQ (json::getString (object, "five"), "5");
    // A missing member reads as 0 or as empty text, so a caller cannot tell it from a member that
    // really holds that value.
    EXPECT_EQ (json::getNumber (object, "missing"), 0);
    EXPECT_EQ (json::getString (object, "missing"), "");
    // A value that is no object behaves like one without members. An array does too: "0" is looked
    // up as a name, not used as an index.
    EXPECT_EQ (json::getNumber (juce::var (7), "text"), 0);
    EXPECT_EQ (json::getString (juce::JSON::parse ("[1,2]"), "0"), "");
}
