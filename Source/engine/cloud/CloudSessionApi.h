#pragma once

#include <engine/chunks/Chunk.h>

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace gantrook::rewrite::engine
{
/** One chunk as the cloud lists it; also an item of the upload queue. */
struct CloudChunkEntry
{
    uint32_t peer = 0;
    uint32_t tickStart = 0;
    uint32_t tickEnd = 0;
    uint16_t stream = 0;
    uint8_t kind = 0;
    uint64_t contentHash = 0;
    int64_t sizeBytes = 0;
    int64_t uploadedMs = 0;
    int64_t expiresMs = 0;
    juce::String uploaderId;

    Chunk::Key key() const noexcept
    {
        return { peer, stream, kind, int32_t (tickStart), int32_t (tickEnd) };
    }
};

struct CloudUploadUrl
{
    uint64_t contentHash = 0;
    bool alreadyPresent = false;
    juce::String putUrl;
    int64_t expiresMs = 0;
};

struct CloudDownloadUrl
{
    uint64_t contentHash = 0;
    bool found = false;
    juce::String getUrl;
    int64_t expiresMs = 0;
};

/** A listing names at most this many chunks; a larger one is refused before it is read whole, so
    that a hostile answer cannot make the process hold hundreds of megabytes. */
constexpr size_t maxListingEntries = 50000;

/** The size of the record a chunk travels in: its payload plus the record header. */
constexpr int64_t cloudRecordHeaderBytes = 33;

juce::String formatContentHash (uint64_t hash);
uint64_t parseContentHash (const juce::String& text);

juce::String buildUploadUrlsRequest (const std::vector<CloudChunkEntry>& chunks);
juce::String buildContentHashList (const std::vector<uint64_t>& hashes);

// Each parser refuses the whole answer at its first fault and then leaves its output untouched.
bool parseUploadUrlsResponse (const juce::String& text, std::vector<CloudUploadUrl>& out);
bool parseCommitResponse (const juce::String& text, std::vector<uint64_t>& out);
/** Refused also when it names more than maxEntries chunks. */
bool parseChunkListing (const juce::String& text, std::vector<CloudChunkEntry>& out, size_t maxEntries = maxListingEntries);
bool parseDownloadUrlsResponse (const juce::String& text, std::vector<CloudDownloadUrl>& out);

/** The "code" of an error answer, else "http_" and the status. */
juce::String cloudErrorCode (int status, const juce::String& body);

/** The session's route under the base: base + "/v1/sessions/" + escaped session + "/" + leaf. */
juce::String cloudSessionUrl (const juce::String& base, const juce::String& session, const juce::String& leaf);

/** A fresh random key: 32 lower-case hexadecimal digits. */
juce::String freshIdempotencyKey();
} // namespace gantrook::rewrite::engine
