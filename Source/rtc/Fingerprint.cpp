/*
 * Converts certificate fingerprints between session description text and the name, algorithm and
 * digest bytes held in memory. Parsing checks from the outside in: two fields, the hash name, the
 * shape of the hex, then the digest length for the algorithm. An unknown hash name still parses
 * and stays marked unsupported, without a length check of its own.
 */
#include "Fingerprint.h"

#include "SdpText.h"

namespace rtc::impl
{
namespace
{
// Equals the SHA-512 size, and is the one bound on digests of unsupported algorithms.
constexpr size_t maxDigestSize = 64;

std::string lowerCase (std::string_view text)
{
    std::string result (text);
    for (auto& c : result)
        if (c >= 'A' && c <= 'Z')
            c = char (c - 'A' + 'a');
    return result;
}

Fingerprint::Algorithm algorithmFromName (std::string_view lowerName) noexcept
{
    if (lowerName == "sha-256")
        return Fingerprint::Algorithm::Sha256;
    if (lowerName == "sha-384")
        return Fingerprint::Algorithm::Sha384;
    if (lowerName == "sha-512")
        return Fingerprint::Algorithm::Sha512;
    return Fingerprint::Algorithm::Unsupported;
}
} // namespace

size_t Fingerprint::digestSize (Algorithm algorithm) noexcept
{
    switch (algorithm)
    {
        case Algorithm::Sha256: return 32;
        case Algorithm::Sha384: return 48;
        case Algorithm::Sha512: return 64;
        case Algorithm::Unsupported: break;
    }
    return 0;
}

std::string Fingerprint::toAttributeValue() const
{
    constexpr char digits[] = "0123456789ABCDEF";
    std::string text = algorithmName + ' ';
    for (size_t i = 0; i < digest.size(); ++i)
    {
        if (i > 0)
            text += ':';
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0x0F];
    }
    return text;
}

bool Fingerprint::parse (std::string_view text, Fingerprint& out, std::string& error)
{
    const auto fields = sdp::splitFields (text, 2);
    if (fields.size() != 2 || ! sdp::isToken (fields[0]) || fields[0].size() > 16)
    {
        error = "fingerprint is not a hash name and a digest";
        return false;
    }

    Fingerprint fingerprint;
    fingerprint.algorithmName = lowerCase (fields[0]);
    fingerprint.algorithm = algorithmFromName (fingerprint.algorithmName);

    // Pairs of hex digits joined by colons: "AB:CD:EF".
    const auto hex = fields[1];
    // n pairs take 3n - 1 characters: "AB:CD:EF" has 8, and (8 + 1) / 3 gives 3 pairs. An empty
    // digest fails, as 1 % 3 is not 0. The loop below relies on this to keep hex[i + 1] in range.
    if ((hex.size() + 1) % 3 != 0 || (hex.size() + 1) / 3 > maxDigestSize)
    {
        error = "fingerprint digest is not colon-separated hex pairs of at most 64 bytes";
        return false;
    }

    for (size_t i = 0; i < hex.size(); i += 3)
    {
        const auto high = sdp::hexDigitValue (hex[i]);
        const auto low = sdp::hexDigitValue (hex[i + 1]);
        // The last pair ends the text, so hex[i + 2] is read only for the pairs before it.
        const bool separatorOk = i + 2 == hex.size() || hex[i + 2] == ':';
        if (high < 0 || low < 0 || ! separatorOk)
        {
            error = "fingerprint digest is not colon-separated hex pairs";
            return false;
        }
        fingerprint.digest.push_back (uint8_t ((high << 4) | low));
    }

    if (fingerprint.isSupported() && fingerprint.digest.size() != digestSize (fingerprint.algorithm))
    {
        error = "fingerprint digest length does not match " + fingerprint.algorithmName;
        return false;
    }

    // Written only once everything has passed, so a failed parse leaves `out` as it was.
    out = std::move (fingerprint);
    return true;
}
} // namespace rtc::impl
