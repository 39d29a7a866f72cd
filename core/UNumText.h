#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvid {

// Locale-independent number texts for files ("." as the decimal separator, always).

// Fixed notation with exactly `decimals` digits after the point ("%.4f").
std::string FormatFixed(double value, int decimals);
// Fixed notation with at most `maxDecimals` digits, trailing zeros and a bare point cut; "-0" becomes "0".
std::string FormatFixedTrim(double value, int maxDecimals);
// The same text appended to `out`.
void AppendFixedTrim(std::string& out, double value, int maxDecimals);
// General notation with at most `significant` digits: plain while 10^minPlainExponent <= |v| <
// 10^significant, otherwise one digit, "E", the exponent without "+" or leading zeros (5E-5, 1.5E20).
std::string FormatGeneral(double value, int significant = 15, int minPlainExponent = -4);
// Plain notation (never an exponent) with the fewest digits that read back as the same double
// (0.1 -> "0.1", 2.0 -> "2", 1e-5 -> "0.00001"); "-0" becomes "0". Not for NaN or infinities.
std::string FormatShortestPlain(double value);
std::string FormatInt(std::int64_t value);

// Strict readers: the whole text must be the number, no blanks, no hexadecimal, no locale.
std::optional<double> ParseDouble(std::string_view text);
std::optional<std::int64_t> ParseInt64(std::string_view text);
// Only the digits 0-9, optionally after one "-"; refuses overflow.
std::optional<std::int64_t> ParseDecimalInt(std::string_view text);

}  // namespace orvid
