/*
 * Character tests and small text helpers for reading SDP fields. They compare plain ASCII values,
 * so the locale plays no part, and they keep no state. Bad input comes back as a value: false, an
 * empty optional, an empty list or -1. The views from `splitFields` point into its input, which
 * must outlive them.
 */
#include "SdpText.h"

namespace rtc::impl::sdp
{
namespace
{
bool isAsciiLetterOrDigit (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char lowerAscii (char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? char (c - 'A' + 'a') : c;
}
} // namespace

bool isIceChar (char c) noexcept
{
    return isAsciiLetterOrDigit (c) || c == '+' || c == '/';
}

bool isIceCharString (std::string_view text, size_t minLength, size_t maxLength) noexcept
{
    if (text.size() < minLength || text.size() > maxLength)
        return false;

    for (auto c : text)
        if (! isIceChar (c))
            return false;

    return true;
}

bool isToken (std::string_view text) noexcept
{
    if (text.empty())
        return false;

    constexpr std::string_view punctuation = "!#$%&'*+-.^_`{|}~";
    for (auto c : text)
        if (! isAsciiLetterOrDigit (c) && punctuation.find (c) == std::string_view::npos)
            return false;

    return true;
}

bool isVisibleAscii (std::string_view text) noexcept
{
    if (text.empty())
        return false;

    // UTF-8 bytes are refused whether char is signed (they are negative, so below the space) or
    // unsigned (they are above 0x7F).
    for (auto c : text)
        if (c <= ' ' || c >= 0x7F)
            return false;

    return true;
}

std::optional<uint64_t> parseDecimal (std::string_view text, size_t maxDigits, uint64_t maxValue) noexcept
{
    if (text.empty() || text.size() > maxDigits)
        return std::nullopt;

    uint64_t value = 0;
    for (auto c : text)
    {
        if (c < '0' || c > '9')
            return std::nullopt;

        const auto digit = uint64_t (c - '0');
        // Tests before multiplying, so value cannot overflow even when maxValue is the largest
        // uint64_t. With maxValue 65535 and value 6553, digit 5 passes (6553 against 6553) and
        // digit 6 fails (6553 against 6552). Needs a maxValue of at least 9, as the subtraction is
        // unsigned.
        if (value > (maxValue - digit) / 10)
            return std::nullopt;

        value = value * 10 + digit;
    }
    return value;
}

std::vector<std::string_view> splitFields (std::string_view text, size_t maxFields)
{
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (true)
    {
        const auto end = text.find (' ', start);
        const auto field = text.substr (start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // After a trailing space start equals the text's size, which substr allows, and the empty
        // field is caught here; so is an empty text.
        if (field.empty() || fields.size() == maxFields)
            return {};

        fields.push_back (field);
        if (end == std::string_view::npos)
            return fields;

        start = end + 1;
    }
}

bool equalsIgnoringCase (std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;

    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii (a[i]) != lowerAscii (b[i]))
            return false;

    return true;
}

bool startsWith (std::string_view text, std::string_view prefix) noexcept
{
    // substr clamps to the text's length, so a text shorter than the prefix compares unequal.
    return text.substr (0, prefix.size()) == prefix;
}

int hexDigitValue (char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace rtc::impl::sdp
