/*
 * Turns the traffic totals of a usage window into JSON documents, one for each network path with
 * something to report. usageWindowDocuments is the gate: it checks the window's facts, has
 * usageTransportBreakdown make the rows, and passes each row to usageReportDocument. Nothing is
 * sent or stored here.
 */
#include "UsageReport.h"

#include <juce_core/juce_core.h>

namespace gantrook::rewrite
{
std::vector<UsageTransportRow> usageTransportBreakdown (const UsagePathTotals& relay, const UsagePathTotals& direct,
                                                        const UsagePathTotals& unknown, const std::string& sessionPseudonym,
                                                        int64_t windowStartMs, int64_t windowEndMs)
{
    std::vector<UsageTransportRow> rows;
    const std::pair<const char*, const UsagePathTotals*> paths[] = { { "relay", &relay }, { "direct", &direct }, { "unknown", &unknown } };

    // Peers alone are enough for a row. With 1000 bytes sent by relay, nothing direct and one peer
    // on an unknown path without traffic, the result is a relay row followed by an unknown row.
    for (const auto& [name, totals] : paths)
        if (totals->bytesSent != 0 || totals->bytesReceived != 0 || totals->peerCount != 0)
            rows.push_back ({ sessionPseudonym, name, totals->bytesSent, totals->bytesReceived, totals->peerCount,
                              windowStartMs, windowEndMs });

    return rows;
}

std::string usageReportDocument (const UsageTransportRow& row)
{
    juce::DynamicObject::Ptr document (new juce::DynamicObject());
    // juce::DynamicObject keeps properties in the order they are set, so the order of these calls
    // is the order in the document. The casts are there because juce::var holds signed 64-bit
    // integers.
    document->setProperty ("sessionId", juce::String (row.session));
    document->setProperty ("transport", juce::String (row.transport));
    document->setProperty ("bytesSent", (juce::int64) row.bytesSent);
    document->setProperty ("bytesReceived", (juce::int64) row.bytesReceived);
    document->setProperty ("peerCount", row.peerCount);
    document->setProperty ("windowStartMs", (juce::int64) row.windowStartMs);
    document->setProperty ("windowEndMs", (juce::int64) row.windowEndMs);
    return juce::JSON::toString (juce::var (document.get()), true).toStdString();
}

std::vector<std::string> usageWindowDocuments (const UsageWindowFacts& facts, const UsagePathTotals& relay,
                                               const UsagePathTotals& direct, const UsagePathTotals& unknown)
{
    // The length check also rules out an empty pseudonym, which the character search alone would
    // let through.
    const bool pseudonymUsable = facts.pseudonym.size() == 32 && facts.pseudonym.find_first_not_of ("0123456789abcdef") == std::string::npos;
    // One missing condition drops the whole window: the caller gets an empty list, the same as for
    // a window in which no path had anything to report.
    if (facts.windowStartMs <= 0 || ! facts.consent || ! facts.hasServiceBase || facts.credential.empty() || ! pseudonymUsable)
        return {};

    std::vector<std::string> documents;
    for (const auto& row : usageTransportBreakdown (relay, direct, unknown, facts.pseudonym, facts.windowStartMs, facts.nowMs))
        documents.push_back (usageReportDocument (row));
    return documents;
}
} // namespace gantrook::rewrite
