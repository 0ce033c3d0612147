#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gantrook::rewrite::engine
{
/** One public key the maker signs documents with. */
struct SigningKey
{
    enum class Algorithm : int32_t
    {
        rsa = 0,
        ed25519 = 1,
    };

    Algorithm algorithm = Algorithm::rsa;
    juce::String keyId;
    juce::String rsaKeyText;             // RSA only: exponent hex "," modulus hex
    std::array<uint8_t, 32> ed25519Key {}; // Ed25519 only: the standard encoding
};

struct SignatureCheck
{
    enum Reason : int32_t
    {
        verified = 0,
        noKeyToTry = 1,
        noKeyVerified = 2,
    };

    bool ok = false;
    Reason reason = noKeyToTry;
    const SigningKey* key = nullptr; // the ring entry that verified
};

/** The keys this build trusts, made once from the key texts the build was given: the RSA entry
    always (its id empty when its text holds no modulus), the Ed25519 entry only when its text is a
    valid public key. */
const std::vector<SigningKey>& builtInKeyRing();

/** A ring built from key texts, as the built-in one is. */
std::vector<SigningKey> makeKeyRing (const juce::String& rsaKeyText, const juce::String& ed25519KeyHex);

/** Verifies a detached signature over the document's exact UTF-8 bytes. A document naming a
    well-formed "keyId" is tried only with ring entries of that id; one without is tried only
    with the RSA entries. Never throws, never logs. */
SignatureCheck verifySignedText (const juce::String& document, const juce::String& signatureBase64,
                                 const std::vector<SigningKey>& ring);

/** One Ed25519 attempt over raw message bytes, with every check a document's verification makes:
    a signature text of at most 128 characters decoding to 64 bytes, a valid key, R below p and S
    below L, then the cofactorless equation. */
bool verifyEd25519Signature (const void* message, size_t size, const juce::String& signatureBase64, const SigningKey& key);

/** "ed25519-" or "rsa-" and the first 8 bytes of SHA-256 over the key bytes, in lowercase hex. */
juce::String makeKeyId (SigningKey::Algorithm algorithm, const uint8_t* bytes, size_t count);

/** 32 bytes, below p once the sign bit is cleared, and none of the eight small-order points. */
bool isValidEd25519PublicKey (const uint8_t* key, size_t count);

/** The modulus of an RSA key text as big-endian bytes without leading zeros; empty when the text
    holds no comma after its first character. */
juce::MemoryBlock rsaModulusBytes (const juce::String& rsaKeyText);

/** a < b as 256-bit little-endian numbers. */
bool isLessThan256 (const uint8_t* a, const uint8_t* b);

juce::String toLowerHex (const uint8_t* bytes, size_t count);

/** Exactly 2 × count hexadecimal digits, either case. */
bool parseHex (const juce::String& text, uint8_t* out, size_t count);
} // namespace gantrook::rewrite::engine
