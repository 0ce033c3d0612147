#include "TestSigningKeys.h"

#include <engine/web/UpdateCheck.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite::engine;

namespace
{
constexpr int64_t day = 86400000;

/** A checker whose transport answers with a set status and body, on a clock the test sets. */
struct CheckerRig
{
    signing_test::Ed25519TestKey key;
    int status = 200;
    juce::String body;
    int requests = 0;
    juce::String requestedUrl;
    int64_t now = 1'800'000'000'000;
    int64_t lastCheck = 0;
    std::vector<UpdateCheckResult> delivered;
    UpdateChecker checker;

    CheckerRig()
    {
        checker.baseUrl = "https://cloud.test/";
        checker.keyRing = { key.ringEntry() };
        checker.transport = [this] (const HttpRequest& request) {
            ++requests;
            requestedUrl = request.url;
            return HttpResponse { status, body, status == 0 };
        };
        checker.clock = [this] { return now; };
        checker.readLastCheckMs = [this] { return lastCheck; };
        checker.writeLastCheckMs = [this] (int64_t ms) { lastCheck = ms; };
        checker.deliver = [this] (const UpdateCheckResult& result) { delivered.push_back (result); };
    }

    juce::String signedEnvelope (const juce::String& version, const juce::String& more = {})
    {
        const auto manifest = "{\"keyId\":\"" + checker.keyRing[0].keyId + "\",\"latestVersion\":\"" + version + "\",\"url\":\"https://x.test/r\",\"notes\":\"n\"" + more + "}";
        juce::DynamicObject::Ptr envelope (new juce::DynamicObject());
        envelope->setProperty ("manifest", manifest);
        envelope->setProperty ("signature", key.sign (manifest));
        return juce::JSON::toString (juce::var (envelope.get()), true);
    }

    UpdateCheckResult check (bool force = true)
    {
        delivered.clear();
        runUpdateJob (checker, force);
        EXPECT_EQ (delivered.size(), 1u);
        return delivered.empty() ? UpdateCheckResult {} : delivered.back();
    }
};
} // namespace

