/*
 * Checks a detached RSA or Ed25519 signature over a document against a ring of public keys.
 * Control enters at verifySignedText: candidatesFor reads the optional keyId and picks ring
 * entries, then each candidate is tried with its own algorithm until one verifies. makeKeyRing
 * builds such a ring from key texts and derives the ids from the key bytes, in the form documents
 * name them. Both verifiers check sizes and encodings before the signature arithmetic runs.
 */
#include "SignedDocument.h"

#include "JsonReaders.h"
#include "UntrustedJson.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace gantrook::rewrite::engine
{
namespace
{
// Little-endian 2^255 - 19, the group order L, and the small-order points a key must not be.
constexpr std::array<uint8_t, 32> fieldPrime { 0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                               0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                               0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f };
constexpr std::array<uint8_t, 32> groupOrder { 0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                               0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0,
                                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10 };
// These must stay lowercase, because isValidEd25519PublicKey compares them as text with the output
// of toLowerHex.
constexpr const char* smallOrderKeys[] {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000000000000000000000000000080",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
};
constexpr size_t ed25519SignatureSize = 64;
// Sixty-four bytes take 88 Base64 characters, so this leaves some slack while oversized text is
// refused before decoding.
constexpr int longestEd25519SignatureText = 128;
constexpr uint8_t sha256DigestInfo[] { 0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                       0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20 };
// verifyRsa computes its padding length as k - 3 - 19 - 32, which is 8 at this minimum. The
// subtraction is unsigned, so a k below 54 would wrap to a huge count.
constexpr size_t shortestRsaModulusBytes = 62;

struct BnFree
{
    void operator() (BIGNUM* n) const { BN_free (n); }
};
using Bignum = std::unique_ptr<BIGNUM, BnFree>;

std::array<uint8_t, 32> sha256 (const void* data, size_t size)
{
    std::array<uint8_t, 32> digest {};
    unsigned int length = 0;
    EVP_Digest (data, size, digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

bool decodeBase64 (const juce::String& text, juce::MemoryBlock& out)
{
    juce::MemoryOutputStream stream (out, false);
    return juce::Base64::convertFromBase64 (stream, text);
}

// The top bit of the last byte holds the sign of x and not part of the number, so it is masked on
// a copy before the comparison.
bool belowWithSignCleared (const uint8_t* encoded, const std::array<uint8_t, 32>& limit)
{
    std::array<uint8_t, 32> cleared {};
    std::copy_n (encoded, 32, cleared.begin());
    cleared[31] &= 0x7f;
    return isLessThan256 (cleared.data(), limit.data());
}

// Text that is not hexadecimal gives a zero number, which verifyRsa rejects and rsaModulusBytes
// turns into an empty block. The digit test is needed because BN_hex2bn accepts a leading minus
// sign and stops quietly at the first character that is not a digit.
Bignum hexNumber (const juce::String& hex)
{
    BIGNUM* number = nullptr;
    const auto text = hex.trim().toStdString();
    if (text.empty() || text.find_first_not_of ("0123456789abcdefABCDEF") != std::string::npos
        || BN_hex2bn (&number, text.c_str()) == 0)
        return Bignum (BN_new());
    return Bignum (number);
}

bool verifyRsa (const juce::String& document, const juce::String& signatureText, const SigningKey& key)
{
    const auto comma = key.rsaKeyText.indexOfChar (',');
    if (comma <= 0)
        return false;
    const auto e = hexNumber (key.rsaKeyText.substring (0, comma));
    const auto n = hexNumber (key.rsaKeyText.substring (comma + 1));
    // The modulus length in whole bytes, rounded up: 2048 bits give (2048 + 7) / 8 = 256.
    const auto k = static_cast<size_t> ((BN_num_bits (n.get()) + 7) / 8);
    if (BN_is_zero (e.get()) || BN_is_zero (n.get()) || k < shortestRsaModulusBytes)
        return false;

    juce::MemoryBlock signature;
    // The Base64 length of k bytes plus 64 characters of slack: for k = 256 that is 4 * 86 + 64 =
    // 408. The last byte tested below is the most significant one, so refusing zero there leaves
    // each signature number a single accepted byte form.
    const auto longestText = static_cast<int> (4 * ((k + 2) / 3) + 64);
    if (signatureText.length() > longestText || ! decodeBase64 (signatureText, signature) || signature.getSize() == 0
        || signature.getSize() > k || signature[signature.getSize() - 1] == 0)
        return false;

    // The maker writes the signature integer least significant byte first.
    const Bignum s (BN_lebin2bn (static_cast<const uint8_t*> (signature.getData()), static_cast<int> (signature.getSize()), nullptr));
    std::unique_ptr<BN_CTX, decltype (&BN_CTX_free)> context (BN_CTX_new(), &BN_CTX_free);
    const Bignum m (BN_new());
    // The signature number must lie between 1 and n - 1, since adding a multiple of n would give
    // the same power.
    if (s == nullptr || context == nullptr || m == nullptr || BN_is_zero (s.get()) || BN_cmp (s.get(), n.get()) >= 0
        || BN_mod_exp (m.get(), s.get(), e.get(), n.get(), context.get()) != 1)
        return false;

    std::vector<uint8_t> recovered (k);
    // Pads on the left to exactly k bytes. The block starts with a zero byte, which a plain
    // conversion would drop, and the comparison would then fail.
    if (BN_bn2binpad (m.get(), recovered.data(), static_cast<int> (k)) != static_cast<int> (k))
        return false;

    const auto message = document.toStdString();
    const auto digest = sha256 (message.data(), message.size());
    // The whole expected block is rebuilt and compared, instead of the recovered one being parsed,
    // so short padding or extra bytes after the digest cannot pass. For k = 256 it holds 2 + 202 +
    // 1 + 19 + 32 bytes.
    std::vector<uint8_t> expected { 0x00, 0x01 };
    expected.insert (expected.end(), k - 3 - sizeof (sha256DigestInfo) - digest.size(), 0xff);
    expected.push_back (0x00);
    expected.insert (expected.end(), std::begin (sha256DigestInfo), std::end (sha256DigestInfo));
    expected.insert (expected.end(), digest.begin(), digest.end());
    return recovered == expected;
}

// Accepts just the shape makeKeyId produces: 8 digest bytes written as 16 lowercase digits. The
// two must change together.
bool isWellFormedKeyId (const juce::String& keyId)
{
    for (const char* word : { "ed25519-", "rsa-" })
        if (keyId.startsWith (word))
        {
            const auto digits = keyId.substring ((int) std::strlen (word));
            return digits.length() == 16 && digits.containsOnly ("0123456789abcdef");
        }
    return false;
}

// The keyId is read before anything is verified, which is acceptable because it can only choose
// among keys already in the ring. The returned pointers refer into that ring.
std::vector<const SigningKey*> candidatesFor (const juce::String& document, const std::vector<SigningKey>& ring)
{
    std::vector<const SigningKey*> candidates;
    const auto parsed = parseUntrustedJson (document);
    if (json::hasMember (parsed, "keyId"))
    {
        const auto& value = parsed.getDynamicObject()->getProperty ("keyId");
        const auto keyId = value.isString() ? value.toString() : juce::String();
        // This also keeps an empty id from matching an RSA entry whose own id is empty because its
        // text holds no modulus.
        if (isWellFormedKeyId (keyId))
            for (const auto& key : ring)
                if (key.keyId == keyId)
                    candidates.push_back (&key);
        // Returns even when nothing matched: a document whose keyId is malformed, unknown or not
        // text must not fall back to the RSA entries.
        return candidates;
    }
    for (const auto& key : ring)
        if (key.algorithm == SigningKey::Algorithm::rsa)
            candidates.push_back (&key);
    return candidates;
}
} // namespace

bool verifyEd25519Signature (const void* message, size_t size, const juce::String& signatureText, const SigningKey& key)
{
    juce::MemoryBlock signature;
    if (signatureText.length() > longestEd25519SignatureText || ! decodeBase64 (signatureText, signature)
        || signature.getSize() != ed25519SignatureSize || ! isValidEd25519PublicKey (key.ed25519Key.data(), key.ed25519Key.size()))
        return false;

    const auto* r = static_cast<const uint8_t*> (signature.getData());
    // The first 32 bytes are R and the last 32 are S. Without the bound on S, adding the group
    // order to it would give a second signature text for the same message.
    if (! belowWithSignCleared (r, fieldPrime) || ! isLessThan256 (r + 32, groupOrder.data()))
        return false;

    std::unique_ptr<EVP_PKEY, decltype (&EVP_PKEY_free)> publicKey (
        EVP_PKEY_new_raw_public_key (EVP_PKEY_ED25519, nullptr, key.ed25519Key.data(), key.ed25519Key.size()), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype (&EVP_MD_CTX_free)> context (EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // No digest is named because Ed25519 does its own hashing; OpenSSL expects a null digest here.
    if (publicKey == nullptr || context == nullptr
        || EVP_DigestVerifyInit (context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1)
        return false;
    // OpenSSL reports a mismatch as 0 and other errors possibly as negative values, so only 1
    // counts as success.
    return EVP_DigestVerify (context.get(), r, ed25519SignatureSize, static_cast<const uint8_t*> (message), size) == 1;
}

// Compares from byte 31, the most significant, downward; the first difference decides, and equal
// numbers give false.
bool isLessThan256 (const uint8_t* a, const uint8_t* b)
{
    for (int i = 31; i >= 0; --i)
        if (a[i] != b[i])
            return a[i] < b[i];
    return false;
}

juce::String toLowerHex (const uint8_t* bytes, size_t count)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve (count * 2);
    for (size_t i = 0; i < count; ++i)
    {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 0x0f];
    }
    return juce::String (hex);
}

// The whole text is checked before the first write, so a refused text leaves out untouched.
bool parseHex (const juce::String& text, uint8_t* out, size_t count)
{
    if (static_cast<size_t> (text.length()) != count * 2 || ! text.containsOnly ("0123456789abcdefABCDEF"))
        return false;
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t> (text.substring ((int) (2 * i), (int) (2 * i + 2)).getHexValue32());
    return true;
}

juce::String makeKeyId (SigningKey::Algorithm algorithm, const uint8_t* bytes, size_t count)
{
    const auto digest = sha256 (bytes, count);
    return juce::String (algorithm == SigningKey::Algorithm::ed25519 ? "ed25519-" : "rsa-") + toLowerHex (digest.data(), 8);
}

// The null and length checks must come first, as the later ones read 32 bytes. The small-order
// comparison uses the full encoding, sign bit included.
bool isValidEd25519PublicKey (const uint8_t* key, size_t count)
{
    if (key == nullptr || count != 32 || ! belowWithSignCleared (key, fieldPrime))
        return false;
    const auto hex = toLowerHex (key, count);
    return std::none_of (std::begin (smallOrderKeys), std::end (smallOrderKeys), [&hex] (const char* bad) { return hex == bad; });
}

juce::MemoryBlock rsaModulusBytes (const juce::String& rsaKeyText)
{
    const auto comma = rsaKeyText.indexOfChar (',');
    if (comma <= 0)
        return {};
    const auto n = hexNumber (rsaKeyText.substring (comma + 1));
    // A zero modulus has a byte count of 0, so unreadable hex ends as an empty block.
    juce::MemoryBlock bytes (static_cast<size_t> (BN_num_bytes (n.get())));
    if (bytes.getSize() > 0)
        BN_bn2bin (n.get(), static_cast<uint8_t*> (bytes.getData()));
    return bytes;
}

std::vector<SigningKey> makeKeyRing (const juce::String& rsaKeyText, const juce::String& ed25519KeyHex)
{
    std::vector<SigningKey> ring;
    SigningKey rsa;
    rsa.algorithm = SigningKey::Algorithm::rsa;
    rsa.rsaKeyText = rsaKeyText;
    if (const auto modulus = rsaModulusBytes (rsaKeyText); modulus.getSize() > 0)
        rsa.keyId = makeKeyId (rsa.algorithm, static_cast<const uint8_t*> (modulus.getData()), modulus.getSize());
    // Added even without a usable modulus; verifyRsa then refuses every signature tried with it.
    ring.push_back (rsa);

    SigningKey ed25519;
    ed25519.algorithm = SigningKey::Algorithm::ed25519;
    // The id is derived and the entry added only after validation, so a ring made here holds no
    // Ed25519 key that verification would reject.
    if (parseHex (ed25519KeyHex, ed25519.ed25519Key.data(), ed25519.ed25519Key.size())
        && isValidEd25519PublicKey (ed25519.ed25519Key.data(), ed25519.ed25519Key.size()))
    {
        ed25519.keyId = makeKeyId (ed25519.algorithm, ed25519.ed25519Key.data(), ed25519.ed25519Key.size());
        ring.push_back (ed25519);
    }
    return ring;
}

const std::vector<SigningKey>& builtInKeyRing()
{
    // The maker's public keys come from the build (VANTROPE_UPDATE_RSA_KEY, VANTROPE_UPDATE_ED25519_KEY);
    // a build without them trusts no signed document.
    static const auto ring = makeKeyRing (VANTROPE_UPDATE_RSA_KEY, VANTROPE_UPDATE_ED25519_KEY);
    return ring;
}

// The result's key points into the ring passed in, so the ring must outlive the result and must
// not be a temporary if that pointer is used.
SignatureCheck verifySignedText (const juce::String& document, const juce::String& signatureBase64, const std::vector<SigningKey>& ring)
{
    const auto candidates = candidatesFor (document, ring);
    if (candidates.empty())
        return { false, SignatureCheck::noKeyToTry, nullptr };

    for (const auto* key : candidates)
    {
        const auto message = document.toStdString();
        const bool verified = key->algorithm == SigningKey::Algorithm::ed25519
                                  ? verifyEd25519Signature (message.data(), message.size(), signatureBase64, *key)
                                  : verifyRsa (document, signatureBase64, *key);
        if (verified)
            return { true, SignatureCheck::verified, key };
    }
    return { false, SignatureCheck::noKeyVerified, nullptr };
}
} // namespace gantrook::rewrite::engine
