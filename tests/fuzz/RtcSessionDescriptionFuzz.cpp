/*
 * Parses the text as an offer, as an answer and as a lone candidate line. Whatever is accepted is
 * written out and parsed again, and the second writing must equal the first. The input itself may
 * differ from both, since only written forms are compared.
 */
#include "FuzzCheck.h"

#include <rtc/SessionDescription.h>

#include <string_view>

using namespace rtc::impl;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string_view text (reinterpret_cast<const char*> (data), size);
    for (auto type : { DescriptionType::Offer, DescriptionType::Answer })
    {
        SessionDescription description;
        std::string error;
        if (! SessionDescription::parse (text, type, description, error))
        {
            // A refusal must give a reason.
            fuzzRequire (! error.empty());
            continue;
        }

        // What was accepted must be written so that it reads back the same.
        const auto written = description.toSdp();
        SessionDescription again;
        fuzzRequire (SessionDescription::parse (written, type, again, error));
        fuzzRequire (again.toSdp() == written);
    }

    // The candidate is tried whether or not the text passed as a description.
    CandidateLine candidate;
    std::string error;
    if (CandidateLine::parse (text, candidate, error))
    {
        CandidateLine again;
        fuzzRequire (CandidateLine::parse (candidate.toAttributeValue(), again, error));
        fuzzRequire (again.toAttributeValue() == candidate.toAttributeValue());
    }
    return 0;
}
