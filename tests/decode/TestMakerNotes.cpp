/*
 * Runs hand-built maker-note values through the formatter of each camera brand and compares the
 * display text exactly, so no picture file is read. Most tests feed a table of tag, value and
 * expected text to one formatter, then probe the lookup that gives a tag its name. In both, an
 * empty string is the answer for "nothing to show". Canon camera settings work differently: one
 * integer array gives several rows through a callback, so whole row lists are compared, order
 * included. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "decode/TagValues.h"
#include "decode/UFujiNote.h"
#include "decode/UMakerNotes.h"
#include "decode/UNikonNote.h"

namespace orvid {
namespace {

using namespace std::string_literals;

using test::Bytes;
using test::Floats;
using test::Ints;
using test::Rats;
using test::Text;

// One table row: Tag and Value go into a formatter and Text must match what comes out, character
// for character. The rows are filled by position, so the order of the fields matters. Olympus has
// a struct of its own because its formatter needs a second key.
struct TCase {
  std::uint16_t Tag;
  TTagValue Value;
  std::string Text;  // empty: no text of its own (the walker falls back or drops the row)
};

TEST(MakerNotes, LookupCodeShowsUnknownCodesInDecimal) {
  // The code 1 is there twice to pin that the first match wins, which makes the order of entries
  // in a table significant. The negative code shows that the comparison is signed.
  constexpr TCode table[] = {{1, "One"}, {1, "Shadowed"}, {-5, "Minus five"}};
  EXPECT_EQ(LookupCode(1, table), "One");
  EXPECT_EQ(LookupCode(-5, table), "Minus five");
  EXPECT_EQ(LookupCode(3, table), "3");
  EXPECT_EQ(LookupCode(-7, {}), "-7");
  // Starts at 9, a value no check expects, so the 7 below can only have been written by the call.
  std::int64_t v = 9;
  // A rational gives its numerator, not its quotient: 7/10 yields 7.
  EXPECT_TRUE(TryFirstIntOrNumerator(Rats({{7, 10}}), v));
  EXPECT_EQ(v, 7);
  // A float is refused even when it holds a whole number.
  EXPECT_FALSE(TryFirstIntOrNumerator(Floats({2.0}), v));
  EXPECT_FALSE(TryFirstIntOrNumerator(Ints({}), v));
  // After the failures the 7 from before is gone, so a caller that ignores the result sees 0 and
  // not a stale code.
  EXPECT_EQ(v, 0);
}

TEST(MakerNotes, FujiValues) {
  // Value pairs need both entries: 0x100A scales 20, -40 by 1/20 to "Red 1, Blue -2" and gives
  // nothing for a lone 20, while 0x1023 ignores a third entry. Rationals are divided where the tag
  // is a quantity, so 11000/2 is 5500 K and 55/2 is 27.5 mm. Exposure values above zero carry a
  // plus sign, and a zero denominator reads as "0 EV" in this brand.
  const TCase cases[] = {
      {0x1001, Ints({3}), "0 (normal)"},
      {0x1001, Ints({7}), "7"},
      {0x1001, Rats({{3, 1}}), ""},  // codes need a plain integer
      {0x1002, Ints({4080}), "Kelvin"},
      {0x1003, Ints({960}), "-5 (lowest)"},
      {0x1004, Ints({32768}), "Film simulation"},
      {0x1005, Ints({5500}), "5500 K"},
      {0x1005, Rats({{11000, 2}}), "5500 K"},
      {0x1005, Floats({5500}), ""},
      {0x100A, Ints({20, -40}), "Red 1, Blue -2"},
      {0x100A, Ints({20}), ""},
      {0x100B, Ints({128}), "Normal"},
      {0x1010, Ints({32768}), "Not attached"},
      {0x1011, Rats({{-2, 3}}), "-0.67 EV"},
      {0x1011, Rats({{0, 1}}), "0 EV"},
      {0x1011, Rats({{1, 3}}), "+0.33 EV"},
      {0x1011, Rats({{1, 0}}), "0 EV"},
      {0x1020, Ints({1}), "On"},
      {0x1030, Ints({0}), "Off"},
      {0x1021, Ints({65535}), "Movie"},
      {0x1022, Ints({512}), "Wide / tracking"},
      {0x1023, Ints({12, 34, 56}), "12, 34"},
      {0x1023, Ints({12}), ""},
      {0x1031, Ints({27}), "Dog face detection"},
      {0x1031, Ints({768}), "Manual"},
      {0x1050, Ints({3}), "Electronic front curtain"},
      {0x1100, Ints({2}), "No flash & flash"},
      {0x1300, Ints({1}), "Blur warning"},
      {0x1301, Ints({1}), "Out of focus"},
      {0x1302, Ints({1}), "Bad exposure"},
      {0x1400, Ints({3}), "Wide"},
      {0x1401, Ints({2816}), "Reala Ace"},
      {0x1402, Ints({513}), "Wide 2 (400%)"},
      {0x1403, Ints({200}), "200%"},
      {0x1404, Rats({{55, 2}}), "27.5 mm"},
      {0x1405, Ints({70}), "70 mm"},
      {0x1406, Rats({{28, 10}}), "f/2.8"},
      {0x1407, Rats({{4, 1}}), "f/4"},
      {0x1436, Ints({1}), "Re-developed from RAW"},
      {0x1000, Text("NORMAL"), ""},  // named tags without a rule show the general text
      {0x1447, Ints({1}), ""},
  };
  // The tag goes into the failure message in hex, as the tables write it, so a failing row can be
  // found by searching for it.
  for (const TCase& c : cases) EXPECT_EQ(FormatFujiValue(c.Tag, c.Value), c.Text) << std::hex << c.Tag;
  EXPECT_EQ(FujiTagName(0x0000), "Version");
  EXPECT_EQ(FujiTagName(0x1011), "Flash Exposure Comp");
  EXPECT_EQ(FujiTagName(0xB211), "Parallax");
  EXPECT_EQ(FujiTagName(0x1447), "");
}

TEST(MakerNotes, NikonValues) {
  // Version bytes that are four digits become a number with two decimals and no leading zero:
  // "0211" is 2.11. The lens type is a set of bits: 6 is "D, G", adding 8 gives VR, and adding
  // 0x80 (0x8E in all) gives AF-P; 0 reads "AF" because the MF bit is clear. A lens needs four
  // rationals, shortest and longest focal length and then two apertures, and equal apertures are
  // written once. Hex escapes swallow any hex digit after them, hence the split literal "02\x7F"
  // "0".
  const TCase cases[] = {
      {0x0001, Bytes("0211"), "2.11"},
      {0x0001, Bytes("0100"), "1.00"},
      {0x0001, Bytes("1234"), "12.34"},
      {0x0001, Bytes("V1.0"), "V1.0"},
      {0x0001, Bytes("\x02\x10\x00\x00"s), "02 10 00 00"},  // numbers, not digits: no control characters
      {0x0001, Bytes("02\x7F" "0"s), "30 32 7F 30"},
      {0x0001, Bytes("021"), ""},
      {0x0002, Ints({0, 400}), "400"},
      {0x0002, Ints({400}), "400"},
      {0x0002, Rats({{400, 1}}), ""},
      {0x0013, Ints({0, 200, 7}), "200"},
      {0x000B, Ints({-3, 4}), "-3"},
      {0x000C, Rats({{2, 1}, {3, 2}}), "R 2, B 1.5"},
      {0x000C, Rats({{2, 1}}), ""},
      {0x001E, Ints({2}), "Adobe RGB"},
      {0x001E, Ints({2, 2}), ""},  // the rules ask for exactly one value
      {0x0022, Ints({65535}), "Auto"},
      {0x0022, Ints({2}), "2"},
      {0x002A, Ints({5}), "High"},
      {0x0083, Ints({0}), "AF"},
      {0x0083, Ints({6}), "D, G"},
      {0x0083, Ints({14}), "D, G, VR"},
      {0x0083, Ints({0x8E}), "D, G, VR, AF-P"},
      {0x0083, Ints({0xE1}), "MF, FT-1, E, AF-P"},
      {0x0084, Rats({{24, 1}, {70, 1}, {28, 10}, {28, 10}}), "24-70 mm f/2.8"},
      {0x0084, Rats({{18, 1}, {70, 1}, {35, 10}, {45, 10}}), "18-70 mm f/3.5-4.5"},
      {0x0084, Rats({{24, 1}, {70, 1}, {28, 10}}), ""},
      {0x0085, Rats({{3, 2}}), "1.5 m"},
      {0x0086, Rats({{2, 1}}), "2x"},
      {0x0086, Rats({{2, 1}, {3, 1}}), ""},
      {0x0087, Ints({18}), "LED light"},
      {0x0093, Ints({14}), "High efficiency*"},
      {0x0099, Ints({1520, 1008}), "1520, 1008"},
      {0x0099, Ints({1520}), ""},
      {0x009A, Rats({{595, 100}, {595, 100}}), "5.95 \u00D7 5.95 \u00B5m"},
      {0x00B1, Ints({5}), "Medium high"},
      {0x00B6, Bytes("\xE3\x07\x03\x07\x0E\x05\x09\x00"s), "2019-03-07 14:05:09"},
      {0x00B6, Bytes("\xC5\x07\x03\x07\x0E\x05\x09\x00"s), ""},  // 1989
      {0x00B6, Bytes("\xE3\x07\x03\x07\x0E\x05\x09"s), ""},
      {0x0004, Text("RAW"), ""},
  };
  // The last argument is true for a big-endian note. With false, the year bytes E3 07 in the table
  // read as 0x07E3, which is 2019.
  for (const TCase& c : cases) EXPECT_EQ(FormatNikonValue(c.Tag, c.Value, false), c.Text) << std::hex << c.Tag;
  // The year of Power Up Time follows the note's byte order.
  EXPECT_EQ(FormatNikonValue(0x00B6, Bytes("\x07\xE3\x03\x07\x0E\x05\x09\x00"s), true), "2019-03-07 14:05:09");
  // The same bytes read in the wrong order give 0xE307, or 58119, which is no acceptable year, so
  // the whole date is dropped.
  EXPECT_EQ(FormatNikonValue(0x00B6, Bytes("\x07\xE3\x03\x07\x0E\x05\x09\x00"s), false), "");
  // The neighbouring tag is checked too, so that hiding one tag does not spread to the next.
  EXPECT_TRUE(IsHiddenNikonTag(0x0011));
  EXPECT_FALSE(IsHiddenNikonTag(0x0012));
  // Two different tags share this name, so a name cannot serve as a unique key for a row.
  EXPECT_EQ(NikonTagName(0x0094), "Saturation");
  EXPECT_EQ(NikonTagName(0x00AA), "Saturation");
  EXPECT_EQ(NikonTagName(0x00BB), "Retouch Info");
  EXPECT_EQ(NikonTagName(0x00C0), "");
}

TEST(MakerNotes, CanonValues) {
  // The file number splits at 10000: 1181861 becomes 118 and 1861, and the second half is padded
  // to four digits, as in "0-0042". It also accepts a rational. The model ID is always eight hex
  // digits, and 0x80000170 checks that a set top bit does not turn it negative. A unique ID of
  // sixteen zero bytes counts as absent.
  const TCase cases[] = {
      {0x0007, Text("Firmware Version 1.0.2"), "Firmware Version 1.0.2"},
      {0x0006, Text(" A , B"), "A"},  // only the first NUL-separated part
      {0x0008, Ints({42}), "0-0042"},
      {0x0008, Ints({10000}), "1-0000"},
      {0x0008, Rats({{1181861, 1}}), "118-1861"},
      {0x000C, Ints({560018150}), "560018150"},
      {0x0010, Ints({0x428}), "0x00000428"},
      {0x0010, Ints({0x80000170}), "0x80000170"},
      {0x0028, Bytes("\x01\xAB"s), "01AB"},
      {0x0028, Bytes(std::string(16, '\0')), ""},
      {0x0095, Ints({3}), ""},
      {0x0009, Bytes("x"), ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(FormatCanonValue(c.Tag, c.Value), c.Text) << std::hex << c.Tag;
  EXPECT_EQ(CanonTagName(0x0096), "Internal Serial Number");
  EXPECT_EQ(CanonTagName(0x0001), "");
}

// Collects the emitted rows in the order of the callbacks, so a comparison also catches a row that
// is moved, missing or extra.
std::vector<std::pair<std::string, std::string>> CanonSettings(const std::vector<std::int64_t>& ints) {
  std::vector<std::pair<std::string, std::string>> rows;
  AddCanonCameraSettings(Ints(ints), [&](const std::string& n, const std::string& t) { rows.emplace_back(n, t); });
  return rows;
}

TEST(MakerNotes, CanonCameraSettings) {
  using TRows = std::vector<std::pair<std::string, std::string>>;
  // 35 entries is the smallest array that reaches index 34, the last one used here. Entries left
  // at 0 must give no row of their own.
  std::vector<std::int64_t> s(35, 0);
  s[1] = 3;       // a macro code missing from its table
  // The timer counts tenths of a second: with bit 14 masked off, 0x4064 leaves 0x64, which is 100
  // or 10 s. Unmasked it would be 16484.
  s[2] = 0x4064;  // 100 with the flag bit 14
  s[3] = 4;
  s[4] = 16;
  s[5] = 10;
  s[7] = 519;
  s[9] = 15;
  s[17] = 5;
  s[20] = 8;
  // The long end comes before the short end in the array, the reverse of the text "24-70 mm".
  // Index 25 holds the units per millimetre.
  s[23] = 70;
  s[24] = 24;
  s[25] = 1;
  s[34] = 260;
  EXPECT_EQ(CanonSettings(s), (TRows{{"Macro Mode", "3"},
                                     {"Self Timer", "10 s"},
                                     {"Quality", "RAW"},
                                     {"Flash Mode", "External flash"},
                                     {"Drive Mode", "Continuous, Silent"},
                                     {"Focus Mode", "Movie Servo AF"},
                                     {"Record Mode", "CR3+HIF"},
                                     {"Metering Mode", "Center-weighted average"},
                                     {"Exposure Mode", "Flexible-priority AE"},
                                     {"Lens Focal Range", "24-70 mm"},
                                     {"Image Stabilization", "Dynamic"}}));

  // Entries are signed 16-bit: 0xFFFF is -1 and gives no row; zeros where a row needs > 0.
  std::vector<std::int64_t> t(35, 0xFFFF);
  t[1] = 0;
  t[3] = 0;
  // A timer of 0 is a real setting, "Off", and keeps its row, while the zeros at 1, 3 and 9 are
  // dropped.
  t[2] = 0;
  t[9] = 0;
  EXPECT_EQ(CanonSettings(t), (TRows{{"Self Timer", "Off"}}));

  // A short array only gives the rows whose entries it has.
  std::vector<std::int64_t> shortArray(10, 1);
  // Indexes 0 to 9 cover the rows read from 1, 2, 3, 4, 5, 7 and 9; metering at 17 and everything
  // after it is out of reach.
  EXPECT_EQ(CanonSettings(shortArray).size(), 7u);
  EXPECT_EQ(CanonSettings(shortArray).back(), (std::pair<std::string, std::string>{"Record Mode", "JPEG"}));
  EXPECT_TRUE(CanonSettings({}).empty());

  // Lens focal range: equal ends, focal units and a missing unit.
  const struct {
    // Both ends are divided by Units: 180 and 555 at 10 per millimetre are 18 and 55.5. A null
    // Text means that no row may appear, as with zero units or a zero long end.
    std::int64_t Long, Short, Units;
    const char* Text;
  } lens[] = {{50, 50, 1, "50 mm"}, {500, 500, 10, "50 mm"}, {555, 180, 10, "18-55.5 mm"}, {70, 24, 0, nullptr},
              {0, 24, 1, nullptr}};
  for (const auto& c : lens) {
    // Filling with -1 silences every other setting, so the lens row is the only one that can come
    // out.
    std::vector<std::int64_t> a(26, 0xFFFF);
    a[23] = c.Long;
    a[24] = c.Short;
    a[25] = c.Units;
    const TRows rows = CanonSettings(a);
    // Tested before Text is used, since building a std::string from a null pointer is undefined.
    if (c.Text == nullptr) {
      EXPECT_TRUE(rows.empty()) << c.Long;
    } else {
      // Ends the test here if the count is off, so rows[0] is not read from an empty vector.
      ASSERT_EQ(rows.size(), 1u) << c.Long;
      EXPECT_EQ(rows[0], (std::pair<std::string, std::string>{"Lens Focal Range", c.Text}));
    }
  }
  // Only integer arrays are camera settings.
  std::vector<std::pair<std::string, std::string>> rows;
  // Calls the function directly because the helper wraps its input as integers. Two entries would
  // be enough for index 1, so the empty result comes from the type and not from the length.
  AddCanonCameraSettings(Rats({{1, 1}, {1, 1}}), [&](const std::string& n, const std::string& v) { rows.emplace_back(n, v); });
  EXPECT_TRUE(rows.empty());
}

TEST(MakerNotes, SonyValues) {
  // The lens bytes hold decimal digits in hex form: 01 35 is 135 mm and 0x63 is F6.3. Signed
  // settings may arrive as unsigned 32-bit numbers, so 4294967293 is 2^32 - 3 and shows as -3; the
  // same holds for a numerator. An exposure value that rounds to zero loses its sign, and here a
  // zero denominator gives no text.
  const TCase cases[] = {
      {0xB02A, Bytes("\x00\x00\x24\x00\x70\x28\x28\x00"s), "24-70mm F2.8"},
      {0xB02A, Bytes("\x00\x00\x18\x01\x35\x35\x63\x00"s), "18-135mm F3.5-6.3"},
      {0xB02A, Bytes("\x00\x00\x50\x00\x50\x18\x18\x00"s), "50mm F1.8"},
      {0xB02A, Bytes("\x00\x00\x50\x00\x50\x00\x00\x00"s), "50mm"},
      {0xB02A, Bytes(std::string(8, '\0')), ""},
      {0xB02A, Bytes("\x00\x00\x24\x00\x70\x28\x28"s), ""},  // too short
      {0xB02A, Ints({0, 0, 0x24, 0, 0x70, 0x28, 0x28, 0}), "24-70mm F2.8"},
      {0xB02A, Ints({0x100, 0x100, 0x124, 0x100, 0x170, 0x128, 0x128, 0x100}), "24-70mm F2.8"},  // low bytes
      {0xB02A, Ints({0, 0, 0, 0, 0, 0, 0, 0}), ""},
      {0xB027, Ints({65535}), "E-mount"},
      {0xB027, Ints({32784}), "32784"},
      {0x0102, Ints({65535}), "n/a"},
      {0x0102, Ints({4294967295LL}), "n/a"},
      {0x0102, Ints({6}), "RAW + JPEG/HEIF"},
      {0x0102, Ints({42}), "42"},
      {0x2004, Ints({4294967293LL}), "-3"},
      {0x2004, Ints({-3}), "-3"},
      {0x2005, Ints({2}), "2"},
      {0x0112, Ints({4294967294LL}), "-2"},
      {0x0104, Rats({{-7, 10}}), "-0.7 EV"},
      {0x0104, Rats({{4294967289LL, 10}}), "-0.7 EV"},  // an unsigned rational holding -7
      {0x0104, Rats({{0, 10}}), "0 EV"},
      {0x0104, Rats({{1, 3}}), "+0.33 EV"},
      {0x0104, Rats({{1, 1}}), "+1.0 EV"},
      {0x0104, Rats({{1, 1000}}), "0 EV"},
      {0x0104, Rats({{1, 0}}), ""},
      {0x0104, Ints({1}), ""},
      {0x200B, Ints({255}), "n/a"},
      {0x2013, Ints({2}), "Auto"},
      {0x201B, Rats({{3, 1}}), "AF-C"},
      {0x201B, Ints({6}), "DMF"},
      {0xB021, Ints({0}), "Auto"},
      {0xB021, Ints({5600}), "5600 K"},
      {0xB025, Ints({5}), "5"},
      {0xB025, Ints({20}), "Lv5"},
      {0xB026, Ints({1}), "On"},
      {0xB029, Ints({17}), "Sepia"},
      {0xB041, Ints({18}), "High Sensitivity"},
      {0xB054, Ints({19}), "Underwater Auto"},
      {0xB020, Text("Standard"), ""},
      {0x2004, Floats({1.0}), ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(FormatSonyValue(c.Tag, c.Value), c.Text) << std::hex << c.Tag;
  EXPECT_EQ(SonyTagName(0xB02A), "Lens Spec");
  EXPECT_EQ(SonyTagName(0x2000), "");
}

TEST(MakerNotes, PanasonicValues) {
  // Each version byte is judged alone: an ASCII digit shows as that digit, anything else as its
  // number, so the '1' between 0x80 and 0xFF is 1 and not 49. Serial text loses its trailing NULs
  // and outer spaces, but a non-ASCII byte rejects it all. The s suffix keeps the bytes after a
  // NUL, which a plain literal would cut off.
  const TCase cases[] = {
      {0x0002, Bytes("\x00\x01\x00\x02"s), "0.1.0.2"},
      {0x0002, Bytes("0130"), "0.1.3.0"},
      {0x0002, Bytes("\x7F\x80" "1\xFF"s), "127.128.1.255"},  // no control characters
      {0x0025, Bytes("S000407190102\0\0\0"s), "S000407190102"},
      {0x0025, Bytes("  AB \0"s), "AB"},
      {0x0025, Bytes("AB\x80\0"s), ""},
      {0x0025, Bytes("A\0B"s), ""},  // a NUL inside is not padding
      {0x0051, Bytes("LUMIX"), ""},
      {0x0001, Ints({12}), "4k Movie"},
      {0x0003, Ints({19}), "Auto (cool)"},
      {0x0007, Ints({8}), "AF-F"},
      {0x001A, Ints({12}), "Dual2 IS Panning"},
      {0x001C, Ints({513}), "Macro Zoom"},
      {0x001F, Ints({99}), "99"},
      {0x001F, Ints({51}), "HDR"},
      {0x0089, Ints({0}), "Auto"},
      {0x0089, Rats({{18, 1}}), "Cinelike D2"},
      {0x0051, Text("LUMIX G 20/F1.7"), ""},
      {0x0001, Floats({1}), ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(FormatPanasonicValue(c.Tag, c.Value), c.Text) << std::hex << c.Tag;
  EXPECT_EQ(PanasonicTagName(0x0089), "Photo Style");
  EXPECT_EQ(PanasonicTagName(0x0004), "");
  // Empty input must come back empty, with no byte to look at when trimming.
  EXPECT_EQ(FixedAsciiText({}), "");
}

TEST(MakerNotes, OlympusValues) {
  // The sub-directory is part of the key, because the same tag number can mean something else, or
  // nothing, in another one.
  const struct {
    std::uint16_t Sub, Tag;
    TTagValue Value;
    std::string Text;
  } cases[] = {
      {0x2010, 0x0205, Ints({256}), "f/1.4"},
      {0x2010, 0x0205, Ints({768}), "f/2.8"},
      {0x2010, 0x0206, Ints({1024}), "f/4.0"},
      {0x2010, 0x0206, Ints({0}), ""},
      {0x2010, 0x0205, Ints({4000000000LL}), ""},  // far too large to be an f-number
      {0x2010, 0x0207, Ints({12}), "12 mm"},
      {0x2010, 0x0208, Ints({0}), ""},
      {0x2010, 0x0203, Text(" M.Zuiko 12-40mm "), "M.Zuiko 12-40mm"},
      {0x2020, 0x0200, Ints({5}), "Program-shift"},
      {0x2020, 0x0202, Ints({1027}), "Spot+Shadow control"},
      {0x2020, 0x0301, Ints({10, 3}), "MF"},
      {0x2020, 0x0500, Ints({515}), "Custom WB 4"},
      {0x2020, 0x0501, Ints({0}), "Auto"},
      {0x2020, 0x0501, Ints({5300}), "5300 K"},
      {0x2020, 0x0507, Ints({2}), "Pro Photo RGB"},
      {0x2020, 0x0520, Ints({512}), "Sepia"},
      {0x2020, 0x0600, Ints({4}), "Exposure+WB Bracketing"},
      {0x2020, 0x0604, Ints({4}), "On, S-IS Auto"},
      {0x2020, 0x0604, Ints({9}), "9"},
      {0x2020, 0x0205, Ints({256}), ""},  // an equipment rule does not apply in camera settings
      {0, 0x0200, Ints({1}), ""},
  };
  // The aperture rows follow 2^(v/512): 256 gives 1.4, 768 gives 2.8 and 1024 gives 4.0. A value
  // of 0 counts as unset for apertures and focal lengths alike.
  for (const auto& c : cases)
    EXPECT_EQ(FormatOlympusValue(c.Sub, c.Tag, c.Value), c.Text) << std::hex << c.Sub << " " << c.Tag;
  // 0x0203 has a name in one sub-directory and none in the other, so a lookup by tag alone would
  // label rows wrongly.
  EXPECT_EQ(OlympusTagName(0x2010, 0x0203), "Lens Model");
  EXPECT_EQ(OlympusTagName(0x2020, 0x0203), "");
  EXPECT_EQ(OlympusTagName(0x2020, 0x0604), "Image Stabilization");
  EXPECT_EQ(OlympusTagName(0x2020, 0x0400), "");
  EXPECT_EQ(OlympusTagName(0, 0x0200), "");
  EXPECT_TRUE(IsOlympusSubIfd(0x2010));
  EXPECT_TRUE(IsOlympusSubIfd(0x2020));
  EXPECT_FALSE(IsOlympusSubIfd(0x2030));
}

}  // namespace
}  // namespace orvid
