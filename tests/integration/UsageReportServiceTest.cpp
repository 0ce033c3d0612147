// Usage documents posted to the local stand-in of the cloud's usage route, as a report job posts them.
#include "StubService.h"

#include <engine/web/HttpTransport.h>
#include <engine/web/UsagePseudonym.h>
#include <processor/UsageReport.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;

namespace
{
juce::var receivedReports (const StubService& stub)
{
    engine::HttpRequest request;
    request.method = "GET";
    request.url = stub.base() + "/test/usage";
    // A reply that is not JSON parses to an empty var of size 0, so the size check in the test
    // stops it before any report is indexed.
    return juce::JSON::parse (engine::makeHttpTransport ({}) (request).body)["reports"];
}
} // namespace

TEST (UsageReportService, ReportsArriveWithTheirFieldsOnlyWithConsentAndTheCredential)
{
    StubService stub;
    ASSERT_TRUE (stub.started());
    const auto post = engine::makeCloudJsonTransport ({});
    const auto url = stub.base() + "/v1/telemetry/usage";

    UsageWindowFacts facts;
    facts.consent = true;
    facts.hasServiceBase = true;
    facts.credential = "test-account-token";
    facts.pseudonym = usagePseudonym ("brave-amber-otter", "0123456789abcdef").toStdString();
    facts.windowStartMs = 1'700'000'000'000;
    // A window of five minutes, found again below as the difference between the two times in the
    // report.
    facts.nowMs = facts.windowStartMs + 300'000;
    // Two paths carried traffic and the third is all zeros. The quiet one produces no document,
    // which is why two reports are expected.
    const UsagePathTotals relay { 1000, 2000, 1 }, direct { 30, 40, 2 }, quiet {};

    for (const auto& document : usageWindowDocuments (facts, relay, direct, quiet))
        EXPECT_TRUE (post ("POST", url, juce::String (facts.credential), {}, juce::String (document)).ok);

    // Changed in a copy, because the original facts are still compared with the reports below.
    auto withoutConsent = facts;
    withoutConsent.consent = false;
    EXPECT_TRUE (usageWindowDocuments (withoutConsent, relay, direct, quiet).empty()) << "nothing to post";
    EXPECT_FALSE (post ("POST", url, "someone-else", {}, "{}").ok) << "the route checks the credential";

    const auto reports = receivedReports (stub);
    // Read after the refused post as well, so the count also shows that the wrong credential left
    // nothing behind.
    ASSERT_EQ (reports.size(), 2);
    const auto& first = reports[0];
    EXPECT_EQ (first["sessionId"].toString(), juce::String (facts.pseudonym));
    EXPECT_EQ (first["transport"].toString(), "relay");
    EXPECT_EQ ((juce::int64) first["bytesSent"], 1000);
    EXPECT_EQ ((juce::int64) first["bytesReceived"], 2000);
    EXPECT_EQ ((int) first["peerCount"], 1);
    EXPECT_EQ ((juce::int64) first["windowEndMs"] - (juce::int64) first["windowStartMs"], 300'000);
    // Reports come back in the order they were posted, relay before direct.
    EXPECT_EQ (reports[1]["transport"].toString(), "direct");
    EXPECT_FALSE (juce::JSON::toString (reports).contains ("brave-amber-otter")) << "the session name never leaves";
}
