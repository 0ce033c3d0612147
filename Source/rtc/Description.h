#pragma once

#include <string>

namespace rtc
{
/** A session description: its SDP text and its type. */
class Description
{
public:
    enum class Type
    {
        Unspec,
        Offer,
        Answer,
        Pranswer,
        Rollback,
    };

    /** Throws std::invalid_argument when the text is not a session description this layer
        can negotiate, or the type string is neither empty nor a known type. */
    Description (const std::string& sdp, const std::string& typeString = "");
    Description (const std::string& sdp, Type);

    Type type() const noexcept { return descriptionType; }
    /** "offer", "answer", "pranswer", "rollback", or "unspec". */
    std::string typeString() const;
    /** The SDP text, with every candidate it was made with. */
    operator std::string() const { return sdp; }

private:
    std::string sdp;
    Type descriptionType = Type::Unspec;
};
} // namespace rtc
