/*
 * Reads STUN and TURN server descriptions, either from one URL or from separate TURN fields, and
 * throws std::invalid_argument on what it cannot accept. The URL constructor narrows one view of
 * the text step by step: scheme, leading slashes, fragment, query, credentials, then host and
 * port. Each step removes its part before the next looks, so their order decides which character
 * acts as a separator. Both constructors read an explicit port through the same strict check.
 */
#include "IceServer.h"

#include "SdpText.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string_view>

namespace rtc
{
namespace
{
std::string lowerCase (std::string_view text)
{
    std::string result (text);
    std::transform (result.begin(), result.end(), result.begin(), [] (unsigned char c) { return char (std::tolower (c)); });
    return result;
}

uint16_t parsePort (std::string_view text, std::string_view context)
{
    const auto bad = [&] { return std::invalid_argument ("invalid port in ICE server " + std::string (context)); };
    // Five digits at most keep the value below 100000, so the sum cannot overflow before the range
    // check.
    if (text.empty() || text.size() > 5)
        throw bad();

    unsigned value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            throw bad();
        value = value * 10 + unsigned (c - '0');
    }
    if (value == 0 || value > 65535)
        throw bad();
    return uint16_t (value);
}

// Turns each %XX into one byte: "p%40ss" becomes "p@ss", as 4 * 16 + 0 is 64, the code of '@'. An
// escape cut short by the end of the text throws, as does one with a character that is not a hex
// digit. `context` serves only the error text.
std::string percentDecoded (std::string_view text, std::string_view context)
{
    std::string result;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '%')
        {
            result += text[i];
            continue;
        }
        const int high = i + 2 < text.size() ? impl::sdp::hexDigitValue (text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? impl::sdp::hexDigitValue (text[i + 2]) : -1;
        if (high < 0 || low < 0)
            throw std::invalid_argument ("invalid escape in ICE server " + std::string (context));
        result += char (high * 16 + low);
        i += 2;
    }
    return result;
}

// Where the scheme would end: a scheme holds none of the characters of a host name's
// punctuation, so "host.example:3478" has none and "localhost:3478" is refused below.
std::string_view schemeOf (std::string_view url) noexcept
{
    const auto colon = url.find (':');
    if (colon == std::string_view::npos || colon == 0)
        return {};
    const auto scheme = url.substr (0, colon);
    return scheme.find_first_of (".@/?#[") == std::string_view::npos ? scheme : std::string_view();
}
} // namespace

IceServer::IceServer (const std::string& url)
{
    std::string_view rest (url);
    const auto scheme = schemeOf (rest);
    // Text without a scheme is read as a STUN server; `rest` then still holds all of it.
    const auto name = lowerCase (scheme.empty() ? "stun" : scheme);
    if (! scheme.empty())
        rest.remove_prefix (scheme.size() + 1);

    if (name == "stun" || name == "stuns")
        type = Type::Stun;
    else if (name == "turn" || name == "turns")
        type = Type::Turn;
    else
        throw std::invalid_argument ("unknown ICE server scheme in " + url);
    // Only "stuns" and "turns" end in 's' among the four names let through above.
    const bool secure = name.back() == 's';
    relayType = secure ? RelayType::TurnTls : RelayType::TurnUdp;
    port = secure ? 5349 : 3478;

    while (! rest.empty() && rest.front() == '/')
        rest.remove_prefix (1);
    // Fragment and query go before the credentials are looked for, so a '#' or '?' in a password
    // has to be written as %23 or %3F.
    if (const auto fragment = rest.find ('#'); fragment != std::string_view::npos)
        rest = rest.substr (0, fragment);

    if (const auto query = rest.find ('?'); query != std::string_view::npos)
    {
        // The query is compared as a whole, so "transport=udp&x=1" is refused.
        const auto parameters = lowerCase (rest.substr (query + 1));
        rest = rest.substr (0, query);
        if (parameters == "transport=tcp")
        {
            // "turns" keeps TurnTls with transport=tcp, and a STUN server accepts the parameter
            // without effect.
            if (type == Type::Turn && ! secure)
                relayType = RelayType::TurnTcp;
        }
        else if (! parameters.empty() && parameters != "transport=udp")
            throw std::invalid_argument ("unknown ICE server parameters in " + url);
    }

    // The last '@' ends the credentials and the first ':' splits them: "u:p@s:s@host" gives user
    // "u" and password "p@s:s". Decoding comes after the split, so an escaped ':' can be part of
    // the user name.
    if (const auto at = rest.rfind ('@'); at != std::string_view::npos)
    {
        const auto credentials = rest.substr (0, at);
        const auto colon = credentials.find (':');
        username = percentDecoded (credentials.substr (0, colon), url);
        if (colon != std::string_view::npos)
            password = percentDecoded (credentials.substr (colon + 1), url);
        rest = rest.substr (at + 1);
    }

    std::string_view host = rest;
    std::string_view portText;
    if (! rest.empty() && rest.front() == '[')
    {
        const auto close = rest.find (']');
        if (close == std::string_view::npos)
            throw std::invalid_argument ("unclosed IPv6 address in ICE server " + url);
        // "[::1]:3478" has its bracket closed at index 4, which gives host "::1" and leaves
        // ":3478" in `after`.
        host = rest.substr (1, close - 1);
        const auto after = rest.substr (close + 1);
        if (! after.empty())
        {
            if (after.front() != ':')
                throw std::invalid_argument ("invalid ICE server " + url);
            portText = after.substr (1);
            if (portText.empty())
                throw std::invalid_argument ("invalid port in ICE server " + url);
        }
    }
    else if (const auto colon = rest.find (':'); colon != std::string_view::npos)
    {
        // An IPv6 address without brackets is split at its first colon and then refused: "fe80::1"
        // leaves ":1" as the port, and "::1" leaves no host.
        host = rest.substr (0, colon);
        portText = rest.substr (colon + 1);
        if (portText.empty())
            throw std::invalid_argument ("invalid port in ICE server " + url);
    }

    if (host.empty() || host.find_first_of ("/ \t\r\n") != std::string_view::npos)
        throw std::invalid_argument ("no host name in ICE server " + url);
    hostname = std::string (host);
    // Without a port in the text, the default chosen from the scheme stays.
    if (! portText.empty())
        port = parsePort (portText, url);
}

// The fields are taken as they are, with no percent decoding. There is no default port here: an
// empty `service` throws.
IceServer::IceServer (std::string host, std::string service, std::string user, std::string credential, RelayType relay)
    : hostname (std::move (host)), type (Type::Turn), username (std::move (user)), password (std::move (credential)), relayType (relay)
{
    // Tests the member, because the parameter `host` has been moved from.
    if (hostname.empty())
        throw std::invalid_argument ("no host name for the TURN server");
    port = parsePort (service, hostname + ":" + service);
}
} // namespace rtc
