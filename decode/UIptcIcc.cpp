/*
 * Reads two kinds of metadata block embedded in pictures and adds their contents as rows to a
 * TMetaSection. For IPTC, FindPhotoshopIptc cuts the data out of the surrounding resource block,
 * and DecodeIptc scans it dataset by dataset, formats each value and joins repeated ones. For ICC,
 * DecodeIccHeader reads the fixed header fields itself and gets the descriptive texts from
 * IccTagText, which finds them through FindIccTag. Each function builds its own reader over the
 * bytes it is given, so nothing is shared between calls.
 */
#include "decode/UIptcIcc.h"

#include <map>
#include <string_view>

#include "core/UByteReader.h"
#include "core/UFormat.h"
#include "core/UNumText.h"
#include "core/UText.h"

namespace orvid {

namespace {

// Checks no range itself: callers test the range first or rely on the bounds FindIccTag has
// verified.
std::string LatinText(const TByteReader& r, std::uint64_t pos, std::uint64_t count) {
  return BytesAsText(r.BytesAt(pos, count));
}

// Four bytes as ISO 8859-1 text trimmed of blanks and control characters (NULs included).
std::string FourCC(const TByteReader& r, std::uint64_t pos) {
  // Too few bytes give an empty text, so a comparison with a signature simply fails.
  if (!r.Has(pos, 4)) return {};
  return Trim(LatinText(r, pos, 4));
}

// NULs are dropped wherever they stand, not just at the end, so a counted text that includes its
// terminator, such as "sRGB" plus NUL, comes out as "sRGB".
std::string RemoveNulTrim(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '\0') out += c;
  return Trim(out);
}

bool AllDigits(std::u16string_view s) {
  for (char16_t c : s)
    if (c < u'0' || c > u'9') return false;
  // An empty text does not count as digits.
  return !s.empty();
}

// Dataset numbers of record 2. A number without a row still gets a name from IptcDatasetName.
constexpr struct {
  int Number;
  const char* Name;
} kIptcNames[] = {
    {3, "Object Type Reference"}, {4, "Object Attribute Reference"}, {5, "Object Name"}, {7, "Edit Status"},
    {8, "Editorial Update"}, {10, "Urgency"}, {12, "Subject Reference"}, {15, "Category"},
    {20, "Supplemental Categories"}, {22, "Fixture Identifier"}, {25, "Keywords"}, {26, "Content Location Code"},
    {27, "Content Location Name"}, {30, "Release Date"}, {35, "Release Time"}, {37, "Expiration Date"},
    {38, "Expiration Time"}, {40, "Special Instructions"}, {42, "Action Advised"}, {45, "Reference Service"},
    {47, "Reference Date"}, {50, "Reference Number"}, {55, "Date Created"}, {60, "Time Created"},
    {62, "Digital Creation Date"}, {63, "Digital Creation Time"}, {65, "Originating Program"},
    {70, "Program Version"}, {75, "Object Cycle"}, {80, "By-line"}, {85, "By-line Title"}, {90, "City"},
    {92, "Sub-location"}, {95, "Province/State"}, {100, "Country Code"}, {101, "Country"},
    {103, "Original Transmission Reference"}, {105, "Headline"}, {110, "Credit"}, {115, "Source"},
    {116, "Copyright Notice"}, {118, "Contact"}, {120, "Caption/Abstract"}, {121, "Local Caption"},
    {122, "Writer/Editor"}, {130, "Image Type"}, {131, "Image Orientation"}, {135, "Language Identifier"},
};
// Catches a row lost or doubled while editing; adding a dataset means raising this number too.
static_assert(std::size(kIptcNames) == 48);

}  // namespace

bool HasAsciiAt(const TByteReader& r, std::uint64_t pos, std::string_view text) {
  // The range is tested before the bytes are fetched, so a block that is too short reads as "not
  // there".
  if (!r.Has(pos, text.size())) return false;
  const auto b = r.BytesAt(pos, text.size());
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size()) == text;
}

