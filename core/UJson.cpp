/*
 * Writes JSON values as text, parses text into values and reads numbers out of them with range
 * checks. Writing recurses through the value, and both object keys and strings pass through
 * AppendJsonString. Parsing trims the text, then builds the document under a callback that limits
 * nesting. ParseJson reports bad syntax and too deep nesting alike as EJsonError, which
 * TryParseJson turns into an empty result.
 */
#include "core/UJson.h"

#include <cmath>
#include <cstring>

#include "core/UNumText.h"
#include "core/UText.h"

namespace orvid {
namespace {

// Writes the low 16 bits only, so a code point above 0xFFFF must be split into surrogates by the
// caller.
void AppendHex4(std::string& out, unsigned v) {
  static const char* kHex = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

// depth is the level of v itself: its items go one level deeper and the closing bracket returns to
// depth. A negative Indent writes everything on one line, while 0 still breaks lines but without
// blanks in front.
void Write(std::string& out, const TJson& v, const TJsonWriteOptions& o, int depth) {
  const bool pretty = o.Indent >= 0;
  auto newline = [&](int level) {
    if (!pretty) return;
    out += '\n';
    out.append(static_cast<std::size_t>(level * o.Indent), ' ');
  };
  switch (v.type()) {
    case TJson::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        AppendJsonString(out, it.key(), o.EscapeNonAscii);
        out += pretty ? ": " : ":";
        Write(out, it.value(), o, depth + 1);
      }
      newline(depth);
      out += '}';
      return;
    }
    case TJson::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        Write(out, item, o, depth + 1);
      }
      newline(depth);
      out += ']';
      return;
    }
    case TJson::value_t::string:
      AppendJsonString(out, v.get_ref<const std::string&>(), o.EscapeNonAscii);
      return;
    case TJson::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case TJson::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case TJson::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case TJson::value_t::number_float: {
      const double d = v.get<double>();
      // JSON has no notation for infinity or NaN.
      if (!std::isfinite(d)) {
        out += "null";
      } else if (o.FormatFloat) {
        out += o.FormatFloat(d);
      } else {
        // 17 significant digits are enough to read any double back unchanged.
        out += FormatGeneral(d, 17);
      }
      return;
    }
    default:
      out += "null";
      return;
  }
}

}  // namespace

// Quotes, backslashes and control characters are escaped in either mode; escapeNonAscii adds DEL
// and everything beyond ASCII, so that the output is pure ASCII.
void AppendJsonString(std::string& out, std::string_view s, bool escapeNonAscii) {
  out += '"';
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      ++pos;
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (b < 0x20 || (escapeNonAscii && b == 0x7F)) AppendHex4(out, b);
          else out += static_cast<char>(b);
      }
      continue;
    }
    // DecodeUtf8 moves pos past the sequence, which is what carries the loop forward here.
    const char32_t cp = DecodeUtf8(s, pos);
    if (!escapeNonAscii) {
      AppendUtf8(out, cp);
    } else if (cp >= 0x10000) {
      // A surrogate pair carries the 20 bits left after subtracting 0x10000. For U+1F600 v is
      // 0xF600: the upper ten bits 0x3D give d83d, the lower ten 0x200 give de00.
      const char32_t v = cp - 0x10000;
      AppendHex4(out, 0xD800 + (v >> 10));
      AppendHex4(out, 0xDC00 + (v & 0x3FF));
    } else {
      AppendHex4(out, cp);
    }
  }
  out += '"';
}

std::string WriteJson(const TJson& value, const TJsonWriteOptions& options) {
  std::string out;
  Write(out, value, options, 0);
  return out;
}

// Takes off one mark at most. The casts matter because char may be signed, and a negative value
// would never equal 0xEF.
std::string_view StripBom(std::string_view text) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    text.remove_prefix(3);
  return text;
}

