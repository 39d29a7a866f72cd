#include "core/UJsonTape.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <span>

#include "core/UByteReader.h"
#include "core/UJson.h"
#include "core/UText.h"

namespace orvid {

std::string_view TJsonNode::Text() const {
  return IsString() ? tape_->TextOf(tape_->items_[index_]) : std::string_view();
}

std::size_t TJsonNode::Count() const {
  return IsArray() || IsObject() ? static_cast<std::size_t>(tape_->items_[index_].Size) : 0;
}

TJsonNode TJsonNode::Member(std::string_view key) const {
  if (!IsObject()) return {};
  const std::size_t end = tape_->Next(index_);
  std::size_t found = 0;
  // Members are key, value pairs; the last match wins like a repeated key in a parsed document.
  for (std::size_t k = index_ + 1; k < end; k = tape_->Next(k + 1))
    if (tape_->TextOf(tape_->items_[k]) == key) found = k + 1;
  return found != 0 ? TJsonNode(tape_, found) : TJsonNode();
}

TJsonNode::TRange TJsonNode::Elements() const {
  if (!IsArray()) return {{tape_, 0}, {tape_, 0}};
  return {{tape_, index_ + 1}, {tape_, tape_->Next(index_)}};
}

std::string_view TJsonTape::TextOf(const TItem& it) const {
  const std::string_view from = it.Decoded() ? std::string_view(decoded_) : text_;
  return from.substr(static_cast<std::size_t>(it.At()), static_cast<std::size_t>(it.Size));
}

namespace {

constexpr bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
constexpr bool IsSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Powers of ten that doubles hold exactly.
constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// What strtod gives in the "C" locale: only for numbers from_chars reports out of range, where
// the document model takes strtod's value (a tiny number becomes zero or stays subnormal).
double CLocaleStrtod(std::string_view token) {
  static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  const std::string z(token);
  return strtod_l(z.c_str(), nullptr, c);
}

}  // namespace

// Reads the text through the bounds-checked byte reader into the tape's items.
class TJsonTapeReader {
 public:
  TJsonTapeReader(TJsonTape& tape, std::string_view text) : t_(tape), r_(text) {}

  bool Read(int maxDepth) {
    const std::size_t depthLimit = maxDepth > 0 ? static_cast<std::size_t>(maxDepth) : 0;
    std::vector<std::size_t> open;  // the arrays and objects not yet closed
    bool afterValue = false;
    for (;;) {
      SkipSpace();
      if (!afterValue) {
        const int c = Peek();
        if (!t_.items_.empty() && !open.empty()) ++t_.items_[open.back()].Size;
        if (c == '[' || c == '{') {
          // Each level is refused before it is built, as the document model refuses it.
          if (open.size() >= depthLimit) return false;
          const bool object = c == '{';
          open.push_back(Push(object ? TJsonKind::jkObject : TJsonKind::jkArray));
          r_.Skip(1);
          SkipSpace();
          if (Peek() == (object ? '}' : ']')) {
            r_.Skip(1);
            Close(open);
            afterValue = true;
          } else if (object && !Key()) {
            return false;
          }
          continue;
        }
        if (!Scalar(c)) return false;
        afterValue = true;
        continue;
      }
      if (open.empty()) break;
      const bool object = t_.items_[open.back()].Kind() == TJsonKind::jkObject;
      const int c = Peek();
      if (c == ',') {
        r_.Skip(1);
        if (object && !Key()) return false;
        afterValue = false;
      } else if (c == (object ? '}' : ']')) {
        r_.Skip(1);
        Close(open);
      } else {
        return false;
      }
    }
    // Only space may follow, up to the end or a zero byte (which ends a text for the model too).
    return r_.Remaining() == 0 || Peek() == 0;
  }

 private:
  int Peek() const { return r_.Remaining() > 0 ? r_.U8At(r_.Pos()) : -1; }