std::vector<std::uint8_t> FindPhotoshopIptc(std::span<const std::uint8_t> bytes) {
  const TByteReader r(bytes, true);
  std::uint64_t pos = 0;
  // Twelve bytes are the smallest resource: signature 4, id 2, an empty name padded to 2, and size
  // 4.
  while (r.Has(pos, 12)) {
    if (!HasAsciiAt(r, pos, "8BIM") && !HasAsciiAt(r, pos, "8B64")) break;
    const std::uint16_t id = r.U16At(pos + 4);
    const std::uint64_t nameLen = r.U8At(pos + 6);
    std::uint64_t sizePos = pos + 7 + nameLen;
    // The name's length byte and its characters together fill an even number of bytes. A name of 3
    // puts the size at pos + 10 without padding; an empty name needs one pad byte and puts it at
    // pos + 8.
    if (nameLen % 2 == 0) ++sizePos;
    if (!r.Has(sizePos, 4)) break;
    const std::int32_t size = r.I32At(sizePos);
    // The sign is tested before the cast, which would turn a negative size into a huge one.
    if (size < 0 || !r.Has(sizePos + 4, static_cast<std::uint64_t>(size))) break;
    const std::uint64_t dataPos = sizePos + 4;
    if (id == 0x0404) {
      const auto data = r.BytesAt(dataPos, static_cast<std::uint64_t>(size));
      return {data.begin(), data.end()};
    }
    // Data is padded to an even length as well: a size of 5 moves on by 6.
    pos = dataPos + static_cast<std::uint64_t>(size) + (size % 2 == 1 ? 1 : 0);
  }
  return {};
}

std::string IptcDatasetName(int number) {
  for (const auto& row : kIptcNames)
    if (row.Number == number) return row.Name;
  // For example, "Dataset 2:200".
  return "Dataset 2:" + FormatInt(number);
}

std::string FormatIptcValue(int number, const std::string& text) {
  const std::u16string u = Utf8ToUtf16(text);
  switch (number) {
    case 30: case 37: case 47: case 55: case 62:
      // "20240315" becomes "2024-03-15". Only the digits are checked, not the calendar, and text
      // of another shape is returned unchanged.
      if (u.size() == 8 && AllDigits(u))
        return Utf16ToUtf8(u.substr(0, 4) + u"-" + u.substr(4, 2) + u"-" + u.substr(6, 2));
      break;
    case 35: case 38: case 60: case 63:
      if (u.size() >= 6 && AllDigits(std::u16string_view(u).substr(0, 6))) {
        std::u16string out = u.substr(0, 2) + u":" + u.substr(2, 2) + u":" + u.substr(4, 2);
        // Eleven characters mean that a zone follows: "143000+0200" gives "14:30:00 +02:00". At
        // other lengths only the time is shown.
        if (u.size() == 11) out += u" " + u.substr(6, 3) + u":" + u.substr(9, 2);
        return Utf16ToUtf8(out);
      }
      break;
    default: break;
  }
  return text;
}

