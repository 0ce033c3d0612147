/*
 * Translates between the cloud session service's JSON and the engine's structures, and builds the
 * request URLs, error codes and idempotency keys that go with it. Replies pass through the bounded
 * JSON parser and are then checked entry by entry. Each list parser fills a local vector and
 * replaces the caller's only when the entire reply was acceptable, so a false result leaves the
 * old contents alone. Content hashes travel as hexadecimal text and are converted here in both
 * directions.
 */
#include "CloudSessionApi.h"

#include <engine/web/UntrustedJson.h>

#include <cmath>
#include <limits>

namespace gantrook::rewrite::engine
{
namespace
{
// Gives a void value for text that is not a JSON object. Looking up a member of a void value gives
// void again, so callers can chain lookups without testing each step.
juce::var parseObject (const juce::String& text, const UntrustedJsonLimits& limits = {})
{
    auto parsed = parseUntrustedJson (text, limits);
    return parsed.isObject() ? parsed : juce::var();
}

bool has (const juce::var& object, const char* name)
{
    if (auto* o = object.getDynamicObject())
        return o->hasProperty (name);
    return false;
}

/** Numbers from outside may be any double; one outside the 64-bit range reads as 0 rather than
    overflowing the conversion. */
int64_t toInt64 (const juce::var& value)
{
    if (value.isInt() || value.isInt64())
        return (juce::int64) value;
    const auto number = double (value);
    // Converting a double that does not fit is undefined behaviour. The limit sits a little below
    // 2^63, about 9.223e18, so values near the edge read as 0 too. Fractions are cut: 3.9 gives 3.
    if (! std::isfinite (number) || number >= 9.2e18 || number <= -9.2e18)
        return 0;
    return int64_t (number);
}

int64_t readInt64 (const juce::var& object, const char* name)
{
    return has (object, name) ? toInt64 (object[name]) : 0;
}

// Keeps the low 32 bits instead of refusing larger numbers: 4294967297 becomes 1 and -1 becomes
// 4294967295. A missing member reads as 0.
uint32_t readInt32 (const juce::var& object, const char* name)
{
    return uint32_t (uint64_t (toInt64 (object[name])));
}

// A missing member counts as 0 and succeeds; only one that is present and out of range fails.
bool readInRange (const juce::var& object, const char* name, int64_t low, int64_t high, int64_t& out)
{
    if (! has (object, name))
    {
        out = 0;
        return true;
    }
    const auto number = double (object[name]);
    // Phrased as a negated test so that NaN, for which both comparisons are false, is refused as
    // well.
    if (! (number >= double (low) && number <= double (high)))
        return false;
    out = toInt64 (object[name]);
    return true;
}

juce::var arrayMember (const juce::String& text, const char* name, const UntrustedJsonLimits& limits = {})
{
    const auto top = parseObject (text, limits);
    const auto member = top[name];
    return member.isArray() ? member : juce::var();
}

bool hexDigit (juce::juce_wchar c) noexcept
{
    return juce::CharacterFunctions::getHexDigitValue (c) >= 0;
}
} // namespace

// Always 16 lowercase digits, so 255 becomes 00000000000000ff and equal hashes have equal text.
juce::String formatContentHash (uint64_t hash)
{
    return juce::String::toHexString ((juce::int64) hash).toLowerCase().paddedLeft ('0', 16);
}

// Accepts an optional 0x and reads at most 16 digits, ignoring the rest. A non-hexadecimal
// character among them gives 0, the same result as a genuine zero hash, so callers cannot tell the
// two apart.
uint64_t parseContentHash (const juce::String& text)
{
    auto digits = text.startsWithIgnoreCase ("0x") ? text.substring (2) : text;
    digits = digits.substring (0, 16);
    uint64_t value = 0;
    for (auto c : digits)
    {
        if (! hexDigit (c))
            return 0;
        // Each digit shifts the earlier ones up by four bits: for ff, 15 becomes 240 and then 255.
        value = (value << 4) | uint64_t (juce::CharacterFunctions::getHexDigitValue (c));
    }
    return value;
}

juce::String buildUploadUrlsRequest (const std::vector<CloudChunkEntry>& chunks)
{
    juce::Array<juce::var> items;
    for (const auto& chunk : chunks)
    {
        auto item = std::make_unique<juce::DynamicObject>();
        item->setProperty ("peerId", (juce::int64) chunk.peer);
        item->setProperty ("streamId", (int) chunk.stream);
        item->setProperty ("streamType", (int) chunk.kind);
        item->setProperty ("tickStart", (juce::int64) chunk.tickStart);
        item->setProperty ("tickEnd", (juce::int64) chunk.tickEnd);
        item->setProperty ("contentHash", formatContentHash (chunk.contentHash));
        // Sent as a double, which is exact for whole numbers up to 2^53.
        item->setProperty ("sizeBytes", double (chunk.sizeBytes));
        if (chunk.uploaderId.isNotEmpty())
            item->setProperty ("uploaderId", chunk.uploaderId);
        // The var takes over the released object and counts references to it, so it must not be
        // deleted here.
        items.add (juce::var (item.release()));
    }
    auto top = std::make_unique<juce::DynamicObject>();
    top->setProperty ("chunks", items);
    return juce::JSON::toString (juce::var (top.release()), true);
}

juce::String buildContentHashList (const std::vector<uint64_t>& hashes)
{
    juce::Array<juce::var> items;
    for (auto hash : hashes)
        items.add (formatContentHash (hash));
    auto top = std::make_unique<juce::DynamicObject>();
    top->setProperty ("contentHashes", items);
    return juce::JSON::toString (juce::var (top.release()), true);
}

bool parseUploadUrlsResponse (const juce::String& text, std::vector<CloudUploadUrl>& out)
{
    const auto urls = arrayMember (text, "urls");
    if (! urls.isArray())
        return false;
    std::vector<CloudUploadUrl> parsed;
    for (const auto& entry : *urls.getArray())
    {
        if (! entry.isObject() || ! has (entry, "contentHash"))
            return false;
        CloudUploadUrl url;
        url.contentHash = parseContentHash (entry["contentHash"].toString());
        url.alreadyPresent = has (entry, "alreadyPresent") && bool (entry["alreadyPresent"]);
        // Content the service already has needs no upload, so only the other entries must bring a
        // URL.
        if (! url.alreadyPresent)
        {
            if (! has (entry, "putUrl"))
                return false;
            url.putUrl = entry["putUrl"].toString();
        }
        url.expiresMs = readInt64 (entry, "expiresMs");
        parsed.push_back (std::move (url));
    }
    out = std::move (parsed);
    return true;
}

// One empty hash rejects the whole reply, because it would otherwise be parsed as 0 and reported
// as committed.
bool parseCommitResponse (const juce::String& text, std::vector<uint64_t>& out)
{
    const auto committed = arrayMember (text, "committed");
    if (! committed.isArray())
        return false;
    std::vector<uint64_t> parsed;
    for (const auto& hash : *committed.getArray())
    {
        const auto hashText = hash.toString();
        if (hashText.isEmpty())
            return false;
        parsed.push_back (parseContentHash (hashText));
    }
    out = std::move (parsed);
    return true;
}

bool parseChunkListing (const juce::String& text, std::vector<CloudChunkEntry>& out, size_t maxEntries)
{
    // Each entry is an object of at most a dozen members; anything beyond the listing's bound is
    // refused while it is read, before it takes memory.
    constexpr size_t valuesPerEntry = 16;
    // The limit grows with the number of entries allowed: 100 entries give 100 * 16 + 64 = 1664
    // values.
    const auto chunks = arrayMember (text, "chunks", { 8, maxEntries * valuesPerEntry + 64 });
    // The value limit is only a rough bound, since small entries use less than their share, so the
    // number of entries is checked exactly as well.
    if (! chunks.isArray() || (size_t) chunks.size() > maxEntries)
        return false;
    std::vector<CloudChunkEntry> parsed;
    for (const auto& entry : *chunks.getArray())
    {
        if (! entry.isObject())
            return false;
        for (auto* required : { "peerId", "tickStart", "tickEnd", "contentHash" })
            if (! has (entry, required))
                return false;
        const auto hashText = entry["contentHash"].toString();
        if (hashText.isEmpty())
            return false;
        CloudChunkEntry chunk;
        chunk.peer = readInt32 (entry, "peerId");
        chunk.tickStart = readInt32 (entry, "tickStart");
        chunk.tickEnd = readInt32 (entry, "tickEnd");
        chunk.contentHash = parseContentHash (hashText);
        int64_t stream = 0, kind = 0;
        // Checked before the narrowing casts below, so a stream of 65536 is refused and does not
        // wrap to 0.
        if (! readInRange (entry, "streamId", 0, 65535, stream) || ! readInRange (entry, "streamType", 0, maxChunkKind, kind))
            return false;
        chunk.stream = uint16_t (stream);
        chunk.kind = uint8_t (kind);
        chunk.sizeBytes = readInt64 (entry, "sizeBytes");
        chunk.uploadedMs = readInt64 (entry, "uploadedMs");
        chunk.expiresMs = readInt64 (entry, "expiresMs");
        if (has (entry, "uploaderId"))
            chunk.uploaderId = entry["uploaderId"].toString();
        parsed.push_back (std::move (chunk));
    }
    out = std::move (parsed);
    return true;
}

bool parseDownloadUrlsResponse (const juce::String& text, std::vector<CloudDownloadUrl>& out)
{
    const auto urls = arrayMember (text, "urls");
    if (! urls.isArray())
        return false;
    std::vector<CloudDownloadUrl> parsed;
    for (const auto& entry : *urls.getArray())
    {
        if (! entry.isObject() || ! has (entry, "contentHash"))
            return false;
        CloudDownloadUrl url;
        url.contentHash = parseContentHash (entry["contentHash"].toString());
        // When the reply does not say whether the content was found, the presence of a download
        // URL decides. An explicit true without a URL fails the whole reply below.
        url.found = has (entry, "found") ? bool (entry["found"]) : has (entry, "getUrl");
        if (url.found)
        {
            if (! has (entry, "getUrl"))
                return false;
            url.getUrl = entry["getUrl"].toString();
        }
        url.expiresMs = readInt64 (entry, "expiresMs");
        parsed.push_back (std::move (url));
    }
    out = std::move (parsed);
    return true;
}

// Prefers the code inside the body's error object. A body that is not JSON or lacks that code
// falls back to the status, so 404 gives http_404.
juce::String cloudErrorCode (int status, const juce::String& body)
{
    const auto error = parseObject (body)["error"];
    if (error.isObject() && has (error, "code"))
        return error["code"].toString();
    return "http_" + juce::String (status);
}

// Percent-encodes the session name byte by byte, so a slash in it becomes %2F and cannot start
// another path segment, and a two-byte character such as C3 A9 becomes %C3%A9. The base and the
// leaf are inserted as they are.
juce::String cloudSessionUrl (const juce::String& base, const juce::String& session, const juce::String& leaf)
{
    juce::String escaped;
    const auto utf8 = session.toStdString();
    for (const auto byte : utf8)
    {
        const auto c = (unsigned char) byte;
        // The test against 0x80 keeps bytes of multi-byte characters from passing as letters; they
        // have to be escaped.
        if (juce::CharacterFunctions::isLetterOrDigit ((char) c) && c < 0x80)
            escaped << (char) c;
        else if (juce::String ("_-.~()").containsChar ((juce::juce_wchar) c))
            escaped << (char) c;
        else
            escaped << "%" << juce::String::toHexString ((int) c).toUpperCase().paddedLeft ('0', 2);
    }
    return base + "/v1/sessions/" + escaped + "/" + leaf;
}

// Every call makes a new random key, so a retry that should count as the same request has to reuse
// the key from the first attempt.
juce::String freshIdempotencyKey()
{
    return juce::Uuid().toString().toLowerCase();
}
} // namespace gantrook::rewrite::engine
