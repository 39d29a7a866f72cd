/*
 * Translates between photo ids, sidecar file names and copy numbers, and finds the virtual copies
 * a photo has. Ids are taken apart with CopyBar, sidecar names with ParseCopyDop, whose looser
 * match is then narrowed by IsCanonicalCopyName. ListCopies reads the folder on each call and
 * feeds NextCopy and CopyKeys, while ExpandWithCopies works from the file list it is given.
 * Nothing is cached here, so a result holds only as long as the folder stays unchanged.
 */
#include "core/UVirtualCopy.h"

#include <algorithm>
#include <array>
#include <map>

#include "core/UFileUtil.h"
#include "core/UNumText.h"
#include "core/UText.h"

namespace orvid {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Position of the "|" that starts a copy number, or npos.
std::size_t CopyBar(std::string_view id) {
  // Only the last bar counts, and digits must follow it: "/p/A.CR2|12" gives 8, while "/a|b/A.CR2"
  // fails at 'b'.
  const std::size_t bar = id.rfind('|');
  if (bar == std::string_view::npos || bar + 1 == id.size()) return std::string_view::npos;
  for (std::size_t i = bar + 1; i < id.size(); ++i)
    if (!IsDigit(id[i])) return std::string_view::npos;
  return bar;
}

// A copy sidecar is used only under the exact name CopyDopPath builds: on a case-sensitive file
// system another spelling would be a different file that the copy's readers and writers never see.
bool IsCanonicalCopyName(std::string_view fileName, std::string_view photoName, std::int32_t n) {
  return fileName == std::string(photoName) + ".v" + FormatInt(n) + ".dop";
}

}  // namespace

// Looks at the form alone: an id ending in "|0" counts as virtual here although KeyCopy gives 1.
bool IsVirtualKey(std::string_view id) { return CopyBar(id) != std::string_view::npos; }

std::string KeyPath(std::string_view id) {
  const std::size_t bar = CopyBar(id);
  return std::string(bar == std::string_view::npos ? id : id.substr(0, bar));
}

std::string PhotoFolderOf(std::string_view id) { return ExtractFileDir(KeyPath(id)); }

std::int32_t KeyCopy(std::string_view id) {
  const std::size_t bar = CopyBar(id);
  if (bar == std::string_view::npos) return 1;
  const auto v = ParseDecimalInt(id.substr(bar + 1));
  // Tested before the cast, which would otherwise change a number too large for 32 bits.
  if (!v || *v <= 0 || *v > INT32_MAX) return 1;
  return static_cast<std::int32_t>(*v);
}

std::string MakeKey(std::string_view id, std::int32_t n) {
  // An existing number is dropped first, so a copy's id works as input: "/p/A.CR2|3" with 5 gives
  // "/p/A.CR2|5", and with 1 the plain path.
  std::string key = KeyPath(id);
  if (n > 1) key.append("|").append(FormatInt(n));
  return key;
}

// The number comes from n alone; one in the id is ignored.
std::string CopyDopPath(std::string_view id, std::int32_t n) { return KeyPath(id) + ".v" + FormatInt(n) + ".dop"; }

// In "A.CR2.v12.dop" the last dot before ".dop" is at 5, which leaves "A.CR2" as the photo and
// "12" as the digits. The outputs are written only on success.
bool ParseCopyDop(std::string_view name, std::string& photoFileName, std::int32_t& n) {
  if (name.size() < 4 || !SameTextAZ(name.substr(name.size() - 4), ".dop")) return false;
  const std::string_view s = name.substr(0, name.size() - 4);
  const std::size_t p = s.rfind('.');
  if (p == std::string_view::npos || p == 0 || s.size() - p - 1 < 2) return false;
  if (s[p + 1] != 'v' && s[p + 1] != 'V') return false;
  const std::string_view d = s.substr(p + 2);
  // Four digits at most keep `value` far from overflow, and refusing a leading zero leaves one
  // spelling per number.
  if (d.empty() || d.size() > 4 || d[0] == '0') return false;
  std::int32_t value = 0;
  for (const char c : d) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  // The numbers let through, 2..3999, all have a form in RomanNumeral.
  if (value <= 1 || value >= 4000) return false;
  photoFileName = std::string(s.substr(0, p));
  n = value;
  return true;
}