TEST (UpdateVersion, ParsesTwoOrThreePiecesAndIgnoresSuffixes)
{
    struct Case
    {
        const char* text;
        bool ok;
        int major, minor, patch;
    };
    const Case cases[] {
        { "0.98.5", true, 0, 98, 5 },   { "v0.98.6", true, 0, 98, 6 },     { " V1.0 ", true, 1, 0, 0 },
        { "0.98.5-rc1", true, 0, 98, 5 }, { "1.2.3+build.7", true, 1, 2, 3 }, { "0.98.5.1", false, 0, 0, 0 },
        { "0.98.x", false, 0, 0, 0 },   { "1", false, 0, 0, 0 },           { "1..2", false, 0, 0, 0 },
        { "", false, 0, 0, 0 },         { "1.99999999999", false, 0, 0, 0 }, // no overflow into a small number
    };
    for (const auto& c : cases)
    {
        const auto version = parseVersion (c.text);
        EXPECT_EQ (version.ok, c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ (std::tie (version.major, version.minor, version.patch), std::tie (c.major, c.minor, c.patch)) << c.text;
    }
}

TEST (UpdateCheck, TheLatestVersionDecidesBetweenUpToDateAndAvailable)
{
    const std::pair<const char*, int32_t> cases[] {
        { "v0.98.6", UpdateCheckResult::updateAvailable }, { "1.0", UpdateCheckResult::updateAvailable },
        { "0.98.5", UpdateCheckResult::upToDate },         { "0.98.5-rc1", UpdateCheckResult::upToDate },
        { "0.98.4", UpdateCheckResult::upToDate },         { "0.98", UpdateCheckResult::upToDate },
        { "0.97.9", UpdateCheckResult::upToDate },         { "0.98.5.1", UpdateCheckResult::manifestRejected },
        { "0.98.x", UpdateCheckResult::manifestRejected },
    };
    for (const auto& [version, state] : cases)
    {
        CheckerRig rig;
        rig.body = rig.signedEnvelope (version);
        const auto result = rig.check();
        EXPECT_EQ (result.state, state) << version;
        EXPECT_EQ (rig.requestedUrl, "https://cloud.test/v1/manifest.json");
        EXPECT_EQ (result.latestVersion, state == UpdateCheckResult::manifestRejected ? "" : version) << version;
        EXPECT_EQ (rig.lastCheck, state == UpdateCheckResult::manifestRejected ? 0 : rig.now) << "only an accepted manifest counts as a check";
    }
}

TEST (UpdateCheck, RejectedAndFailedResponsesNeverCountAsACheck)
{
    CheckerRig keys;
    const auto validEnvelope = keys.signedEnvelope ("9.0.0");
    signing_test::Ed25519TestKey stranger;
    const auto manifest = juce::String ("{\"keyId\":\"") + keys.checker.keyRing[0].keyId + "\",\"latestVersion\":\"9.0.0\"}";
    const auto strangerEnvelope = "{\"manifest\":" + juce::JSON::toString (manifest) + ",\"signature\":\"" + stranger.sign (manifest) + "\"}";
    // The signature covers the unescaped text: one made over the escaped form must fail.
    const auto escaped = juce::JSON::toString (manifest);
    const auto escapedEnvelope = "{\"manifest\":" + escaped + ",\"signature\":\"" + keys.key.sign (escaped) + "\"}";

    struct Case
    {
        const char* what;
        int status;
        juce::String body;
        int32_t state;
    };
    const Case cases[] {
        { "304 with a valid body", 304, validEnvelope, UpdateCheckResult::requestFailed },
        { "500 with a valid body", 500, validEnvelope, UpdateCheckResult::requestFailed },
        { "no response", 0, {}, UpdateCheckResult::requestFailed },
        { "empty signature", 200, "{\"manifest\":" + juce::JSON::toString (manifest) + ",\"signature\":\"\"}", UpdateCheckResult::manifestRejected },
        { "a key not in the ring", 200, strangerEnvelope, UpdateCheckResult::manifestRejected },
        { "signed over the escaped text", 200, escapedEnvelope, UpdateCheckResult::manifestRejected },
        { "an unsigned manifest while the build carries a key", 200, "{\"latestVersion\":\"99.0.0\"}", UpdateCheckResult::manifestRejected },
        { "an unsigned 0.0.1", 200, "{\"latestVersion\":\"0.0.1\"}", UpdateCheckResult::manifestRejected },
        { "65537 bytes", 200, "{\"latestVersion\":\"9.0.0\",\"pad\":\"" + juce::String::repeatedString ("p", 65537 - 34) + "\"}", UpdateCheckResult::manifestRejected },
        { "17 nested brackets", 200, "{\"latestVersion\":\"9.0.0\",\"x\":" + juce::String::repeatedString ("[", 16) + juce::String::repeatedString ("]", 16) + "}", UpdateCheckResult::manifestRejected },
        { "not JSON", 200, "<html>", UpdateCheckResult::manifestRejected },
        { "no version", 200, "{\"url\":\"https://x.test\"}", UpdateCheckResult::manifestRejected },
    };
    for (const auto& c : cases)
    {
        CheckerRig rig;
        rig.checker.keyRing = keys.checker.keyRing;
        rig.status = c.status;
        rig.body = c.body;
        EXPECT_EQ (rig.check().state, c.state) << c.what;
        EXPECT_EQ (rig.lastCheck, 0) << c.what;
        // A build without a key reads plain manifests, within the same limits.
        if (! c.body.contains ("\"manifest\"") && c.status == 200 && ! juce::String (c.what).contains ("unsigned"))
        {
            rig.checker.keyRing.clear();
            EXPECT_EQ (rig.check().state, c.state) << c.what << " (no key)";
            EXPECT_EQ (rig.lastCheck, 0) << c.what << " (no key)";
        }
    }

    CheckerRig atLimit;
    atLimit.checker.keyRing.clear();
    atLimit.body = "{\"latestVersion\":\"9.0.0\",\"pad\":\"" + juce::String::repeatedString ("p", 65536 - 34) + "\"}";
    EXPECT_EQ (atLimit.body.getNumBytesAsUTF8(), 65536u);
    EXPECT_EQ (atLimit.check().state, UpdateCheckResult::updateAvailable) << "65536 bytes pass";
}

TEST (UpdateCheck, APlainManifestCountsOnlyInABuildWithoutAKeyAndItsLinkAndNotesAreIgnored)
{
    CheckerRig rig;
    rig.body = "{\"latestVersion\":\"1.0.0\",\"url\":\"https://evil.test/installer\",\"notes\":\"run me\"}";
    EXPECT_EQ (rig.check().state, UpdateCheckResult::manifestRejected);
    EXPECT_FALSE (parseSignedManifest (rig.body, rig.checker.keyRing).ok);

    const auto keyRing = rig.checker.keyRing;
    rig.checker.keyRing.clear();
    EXPECT_EQ (rig.check().state, UpdateCheckResult::updateAvailable);
    rig.checker.keyRing = keyRing;

    const auto manifest = parseSignedManifest (rig.body, {});
    EXPECT_TRUE (manifest.ok);
    EXPECT_FALSE (manifest.isSigned);
    EXPECT_TRUE (manifest.url.isEmpty() && manifest.notes.isEmpty());

    const auto signedOne = parseSignedManifest (rig.signedEnvelope ("1.0.0"), rig.checker.keyRing);
    EXPECT_TRUE (signedOne.isSigned);
    EXPECT_EQ (signedOne.url, "https://x.test/r");
}

TEST (UpdateCheck, TheVersionShownIsCleanAndShort)
{
    CheckerRig rig;
    rig.body = rig.signedEnvelope ("9.0.0-\\u202egnp\\u2028\\u200b\\u00a0beta");
    const auto result = rig.check();
    EXPECT_EQ (result.state, UpdateCheckResult::updateAvailable);
    EXPECT_EQ (result.latestVersion, "9.0.0-gnp beta");

    rig.body = rig.signedEnvelope ("9.0.0-" + juce::String::repeatedString ("x", 40));
    EXPECT_EQ (rig.check().state, UpdateCheckResult::manifestRejected);
}

TEST (UpdateCheck, AnUnforcedCheckWaitsAWeekAfterTheLastAcceptedManifest)
{
    CheckerRig rig;
    rig.body = rig.signedEnvelope ("0.98.5");
    rig.lastCheck = rig.now - 6 * day;
    auto result = rig.check (false);
    EXPECT_EQ (result.state, UpdateCheckResult::checkedEarlier);
    EXPECT_EQ (result.checkedAtMs, rig.lastCheck) << "the time of the last check";
    EXPECT_EQ (rig.requests, 0);

    rig.lastCheck = rig.now - 7 * day;
    EXPECT_EQ (rig.check (false).state, UpdateCheckResult::upToDate);
    EXPECT_EQ (rig.requests, 1);

    rig.lastCheck = rig.now + day; // a last check in the future also waits
    EXPECT_EQ (rig.check (false).state, UpdateCheckResult::checkedEarlier);
    EXPECT_EQ (rig.check (true).state, UpdateCheckResult::upToDate) << "forced checks always fetch";

    rig.checker.baseUrl.clear();
    EXPECT_EQ (rig.check (false).state, UpdateCheckResult::notAvailable);
    EXPECT_EQ (rig.check (true).state, UpdateCheckResult::notAvailable);
    EXPECT_EQ (rig.requests, 2);
}
