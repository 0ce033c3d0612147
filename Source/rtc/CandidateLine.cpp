/*
 * Reads an ICE candidate line into its fields and writes such a line back. Parsing strips line
 * ends and prefixes, splits the rest into fields and checks them in order, filling a local
 * candidate that reaches the caller only if the whole line passes. A refusal leaves a reason in
 * the error text. Writing rebuilds the line from the fields, so prefixes and spacing come out
 * uniform whatever the input looked like.
 */
#include "CandidateLine.h"

#include "SdpText.h"

namespace rtc::impl
{
namespace
{
// Room for the 8 required fields, the raddr and rport pairs and 14 extension pairs: 8 + 4 + 28 =
// 40.
constexpr size_t maxFields = 40;

// Checks length and characters only, not whether the address makes sense: "999.1" passes, while
// "fe80::1%eth0" is refused for its percent sign.
bool isAddressText (std::string_view text) noexcept
{
    if (text.empty() || text.size() > 253)
        return false;

    for (auto c : text)
    {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                          || c == '.' || c == ':' || c == '-';
        if (! allowed)
            return false;
    }
    return true;
}

// Port 0 is accepted.
std::optional<uint16_t> parsePort (std::string_view text) noexcept
{
    const auto value = sdp::parseDecimal (text, 5, 65535);
    return value ? std::optional<uint16_t> (uint16_t (*value)) : std::nullopt;
}

// Case counts here. Another name is no error: the type becomes Unknown and typeName keeps the
// word, so the line can be written back.
CandidateType typeFromName (std::string_view name) noexcept
{
    if (name == "host")
        return CandidateType::Host;
    if (name == "srflx")
        return CandidateType::ServerReflexive;
    if (name == "prflx")
        return CandidateType::PeerReflexive;
    if (name == "relay")
        return CandidateType::Relayed;
    return CandidateType::Unknown;
}

// "a=" has to go first, since "candidate:" is looked for only at the start of what remains.
// "a=candidate:1 1 UDP" and "1 1 UDP" both end as "1 1 UDP".
std::string_view withoutPrefixes (std::string_view text)
{
    while (! text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix (1);

    if (sdp::startsWith (text, "a="))
        text.remove_prefix (2);
    if (sdp::startsWith (text, "candidate:"))
        text.remove_prefix (10);
    return text;
}

bool fail (std::string& error, const char* message)
{
    error = message;
    return false;
}
} // namespace

bool CandidateLine::isUdp() const noexcept
{
    return sdp::equalsIgnoringCase (transport, "UDP");
}

// raddr is written before rport because parse() looks for them in that order.
std::string CandidateLine::toAttributeValue() const
{
    std::string text = "candidate:" + foundation + ' ' + std::to_string (component) + ' ' + transport + ' '
                     + std::to_string (priority) + ' ' + address + ' ' + std::to_string (port) + " typ " + typeName;
    if (relatedAddress)
        text += " raddr " + *relatedAddress;
    if (relatedPort)
        text += " rport " + std::to_string (*relatedPort);
    for (const auto& [name, value] : extensions)
        text += ' ' + name + ' ' + value;
    return text;
}

bool CandidateLine::parse (std::string_view text, CandidateLine& out, std::string& error)
{
    if (text.size() > maxTextLength)
        return fail (error, "candidate is longer than 1024 characters");

    const auto fields = sdp::splitFields (withoutPrefixes (text), maxFields);
    if (fields.size() < 8)
        return fail (error, "candidate needs foundation, component, transport, priority, address, port and type");

    CandidateLine candidate;
    if (! sdp::isIceCharString (fields[0], 1, 32))
        return fail (error, "candidate foundation is not 1 to 32 ICE characters");
    candidate.foundation = fields[0];

    const auto component = sdp::parseDecimal (fields[1], 3, 256);
    if (! component || *component == 0)
        return fail (error, "candidate component is not a number from 1 to 256");
    candidate.component = uint32_t (*component);

    if (! sdp::isToken (fields[2]) || fields[2].size() > 32)
        return fail (error, "candidate transport is not a token");
    candidate.transport = fields[2];

    const auto priority = sdp::parseDecimal (fields[3], 10, 0xFFFFFFFFu);
    if (! priority)
        return fail (error, "candidate priority is not a 32-bit number");
    candidate.priority = uint32_t (*priority);

    if (! isAddressText (fields[4]))
        return fail (error, "candidate address is neither an IP address nor a host name");
    candidate.address = fields[4];

    const auto port = parsePort (fields[5]);
    if (! port)
        return fail (error, "candidate port is not a number from 0 to 65535");
    candidate.port = *port;

    if (fields[6] != "typ" || ! sdp::isToken (fields[7]) || fields[7].size() > 32)
        return fail (error, "candidate type is missing");
    candidate.typeName = fields[7];
    candidate.type = typeFromName (fields[7]);

    // Both pairs are optional, but raddr must come first to be read as such. A lone "raddr" at the
    // end is left for the check of pairs below, which refuses it.
    size_t next = 8;
    if (next + 1 < fields.size() && fields[next] == "raddr")
    {
        if (! isAddressText (fields[next + 1]))
            return fail (error, "candidate related address is neither an IP address nor a host name");
        candidate.relatedAddress = std::string (fields[next + 1]);
        next += 2;
    }
    if (next + 1 < fields.size() && fields[next] == "rport")
    {
        const auto relatedPort = parsePort (fields[next + 1]);
        if (! relatedPort)
            return fail (error, "candidate related port is not a number from 0 to 65535");
        candidate.relatedPort = *relatedPort;
        next += 2;
    }

    // What is left must be name and value pairs: with 11 fields and neither raddr nor rport, 3
    // remain and the line is refused.
    if ((fields.size() - next) % 2 != 0)
        return fail (error, "candidate extension has a name without a value");

    for (; next < fields.size(); next += 2)
    {
        if (! sdp::isToken (fields[next]) || ! sdp::isVisibleAscii (fields[next + 1]))
            return fail (error, "candidate extension is not a token and a visible value");
        candidate.extensions.emplace_back (fields[next], fields[next + 1]);
    }

    // Assigned only here, so a refused line leaves the caller's object unchanged.
    out = std::move (candidate);
    return true;
}
} // namespace rtc::impl
