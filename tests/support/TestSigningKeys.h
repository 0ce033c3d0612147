/*
 * Makes fresh Ed25519 and RSA key pairs through OpenSSL and signs text with them, giving a test
 * both a key ring entry and a signature that belongs to it. Each struct generates its pair on
 * construction, ringEntry() exposes the public half in the engine's form, and sign() takes the
 * text to UTF-8 bytes, signs those and returns Base64. The key sits in a unique_ptr, so the
 * structs can be moved but not copied.
 */
#pragma once

#include <engine/web/SignedDocument.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>
#include <vector>

// Signing keys made at test time, so that no private key lives in the repository.
namespace signing_test
{
using KeyPointer = std::unique_ptr<EVP_PKEY, decltype (&EVP_PKEY_free)>;

// An rsaBits of 0 skips the size setting, which Ed25519 does not have. If a step fails, key stays
// null and the returned pointer is empty.
inline KeyPointer generate (const char* algorithm, int rsaBits = 0)
{
    std::unique_ptr<EVP_PKEY_CTX, decltype (&EVP_PKEY_CTX_free)> context (EVP_PKEY_CTX_new_from_name (nullptr, algorithm, nullptr),
                                                                          &EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (context != nullptr && EVP_PKEY_keygen_init (context.get()) == 1
        && (rsaBits == 0 || EVP_PKEY_CTX_set_rsa_keygen_bits (context.get(), rsaBits) == 1))
        EVP_PKEY_keygen (context.get(), &key);
    return KeyPointer (key, &EVP_PKEY_free);
}

inline std::vector<uint8_t> bytesOf (const juce::String& text)
{
    // The signature covers these UTF-8 bytes, with no terminating zero.
    const auto utf8 = text.toStdString();
    return { utf8.begin(), utf8.end() };
}

inline juce::String base64Of (const std::vector<uint8_t>& bytes) { return juce::Base64::toBase64 (bytes.data(), bytes.size()); }

/** An Ed25519 key pair and the ring entry of its public half. */
struct Ed25519TestKey
{
    KeyPointer key = generate ("ED25519");

    gantrook::rewrite::engine::SigningKey ringEntry() const
    {
        gantrook::rewrite::engine::SigningKey entry;
        entry.algorithm = gantrook::rewrite::engine::SigningKey::Algorithm::ed25519;
        // Capacity on the way in, written length on the way out.
        size_t size = entry.ed25519Key.size();
        EVP_PKEY_get_raw_public_key (key.get(), entry.ed25519Key.data(), &size);
        // The id is computed from the public key bytes, so they must be filled in first.
        entry.keyId = gantrook::rewrite::engine::makeKeyId (entry.algorithm, entry.ed25519Key.data(), entry.ed25519Key.size());
        return entry;
    }

    std::vector<uint8_t> signatureOf (const std::vector<uint8_t>& message) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype (&EVP_MD_CTX_free)> context (EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        // An Ed25519 signature has a fixed length of 64 bytes, so no size query is needed.
        std::vector<uint8_t> signature (64);
        size_t size = signature.size();
        // The digest is null because Ed25519 does its own hashing and OpenSSL refuses a separate
        // one.
        EVP_DigestSignInit (context.get(), nullptr, nullptr, nullptr, key.get());
        EVP_DigestSign (context.get(), signature.data(), &size, message.data(), message.size());
        return signature;
    }

    juce::String sign (const juce::String& document) const { return base64Of (signatureOf (bytesOf (document))); }
};

/** An RSA key pair; its signatures are written least significant byte first, as the maker's are. */
struct RsaTestKey
{
    KeyPointer key = generate ("RSA", 1184);

    juce::String keyText() const
    {
        // Starting from null makes OpenSSL allocate the numbers, so they are freed below.
        BIGNUM* n = nullptr;
        BIGNUM* e = nullptr;
        EVP_PKEY_get_bn_param (key.get(), OSSL_PKEY_PARAM_RSA_N, &n);
        EVP_PKEY_get_bn_param (key.get(), OSSL_PKEY_PARAM_RSA_E, &e);
        char* nHex = BN_bn2hex (n);
        char* eHex = BN_bn2hex (e);
        // Exponent first, then modulus, both in hex: an exponent of 65537 gives "010001,",
        // followed by 296 digits for 1184 bits.
        const auto text = juce::String (eHex) + "," + juce::String (nHex);
        OPENSSL_free (nHex);
        OPENSSL_free (eHex);
        BN_free (n);
        BN_free (e);
        return text;
    }

    gantrook::rewrite::engine::SigningKey ringEntry() const
    {
        return gantrook::rewrite::engine::makeKeyRing (keyText(), {}).front();
    }

    /** The big-endian PKCS #1 v1.5 signature over SHA-256. */
    std::vector<uint8_t> bigEndianSignature (const juce::String& document) const
    {
        const auto message = bytesOf (document);
        std::unique_ptr<EVP_MD_CTX, decltype (&EVP_MD_CTX_free)> context (EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        size_t size = 0;
        EVP_DigestSignInit (context.get(), nullptr, EVP_sha256(), nullptr, key.get());
        // A null buffer only asks for the largest size; the second call signs and stores the real
        // length.
        EVP_DigestSign (context.get(), nullptr, &size, message.data(), message.size());
        std::vector<uint8_t> signature (size);
        EVP_DigestSign (context.get(), signature.data(), &size, message.data(), message.size());
        signature.resize (size);
        return signature;
    }

    /** Least significant byte first, without zero bytes at the end. */
    std::vector<uint8_t> littleEndianSignature (const juce::String& document) const
    {
        auto bytes = bigEndianSignature (document);
        std::reverse (bytes.begin(), bytes.end());
        // Zeros at the end here were leading zeros of the big-endian number, so dropping them
        // keeps its value: 00 1A 2B becomes 2B 1A.
        while (! bytes.empty() && bytes.back() == 0)
            bytes.pop_back();
        return bytes;
    }

    juce::String sign (const juce::String& document) const { return base64Of (littleEndianSignature (document)); }
};
} // namespace signing_test
