#pragma once

#include "Fingerprint.h"

#include <memory>
#include <vector>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace rtc::impl
{
/** A self-signed ECDSA P-256 certificate with its key, made fresh for each
    connection; its SHA-256 fingerprint goes into the local description. */
class Certificate
{
public:
    /** Null when OpenSSL cannot make one. */
    static std::shared_ptr<const Certificate> generate();

    ~Certificate();
    Certificate (const Certificate&) = delete;
    Certificate& operator= (const Certificate&) = delete;

    X509* x509() const noexcept { return certificate; }
    EVP_PKEY* privateKey() const noexcept { return key; }
    const Fingerprint& fingerprint() const noexcept { return sha256; }

private:
    Certificate (X509*, EVP_PKEY*, Fingerprint);

    X509* certificate;
    EVP_PKEY* key;
    Fingerprint sha256;
};

/** The certificate's digest with the fingerprint's hash function; empty when it
    cannot be computed or the function is not supported. */
std::vector<uint8_t> certificateDigest (X509*, Fingerprint::Algorithm);

/** Whether the certificate matches one of the announced fingerprints that can be checked. */
bool certificateMatchesAny (X509*, const std::vector<Fingerprint>&);
} // namespace rtc::impl
