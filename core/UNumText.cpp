/*
 * Converts numbers to text and back with std::to_chars and std::from_chars, so the process locale
 * has no influence. AppendFixedTrim works ordinary values out in integers and leaves the rest to
 * FormatFixed; FormatFixedTrim is a wrapper around it. FormatGeneral takes rounded scientific
 * digits and lays them out itself, and FormatShortestPlain passes it the values that are not
 * finite. The readers give a value only when from_chars took the whole text.
 */
#include "core/UNumText.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace orvid {

std::string FormatFixed(double value, int decimals) {
  char buf[512];
  const auto r = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, decimals);
  // The conversion fails only when the text would overrun buf. The largest double has 309 digits
  // before the point, so with up to 200 decimals every value fits.
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

std::string FormatFixedTrim(double value, int maxDecimals) {
  std::string s;
  AppendFixedTrim(s, value, maxDecimals);
  return s;
}

namespace {

constexpr std::uint64_t kPow10[] = {1,      10,      100,      1000,      10000,
                                    100000, 1000000, 10000000, 100000000, 1000000000};

// n / 10^Decimals with its fraction, trailing zeros cut; one instance per count, so that the
// divisions are by constants.
template <int Decimals>
char* FixedDigits(char* p, std::uint64_t n) {
  constexpr std::uint64_t scale = kPow10[Decimals];
  const std::uint64_t whole = n / scale;
  if (whole < 10) *p++ = static_cast<char>('0' + whole);
  else p = std::to_chars(p, p + 20, whole).ptr;
  std::uint64_t fraction = n % scale;
  if (fraction == 0) return p;
  *p++ = '.';
  // Filled from the right, so the fraction keeps its leading zeros: with four decimals n = 10500
  // gives whole 1 and fraction 500, written "0500" and then cut to "1.05".
  for (int i = Decimals - 1; i >= 0; --i, fraction /= 10) p[i] = static_cast<char>('0' + fraction % 10);
  // The cut needs no lower bound: a fraction of 0 has returned already, so some digit is not '0'.
  int digits = Decimals;
  while (p[digits - 1] == '0') --digits;
  return p + digits;
}

}  // namespace

void AppendFixedTrim(std::string& out, double value, int maxDecimals) {
  // The comparison is negated so that NaN takes this path too, with infinities and large values.
  // Below 1e9 and with at most 9 decimals (the last entry of kPow10) the scaled number is at most
  // 1e18, which fits 64 bits.
  if (maxDecimals < 0 || maxDecimals > 9 || !(std::fabs(value) < 1e9)) {
    std::string s = FormatFixed(value, maxDecimals);
    // Zeros are cut only behind a point; without this test "1000000000" would shrink to "1".
    if (s.find('.') != std::string::npos) {
      while (!s.empty() && s.back() == '0') s.pop_back();
      if (!s.empty() && s.back() == '.') s.pop_back();
    }
    // A tiny negative value ends here as "-0": -1e-12 with 10 decimals is "-0.0000000000" before
    // the cut.
    out += s == "-0" ? std::string("0") : s;
    return;
  }
  // Ordinary values are rounded exactly in integers (half to even, as "%.*f" rounds the binary
  // value): the same digits at a fraction of the cost, for files with many thousands of numbers.
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const int biased = static_cast<int>(bits >> 52 & 0x7FF);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  // Zero and subnormals (biased exponent 0) have no implicit leading bit and share this exponent.
  int exponent = -1074;
  if (biased != 0) {
    // A normal number has an implicit leading 1 above its 52 stored bits. The exponent loses 1023
    // for the bias and 52 more because the mantissa is taken as a whole number.
    mantissa |= std::uint64_t{1} << 52;
    exponent = biased - 1075;
  }
  // value * 10^maxDecimals = x * 2^exponent, with x below 2^83.
  const unsigned __int128 x = static_cast<unsigned __int128>(mantissa) * kPow10[maxDecimals];
  std::uint64_t n = 0;
  if (exponent >= 0) {
    n = static_cast<std::uint64_t>(x << exponent);
  } else if (exponent > -100) {
    // The shift is between 23 and 99, as |value| is below 2^30, so both shifts below stay inside
    // 128 bits.
    const int shift = -exponent;
    const unsigned __int128 q = x >> shift;
    const unsigned __int128 rest = x - (q << shift);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    // A tie goes to the even neighbour: with two decimals 0.125 scales to 12.5 and gives 12
    // ("0.12"), while 0.375 scales to 37.5 and gives 38 ("0.38").
    n = static_cast<std::uint64_t>(q) + ((rest > half || (rest == half && (q & 1) != 0)) ? 1 : 0);
  }  // else below 2^-16: rounds to 0
  // Leaving before the sign is written keeps "-0" out: -0.004 with two decimals becomes "0".
  if (n == 0) {
    out += '0';
    return;
  }
  // The longest text is 21 characters: a sign, ten digits (a value just below 1e9 may round up to
  // it), a point and nine decimals.
  char buf[32];
  char* p = buf;
  if (value < 0) *p++ = '-';
  switch (maxDecimals) {
    case 0: p = FixedDigits<0>(p, n); break;
    case 1: p = FixedDigits<1>(p, n); break;
    case 2: p = FixedDigits<2>(p, n); break;
    case 3: p = FixedDigits<3>(p, n); break;
    case 4: p = FixedDigits<4>(p, n); break;
    case 5: p = FixedDigits<5>(p, n); break;
    case 6: p = FixedDigits<6>(p, n); break;
    case 7: p = FixedDigits<7>(p, n); break;
    case 8: p = FixedDigits<8>(p, n); break;
    default: p = FixedDigits<9>(p, n); break;
  }
  out.append(buf, static_cast<std::size_t>(p - buf));
}

