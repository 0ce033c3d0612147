/*
 * Makes the self-signed certificate a connection presents in DTLS, and checks a peer's certificate
 * against announced fingerprints. Generation creates a key, fills and signs the certificate, then
 * takes its digest; the finished object owns both OpenSSL handles and frees them together. The
 * same digest function serves the local fingerprint and the peer check, so both hash the
 * certificate in the same way.
 */
#include "Certificate.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

namespace rtc::impl
{
namespace
{
constexpr long validitySeconds = 30L * 24 * 3600;
// Validity begins an hour in the past, so a peer whose clock is up to an hour slow does not find
// the certificate not yet valid.
constexpr long clockSkewSeconds = 3600;

const EVP_MD* digestFor (Fingerprint::Algorithm algorithm)
{
    switch (algorithm)
    {
        case Fingerprint::Algorithm::Sha256: return EVP_sha256();
        case Fingerprint::Algorithm::Sha384: return EVP_sha384();
        case Fingerprint::Algorithm::Sha512: return EVP_sha512();
        case Fingerprint::Algorithm::Unsupported: break;
    }
    return nullptr;
}

// The number is written into the serial object the certificate already owns, so only the temporary
// big number is freed here.
bool setRandomSerial (X509* certificate)
{
    unsigned char bytes[16];
    if (RAND_bytes (bytes, sizeof (bytes)) != 1)
        return false;
    bytes[0] &= 0x7F; // a positive serial number

    auto* serial = BN_bin2bn (bytes, sizeof (bytes), nullptr);
    auto* asn1 = serial != nullptr ? BN_to_ASN1_INTEGER (serial, X509_get_serialNumber (certificate)) : nullptr;
    BN_free (serial);
    return asn1 != nullptr;
}

bool fillCertificate (X509* certificate, EVP_PKEY* key)
{
    auto* name = X509_get_subject_name (certificate);
    const auto* commonName = reinterpret_cast<const unsigned char*> ("vantrope");
    // Version 2 stands for X.509 v3, as the field counts from zero. Using the subject as issuer
    // makes the certificate self-signed. Signing comes last because the signature covers
    // everything set before it.
    return X509_set_version (certificate, 2) == 1
        && setRandomSerial (certificate)
        && X509_gmtime_adj (X509_getm_notBefore (certificate), -clockSkewSeconds) != nullptr
        && X509_gmtime_adj (X509_getm_notAfter (certificate), validitySeconds) != nullptr
        && X509_NAME_add_entry_by_txt (name, "CN", MBSTRING_ASC, commonName, -1, -1, 0) == 1
        && X509_set_issuer_name (certificate, name) == 1
        && X509_set_pubkey (certificate, key) == 1
        && X509_sign (certificate, key, EVP_sha256()) > 0;
}
} // namespace

std::shared_ptr<const Certificate> Certificate::generate()
{
    EVP_PKEY* key = EVP_EC_gen ("P-256");
    X509* certificate = X509_new();
    // Either handle may be null here; OpenSSL's free functions accept that.
    if (key == nullptr || certificate == nullptr || ! fillCertificate (certificate, key))
    {
        X509_free (certificate);
        EVP_PKEY_free (key);
        return nullptr;
    }

    Fingerprint fingerprint;
    fingerprint.algorithm = Fingerprint::Algorithm::Sha256;
    fingerprint.algorithmName = "sha-256";
    fingerprint.digest = certificateDigest (certificate, fingerprint.algorithm);
    if (fingerprint.digest.empty())
    {
        X509_free (certificate);
        EVP_PKEY_free (key);
        return nullptr;
    }
    // Ownership of both handles passes to the object. The constructor is private, so
    // std::make_shared cannot be used.
    return std::shared_ptr<const Certificate> (new Certificate (certificate, key, std::move (fingerprint)));
}

Certificate::Certificate (X509* x509Certificate, EVP_PKEY* privateKey, Fingerprint fingerprint)
    : certificate (x509Certificate), key (privateKey), sha256 (std::move (fingerprint))
{
}

Certificate::~Certificate()
{
    X509_free (certificate);
    EVP_PKEY_free (key);
}

std::vector<uint8_t> certificateDigest (X509* certificate, Fingerprint::Algorithm algorithm)
{
    const auto* digest = digestFor (algorithm);
    if (certificate == nullptr || digest == nullptr)
        return {};

    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest (certificate, digest, bytes, &length) != 1)
        return {};
    return std::vector<uint8_t> (bytes, bytes + length);
}

// One match is enough. Fingerprints with an unsupported hash are skipped, so an empty list, or one
// with only such entries, gives false.
bool certificateMatchesAny (X509* certificate, const std::vector<Fingerprint>& fingerprints)
{
    for (const auto& fingerprint : fingerprints)
    {
        if (! fingerprint.isSupported())
            continue;

        const auto digest = certificateDigest (certificate, fingerprint.algorithm);
        // An empty digest means that hashing failed and must not equal a fingerprint that is empty
        // too.
        if (! digest.empty() && digest == fingerprint.digest)
            return true;
    }
    return false;
}
} // namespace rtc::impl
