/*
 * Builds a text from a pattern and typed arguments in one pass from left to right. For each
 * placeholder, FormatText reads index, alignment, width and precision, takes the argument, turns
 * it into text by its type letter and pads it. The position of the next argument runs on through
 * the pattern unless an index moves it. Any mismatch ends in Fail, which raises, so a half-filled
 * text is never returned.
 */
#include "core/UFormat.h"

#include <charconv>
#include <cmath>

#include "core/UNumText.h"
#include "core/UText.h"

namespace orvid {
namespace {

[[noreturn]] void Fail(std::string_view pattern, std::string_view why) {
  throw EFormatError("Format '" + std::string(pattern) + "' invalid or incompatible with argument: " +
                     std::string(why));
}

// The magnitude is taken in unsigned arithmetic, since negating the smallest 64-bit value would
// overflow. The sign is not counted as a digit: -5 with minDigits 3 gives "-005".
std::string IntText(std::int64_t v, int minDigits) {
  const unsigned long long mag = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  std::string digits = std::to_string(mag);
  if (minDigits > 0 && static_cast<int>(digits.size()) < minDigits)
    digits.insert(0, static_cast<std::size_t>(minDigits) - digits.size(), '0');
  return v < 0 ? "-" + digits : digits;
}

// Expects fixed notation. A comma goes where the integer digits still to come are a multiple of
// three: "-1234567.89" has seven, so commas fall before the second and the fifth, giving
// "-1,234,567.89".
std::string GroupThousands(const std::string& fixed) {
  std::size_t start = fixed[0] == '-' ? 1 : 0;
  std::size_t dot = fixed.find('.');
  if (dot == std::string::npos) dot = fixed.size();
  std::string intPart = fixed.substr(start, dot - start);
  std::string grouped;
  for (std::size_t i = 0; i < intPart.size(); ++i) {
    if (i > 0 && (intPart.size() - i) % 3 == 0) grouped += ',';
    grouped += intPart[i];
  }
  return fixed.substr(0, start) + grouped + fixed.substr(dot);
}

}  // namespace

std::string FormatText(std::string_view pattern, std::span<const TFormatArg> args) {
  std::string out;
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i >= pattern.size()) Fail(pattern, "placeholder at the end");
    if (pattern[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    auto readNumber = [&](int& value) -> bool {
      const std::size_t start = i;
      value = 0;
      while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') {
        value = value * 10 + (pattern[i] - '0');
        // Checked after every digit, so value cannot overflow however long the run of digits is.
        if (value > 100000) Fail(pattern, "number too large");
        ++i;
      }
      return i > start;
    };
    int number = 0;
    std::size_t save = i;
    // Digits are an index only when a colon follows. "%1:5d" takes argument 1, counted from 0,
    // with width 5, and a plain "%s" after it takes argument 2. In "%5d" the 5 is read again below
    // as the width.
    if (readNumber(number) && i < pattern.size() && pattern[i] == ':') {
      next = static_cast<std::size_t>(number);
      ++i;
    } else {
      i = save;
    }
    bool left = false;
    if (i < pattern.size() && pattern[i] == '-') {
      left = true;
      ++i;
    }
    int width = 0;
    readNumber(width);
    int precision = -1;
    if (i < pattern.size() && pattern[i] == '.') {
      ++i;
      if (!readNumber(precision)) precision = 0;
    }
    if (i >= pattern.size()) Fail(pattern, "missing type");
    // Setting this bit makes an ASCII capital small, so %D works as %d.
    const char type = static_cast<char>(pattern[i] | 0x20);
    ++i;
    if (next >= args.size()) Fail(pattern, "missing argument");
    const TFormatArg& arg = args[next++];
    std::string piece;
    switch (type) {
      case 'd':
      case 'u':
        if (!std::holds_alternative<std::int64_t>(arg)) Fail(pattern, "%d needs an integer");
        piece = IntText(std::get<std::int64_t>(arg), precision);
        break;
      case 'x': {
        if (!std::holds_alternative<std::int64_t>(arg)) Fail(pattern, "%x needs an integer");
        char buf[32];
        // A negative number shows its two's complement bits: -1 gives sixteen F.
        const auto r = std::to_chars(buf, buf + sizeof(buf), static_cast<std::uint64_t>(std::get<std::int64_t>(arg)), 16);
        piece = UpperAZ(std::string(buf, r.ptr));
        if (precision > 0 && static_cast<int>(piece.size()) < precision)
          piece.insert(0, static_cast<std::size_t>(precision) - piece.size(), '0');
        break;
      }
      case 's':
        if (!std::holds_alternative<std::string>(arg)) Fail(pattern, "%s needs a text");
        piece = std::get<std::string>(arg);
        // Valid UTF-8 never has more UTF-16 units than bytes, so a text with few enough bytes
        // needs no cut.
        if (precision >= 0 && piece.size() > static_cast<std::size_t>(precision))
          piece = TruncateUtf16(piece, static_cast<std::size_t>(precision));
        break;
      case 'f':
      case 'n':
      case 'e':
      case 'g': {
        if (!std::holds_alternative<double>(arg)) Fail(pattern, "%f needs a floating-point number");
        const double v = std::get<double>(arg);
        if (type == 'f' || type == 'n') {
          piece = FormatFixed(v, precision < 0 ? 2 : precision);
          if (type == 'n') piece = GroupThousands(piece);
        } else if (type == 'g') {
          piece = FormatGeneral(v, precision <= 0 ? 15 : precision);
        } else {
          char buf[64];
          const auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific,
                                       precision < 0 ? 14 : (precision > 0 ? precision - 1 : 0));
          piece = UpperAZ(std::string(buf, r.ptr));
        }
        break;
      }
      default:
        Fail(pattern, std::string("unknown type ") + type);
    }
    // Width counts UTF-16 units, not bytes: a two-byte "é" at width 5 gets four blanks. A longer
    // piece is kept whole.
    const std::size_t len = Utf16Length(piece);
    if (width > 0 && len < static_cast<std::size_t>(width)) {
      const std::string pad(static_cast<std::size_t>(width) - len, ' ');
      piece = left ? piece + pad : pad + piece;
    }
    out += piece;
  }
  return out;
}

}  // namespace orvid
