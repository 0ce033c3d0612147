#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace rtc::impl::sdp
{
/** Characters allowed in ICE foundations, user fragments and passwords. */
bool isIceChar (char c) noexcept;
bool isIceCharString (std::string_view text, size_t minLength, size_t maxLength) noexcept;

/** An SDP token (RFC 8866): printable ASCII without separators. */
bool isToken (std::string_view text) noexcept;

/** Visible ASCII without spaces: an extension value or a host name. */
bool isVisibleAscii (std::string_view text) noexcept;

/** A decimal number of at most `maxDigits` digits, without sign or leading spaces, not above `maxValue`. */
std::optional<uint64_t> parseDecimal (std::string_view text, size_t maxDigits, uint64_t maxValue) noexcept;

/** Splits at single spaces; an empty field (two spaces in a row, a leading or trailing
    space) makes the result empty, as does more than `maxFields` fields. */
std::vector<std::string_view> splitFields (std::string_view text, size_t maxFields);

bool equalsIgnoringCase (std::string_view a, std::string_view b) noexcept;

bool startsWith (std::string_view text, std::string_view prefix) noexcept;

/** The value of one hexadecimal digit of either case; -1 for any other character. */
int hexDigitValue (char c) noexcept;
} // namespace rtc::impl::sdp
