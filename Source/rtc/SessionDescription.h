#pragma once

#include "CandidateLine.h"
#include "Fingerprint.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtc::impl
{
enum class DescriptionType
{
    Offer,
    Answer,
};

const char* descriptionTypeName (DescriptionType) noexcept;
std::optional<DescriptionType> descriptionTypeFromName (std::string_view) noexcept;

/** Who starts the DTLS handshake (RFC 8842): the active side is the DTLS client. */
enum class SetupRole
{
    ActPass,
    Active,
    Passive,
};

/** The parts of a session description that a data-channel-only peer connection
    negotiates: one "application" media section carrying SCTP over DTLS, in the
    current form (UDP/DTLS/SCTP webrtc-datachannel with a=sctp-port) or the older
    one (DTLS/SCTP <port> with a=sctpmap) that some implementations still write.

    Parsing takes text from the peer: it is bounded in size, checks every field it
    uses, and refuses anything it cannot use with a message saying why. */
struct SessionDescription
{
    static constexpr size_t maxTextBytes = 65536;
    static constexpr size_t maxLines = 1024;
    static constexpr size_t maxLineLength = 4096;
    static constexpr size_t maxCandidates = 256;
    static constexpr uint16_t defaultSctpPort = 5000;
    /** What a peer that announces no maximum message size can receive. */
    static constexpr uint64_t defaultMaxMessageSize = 65536;

    DescriptionType type = DescriptionType::Offer;
    std::string sessionId = "0";
    std::string mid = "0";
    std::string iceUfrag;
    std::string icePwd;
    std::vector<std::string> iceOptions;
    bool iceLite = false;
    std::vector<Fingerprint> fingerprints;
    SetupRole setup = SetupRole::ActPass;
    uint16_t sctpPort = defaultSctpPort;
    /** As announced; absent means `defaultMaxMessageSize`, 0 means no limit. */
    std::optional<uint64_t> maxMessageSize;
    bool legacySctpSyntax = false;
    std::vector<CandidateLine> candidates;
    bool endOfCandidates = false;

    /** The largest message the side that wrote this description accepts. */
    uint64_t receivableMessageSize() const noexcept;

    std::string toSdp() const;

    static bool parse (std::string_view text, DescriptionType type, SessionDescription& out, std::string& error);
};
} // namespace rtc::impl
