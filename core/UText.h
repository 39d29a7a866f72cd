#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvid {

// Text in non-UI code is UTF-8 std::string. Lengths that users or files count
// in UTF-16 units are measured with these helpers.

// Malformed UTF-8 bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
// Lone surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// Decodes one code point at pos and advances pos; malformed bytes give U+FFFD and advance by one.
char32_t DecodeUtf8(std::string_view text, std::size_t& pos);
void AppendUtf8(std::string& out, char32_t cp);
// The text as valid UTF-8: each malformed byte becomes U+FFFD; valid text comes back unchanged.
std::string ToValidUtf8(std::string_view text);

std::size_t Utf16Length(std::string_view text);
// The longest prefix of at most maxUnits UTF-16 units that never splits a code point.
std::string TruncateUtf16(std::string_view text, std::size_t maxUnits);
// Orders by UTF-16 code units, as the stored files expect (differs from byte order above U+FFFF).
int CompareUtf16Ordinal(std::string_view a, std::string_view b);

// Case folding of the letters A-Z only; every other byte stays as it is.
char LowerAZ(char c);
std::string LowerAZ(std::string_view text);
std::string UpperAZ(std::string_view text);
bool SameTextAZ(std::string_view a, std::string_view b);
int CompareTextAZ(std::string_view a, std::string_view b);
bool StartsWithAZ(std::string_view text, std::string_view prefix);

// Removes characters with codes up to 32 from the ends.
std::string Trim(std::string_view text);
// The same, as a view into `text`.
std::string_view TrimmedView(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
std::vector<std::string> SplitText(std::string_view text, char sep);

// The five predefined XML entities, one level ("&amp;lt;" gives "&lt;").
std::string XmlUnescape(std::string_view text);

}  // namespace orvid
