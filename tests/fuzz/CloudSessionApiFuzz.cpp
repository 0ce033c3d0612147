/*
 * Feeds one text to the upload, listing, download and commit parsers in turn, then to the error
 * code and content hash helpers. Each parser gets a vector that already holds one entry, so a
 * refusal that cleared or extended it would show.
 */
#include "FuzzCheck.h"

#include <base/Utf8.h>
#include <engine/cloud/CloudSessionApi.h>

using namespace gantrook::rewrite::engine;

// The body of a cloud answer: every parser either refuses it untouched or yields entries that
// keep the documents' rules.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (! gantrook::rewrite::isWellFormedUtf8 (data, size))
        return 0; // the transport hands out only well-formed text
    const auto body = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), int (size));

    std::vector<CloudUploadUrl> uploads { CloudUploadUrl {} };
    if (! parseUploadUrlsResponse (body, uploads))
        fuzzRequire (uploads.size() == 1);
    // After a refusal this visits the default entry, which must keep the rule too.
    for (const auto& url : uploads)
        fuzzRequire (! url.alreadyPresent || url.putUrl.isEmpty());

    std::vector<CloudChunkEntry> listing { CloudChunkEntry {} };
    if (! parseChunkListing (body, listing))
        fuzzRequire (listing.size() == 1);
    for (const auto& entry : listing)
        fuzzRequire (entry.kind <= maxChunkKind);

    std::vector<CloudDownloadUrl> downloads { CloudDownloadUrl {} };
    if (! parseDownloadUrlsResponse (body, downloads))
        fuzzRequire (downloads.size() == 1);
    for (const auto& url : downloads)
        fuzzRequire (url.found || url.getUrl.isEmpty());

    // The 7 is a marker: a refusal must leave both the size and this value as they were.
    std::vector<uint64_t> committed { 7 };
    if (! parseCommitResponse (body, committed))
        fuzzRequire (committed.size() == 1 && committed[0] == 7);

    fuzzRequire (cloudErrorCode (500, body).isNotEmpty());
    // Whatever the body parses to, even when it is no hash, the formatted value must be 16
    // characters long.
    fuzzRequire (formatContentHash (parseContentHash (body)).length() == 16);
    return 0;
}