void DecodeIptc(std::span<const std::uint8_t> bytes, TMetaSection& section) {
  const TByteReader r(bytes, true);
  const std::uint64_t n = bytes.size();
  std::uint64_t pos = 0;
  bool utf8 = false;
  // Remembers the datasets in order of first appearance, because the map below sorts them by
  // number.
  std::vector<int> order;
  std::map<int, std::string> texts;
  // Five bytes are the shortest dataset header: marker, record, dataset and a two-byte length.
  // Each advance of pos is checked first, so pos stays within n and the unsigned subtraction
  // cannot wrap.
  while (n - pos >= 5) {
    // Bytes between datasets are skipped one at a time until the next marker.
    if (r.U8At(pos) != 0x1C) {
      ++pos;
      continue;
    }
    const int record = r.U8At(pos + 1);
    const int dataset = r.U8At(pos + 2);
    std::uint64_t size = r.U16At(pos + 3);
    pos += 5;
    // With the top bit set, the other 15 bits tell how many length bytes follow: 0x8004 announces
    // a four-byte length.
    if (size & 0x8000) {
      const std::uint64_t sizeBytes = size & 0x7FFF;
      if (sizeBytes == 0 || sizeBytes > 4 || !r.Has(pos, sizeBytes)) break;
      size = 0;
      for (std::uint64_t i = 0; i < sizeBytes; ++i) size = (size << 8) | r.U8At(pos + i);
      pos += sizeBytes;
    }
    if (!r.Has(pos, size)) break;
    const auto data = r.BytesAt(pos, size);
    pos += size;
    if (record == 1 && dataset == 90) {
      // The escape sequence announces UTF-8 and affects only the record 2 datasets that come after
      // it.
      if (size == 3 && HasAsciiAt(TByteReader(data), 0, "\x1B%G")) utf8 = true;
    } else if (record == 2 && dataset != 0) {
      std::string text;
      if (utf8) {
        const std::string_view raw(reinterpret_cast<const char*>(data.data()), data.size());
        std::size_t p = 0;
        while (p < raw.size()) AppendUtf8(text, DecodeUtf8(raw, p));
      } else {
        text = DecodeTextBytes(data);
      }
      // Formatting comes before joining, because FormatIptcValue recognises dates and times by the
      // length of a single value.
      text = FormatIptcValue(dataset, Trim(text));
      auto it = texts.find(dataset);
      if (it != texts.end()) {
        // Two keyword datasets "sea" and "boat" end up as one row, "sea, boat".
        it->second += ", " + text;
      } else {
        texts.emplace(dataset, text);
        order.push_back(dataset);
      }
    }
  }
  for (int dataset : order) {
    const std::string& text = texts[dataset];
    if (!text.empty()) section.Add(IptcDatasetName(dataset), text);
  }
}

bool FindIccTag(std::span<const std::uint8_t> bytes, std::string_view signature, std::int64_t& offset,
                std::int64_t& size) {
  offset = 0;
  size = 0;
  // 128 header bytes and the four-byte tag count must be there.
  if (bytes.size() <= 131) return false;
  const TByteReader r(bytes, true);
  const std::int32_t count = r.I32At(128);
  if (count < 0 || count > 200) return false;
  for (std::int32_t i = 0; i < count; ++i) {
    // Entries are 12 bytes long: signature, offset and size. Entry 2 starts at 156.
    const std::uint64_t at = 132 + 12 * static_cast<std::uint64_t>(i);
    if (bytes.size() < at + 12) break;
    if (FourCC(r, at) != signature) continue;
    const std::int64_t o = r.I32At(at + 4);
    const std::int64_t s = r.I32At(at + 8);
    // The sum is formed in 64 bits, so two 32-bit fields cannot overflow it. At least 8 bytes are
    // required because IccTagText subtracts 8 from the size. An entry that fails here does not end
    // the search.
    if (o >= 0 && s >= 8 && static_cast<std::uint64_t>(o + s) <= bytes.size()) {
      offset = o;
      size = s;
      return true;
    }
  }
  return false;
}

std::string IccTagText(std::span<const std::uint8_t> bytes, std::string_view signature) {
  std::int64_t offset = 0;
  std::int64_t size = 0;
  if (!FindIccTag(bytes, signature, offset, size)) return {};
  const TByteReader r(bytes, true);
  const auto at = static_cast<std::uint64_t>(offset);
  // The type stored in the tag's data decides the layout, not the signature that was searched for.
  const std::string type = FourCC(r, at);
  if (type == "desc" && size >= 12) {
    const std::int32_t n = r.I32At(at + 8);
    if (n > 0 && r.Has(at + 12, static_cast<std::uint64_t>(n))) return RemoveNulTrim(LatinText(r, at + 12, n));
  } else if (type == "text") {
    return RemoveNulTrim(LatinText(r, at + 8, static_cast<std::uint64_t>(size - 8)));
  } else if (type == "mluc" && size > 27) {
    // 28 bytes cover the 16 bytes before the records and the first 12-byte record, the only one
    // read. Its length counts bytes, and its start counts from the beginning of the tag.
    const std::int32_t length = r.I32At(at + 20);
    const std::int32_t start = r.I32At(at + 24);
    if (length > 0 && start >= 0 && r.Has(at + static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(length))) {
      const auto b = r.BytesAt(at + static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(length));
      std::u16string u;
      // Joins big-endian byte pairs to UTF-16 units; an odd last byte is ignored.
      for (std::size_t i = 0; i + 1 < b.size(); i += 2) u += static_cast<char16_t>((b[i] << 8) | b[i + 1]);
      return Trim(Utf16ToUtf8(u));
    }
  }
  return {};
}

