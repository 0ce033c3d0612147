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