std::vector<std::int32_t> ListCopies(std::string_view id) {
  std::vector<std::int32_t> out;
  const std::string photo = KeyPath(id);
  const std::string dir = ExtractFileDir(photo);
  if (dir.empty() || !DirectoryExists(dir)) return out;
  const std::string photoName = ExtractFileName(photo);
  for (const std::string& file : ListFolderFiles(dir)) {
    const std::string name = ExtractFileName(file);
    std::string owner;
    std::int32_t n = 0;
    if (ParseCopyDop(name, owner, n) && owner == photoName && IsCanonicalCopyName(name, photoName, n))
      out.push_back(n);
  }
  // NextCopy takes the last entry as the highest, so the order matters.
  std::sort(out.begin(), out.end());
  return out;
}

std::int32_t NextCopy(std::string_view id) {
  const std::vector<std::int32_t> copies = ListCopies(id);
  // Gaps are not filled: copies 2 and 5 give 6.
  return copies.empty() ? 2 : std::max<std::int32_t>(2, copies.back() + 1);
}

std::vector<std::string> CopyKeys(std::string_view id) {
  std::vector<std::string> out;
  for (const std::int32_t n : ListCopies(id)) out.push_back(MakeKey(id, n));
  return out;
}

std::string RomanNumeral(std::int32_t n) {
  // Must stay in descending order, with the subtractive pairs between the single letters; without
  // them 4 would come out as IIII. 1994 is taken as 1000, 900, 90 and 4: MCMXCIV.
  static constexpr std::array<std::pair<int, const char*>, 13> kTable{{{1000, "M"},
                                                                       {900, "CM"},
                                                                       {500, "D"},
                                                                       {400, "CD"},
                                                                       {100, "C"},
                                                                       {90, "XC"},
                                                                       {50, "L"},
                                                                       {40, "XL"},
                                                                       {10, "X"},
                                                                       {9, "IX"},
                                                                       {5, "V"},
                                                                       {4, "IV"},
                                                                       {1, "I"}}};
  if (n < 1 || n > 3999) return "";
  std::string out;
  for (const auto& [value, letters] : kTable) {
    while (n >= value) {
      out += letters;
      n -= value;
    }
  }
  return out;
}

std::string CopyDisplayName(std::string_view id) {
  std::string name = ExtractFileName(KeyPath(id));
  const std::int32_t n = KeyCopy(id);
  if (n > 1) name += " (" + RomanNumeral(n) + ")";
  return name;
}

std::string CopyFileBaseName(std::string_view id) {
  std::string name = ExtractFileName(KeyPath(id));
  // Cuts the extension off by its length: "IMG.CR2" shrinks from 7 to 3 characters.
  name.resize(name.size() - ExtractFileExt(name).size());
  const std::int32_t n = KeyCopy(id);
  if (n > 1) name.append("-").append(RomanNumeral(n));
  return name;
}

std::vector<std::string> OriginalsOnly(const std::vector<std::string>& ids) {
  std::vector<std::string> originals;
  for (const std::string& id : ids)
    if (!IsVirtualKey(id)) originals.push_back(id);
  return originals;
}

std::vector<std::string> ExpandWithCopies(const std::vector<std::string>& photos,
                                          const std::vector<std::string>& files) {
  // Keyed by the full path of the photo the sidecar belongs to.
  std::map<std::string, std::vector<std::int32_t>> copies;
  for (const std::string& file : files) {
    const std::string name = ExtractFileName(file);
    std::string owner;
    std::int32_t n = 0;
    // The key is the file's folder part plus the owner: "/p/A.CR2.v3.dop" goes under "/p/A.CR2",
    // which must equal the photo path byte for byte to be found below.
    if (ParseCopyDop(name, owner, n) && IsCanonicalCopyName(name, owner, n))
      copies[file.substr(0, file.size() - name.size()) + owner].push_back(n);
  }
  std::vector<std::string> out;
  out.reserve(photos.size());
  for (const std::string& photo : photos) {
    out.push_back(photo);
    const auto it = copies.find(photo);
    if (it == copies.end()) continue;
    std::vector<std::int32_t>& numbers = it->second;
    std::sort(numbers.begin(), numbers.end());
    // A sidecar listed twice would otherwise give the same id twice; unique drops only neighbours,
    // hence the sort first.
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    for (const std::int32_t n : numbers) out.push_back(MakeKey(photo, n));
  }
  return out;
}

}  // namespace orvid