TJson ParseJson(std::string_view text, int maxDepth) {
  text = StripBom(text);
  // Blanks around the value mean nothing; the parser would walk (and, in a failure, quote)
  // every one of them, which makes megabytes of padding cost a tenth of a second.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  // Eight spaces at a time first: padding is mostly spaces.
  constexpr std::string_view kSpaces = "        ";
  std::size_t start = 0;
  while (start + 8 <= text.size() && std::memcmp(text.data() + start, kSpaces.data(), 8) == 0) start += 8;
  while (start < text.size() && blank(text[start])) ++start;
  // A byte-order mark is only skipped at the very start: one blank stays before a later one.
  if (start > 0 && text.substr(start).starts_with("\xEF\xBB\xBF")) --start;
  text.remove_prefix(start);
  while (text.size() >= 8 && std::memcmp(text.data() + text.size() - 8, kSpaces.data(), 8) == 0) text.remove_suffix(8);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  int depth = 0;
  bool tooDeep = false;
  // The callback sees every nesting level before it is built, so a hostile file cannot
  // make the document (or its destruction) arbitrarily deep.
  TJson::parser_callback_t guard = [&](int d, TJson::parse_event_t ev, TJson&) {
    if (ev == TJson::parse_event_t::object_start || ev == TJson::parse_event_t::array_start) {
      depth = d;
      // The outermost container has d 0, so maxDepth counts the levels allowed: with 2, "[[1]]"
      // passes and "[[[1]]]" does not.
      if (d >= maxDepth) {
        tooDeep = true;
        return false;
      }
    }
    // Returning false only discards the value; the parser still reads on to the end. After the
    // first container that is too deep, everything else is dropped as well.
    return !tooDeep;
  };
  TJson doc;
  try {
    // The last two arguments make the parser throw on bad syntax and refuse comments.
    doc = TJson::parse(text.begin(), text.end(), guard, true, false);
  } catch (const TJson::exception& e) {
    throw EJsonError(std::string("Invalid JSON: ") + e.what());
  }
  // Discarding raises nothing by itself, so without this check a document with parts left out
  // would be returned as valid.
  if (tooDeep) throw EJsonError("Invalid JSON: nesting deeper than " + std::to_string(maxDepth));
  (void)depth;
  return doc;
}

// A text holding just null succeeds with a null value, which is different from the empty result of
// a failure.
std::optional<TJson> TryParseJson(std::string_view text, int maxDepth) {
  try {
    return ParseJson(text, maxDepth);
  } catch (const EJsonError&) {
    return std::nullopt;
  }
}

// Takes a float only when it is whole: 3.0 gives 3, 3.5 nothing. Strings and booleans are not
// converted.
std::optional<std::int64_t> JsonToInt(const TJson& v, std::int64_t minimum, std::int64_t maximum) {
  std::int64_t out = 0;
  // is_number_integer() is also true for unsigned values, so those are looked at first.
  if (v.is_number_unsigned()) {
    const std::uint64_t u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    out = static_cast<std::int64_t>(u);
  } else if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    // Compare in double before converting: the conversion of an out-of-range double is undefined.
    if (d < static_cast<double>(minimum) || d > static_cast<double>(maximum)) return std::nullopt;
    // INT64_MAX as a double rounds up to 2^63, so with that maximum the value 2^63 passes the
    // comparison above and must be stopped here. -2^63 itself converts exactly.
    if (d >= 9223372036854775808.0 || d < -9223372036854775808.0) return std::nullopt;
    out = static_cast<std::int64_t>(d);
  } else {
    return std::nullopt;
  }
  // This also covers floats again, because a limit may round as a double: a maximum of
  // 9007199254740995 becomes ...996 above and lets that value through, and only the integer
  // comparison refuses it.
  if (out < minimum || out > maximum) return std::nullopt;
  return out;
}

// Integers are accepted too; beyond 2^53 they may be rounded to the nearest double.
std::optional<double> JsonToDouble(const TJson& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

}  // namespace orvid
