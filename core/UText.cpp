/*
 * Converts between UTF-8 and UTF-16, measures, cuts and orders UTF-8 text by UTF-16 units, and
 * trims, splits, replaces and compares text byte by byte. Decoding goes through DecodeUtf8, which
 * moves the caller's position by at least one byte per call, so the loops around it end on
 * malformed input too. The folding and trimming helpers can work on single bytes because those of
 * a longer UTF-8 sequence are 0x80 or above. TrimmedView returns a view, valid only as long as the
 * bytes of its argument.
 */
#include "core/UText.h"

namespace orvid {

// pos must be below s.size(), since the first byte is read unchecked. Malformed input skips one
// byte only, so a valid character right after a broken lead byte is still found: C3 41 gives
// U+FFFD, then 'A'.
char32_t DecodeUtf8(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int extra = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1;
    cp = b0 & 0x1F;
    minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2;
    cp = b0 & 0x0F;
    minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3;
    cp = b0 & 0x07;
    minimum = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  // pos + extra is the index of the last byte needed: a text of just E2 82 needs index 2 but has
  // two bytes, so it counts as malformed.
  if (pos + extra >= s.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (int i = 1; i <= extra; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // `minimum` rejects overlong forms: C0 80 decodes to 0, below 0x80. Surrogates are refused as
  // well, which CompareUtf16Slow relies on.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += extra + 1;
  return cp;
}

// The lead byte carries the sequence length and the top bits, each following byte six more bits:
// U+20AC becomes E2 82 AC. The code point is not checked here, so it must be valid on entry.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char32_t cp = DecodeUtf8(s, pos);
    if (cp >= 0x10000) {
      // U+1F600 leaves v = 0xF600, split into D83D (top ten bits) and DE00 (low ten bits).
      const char32_t v = cp - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
        ++i;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string ToValidUtf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
  if (pos == text.size()) return std::string(text);
  std::string out(text.substr(0, pos));
  out.reserve(text.size() + 16);
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t cp = DecodeUtf8(text, pos);
    // A real U+FFFD in the text takes three bytes (EF BF BD), so an advance of one byte marks a
    // malformed one.
    if (cp == 0xFFFD && pos == start + 1)
      AppendUtf8(out, 0xFFFD);
    else
      out.append(text.substr(start, pos - start));
  }
  return out;
}

std::size_t Utf16Length(std::string_view s) {
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < s.size()) n += DecodeUtf8(s, pos) >= 0x10000 ? 2 : 1;
  return n;
}

std::string TruncateUtf16(std::string_view s, std::size_t maxUnits) {
  std::size_t units = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    // A surrogate pair that would cross the limit is left out whole: with maxUnits 2, "a" followed
    // by U+1F600 gives "a".
    const std::size_t w = DecodeUtf8(s, next) >= 0x10000 ? 2 : 1;
    if (units + w > maxUnits) break;
    units += w;
    pos = next;
  }
  return std::string(s.substr(0, pos));
}

namespace {
int CompareUtf16Slow(std::string_view a, std::string_view b) {
  std::size_t pa = 0;
  std::size_t pb = 0;
  // Code points above U+FFFF sort as surrogates, i.e. below U+E000..U+FFFF.
  auto key = [](char32_t c) -> std::uint32_t {
    if (c >= 0x10000) return 0xD800 + ((c - 0x10000) >> 10);
    return c;
  };
  while (pa < a.size() && pb < b.size()) {
    const char32_t ca = DecodeUtf8(a, pa);
    const char32_t cb = DecodeUtf8(b, pb);
    if (ca == cb) continue;
    const std::uint32_t ka = key(ca);
    const std::uint32_t kb = key(cb);
    // DecodeUtf8 returns no surrogates, so equal keys of different code points mean that both are
    // above U+FFFF.
    if (ka != kb) return ka < kb ? -1 : 1;
    // Same high surrogate: compare the low ones.
    return ((ca - 0x10000) & 0x3FF) < ((cb - 0x10000) & 0x3FF) ? -1 : 1;
  }
  if (pa < a.size()) return 1;
  if (pb < b.size()) return -1;
  return 0;
}
}  // namespace

int CompareUtf16Ordinal(std::string_view a, std::string_view b) {
  // Most texts differ first in a plain ASCII character (or not at all), which settles it without
  // decoding: an ASCII byte is never part of a longer sequence.
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  std::size_t same = 0;
  while (same < n && a[same] == b[same]) ++same;
  if (same == n && a.size() == b.size()) return 0;
  // The shorter text is a prefix. If it is empty or its last byte is ASCII, the longer one simply
  // sorts after it; otherwise it may end inside a sequence and must be decoded.
  if (same == n && (n == 0 || static_cast<unsigned char>(a[n - 1]) < 0x80)) return a.size() < b.size() ? -1 : 1;
  if (same == n) return CompareUtf16Slow(a, b);
  const auto xa = static_cast<unsigned char>(a[same]);
  const auto xb = static_cast<unsigned char>(b[same]);
  if (xa < 0x80 && xb < 0x80) return xa < xb ? -1 : 1;
  return CompareUtf16Slow(a, b);
}

char LowerAZ(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string LowerAZ(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAZ(c);
  return out;
}

std::string UpperAZ(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

int CompareTextAZ(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned, so that bytes from 0x80 up sort after ASCII even where char is signed.
    const auto ca = static_cast<unsigned char>(LowerAZ(a[i]));
    const auto cb = static_cast<unsigned char>(LowerAZ(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool SameTextAZ(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareTextAZ(a, b) == 0; }

bool StartsWithAZ(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameTextAZ(text.substr(0, prefix.size()), prefix);
}

std::string TrimLeft(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= 32) ++i;
  return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= 32) --n;
  return std::string(s.substr(0, n));
}

std::string_view TrimmedView(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

std::string Trim(std::string_view s) { return std::string(TrimmedView(s)); }

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` would be found at every position without moving on, and the loop would never
  // end.
  if (from.empty()) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    // The search goes on behind the hit in the source, so inserted text is not searched again.
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// Yields one part more than there are separators: "a,,b," split at ',' gives "a", "", "b", "", and
// an empty text gives one empty part.
std::vector<std::string> SplitText(std::string_view text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t hit = text.find(sep, start);
    if (hit == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, hit - start));
    start = hit + 1;
  }
}

std::string XmlUnescape(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string s = ReplaceAll(text, "&lt;", "<");
  s = ReplaceAll(s, "&gt;", ">");
  s = ReplaceAll(s, "&quot;", "\"");
  s = ReplaceAll(s, "&apos;", "'");
  // Last on purpose: done first, "&amp;lt;" would become "&lt;" and then "<".
  return ReplaceAll(s, "&amp;", "&");
}

}  // namespace orvid
