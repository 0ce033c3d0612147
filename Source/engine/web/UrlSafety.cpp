/*
 * Decides from a URL's text alone whether it may be contacted. The URL is cut down to scheme,
 * authority and then host; the host is put in lower case, loses one root dot and is judged as an
 * IPv6 address, a plain name or a strict dotted quad. IPv4 judgement works on one 32-bit number
 * with the first octet on top, and the IPv6 forms recognised as carrying an IPv4 address end in
 * that same judgement. The steps share no state.
 */
#include "UrlSafety.h"

#include <array>

namespace gantrook::rewrite::net
{
namespace
{
constexpr const char* cloudMetadataHostName = "metadata.google.internal";

bool isSchemeCharacter (juce::juce_wchar c)
{
    const bool asciiLetterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return asciiLetterOrDigit || c == '+' || c == '-' || c == '.';
}

/** The scheme in lower case, or empty when the URL does not start with one directly followed by "://". */
juce::String schemeOf (const juce::String& url)
{
    const auto separator = url.indexOf ("://");
    if (separator <= 0)
        return {};
    for (int i = 0; i < separator; ++i)
        if (! isSchemeCharacter (url[i]))
            return {};
    return url.substring (0, separator).toLowerCase();
}

juce::String authorityOf (const juce::String& url)
{
    const auto trimmed = url.trim();
    const auto separator = trimmed.indexOf ("://");
    if (separator <= 0)
        return {};
    auto start = separator + 3;
    while (start < trimmed.length() && trimmed[start] == '/')
        ++start;
    auto end = start;
    while (end < trimmed.length() && trimmed[end] != '/' && trimmed[end] != '?' && trimmed[end] != '#')
        ++end;
    return trimmed.substring (start, end);
}

juce::String hostOfAuthority (const juce::String& authority)
{
    const auto hostAndPort = authority.substring (authority.lastIndexOfChar ('@') + 1);
    if (hostAndPort.startsWithChar ('['))
    {
        // Brackets are handled before the port, because the colons in "[::1]:8080" would otherwise
        // cut the host at the first of them.
        const auto close = hostAndPort.indexOfChar (']');
        return close < 0 ? hostAndPort.substring (1) : hostAndPort.substring (1, close);
    }
    return hostAndPort.upToFirstOccurrenceOf (":", false, false);
}

// A name in the address bar's sense only: letters, digits, '-', '_' and '.'. Anything else
// (full-width digits, percent escapes, backslashes) is a form that the connecting library may
// normalise into a different host than the one judged here.
bool isPlainHostName (const juce::String& host)
{
    return host.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789-_.");
}

/** The host without the one trailing dot that names the root ("example.com." is "example.com"),
    or empty when it has an empty label, so that no spelling of a name escapes its judgement. */
juce::String withoutRootDot (const juce::String& host)
{
    const auto name = host.endsWithChar ('.') && ! host.containsChar (':') ? host.dropLastCharacters (1) : host;
    if (name.isEmpty() || name.startsWithChar ('.') || name.endsWithChar ('.') || name.contains (".."))
        return {};
    return name;
}

bool isLoopbackName (const juce::String& host)
{
    // Only this spelling of the IPv6 loopback matches; "0:0:0:0:0:0:0:1" does not, and
    // isPublicIpv6 refuses it as well.
    if (host == "localhost" || host == "::1")
        return true;
    // Only an address counts: "127.example.com" is a name that can point anywhere.
    std::uint32_t address = 0;
    return parseDottedQuad (host, address) && (address >> 24) == 127;
}

// Picks out hosts that a connecting library may read as an IPv4 address: "127.1", "2130706433" and
// "0x7f000001" come out true, and isPublicHost then accepts them only as a strict quad, which
// these are not. A host without a dot counts as its own last label. A name such as "0xabc.com" is
// caught too and so refused.
bool isNumericHost (const juce::String& host)
{
    if (host.startsWithIgnoreCase ("0x"))
        return true;
    const auto lastLabel = host.fromLastOccurrenceOf (".", false, false);
    return lastLabel.isNotEmpty() && lastLabel.containsOnly ("0123456789");
}

bool parseIpv6Address (const juce::String& text, std::array<std::uint8_t, 16>& bytes)
{
    const auto gap = text.indexOf ("::");
    // Searching from gap + 1 also finds an overlapping pair, so ":::" is refused just like two
    // separate gaps.
    if (gap >= 0 && text.indexOf (gap + 1, "::") >= 0)
        return false;

    std::vector<std::uint16_t> left, right;
    if (! parseIpv6Groups (gap < 0 ? text : text.substring (0, gap), left))
        return false;
    if (gap >= 0 && ! parseIpv6Groups (text.substring (gap + 2), right))
        return false;
    // Without a gap all eight groups must be written; with one, at most seven, so that "::" stands
    // for at least one group. This bound also keeps the byte indexes below within the 16 bytes.
    if (gap < 0 ? left.size() != 8 : left.size() + right.size() > 7)
        return false;

    bytes.fill (0);
    for (size_t i = 0; i < left.size(); ++i)
    {
        bytes[2 * i] = std::uint8_t (left[i] >> 8);
        bytes[2 * i + 1] = std::uint8_t (left[i] & 0xff);
    }
    const auto rightStart = 8 - right.size();
    for (size_t i = 0; i < right.size(); ++i)
    {
        bytes[2 * (rightStart + i)] = std::uint8_t (right[i] >> 8);
        bytes[2 * (rightStart + i) + 1] = std::uint8_t (right[i] & 0xff);
    }
    return true;
}

bool allZero (const std::array<std::uint8_t, 16>& bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

std::uint32_t ipv4At (const std::array<std::uint8_t, 16>& b, size_t at)
{
    return (std::uint32_t (b[at]) << 24) | (std::uint32_t (b[at + 1]) << 16) | (std::uint32_t (b[at + 2]) << 8) | b[at + 3];
}

bool startsWith (const std::array<std::uint8_t, 16>& b, std::initializer_list<std::uint8_t> prefix)
{
    size_t i = 0;
    for (const auto byte : prefix)
        if (b[i++] != byte)
            return false;
    return true;
}

bool isPublicIpv6 (const juce::String& host)
{
    std::array<std::uint8_t, 16> b {};
    if (! host.containsOnly ("0123456789abcdefABCDEF:.") || ! parseIpv6Address (host, b))
        return false;
    // Unique-local, link-local, site-local and multicast.
    if ((b[0] & 0xfe) == 0xfc || (b[0] == 0xfe && (b[1] & 0xc0) >= 0x80) || b[0] == 0xff)
        return false;
    if (allZero (b, 15) && b[15] <= 1)
        return false;
    // Forms that carry an IPv4 address are judged by it: mapped and compatible, NAT64 and 6to4.
    const bool embedsIpv4 = allZero (b, 10) && ((b[10] == 0xff && b[11] == 0xff) || (b[10] == 0 && b[11] == 0));
    if (embedsIpv4 || startsWith (b, { 0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0 }))
        return isPublicIpv4 (ipv4At (b, 12));
    if (startsWith (b, { 0x20, 0x02 }))
        return isPublicIpv4 (ipv4At (b, 2));
    // Local-use NAT64, Teredo (a tunnel to wherever its server says) and the discard prefix.
    return ! startsWith (b, { 0x00, 0x64, 0xff, 0x9b, 0x00, 0x01 }) && ! startsWith (b, { 0x20, 0x01, 0x00, 0x00 })
        && ! startsWith (b, { 0x01, 0x00, 0, 0, 0, 0, 0, 0 });
}

} // namespace

bool isLoopbackHost (const juce::String& hostAsGiven)
{
    return isLoopbackName (withoutRootDot (hostAsGiven.toLowerCase()));
}

bool isPublicHost (const juce::String& hostAsGiven)
{
    const auto host = withoutRootDot (hostAsGiven.toLowerCase());
    if (host.isEmpty() || host == "metadata" || host == cloudMetadataHostName || host.endsWith (".localhost"))
        return false;
    // The host is expected without its port, so a colon means IPv6; "example.com:443" is refused
    // on this path.
    if (host.containsChar (':'))
        return isPublicIpv6 (host);
    if (! isNumericHost (host))
        return isPlainHostName (host);
    std::uint32_t address = 0;
    return parseDottedQuad (host, address) && isPublicIpv4 (address);
}

juce::String urlHost (const juce::String& url)
{
    if (schemeOf (url).isEmpty())
        return {};
    return hostOfAuthority (authorityOf (url)).toLowerCase();
}

bool isSafeUrl (const juce::String& url, bool allowLoopbackHttp)
{
    const auto scheme = schemeOf (url);
    const auto host = urlHost (url);
    if (scheme.isEmpty() || host.isEmpty())
        return false;
    if (scheme == "http")
        return allowLoopbackHttp && isLoopbackHost (host);
    if (scheme != "https")
        return false;
    return isPublicHost (host);
}

bool parseDottedQuad (const juce::String& text, std::uint32_t& address)
{
    juce::StringArray pieces;
    pieces.addTokens (text, ".", {});
    if (pieces.size() != 4)
        return false;

    std::uint32_t value = 0;
    for (const auto& piece : pieces)
    {
        if (piece.isEmpty() || piece.length() > 3 || ! piece.containsOnly ("0123456789"))
            return false;
        // Some readers take a leading zero as octal, making "010" 8 and not 10, so such a piece is
        // refused.
        if (piece.length() > 1 && piece[0] == '0')
            return false;
        const auto octet = piece.getIntValue();
        if (octet > 255)
            return false;
        value = (value << 8) | std::uint32_t (octet);
    }
    // Written only on success, so a refused text leaves the caller's number as it was.
    address = value;
    return true;
}

bool isPrivateIpv4 (std::uint32_t address)
{
    const auto first = address >> 24;
    const auto second = (address >> 16) & 0xff;
    return first == 0 || first == 10 || first == 127 || (first == 169 && second == 254)
        || (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168);
}

bool isPublicIpv4 (std::uint32_t address)
{
    const auto first = address >> 24;
    const auto second = (address >> 16) & 0xff;
    // The top two bits of the second octet pick 100.64 to 100.127: 127 & 0xc0 is 64, while 128 &
    // 0xc0 is 128.
    const bool carrierGradeNat = first == 100 && (second & 0xc0) == 64;
    // Clearing the lowest bit turns both 18 and 19 into 18, which covers the /15.
    const bool benchmarking = first == 198 && (second & 0xfe) == 18;
    const bool multicastOrReserved = first >= 224; // 224/4, 240/4 and the broadcast address
    return ! isPrivateIpv4 (address) && ! carrierGradeNat && ! benchmarking && ! multicastOrReserved;
}

bool parseIpv6Groups (const juce::String& text, std::vector<std::uint16_t>& groups)
{
    groups.clear();
    // An empty side is valid: for "::1" parseIpv6Address passes an empty left part.
    if (text.isEmpty())
        return true;

    juce::StringArray pieces;
    pieces.addTokens (text, ":", {});
    for (int i = 0; i < pieces.size(); ++i)
    {
        const auto& piece = pieces[i];
        // parseIpv6Address has already split at "::", so an empty piece here comes from a stray
        // single colon, as in ":1:2".
        if (piece.isEmpty())
            return false;
        if (piece.containsChar ('.'))
        {
            std::uint32_t address = 0;
            if (i != pieces.size() - 1 || ! parseDottedQuad (piece, address))
                return false;
            groups.push_back (std::uint16_t (address >> 16));
            groups.push_back (std::uint16_t (address & 0xffff));
            continue;
        }
        if (piece.length() > 4 || ! piece.containsOnly ("0123456789abcdefABCDEF"))
            return false;
        groups.push_back (std::uint16_t (piece.getHexValue32()));
    }
    return true;
}
} // namespace gantrook::rewrite::net
