/*
 * Fetches an update manifest, decides whether to believe it, and reports through the checker's
 * callback whether a newer version exists. A queued job first decides from the stored time whether
 * a check is due; the check then fetches, verifies, parses and compares, and a failing stage ends
 * it with a state of its own. Signed text is verified before its contents are parsed. The stored
 * time moves only once a manifest was accepted, so a failed or refused check leaves the next job
 * as due as before.
 */
#include "UpdateCheck.h"

#include "JsonReaders.h"
#include "UntrustedJson.h"

#include <base/OutsideText.h>

#include <tuple>

namespace gantrook::rewrite::engine
{
namespace
{
constexpr int manifestMaxBytes = 65536;
constexpr int manifestMaxDepth = 16;
constexpr int longestVersionShown = 32;

bool isDecimal (const juce::String& piece) { return piece.isNotEmpty() && piece.containsOnly ("0123456789"); }

void deliver (UpdateChecker& checker, int32_t state, const juce::String& version = {})
{
    if (checker.deliver)
        checker.deliver ({ state, version, checker.clock ? checker.clock() : juce::Time::currentTimeMillis() });
}

// Compares piece by piece as numbers, so 0.100.0 is newer than 0.98.5 because 100 is above 98. If
// either version is unreadable the answer is no, which runUpdateCheck reports as up to date.
bool isNewer (const VersionNumber& latest, const VersionNumber& running)
{
    return latest.ok && running.ok
           && std::tie (running.major, running.minor, running.patch) < std::tie (latest.major, latest.minor, latest.patch);
}
} // namespace

VersionNumber parseVersion (const juce::String& text)
{
    auto version = text.trim();
    if (version.startsWithIgnoreCase ("v"))
        version = version.substring (1);
    // Cutting at '-' and then at '+' leaves 1, 4 and 0 of "v1.4.0-beta+7", so a pre-release
    // compares equal to its release.
    version = version.upToFirstOccurrenceOf ("-", false, false).upToFirstOccurrenceOf ("+", false, false).trim();

    juce::StringArray pieces;
    pieces.addTokens (version, ".", "");
    if (pieces.size() < 2 || pieces.size() > 3)
        return {};
    // Nine digits at most keep each piece at or below 999999999, which fits an int; the empty
    // piece in "1..2" fails isDecimal.
    for (const auto& piece : pieces)
        if (! isDecimal (piece) || piece.length() > 9)
            return {};
    return { pieces[0].getIntValue(), pieces[1].getIntValue(), pieces.size() == 3 ? pieces[2].getIntValue() : 0, true };
}

UpdateManifest parseManifest (const juce::String& text, bool isSigned)
{
    UpdateManifest manifest;
    const auto parsed = parseUntrustedJson (text);
    if (! parsed.isObject() || ! json::hasMember (parsed, "latestVersion"))
        return manifest;

    // The version is shown to the user: nothing in it may hide or turn around what it says.
    manifest.latestVersion = cleanOutsideText (json::getString (parsed, "latestVersion").substring (0, 4 * longestVersionShown));
    if (manifest.latestVersion.length() > longestVersionShown)
        return {};
    if (! parseVersion (manifest.latestVersion).ok)
        return {};
    if (isSigned)
    {
        manifest.url = json::getString (parsed, "url");
        manifest.notes = json::getString (parsed, "notes");
    }
    manifest.isSigned = isSigned;
    manifest.ok = true;
    return manifest;
}

UpdateManifest parseSignedManifest (const juce::String& text, const std::vector<SigningKey>& ring)
{
    // Size and depth are checked on the raw text before it is parsed; the inner manifest is a
    // string within that text and so shares its size bound.
    if (! json::isWithinLimits (text, manifestMaxBytes, manifestMaxDepth))
        return {};
    const auto envelope = parseUntrustedJson (text);
    if (! envelope.isObject())
        return {};

    // A build that carries the maker's key believes only what that key signed; only a build
    // without one (a developer's) reads a plain manifest.
    if (! json::hasMember (envelope, "manifest") || ! json::hasMember (envelope, "signature"))
        return ring.empty() ? parseManifest (text, false) : UpdateManifest {};

    // The manifest travels as a string, so the signature covers its exact characters and not some
    // re-serialised JSON.
    const auto document = json::getString (envelope, "manifest");
    const auto signature = json::getString (envelope, "signature");
    if (document.isEmpty() || signature.isEmpty() || ! verifySignedText (document, signature, ring).ok)
        return {};
    return parseManifest (document, true);
}

bool runUpdateCheck (UpdateChecker& checker)
{
    if (checker.baseUrl.isEmpty() || ! checker.transport)
    {
        deliver (checker, UpdateCheckResult::notAvailable);
        return false;
    }

    HttpRequest request;
    request.method = "GET";
    request.url = checker.baseUrl.trimCharactersAtEnd ("/") + "/v1/manifest.json";
    const auto response = checker.transport (request);
    if (response.transportFailed || response.status < 200 || response.status > 299)
    {
        deliver (checker, UpdateCheckResult::requestFailed);
        return true;
    }

    const auto manifest = parseSignedManifest (response.body, checker.keyRing);
    if (! manifest.ok)
    {
        deliver (checker, UpdateCheckResult::manifestRejected);
        return true;
    }

    if (checker.writeLastCheckMs)
        checker.writeLastCheckMs (checker.clock ? checker.clock() : juce::Time::currentTimeMillis());
    const bool newer = isNewer (parseVersion (manifest.latestVersion), parseVersion (checker.runningVersion));
    deliver (checker, newer ? UpdateCheckResult::updateAvailable : UpdateCheckResult::upToDate, manifest.latestVersion);
    return true;
}

void runUpdateJob (UpdateChecker& checker, bool force)
{
    if (force)
    {
        runUpdateCheck (checker);
        return;
    }
    if (checker.baseUrl.isEmpty())
    {
        deliver (checker, UpdateCheckResult::notAvailable);
        return;
    }

    const auto last = checker.readLastCheckMs ? checker.readLastCheckMs() : 0;
    const auto now = checker.clock ? checker.clock() : juce::Time::currentTimeMillis();
    // With a stored time of 1000 and the weekly interval of 604800000, a check is due from
    // 604801000 on. A stored time of 0 or less counts as never checked, and a negative interval as
    // 0.
    if (last <= 0 || (now >= last && now - last >= juce::jmax<int64_t> (0, checker.intervalMs)))
    {
        runUpdateCheck (checker);
        return;
    }
    // Built here and not through the helper above, which would stamp the present time in place of
    // the last check's.
    if (checker.deliver)
        checker.deliver ({ UpdateCheckResult::checkedEarlier, {}, last });
}
} // namespace gantrook::rewrite::engine
