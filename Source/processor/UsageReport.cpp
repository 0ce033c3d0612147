#include "UsageReport.h"

namespace gantrook::rewrite
{
std::vector<UsageTransportRow> usageTransportBreakdown (const UsagePathTotals& relay, const UsagePathTotals& direct,
                                                        const UsagePathTotals& unknown, const std::string& sessionPseudonym,
                                                        int64_t windowStartMs, int64_t windowEndMs)
{
    std::vector<UsageTransportRow> rows;
    const std::pair<const char*, const UsagePathTotals*> paths[] = { { "relay", &relay }, { "direct", &direct }, { "unknown", &unknown } };

    for (const auto& [name, totals] : paths)
        if (totals->bytesSent != 0 || totals->bytesReceived != 0 || totals->peerCount != 0)
            rows.push_back ({ sessionPseudonym, name, totals->bytesSent, totals->bytesReceived, totals->peerCount,
                              windowStartMs, windowEndMs });

    return rows;
}
} // namespace gantrook::rewrite
