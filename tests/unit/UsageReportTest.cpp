#include <processor/UsageReport.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;

TEST (UsageReport, BreakdownHasARowPerPathThatSawTrafficOrPeersInFixedOrder)
{
    struct Case
    {
        const char* name;
        UsagePathTotals relay, direct, unknown;
        std::vector<std::string> transports;
    };

    const Case cases[] = {
        { "nothing", {}, {}, {}, {} },
        { "only direct traffic", {}, { 10, 20, 1 }, {}, { "direct" } },
        { "a relayed peer that sent nothing yet", { 0, 0, 1 }, {}, {}, { "relay" } },
        { "bytes received only", {}, {}, { 0, 5, 0 }, { "unknown" } },
        { "all three", { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { "relay", "direct", "unknown" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto rows = usageTransportBreakdown (c.relay, c.direct, c.unknown, "pseudo", 1000, 61000);
        ASSERT_EQ (rows.size(), c.transports.size());
        for (size_t i = 0; i < rows.size(); ++i)
        {
            EXPECT_EQ (rows[i].transport, c.transports[i]);
            EXPECT_EQ (rows[i].session, "pseudo");
            EXPECT_EQ (rows[i].windowStartMs, 1000);
            EXPECT_EQ (rows[i].windowEndMs, 61000);
        }
    }

    const auto rows = usageTransportBreakdown ({}, { 10, 20, 3 }, {}, "s", 0, 1);
    EXPECT_EQ (rows[0].bytesSent, 10u);
    EXPECT_EQ (rows[0].bytesReceived, 20u);
    EXPECT_EQ (rows[0].peerCount, 3);
}

TEST (UsageReport, ADocumentCarriesItsMembersInOrderAsIntegers)
{
    const UsageTransportRow row { "0123456789abcdef0123456789abcdef", "direct", 5000000000ull, 42, 2, 1700000000000, 1700000300000 };
    EXPECT_EQ (usageReportDocument (row),
               R"({"sessionId": "0123456789abcdef0123456789abcdef", "transport": "direct", "bytesSent": 5000000000, )"
               R"("bytesReceived": 42, "peerCount": 2, "windowStartMs": 1700000000000, "windowEndMs": 1700000300000})");
}

TEST (UsageReport, AClosedWindowReportsOnlyWithEverythingNeededAndSomeTraffic)
{
    const UsagePathTotals quiet {}, busy { 100, 200, 1 };
    UsageWindowFacts ready;
    ready.consent = true;
    ready.hasServiceBase = true;
    ready.credential = "account-credential";
    ready.pseudonym = "0123456789abcdef0123456789abcdef";
    ready.windowStartMs = 1000;
    ready.nowMs = 301000;

    const auto with = [&ready] (auto change) {
        auto facts = ready;
        change (facts);
        return facts;
    };
    struct Case
    {
        const char* what;
        UsageWindowFacts facts;
        UsagePathTotals relay, direct, unknown;
        size_t documents;
    };
    const Case cases[] {
        { "direct traffic only", ready, quiet, busy, quiet, 1 },
        { "relayed and direct", ready, busy, busy, quiet, 2 },
        { "no traffic", ready, quiet, quiet, quiet, 0 },
        { "not armed", with ([] (auto& f) { f.windowStartMs = 0; }), busy, busy, busy, 0 },
        { "no consent", with ([] (auto& f) { f.consent = false; }), busy, busy, busy, 0 },
        { "no service", with ([] (auto& f) { f.hasServiceBase = false; }), busy, busy, busy, 0 },
        { "no credential", with ([] (auto& f) { f.credential.clear(); }), busy, busy, busy, 0 },
        { "no pseudonym (short salt)", with ([] (auto& f) { f.pseudonym.clear(); }), busy, busy, busy, 0 },
        { "a pseudonym that is not hex", with ([] (auto& f) { f.pseudonym = "my-session-name-in-clear-32-char"; }), busy, busy, busy, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (usageWindowDocuments (c.facts, c.relay, c.direct, c.unknown).size(), c.documents) << c.what;

    const auto documents = usageWindowDocuments (ready, busy, busy, quiet);
    ASSERT_EQ (documents.size(), 2u);
    EXPECT_NE (documents[0].find ("\"transport\": \"relay\""), std::string::npos) << "relay first";
    EXPECT_NE (documents[1].find ("\"windowStartMs\": 1000, \"windowEndMs\": 301000"), std::string::npos) << documents[1];
    for (const auto& document : documents)
        EXPECT_EQ (document.find ("account-credential"), std::string::npos) << "the credential travels only in the header";
}
