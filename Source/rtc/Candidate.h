#pragma once

#include <string>

namespace rtc
{
/** One ICE candidate of a media section. */
class Candidate
{
public:
    enum class Type
    {
        Unknown = 0,
        Host = 1,
        ServerReflexive = 2,
        PeerReflexive = 3,
        Relayed = 4,
    };

    /** The candidate line with or without "a=" and "candidate:"; throws std::invalid_argument
        on text that is not a candidate. */
    Candidate (std::string candidate, std::string mid);
    Candidate() = default;

    /** "candidate:..." */
    std::string candidate() const { return text; }
    std::string mid() const { return mediaId; }
    Type type() const noexcept { return candidateType; }
    /** "a=candidate:..." */
    operator std::string() const { return "a=" + text; }

private:
    std::string text;
    std::string mediaId;
    Type candidateType = Type::Unknown;
};
} // namespace rtc
