/*
 * Parses candidate text, keeps it rewritten in one standard form, and throws with the parser's
 * reason when parsing fails.
 */
#include "Candidate.h"

#include "CandidateLine.h"

#include <stdexcept>

namespace rtc
{
Candidate::Candidate (std::string candidate, std::string mid) : mediaId (std::move (mid))
{
    impl::CandidateLine line;
    std::string error;
    if (! impl::CandidateLine::parse (candidate, line, error))
        throw std::invalid_argument ("invalid candidate: " + error);

    text = line.toAttributeValue();
    // Right only while both enums use the same numbers.
    candidateType = Type (int (line.type));
}
} // namespace rtc