  void SkipSpace() {
    while (r_.Remaining() > 0 && IsSpace(r_.U8At(r_.Pos()))) r_.Skip(1);
  }

  std::size_t Push(TJsonKind kind) {
    TJsonTape::TItem it;
    it.Word = TJsonTape::MakeWord(kind);
    it.Size = 0;
    t_.items_.push_back(it);
    return t_.items_.size() - 1;
  }

  void Close(std::vector<std::size_t>& open) {
    TJsonTape::TItem& it = t_.items_[open.back()];
    it.Word = TJsonTape::MakeWord(it.Kind(), t_.items_.size());
    open.pop_back();
  }

  // A member's key and its colon; the value follows.
  bool Key() {
    SkipSpace();
    if (Peek() != '"' || !String()) return false;
    SkipSpace();
    if (Peek() != ':') return false;
    r_.Skip(1);
    return true;
  }

  bool Scalar(int c) {
    switch (c) {
      case '"': return String();
      case 't': return Literal("true", TJsonKind::jkTrue);
      case 'f': return Literal("false", TJsonKind::jkFalse);
      case 'n': return Literal("null", TJsonKind::jkNull);
      default: return (c == '-' || (c >= '0' && c <= '9')) && Number();
    }
  }

  bool Literal(std::string_view word, TJsonKind kind) {
    if (!r_.Has(r_.Pos(), word.size())) return false;
    const auto bytes = r_.BytesAt(r_.Pos(), word.size());
    if (std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()) != word) return false;
    r_.Skip(word.size());
    Push(kind);
    return true;
  }

  bool Number() {
    const std::span<const std::uint8_t> s = r_.BytesAt(r_.Pos(), r_.Remaining());
    const std::size_t n = s.size();
    std::size_t i = 0;
    const bool negative = s[0] == '-';
    if (negative) ++i;
    // Digits after leading zeros, as an integer while they fit.
    std::uint64_t mantissa = 0;
    int significant = 0, fraction = 0;
    auto digits = [&](bool counting) {
      while (i < n && IsDigit(s[i])) {
        if (mantissa != 0 || s[i] != '0') ++significant;
        if (significant <= 19) mantissa = mantissa * 10 + (s[i] - '0');
        if (counting) ++fraction;
        ++i;
      }
    };
    if (i >= n || !IsDigit(s[i])) return false;
    if (s[i] == '0') ++i;  // no digits after a leading zero
    else digits(false);
    bool integral = true, exponent = false;
    if (i < n && s[i] == '.') {
      integral = false;
      ++i;
      if (i >= n || !IsDigit(s[i])) return false;
      digits(true);
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
      integral = false;
      exponent = true;
      ++i;
      if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
      if (i >= n || !IsDigit(s[i])) return false;
      while (i < n && IsDigit(s[i])) ++i;
    }
    const std::string_view token(reinterpret_cast<const char*>(s.data()), i);
    double v = 0;
    if (!exponent && significant <= 19 && mantissa <= (std::uint64_t{1} << 53) && fraction <= 22) {
      // Both operands are exact, so the one rounding of the division is the correct one.
      v = static_cast<double>(mantissa) / kExactPow10[fraction];
      if (negative) v = -v;
    } else {
      const auto res = std::from_chars(token.data(), token.data() + token.size(), v);
      if (res.ec == std::errc::result_out_of_range) v = CLocaleStrtod(token);
      else if (res.ec != std::errc() || res.ptr != token.data() + token.size()) return false;
    }
    // Too large a number refuses the document; "-0" is read as an integer, which has no sign.
    if (!std::isfinite(v)) return false;
    if (integral && v == 0) v = 0;
    r_.Skip(i);
    TJsonTape::TItem it;
    it.Word = TJsonTape::MakeWord(TJsonKind::jkNumber);
    it.Num = v;
    t_.items_.push_back(it);
    return true;
  }

