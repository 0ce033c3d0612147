#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gantrook::rewrite
{
/** The traffic of one kind of network path over a usage window. */
struct UsagePathTotals
{
    uint64_t bytesSent = 0;
    uint64_t bytesReceived = 0;
    int32_t peerCount = 0;
};

/** One row of a usage report. */
struct UsageTransportRow
{
    std::string session;   // the session's pseudonym
    std::string transport; // "relay", "direct" or "unknown"
    uint64_t bytesSent = 0;
    uint64_t bytesReceived = 0;
    int32_t peerCount = 0;
    int64_t windowStartMs = 0;
    int64_t windowEndMs = 0;
};

/** A row per path that saw traffic or peers, in the order relay, direct, unknown. */
std::vector<UsageTransportRow> usageTransportBreakdown (const UsagePathTotals& relay, const UsagePathTotals& direct,
                                                        const UsagePathTotals& unknown, const std::string& sessionPseudonym,
                                                        int64_t windowStartMs, int64_t windowEndMs);

/** The JSON document of one row, members in the order the usage route reads them. */
std::string usageReportDocument (const UsageTransportRow& row);

/** What closing a usage window needs to know. */
struct UsageWindowFacts
{
    bool consent = false;
    bool hasServiceBase = false;
    std::string credential;
    std::string pseudonym;
    int64_t windowStartMs = 0; // not above 0: reporting was not armed
    int64_t nowMs = 0;
};

/** The documents a closed window reports: none unless reporting was armed, consent is on, the
    service base and the credential are there, the pseudonym is 32 lowercase hex digits and some
    path moved data. */
std::vector<std::string> usageWindowDocuments (const UsageWindowFacts& facts, const UsagePathTotals& relay,
                                               const UsagePathTotals& direct, const UsagePathTotals& unknown);
} // namespace gantrook::rewrite
