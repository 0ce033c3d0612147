#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rtc::impl
{
/** A certificate fingerprint as a session description announces it (RFC 8122):
    "sha-256 AB:CD:...". SHA-256, SHA-384 and SHA-512 can be checked; a
    fingerprint with another hash function is kept but never matches. */
struct Fingerprint
{
    enum class Algorithm
    {
        Unsupported,
        Sha256,
        Sha384,
        Sha512,
    };

    Algorithm algorithm = Algorithm::Unsupported;
    std::string algorithmName; // lower case, as read
    std::vector<uint8_t> digest;

    bool isSupported() const noexcept { return algorithm != Algorithm::Unsupported; }

    /** "sha-256 AB:CD:..." with upper-case hex. */
    std::string toAttributeValue() const;

    bool operator== (const Fingerprint& other) const noexcept
    {
        return algorithm == other.algorithm && algorithmName == other.algorithmName && digest == other.digest;
    }

    static size_t digestSize (Algorithm) noexcept;

    /** Hash names are compared without case, hex digits in either case; a supported
        algorithm needs exactly its digest size. */
    static bool parse (std::string_view text, Fingerprint& out, std::string& error);
};
} // namespace rtc::impl