  static int Hex(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Bytes 80..BF that must follow a lead byte; the second one's range depends on the lead.
  static int Continuations(std::uint8_t lead, std::uint8_t& lo, std::uint8_t& hi) {
    lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) return 1;
    if (lead == 0xE0) lo = 0xA0;
    else if (lead == 0xED) hi = 0x9F;
    if (lead >= 0xE0 && lead <= 0xEF) return 2;
    if (lead == 0xF0) lo = 0x90;
    else if (lead == 0xF4) hi = 0x8F;
    if (lead >= 0xF0 && lead <= 0xF4) return 3;
    return -1;
  }

  // A string: its UTF-8 checked, control characters refused, escapes decoded into the tape's
  // own buffer (a string without escapes stays a view of the text).
  bool String() {
    const std::size_t start = r_.Pos() + 1;
    const std::span<const std::uint8_t> s = r_.BytesAt(start, r_.Remaining() - 1);
    const std::size_t n = s.size();
    std::string& out = t_.decoded_;
    const std::size_t outStart = out.size();
    bool decoding = false;
    std::size_t i = 0;
    for (;;) {
      if (i >= n) return false;
      const std::uint8_t b = s[i];
      if (b == '"') break;
      if (b < 0x20) return false;
      if (b == '\\') {
        if (!decoding) out.append(reinterpret_cast<const char*>(s.data()), i);
        decoding = true;
        if (!Escape(s, i, out)) return false;
        continue;
      }
      std::size_t len = 1;
      if (b >= 0x80) {
        std::uint8_t lo = 0, hi = 0;
        const int more = Continuations(b, lo, hi);
        if (more < 0 || i + more >= n) return false;
        if (s[i + 1] < lo || s[i + 1] > hi) return false;
        for (int k = 2; k <= more; ++k)
          if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
        len += static_cast<std::size_t>(more);
      }
      if (decoding) out.append(reinterpret_cast<const char*>(s.data() + i), len);
      i += len;
    }
    TJsonTape::TItem it;
    it.Word = TJsonTape::MakeWord(TJsonKind::jkString, decoding ? outStart : start, decoding);
    it.Size = decoding ? out.size() - outStart : i;
    t_.items_.push_back(it);
    r_.Skip(i + 2);
    return true;
  }

  // Four hex digits at s[i ..]; -1 when they are not there.
  static int Code(std::span<const std::uint8_t> s, std::size_t i) {
    if (i + 4 > s.size()) return -1;
    int v = 0;
    for (std::size_t k = i; k < i + 4; ++k) {
      const int h = Hex(s[k]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }

  // The escape at s[i] ('\\'); i moves past it.
  static bool Escape(std::span<const std::uint8_t> s, std::size_t& i, std::string& out) {
    if (i + 1 >= s.size()) return false;
    const std::uint8_t e = s[i + 1];
    i += 2;
    switch (e) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    int cp = Code(s, i);
    if (cp < 0) return false;
    i += 4;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate needs its low half as the very next escape.
      if (i + 1 >= s.size() || s[i] != '\\' || s[i + 1] != 'u') return false;
      const int low = Code(s, i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      i += 6;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    AppendUtf8(out, static_cast<char32_t>(cp));
    return true;
  }

  TJsonTape& t_;
  TByteReader r_;
};

bool TJsonTape::Parse(std::string_view text, int maxDepth) {
  items_.clear();
  decoded_.clear();
  // ParseJson skips one byte-order mark and the model's own reader one more.
  text_ = StripBom(StripBom(text));
  // About one value per ten bytes in long lists of numbers; a tape read again keeps its memory.
  items_.reserve(text_.size() / 8 + 16);
  try {
    if (TJsonTapeReader(*this, text_).Read(maxDepth)) return true;
  } catch (const EReadError&) {
    // Every read is checked before it is made; should one still fall outside, the text is refused.
  }
  items_.clear();
  decoded_.clear();
  text_ = {};
  return false;
}

}  // namespace orvid