std::string FormatGeneral(double value, int significant, int minPlainExponent) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";
  // Round to the significant digits first, so the choice of notation sees the rounded value.
  char buf[64];
  // One digit stands before the point, hence significant - 1. With 3 significant digits 999.6
  // becomes 1.00e+03; its exponent 3 is no longer below 3, so the result is "1E3".
  auto r = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::scientific, significant - 1);
  std::string sci(buf, r.ptr);
  const std::size_t epos = sci.find('e');
  const int exponent = std::stoi(sci.substr(epos + 1));
  std::string mantissa = sci.substr(0, epos);
  bool negative = false;
  if (!mantissa.empty() && mantissa[0] == '-') {
    negative = true;
    mantissa.erase(0, 1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out = negative ? "-" : "";
  if (exponent >= minPlainExponent && exponent < significant) {
    if (exponent < 0) {
      out += "0.";
      // The exponent counts the place of the first digit: digits "12" with exponent -3 need two
      // zeros, giving "0.0012".
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      const std::size_t intDigits = static_cast<std::size_t>(exponent) + 1;
      // Trailing zeros were cut from digits, so those before the point are put back: "15" with
      // exponent 3 becomes "1500".
      if (digits.size() <= intDigits) {
        out += digits;
        out.append(intDigits - digits.size(), '0');
      } else {
        out += digits.substr(0, intDigits);
        out += '.';
        out += digits.substr(intDigits);
      }
    }
  } else {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'E';
    out += std::to_string(exponent);
  }
  return out;
}

std::string FormatShortestPlain(double value) {
  if (!std::isfinite(value)) return FormatGeneral(value);
  // Fixed notation of the largest double has 309 digits, of the smallest subnormal 1075.
  char buf[1200];
  // Without a precision to_chars writes the shortest text that reads back as the same double.
  const auto r = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed);
  if (r.ec != std::errc()) return "0";
  std::string s(buf, r.ptr);
  if (s == "-0") s = "0";
  return s;
}

std::string FormatInt(std::int64_t value) { return std::to_string(value); }

std::optional<double> ParseDouble(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view t = text;
  if (t[0] == '+') return std::nullopt;
  double v = 0;
  // from_chars also reads "inf" and "nan", so the result may not be finite. A number beyond the
  // range of double, such as "1e400", gives nothing.
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<std::int64_t> ParseInt64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<std::int64_t> ParseDecimalInt(std::string_view text) {
  std::string_view t = text;
  if (!t.empty() && t[0] == '-') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  for (char c : t)
    if (c < '0' || c > '9') return std::nullopt;
  // The text goes on with its sign, so the least value, -9223372036854775808, is read although its
  // digits alone would overflow.
  return ParseInt64(text);
}

}  // namespace orvid
