#include "UsageReport.h"

#include <openssl/evp.h>

#include <array>

namespace gantrook::rewrite
{
namespace
{
bool isBlank (char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string trimmed (const std::string& text)
{
    size_t start = 0;
    size_t end = text.size();
    while (start < end && isBlank (text[start]))
        ++start;
    while (end > start && isBlank (text[end - 1]))
        --end;
    return text.substr (start, end - start);
}
} // namespace

std::string usagePseudonym (const std::string& value, const std::string& salt)
{
    if (value.empty())
        return {};

    const auto cleanSalt = trimmed (salt);
    if (cleanSalt.size() < minimumUsageSaltLength)
        return {};

    const auto message = "gantrook-usage-v1:" + cleanSalt + ":" + value;
    std::array<unsigned char, 32> digest {};
    unsigned int digestLength = 0;
    if (EVP_Digest (message.data(), message.size(), digest.data(), &digestLength, EVP_sha256(), nullptr) != 1
        || digestLength != digest.size())
        return {};

    static constexpr char hexDigits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < 16; ++i)
    {
        hex += hexDigits[digest[i] >> 4];
        hex += hexDigits[digest[i] & 0x0f];
    }
    return hex;
}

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