std::string IccClassName(const std::string& signature) {
  if (signature == "scnr") return "Input device";
  if (signature == "mntr") return "Display device";
  if (signature == "prtr") return "Output device";
  if (signature == "link") return "Device link";
  if (signature == "abst") return "Abstract";
  if (signature == "spac") return "Color space conversion";
  if (signature == "nmcl") return "Named color";
  // An unknown signature is shown as it stands.
  return signature;
}

std::string IccPlatformName(const std::string& signature) {
  if (signature == "APPL") return "Apple";
  if (signature == "MSFT") return "Microsoft";
  // Three letters suffice, since FourCC has already trimmed the padding blank.
  if (signature == "SGI") return "Silicon Graphics";
  if (signature == "SUNW") return "Sun";
  return signature;
}

void DecodeIccHeader(std::span<const std::uint8_t> bytes, TMetaSection& section) {
  // The same minimum as in FindIccTag; it also covers the fixed header positions read below.
  if (bytes.size() <= 131) return;
  const TByteReader r(bytes, true);
  if (FourCC(r, 36) != "acsp") return;
  auto addIf = [&](const char* name, const std::string& value) {
    if (!value.empty()) section.Add(name, value);
  };
  addIf("Profile Description", IccTagText(bytes, "desc"));
  addIf("Profile Copyright", IccTagText(bytes, "cprt"));
  const std::uint8_t minor = r.U8At(9);
  // The second version byte holds two digits, one in each half: bytes 0x02 and 0x40 give "2.4.0".
  section.Add("Profile Version", Fmt("%d.%d.%d", r.U8At(8), minor >> 4, minor & 15));
  section.Add("Profile Class", IccClassName(FourCC(r, 12)));
  section.Add("Color Space", FourCC(r, 16));
  section.Add("Connection Space", FourCC(r, 20));
  const std::uint16_t intent = static_cast<std::uint16_t>(r.U32At(64) & 0xFFFF);
  static constexpr const char* kIntents[] = {"Perceptual", "Media-relative colorimetric", "Saturation",
                                             "ICC-absolute colorimetric"};
  section.Add("Rendering Intent", intent < 4 ? std::string(kIntents[intent]) : FormatInt(intent));
  // A year of zero means that no date was set, and the row is left out.
  if (r.U16At(24) != 0)
    section.Add("Profile Date", Fmt("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", r.U16At(24), r.U16At(26), r.U16At(28),
                                    r.U16At(30), r.U16At(32), r.U16At(34)));
  addIf("Preferred CMM", FourCC(r, 4));
  const std::string platform = FourCC(r, 40);
  if (!platform.empty()) section.Add("Primary Platform", IccPlatformName(platform));
  addIf("Device Manufacturer", IccTagText(bytes, "dmnd"));
  addIf("Device Model", IccTagText(bytes, "dmdd"));
  addIf("Profile Creator", FourCC(r, 80));
  // This is the size the profile states for itself, not the length of the block.
  section.Add("Profile Size", FormatInt(r.U32At(0)) + " bytes");
  section.Add("Tag Count", FormatInt(r.I32At(128)));
}

}  // namespace orvid
