#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rtc::impl
{
/** Numbered as the connectivity code numbers link path kinds. */
enum class CandidateType
{
    Unknown = 0,
    Host = 1,
    ServerReflexive = 2,
    PeerReflexive = 3,
    Relayed = 4,
};

/** One ICE candidate as an SDP attribute carries it:
    "candidate:" foundation component transport priority address port "typ" type
    [raddr address] [rport port] *(extension-name extension-value). */
struct CandidateLine
{
    static constexpr size_t maxTextLength = 1024;

    std::string foundation;
    uint32_t component = 1;
    std::string transport; // as written; "UDP" in any case is the one that is used
    uint32_t priority = 0;
    std::string address; // an IPv4 or IPv6 address, or a host name (such as an mDNS one)
    uint16_t port = 0;
    CandidateType type = CandidateType::Unknown;
    std::string typeName;
    std::optional<std::string> relatedAddress;
    std::optional<uint16_t> relatedPort;
    std::vector<std::pair<std::string, std::string>> extensions;

    bool isUdp() const noexcept;

    /** "candidate:..." without the "a=" prefix. */
    std::string toAttributeValue() const;

    /** Takes the value with or without "a=" and with or without "candidate:";
        trailing line ends are ignored. */
    static bool parse (std::string_view text, CandidateLine& out, std::string& error);
};
} // namespace rtc::impl
