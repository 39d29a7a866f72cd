/*
 * Feeds hand-built IPTC blocks, Photoshop resources and ICC profiles to the decoders and compares
 * the rows that come out. Small helpers assemble the raw data as strings, B turns a string into
 * the bytes the decoders take, and a decoder fills the TMetaSection it is given. Rows then
 * flattens that section, so one comparison covers names, values and order. Damaged input checks
 * where reading ends and which rows survive.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decode/UIptcIcc.h"
#include "decode/MetadataBytes.h"

namespace orvid {
namespace {

using namespace std::string_literals;

using test::B;
using test::Be16;
using test::Be32;
using test::Le32;

// One IPTC dataset with a plain 16-bit size.
std::string Dataset(int record, int dataset, const std::string& data) {
  // The size counts the data without the five header bytes: "sea" becomes 1C 02 19 00 03 and the
  // three letters. Data must stay below 32768 bytes, because the top bit of the size marks the
  // extended form.
  return "\x1C"s + char(record) + char(dataset) + Be16(static_cast<unsigned>(data.size())) + data;
}

std::vector<std::pair<std::string, std::string>> Rows(const TMetaSection& s) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& item : s.Items()) out.emplace_back(item.Name, item.Value);
  return out;
}

using TRows = std::vector<std::pair<std::string, std::string>>;

TEST(Iptc, DatasetsBecomeRows) {
  // The two stray bytes between datasets are skipped. Dataset 2:105 carries something that looks
  // like a dataset header, so the reader has to step over data by its size and not search it for
  // the next marker. Record 1, 2:0 and the blank 2:80 leave no row.
  const std::string block = Dataset(2, 25, "sea") + Dataset(2, 120, " A caption ") + "\x00\x07"s +
                            Dataset(2, 25, "sun") + Dataset(2, 55, "20240131") + Dataset(2, 62, "2024013") +
                            Dataset(2, 60, "101530+0100") + Dataset(2, 35, "101530") + Dataset(2, 200, "x") +
                            Dataset(2, 0, "record version") + Dataset(1, 20, "other record") +
                            Dataset(2, 105, "a \x1C\x02\x19\x00\x03 inside"s) + Dataset(2, 25, "sand") +
                            Dataset(2, 80, "   ");
  TMetaSection s(mkIptc, "IPTC");
  DecodeIptc(B(block), s);
  // Repeated keywords join the row of the first one, which keeps its place at the top. The
  // seven-digit date does not fit the eight-digit form and stays as stored.
  EXPECT_EQ(Rows(s), (TRows{{"Keywords", "sea, sun, sand"},
                            {"Caption/Abstract", "A caption"},
                            {"Date Created", "2024-01-31"},
                            {"Digital Creation Date", "2024013"},
                            {"Time Created", "10:15:30 +01:00"},
                            {"Release Time", "10:15:30"},
                            {"Dataset 2:200", "x"},
                            {"Headline", "a \x1C\x02\x19\x00\x03 inside"s}}));
}

TEST(Iptc, SizesAndCharacterSets) {
  // An extended size in 2 bytes is read; one of 5 bytes ends the reading, the rows before stay.
  const std::string longText(300, 'k');
  std::string block = "\x1C\x02\x19\x80\x02"s + Be16(300) + longText;
  // The five size bytes spell 4 and four data bytes follow, so it is the width of the size that is
  // refused, not its value.
  block += "\x1C\x02\x78\x80\x05\x00\x00\x00\x00\x04"s + "abcd";
  block += Dataset(2, 5, "never read");
  TMetaSection s(mkIptc, "IPTC");
  DecodeIptc(B(block), s);
  EXPECT_EQ(Rows(s), (TRows{{"Keywords", longText}}));

  // A size past the end stops; a text that is not UTF-8 reads as ISO 8859-1, unless the
  // coded character set asked for UTF-8.
  TMetaSection latin(mkIptc, "IPTC");
  DecodeIptc(B(Dataset(2, 90, "\xE9t\xE9") + "\x1C\x02\x05\x00\x09" + "abc"), latin);
  EXPECT_EQ(Rows(latin), (TRows{{"City", "\u00E9t\u00E9"}}));
  TMetaSection utf8(mkIptc, "IPTC");
  // ESC % G in dataset 1:90 selects UTF-8. The stray E9 then becomes U+FFFD while C3 A9 gives one
  // letter, so the result differs from an ISO 8859-1 reading.
  DecodeIptc(B(Dataset(1, 90, "\x1B%G") + Dataset(2, 90, "\xE9t\xC3\xA9")), utf8);
  EXPECT_EQ(Rows(utf8), (TRows{{"City", "\uFFFDt\u00E9"}}));
}

TEST(Iptc, PhotoshopResources) {
  const std::string iptc = Dataset(2, 25, "found");
  // A resource with an odd-length name and odd data size comes first.
  const std::string first = "8BIM"s + Be16(0x03ED) + "\x03" "abc" + Be32(3) + "xyz" + "\0"s;
  // An empty name still takes two bytes, length 0 and a pad. In the first resource the length byte
  // and abc make four, so just its three data bytes need a pad.
  const std::string second = "8BIM"s + Be16(0x0404) + "\0\0"s + Be32(static_cast<std::uint32_t>(iptc.size())) + iptc;
  EXPECT_EQ(FindPhotoshopIptc(B(first + second)), B(iptc));
  EXPECT_TRUE(FindPhotoshopIptc(B("8BIX"s + second.substr(4))).empty());
  EXPECT_TRUE(FindPhotoshopIptc(B(first + second.substr(0, second.size() - 1))).empty());
  // This size would turn negative in a signed 32-bit number; it must still count as too large.
  EXPECT_TRUE(FindPhotoshopIptc(B("8BIM"s + Be16(0x0404) + "\0\0"s + Be32(0x80000000u) + iptc)).empty());
  EXPECT_TRUE(FindPhotoshopIptc({}).empty());
}

// A small ICC profile: header, tag table and tag data.
struct TIccTag {
  // Exactly four characters: MakeIcc writes it unpadded, and another length would shift the
  // 12-byte table entries.
  std::string Sig;
  std::string Data;
};

// A count of 0xFFFFFFFF stands for the real number of tags; another value is written as given, so
// the table can claim more tags than it has.
std::string MakeIcc(const std::vector<TIccTag>& tags, int year = 2021, std::uint32_t count = 0xFFFFFFFF,
                    const std::string& platform = "APPL") {
  std::string h(128, '\0');
  auto put = [&](std::size_t at, const std::string& s) { h.replace(at, s.size(), s); };
  put(4, "lcms");
  put(8, "\x04\x30"s);
  put(12, "mntr");
  put(16, "RGB ");
  put(20, "XYZ ");
  put(24, Be16(year) + Be16(3) + Be16(4) + Be16(5) + Be16(6) + Be16(7));
  put(36, "acsp");
  put(40, platform);
  put(64, Be32(1));
  put(80, "orvd");
  std::string table = Be32(count == 0xFFFFFFFF ? static_cast<std::uint32_t>(tags.size()) : count);
  std::string data;
  // Tag data begin after the 128-byte header, the 4-byte count and 12 bytes per tag: four tags
  // give 180.
  const std::size_t dataStart = 128 + 4 + 12 * tags.size();
  for (const auto& t : tags) {
    table += t.Sig + Be32(static_cast<std::uint32_t>(dataStart + data.size())) +
             Be32(static_cast<std::uint32_t>(t.Data.size()));
    data += t.Data;
  }
  std::string out = h + table + data;
  out.replace(0, 4, Be32(static_cast<std::uint32_t>(out.size())));
  return out;
}

std::string DescTag(const std::string& text) { return "desc\0\0\0\0"s + Be32(static_cast<std::uint32_t>(text.size() + 1)) + text + "\0"s; }
std::string TextTag(const std::string& text) { return "text\0\0\0\0"s + text + "\0"s; }
std::string MlucTag(const std::u16string& text) {
  std::string utf16;
  for (char16_t c : text) utf16 += Be16(c);
  // The text begins at byte 28: 8 bytes of type and reserve, 4 of record count, 4 of record size
  // and one 12-byte record. Its length is in bytes, two per UTF-16 unit.
  return "mluc\0\0\0\0"s + Be32(1) + Be32(12) + "enUS" + Be32(static_cast<std::uint32_t>(utf16.size())) + Be32(28) +
         utf16;
}

TEST(Icc, HeaderRows) {
  const std::string icc = MakeIcc({{"desc", DescTag(" sRGB built-in ")},
                                   {"cprt", TextTag("No copyright")},
                                   {"dmnd", MlucTag(u"Maker \u00C9")},
                                   {"dmdd", DescTag("Model")}});
  TMetaSection s(mkIcc, "ICC");
  DecodeIccHeader(B(icc), s);
  EXPECT_EQ(Rows(s), (TRows{{"Profile Description", "sRGB built-in"},
                            {"Profile Copyright", "No copyright"},
                            {"Profile Version", "4.3.0"},
                            {"Profile Class", "Display device"},
                            {"Color Space", "RGB"},
                            {"Connection Space", "XYZ"},
                            {"Rendering Intent", "Media-relative colorimetric"},
                            {"Profile Date", "2021-03-04 05:06:07"},
                            {"Preferred CMM", "lcms"},
                            {"Primary Platform", "Apple"},
                            {"Device Manufacturer", "Maker \u00C9"},
                            {"Device Model", "Model"},
                            {"Profile Creator", "orvd"},
                            {"Profile Size", std::to_string(icc.size()) + " bytes"},
                            {"Tag Count", "4"}}));
}

TEST(Icc, DamagedProfiles) {
  // A tag count of 201 hides every tag text; a year of 0 drops the date; "SGI" is trimmed.
  {
    TMetaSection s(mkIcc, "ICC");
    DecodeIccHeader(B(MakeIcc({{"desc", DescTag("hidden")}}, 0, 201, "SGI\0"s)), s);
    EXPECT_FALSE(s.HasRow("Profile Description"));
    EXPECT_FALSE(s.HasRow("Profile Date"));
    ASSERT_EQ(s.Items()[6].Name, "Primary Platform");
    EXPECT_EQ(s.Items()[6].Value, "Silicon Graphics");
    EXPECT_EQ(s.Items().back().Value, "201");
  }
  // A tag whose data run past the end, and a desc whose count runs past the end, give no text.
  {
    std::string icc = MakeIcc({{"desc", DescTag("cut")}, {"cprt", "desc\0\0\0\0"s + Be32(1000) + "x"}});
    icc.replace(128 + 4 + 8, 4, Be32(5000));
    TMetaSection s(mkIcc, "ICC");
    DecodeIccHeader(B(icc), s);
    EXPECT_FALSE(s.HasRow("Profile Description"));
    EXPECT_FALSE(s.HasRow("Profile Copyright"));
    EXPECT_TRUE(s.HasRow("Profile Version"));
  }
  // No "acsp", or too short: nothing.
  {
    std::string icc = MakeIcc({});
    icc.replace(36, 4, "xxxx");
    TMetaSection s(mkIcc, "ICC");
    DecodeIccHeader(B(icc), s);
    // 131 bytes are one short of header plus tag count. Both calls share the section, so the zero
    // count covers both.
    DecodeIccHeader(B(MakeIcc({}).substr(0, 131)), s);
    EXPECT_EQ(s.Count(), 0u);
  }
  EXPECT_EQ(IccClassName("spac"), "Color space conversion");
  EXPECT_EQ(IccClassName("abcd"), "abcd");
  EXPECT_EQ(IccPlatformName("MSFT"), "Microsoft");
}

}  // namespace
}  // namespace orvid
