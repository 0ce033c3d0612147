/*
 * Holds SDP text with its type and refuses text that cannot be parsed. The string constructor
 * converts the type name first and then delegates, so an unknown name throws before the text is
 * looked at. An empty name counts as unspecified, and such text is checked as an offer.
 */
#include "Description.h"

#include "SessionDescription.h"

#include <stdexcept>

namespace rtc
{
namespace
{
Description::Type typeFromString (const std::string& name)
{
    if (name.empty() || name == "unspec")
        return Description::Type::Unspec;
    if (name == "offer")
        return Description::Type::Offer;
    if (name == "answer")
        return Description::Type::Answer;
    if (name == "pranswer")
        return Description::Type::Pranswer;
    if (name == "rollback")
        return Description::Type::Rollback;
    throw std::invalid_argument ("unknown description type \"" + name + "\"");
}
} // namespace

Description::Description (const std::string& text, const std::string& typeString)
    : Description (text, typeFromString (typeString))
{
}

Description::Description (const std::string& text, Type type) : sdp (text), descriptionType (type)
{
    // A rollback's text is kept unchecked, whatever it holds.
    if (type == Type::Rollback)
        return;

    // Offers and answers differ only in the DTLS roles they allow; an answer's are the narrower.
    const auto parseAs = type == Type::Answer || type == Type::Pranswer ? impl::DescriptionType::Answer
                                                                         : impl::DescriptionType::Offer;
    // Serves the check only: the parsed form is dropped and the original text is what the object
    // keeps.
    impl::SessionDescription parsed;
    std::string error;
    if (! impl::SessionDescription::parse (sdp, parseAs, parsed, error))
        throw std::invalid_argument ("invalid session description: " + error);
}

std::string Description::typeString() const
{
    switch (descriptionType)
    {
        case Type::Offer: return "offer";
        case Type::Answer: return "answer";
        case Type::Pranswer: return "pranswer";
        case Type::Rollback: return "rollback";
        case Type::Unspec: break;
    }
    return "unspec";
}
} // namespace rtc
