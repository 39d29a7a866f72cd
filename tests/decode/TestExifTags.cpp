/*
 * Pins down the exact text that the tag formatter returns for decoded metadata values, together
 * with tag names, hidden flags and the number and byte helpers. Most of the coverage comes from
 * one table: a directory number, a tag and a value go into FormatExifValue, and the result must
 * equal the expected string character by character. Separate tests then call the helpers directly
 * with extreme, non-finite or wrongly typed input. The tests share no state, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "decode/TagValues.h"
#include "decode/UExifTags.h"

namespace orvid {
namespace {

using test::Bytes;
using test::Floats;
using test::Ints;
using test::Rats;
using test::Text;

// Gives 1 to n in ascending order, so that its formatted text can be compared with a list written
// out by hand. An n of zero or less yields an empty vector.
std::vector<std::int64_t> Count(int n) {
  std::vector<std::int64_t> v;
  for (int i = 1; i <= n; ++i) v.push_back(i);
  return v;
}

// The rows are brace-initialised by position, so reordering these fields means reordering the
// values in the whole table too.
struct TCase {
  const char* What;
  // Selects the directory: 0 main, 1 Exif, 2 GPS, 3 interoperability. The tag alone is not enough,
  // because 0x0002 is a latitude under 2 but a version under 3.
  unsigned Kind;
  std::uint16_t Tag;
  // The stored type matters as much as the tag. Orientation as the integer 6 becomes "Rotate 90
  // CW", while orientation as the text "1" comes back as "1".
  TTagValue Value;
  // An empty string means that no text may come back, as for a NaN float. That differs from an
  // empty byte value under 0xA420, which must give "0 bytes".
  std::string Expected;
};

// Byte rows with embedded zeros need the s suffix, because building a std::string from a plain
// literal stops at the first zero. Without it, "ASCII\0\0\0Hello" would shrink to five bytes and
// take the too-short path, which expects an empty result.
TEST(ExifTags, FormatExifValueTable) {
  using namespace std::string_literals;
  // 24 is the longest list shown in full. With 25 values the text stops after the 24th and gains
  // ", ... (25 values)", where the number is the full count and not the number left out.
  const std::string list24 = "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24";
  // A denominator of 1 makes these print as whole numbers, so the rationals can share list24 with
  // the integers.
  std::vector<std::pair<std::int64_t, std::int64_t>> thirty;
  for (int i = 1; i <= 30; ++i) thirty.push_back({i, 1});
  // Small whole numbers are exact in a double and print without a decimal point, so list24 fits
  // here as well.
  std::vector<double> thirtyF;
  for (int i = 1; i <= 30; ++i) thirtyF.push_back(i);

  // Several rows sit on a rounding edge. Exposure 1/4 s stays a fraction, but 0.2501 s turns into
  // "0.3 s"; 2/9 s is 1/4.5, and the half goes to the even 4. Shutter APEX 8 means 2^-8, so 1/256
  // s, and aperture APEX 3 means 2^(3/2), about 2.83, so f/2.8. In GPS angles, 59.38 minutes
  // become 59 minutes and 0.38 * 60 = 22.80 seconds, while 59.999 seconds round to 60.00 and must
  // carry, turning 1 degree 59 minutes into 2 degrees 0 minutes.
  const TCase cases[] = {
      // general texts
      {"rational over zero", 0, 0x011A, Rats({{1, 0}}), "0"},
      {"rational decimals", 0, 0x011A, Rats({{1, 3}}), "0.3333"},
      {"tiny negative rational", 0, 0x011A, Rats({{-1, 100000}}), "0"},
      {"25 integers", 0, 0x012D, Ints(Count(25)), list24 + ", ... (25 values)"},
      {"24 integers", 0, 0x012D, Ints(Count(24)), list24},
      {"30 rationals", 0, 0x013F, Rats(thirty), list24 + ", ... (30 values)"},
      {"30 floats", 1, 0xA500, Floats(thirtyF), list24 + ", ... (30 values)"},
      {"NaN float gives no text", 1, 0xA500, Floats({std::numeric_limits<double>::quiet_NaN()}), ""},
      {"text trimmed", 0, 0x010F, Text("  Canon \t"), "Canon"},
      {"printable bytes", 1, 0xA420, Bytes("ABC\0"s), "ABC"},
      {"unprintable bytes", 1, 0xA420, Bytes("\x01\x02\x03"), "3 bytes"},
      {"65 printable bytes", 1, 0xA420, Bytes(std::string(65, 'a')), "65 bytes"},
      {"no bytes", 1, 0xA420, Bytes(""), "0 bytes"},
      // main directory
      {"orientation", 0, 0x0112, Ints({6}), "Rotate 90 CW"},
      {"orientation 0", 0, 0x0112, Ints({0}), "Unknown (0)"},
      {"orientation 9", 0, 0x0112, Ints({9}), "Unknown (9)"},
      {"orientation as text", 0, 0x0112, Text("1"), "1"},
      {"resolution unit", 0, 0x0128, Ints({2}), "inches"},
      {"modify date", 0, 0x0132, Text("2023:05:01 12:34:56"), "2023-05-01 12:34:56"},
      {"nine characters stay", 0, 0x0132, Text("2023:05:1"), "2023:05:1"},
      {"XP title", 0, 0x9C9B, Bytes("H\0i\0\0\0"s), "Hi"},
      {"XP title accented", 0, 0x9C9F, Bytes("\xE9\0t\0\xE9\0"s), "\u00E9t\u00E9"},
      {"DNG version", 0, 0xC612, Ints({1, 4, 0, 0}), "1.4.0.0"},
      {"DNG version of 3", 0, 0xC612, Ints({1, 4, 0}), "1, 4, 0"},
      // Exif directory
      {"exposure 1/250", 1, 0x829A, Rats({{1, 250}}), "1/250 s"},
      {"exposure 0.3", 1, 0x829A, Rats({{3, 10}}), "0.3 s"},
      {"exposure 0.6 is no half second", 1, 0x829A, Rats({{6, 10}}), "0.6 s"},
      {"exposure 0.8 is no second", 1, 0x829A, Rats({{8, 10}}), "0.8 s"},
      {"exposure 1/3 s", 1, 0x829A, Rats({{1, 3}}), "0.3 s"},
      {"exposure a quarter", 1, 0x829A, Rats({{1, 4}}), "1/4 s"},
      {"exposure a quarter as a float", 1, 0x829A, Floats({0.25f}), "1/4 s"},
      {"exposure just above a quarter", 1, 0x829A, Rats({{2501, 10000}}), "0.3 s"},
      {"exposure 1/5", 1, 0x829A, Rats({{10, 50}}), "1/5 s"},
      {"exposure 0.96", 1, 0x829A, Rats({{96, 100}}), "1 s"},
      {"exposure integer 2", 1, 0x829A, Ints({2}), "2 s"},
      {"exposure 2.5", 1, 0x829A, Rats({{5, 2}}), "2.5 s"},
      {"exposure 0", 1, 0x829A, Rats({{0, 1}}), "0 s"},
      {"exposure over zero", 1, 0x829A, Rats({{1, 0}}), "0 s"},
      {"exposure 1/4.5 rounds half to even", 1, 0x829A, Rats({{2, 9}}), "1/4 s"},
      {"f-number", 1, 0x829D, Rats({{28, 10}}), "f/2.8"},
      {"f-number whole", 1, 0x829D, Rats({{8, 1}}), "f/8"},
      {"exposure program", 1, 0x8822, Ints({3}), "Aperture priority"},
      {"sensitivity type", 1, 0x8830, Ints({7}), "SOS, REI and ISO speed"},
      {"exif version", 1, 0x9000, Bytes("0232"), "2.32"},
      {"flashpix version", 1, 0xA000, Bytes("0100"), "1.00"},
      {"odd version", 1, 0x9000, Bytes("x1"), "x1"},
      {"version of numbers", 1, 0x9000, Bytes("\x02\x32\x00\x00"s), "02 32 00 00"},
      {"version with a control byte", 1, 0xA000, Bytes("01\x0A" "0"s), "30 31 0A 30"},
      {"version with a Latin-1 byte", 1, 0x9000, Bytes("02\xE9" "2"s), "30 32 E9 32"},
      {"date original", 1, 0x9003, Text("2021:06:15 09:30:45"), "2021-06-15 09:30:45"},
      {"components", 1, 0x9101, Bytes("\x01\x02\x03\0"s), "Y, Cb, Cr, -"},
      {"components RGB and junk", 1, 0x9101, Bytes("\x04\x05\x06\x09"), "R, G, B, -"},
      {"shutter speed APEX 8", 1, 0x9201, Rats({{8, 1}}), "1/256 s"},
      {"shutter speed APEX -2", 1, 0x9201, Rats({{-2, 1}}), "4 s"},
      {"shutter speed APEX 0.75", 1, 0x9201, Rats({{3, 4}}), "0.6 s"},
      {"aperture APEX 3", 1, 0x9202, Rats({{3, 1}}), "f/2.8"},
      {"max aperture APEX 3", 1, 0x9205, Rats({{3, 1}}), "f/2.8"},
      {"brightness", 1, 0x9203, Rats({{841, 100}}), "8.41 EV"},
      {"compensation +2/3", 1, 0x9204, Rats({{2, 3}}), "+0.67 EV"},
      {"compensation -1", 1, 0x9204, Rats({{-1, 1}}), "-1 EV"},
      {"compensation 0", 1, 0x9204, Rats({{0, 3}}), "0 EV"},
      {"compensation +0.001", 1, 0x9204, Rats({{1, 1000}}), "0 EV"},
      {"subject distance infinity", 1, 0x9206, Rats({{4294967295, 1}}), "Infinity"},
      {"subject distance", 1, 0x9206, Rats({{125, 100}}), "1.25 m"},
      {"metering 255", 1, 0x9207, Ints({255}), "Unknown (255)"},
      {"metering spot", 1, 0x9207, Ints({3}), "Spot"},
      {"light source 255", 1, 0x9208, Ints({255}), "Other"},
      {"light source D65", 1, 0x9208, Ints({21}), "D65"},
      {"light source gap", 1, 0x9208, Ints({5}), "Unknown (5)"},
      {"flash 0x10", 1, 0x9209, Ints({0x10}), "Flash did not fire, suppressed"},
      {"flash 0x20", 1, 0x9209, Ints({0x20}), "No flash function"},
      {"flash 0x41", 1, 0x9209, Ints({0x41}), "Flash fired, red-eye reduction"},
      {"flash 0x19", 1, 0x9209, Ints({0x19}), "Flash fired, auto"},
      {"flash 0x60", 1, 0x9209, Ints({0x60}), "No flash function, red-eye reduction"},
      {"flash 0x0F", 1, 0x9209, Ints({0x0F}), "Flash fired, compulsory, return light detected"},
      {"flash 0x05", 1, 0x9209, Ints({0x05}), "Flash fired, return light not detected"},
      {"focal length", 1, 0x920A, Rats({{51, 10}}), "5.1 mm"},
      {"maker note", 1, 0x927C, Bytes("\x01\x02\x03"), "3 bytes"},
      {"maker note empty", 1, 0x927C, Bytes(""), "0 bytes"},
      {"user comment blanks", 1, 0x9286, Bytes(std::string(8, '\0') + "    "), ""},
      {"user comment ASCII", 1, 0x9286, Bytes("ASCII\0\0\0Hello"s), "Hello"},
      {"user comment unicode", 1, 0x9286, Bytes("UNICODE\0\0H\0i\0\0"s), "Hi"},
      {"user comment other code", 1, 0x9286, Bytes("JIS\0\0\0\0\0caf\xC3\xA9"s), "caf\u00E9"},
      {"user comment too short", 1, 0x9286, Bytes("ASCII"), ""},
      {"color space", 1, 0xA001, Ints({0xFFFF}), "Uncalibrated"},
      {"color space unknown", 1, 0xA001, Ints({5}), "Unknown (5)"},
      {"focal plane unit", 1, 0xA210, Ints({5}), "um"},
      {"sensing method 6", 1, 0xA217, Ints({6}), "Unknown (6)"},
      {"sensing method 2", 1, 0xA217, Ints({2}), "One-chip color area"},
      {"file source 3", 1, 0xA300, Bytes("\x03"), "Digital camera"},
      {"file source 1", 1, 0xA300, Bytes("\x01"), "Film scanner"},
      {"file source 7", 1, 0xA300, Bytes("\x07"), "Unknown (7)"},
      {"scene type", 1, 0xA301, Bytes("\x01"), "Directly photographed"},
      {"digital zoom 0/0", 1, 0xA404, Rats({{0, 0}}), "Not used"},
      {"digital zoom", 1, 0xA404, Rats({{3, 2}}), "1.5x"},
      {"35 mm focal length", 1, 0xA405, Ints({50}), "50 mm"},
      {"lens spec zoom", 1, 0xA432, Rats({{18, 1}, {55, 1}, {35, 10}, {56, 10}}), "18-55 mm f/3.5-5.6"},
      {"lens spec no aperture", 1, 0xA432, Rats({{24, 1}, {70, 1}, {0, 0}, {0, 0}}), "24-70 mm"},
      {"lens spec prime", 1, 0xA432, Rats({{50, 1}, {50, 1}, {18, 10}, {18, 10}}), "50 mm f/1.8"},
      {"lens spec constant aperture", 1, 0xA432, Rats({{24, 1}, {70, 1}, {28, 10}, {28, 10}}), "24-70 mm f/2.8"},
      {"lens spec of 3", 1, 0xA432, Rats({{24, 1}, {70, 1}, {28, 10}}), "24, 70, 2.8"},
      {"composite", 1, 0xA460, Ints({2}), "General composite image"},
      // GPS directory
      {"GPS version", 2, 0x0000, Ints({2, 3, 0, 0}), "2.3.0.0"},
      {"GPS latitude", 2, 0x0002, Rats({{51, 1}, {30, 1}, {2646, 100}}), "51\u00B0 30\u2032 26.46\u2033"},
      {"GPS latitude of 2", 2, 0x0002, Rats({{51, 1}, {30, 1}}), "51, 30"},
      {"GPS minutes with decimals", 2, 0x0002, Rats({{54, 1}, {5938, 100}, {0, 1}}), "54\u00B0 59\u2032 22.80\u2033"},
      {"GPS degrees with decimals", 2, 0x0004, Rats({{15, 10}, {0, 1}, {0, 1}}), "1\u00B0 30\u2032 0.00\u2033"},
      {"GPS seconds carry to a minute", 2, 0x0002, Rats({{1, 1}, {59, 1}, {59999, 1000}}), "2\u00B0 0\u2032 0.00\u2033"},
      {"GPS minutes past sixty", 2, 0x0016, Rats({{10, 1}, {90, 1}, {0, 1}}), "11\u00B0 30\u2032 0.00\u2033"},
      {"GPS zero denominators", 2, 0x0014, Rats({{10, 0}, {5, 1}, {3, 0}}), "0\u00B0 5\u2032 0.00\u2033"},
      {"GPS signed", 2, 0x0002, Rats({{-10, 1}, {-30, 1}, {0, 1}}), "-10\u00B0 30\u2032 0.00\u2033"},
      {"GPS altitude ref", 2, 0x0005, Ints({1}), "Below sea level"},
      {"GPS altitude", 2, 0x0006, Rats({{1234, 10}}), "123.4 m"},
      {"GPS time", 2, 0x0007, Rats({{14, 1}, {5, 1}, {96, 10}}), "14:05:10"},
      {"GPS time of 2", 2, 0x0007, Rats({{14, 1}, {5, 1}}), "14, 5"},
      {"GPS status", 2, 0x0009, Text(" a "), "Measurement in progress"},
      {"GPS status unknown", 2, 0x0009, Text("X"), "X"},
      {"GPS measure mode", 2, 0x000A, Text("3"), "3-dimensional measurement"},
      {"GPS speed ref", 2, 0x000C, Text("k"), "km/h"},
      {"GPS track ref", 2, 0x000E, Text("M"), "Magnetic north"},
      {"GPS processing method", 2, 0x001B, Bytes("ASCII\0\0\0GPS"s), "GPS"},
      {"GPS date", 2, 0x001D, Text("2020:01:02"), "2020-01-02"},
      {"GPS date with time", 2, 0x001D, Text("2020:01:02 00"), "2020-01-02 00"},
      // Interoperability
      {"interop version", 3, 0x0002, Bytes("0100"), "1.00"},
      {"interop index", 3, 0x0001, Text("R98"), "R98"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports every failing row, and What
  // tells them apart.
  for (const TCase& c : cases) EXPECT_EQ(FormatExifValue(c.Kind, c.Tag, c.Value), c.Expected) << c.What;
}

TEST(ExifTags, HugeAndOddNumbersStayFinite) {
  // 1 / 1e-300 does not fit any integer; the text is still exact digits.
  const std::string t = FormatExifValue(1, 0x829A, Floats({1e-300}));
  // These two checks must be fatal: together they guarantee at least four characters, without
  // which the size subtraction below could wrap around.
  ASSERT_TRUE(t.starts_with("1/")) << t;
  ASSERT_TRUE(t.ends_with(" s")) << t;
  // Drops the two characters of "1/" in front and the two of " s" behind. For "1/250 s", seven
  // characters long, that would leave the three digits "250".
  const std::string digits = t.substr(2, t.size() - 4);
  // 10^300 itself has 301 digits. The double nearest to 1 / 1e-300 falls just below that power of
  // ten, hence 300.
  EXPECT_EQ(digits.size(), 300u);
  // Rules out an exponent, a decimal point, a sign and group separators.
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << t;
  // A shutter speed APEX value that makes an infinite time gives no text rather than garbage.
  EXPECT_EQ(FormatExifValue(1, 0x9201, Floats({-5000})), "");
  // An infinite input must not leave a lone unit or "inf mm" behind.
  EXPECT_EQ(FormatExifValue(1, 0x920A, Floats({std::numeric_limits<double>::infinity()})), "");
  // Two digits are a minimum width, not a limit, so an oversized seconds value is printed whole.
  // Unlike the angle rows, nothing carries into the minutes.
  EXPECT_EQ(FormatExifValue(2, 0x0007, Rats({{1, 1}, {1, 1}, {4294967295, 1}})), "01:01:4294967295");
  // The lowest 64-bit value has no positive counterpart, so formatting it by negating first would
  // overflow.
  EXPECT_EQ(FormatTagValue(Ints({INT64_MIN})), "-9223372036854775808");
}

// The second argument is the largest number of decimals, not a fixed one: trailing zeros go, so 50
// with one decimal is "50" and not "50.0".
TEST(ExifTags, NumberTexts) {
  EXPECT_EQ(FormatDecimal(2.8, 1), "2.8");
  EXPECT_EQ(FormatDecimal(50, 1), "50");
  EXPECT_EQ(FormatDecimal(0.004, 2), "0");
  // Rounding a small negative number gives negative zero, whose sign must not reach the text.
  EXPECT_EQ(FormatDecimal(-0.001, 2), "0");
  EXPECT_EQ(FormatDecimal(1234567.5, 0).find(','), std::string::npos);
  EXPECT_EQ(FormatDecimal(std::nan(""), 2), "");
  // The plus sign depends on the rounded value: 0.004 is positive, but at two decimals it is zero
  // and takes no sign.
  EXPECT_EQ(FormatSignedDecimal(0.004, 2), "0");
  EXPECT_EQ(FormatSignedDecimal(1.5, 1), "+1.5");
  // A zero denominator yields 0 instead of infinity, in line with the table row where 1/0 prints
  // as "0".
  EXPECT_EQ(SafeRatio(5, 0), 0.0);
  // Starts at a nonzero value so that the check after the call proves that a failed read resets
  // the output to 0.
  std::int64_t i = 7;
  // Even 7/1 is refused: a rational does not count as an integer, whole or not.
  EXPECT_FALSE(TryFirstInt(Rats({{7, 1}}), i));
  EXPECT_EQ(i, 0);
  double d = 1;
  EXPECT_FALSE(TryFirstFloat(Text("3"), d));
  // Reading as a float does accept rationals. 7/2 is exactly 3.5 in binary, so the plain equality
  // below is sound.
  EXPECT_TRUE(TryFirstFloat(Rats({{7, 2}}), d));
  EXPECT_EQ(d, 3.5);
  // Here one byte becomes one character, with 0xE9 taken as Latin-1.
  EXPECT_EQ(BytesAsText(std::vector<std::uint8_t>{'a', 0xE9}), "a\u00E9");
  // The same character as two bytes of valid UTF-8, which must not turn into two Latin-1
  // characters.
  EXPECT_EQ(DecodeTextBytes(std::vector<std::uint8_t>{0xC3, 0xA9}), "\u00E9");
  // In UTF-8, 0xE9 needs continuation bytes after it and 't' is not one, so the decoder has to
  // fall back to Latin-1.
  EXPECT_EQ(DecodeTextBytes(std::vector<std::uint8_t>{0xE9, 't'}), "\u00E9t");
}

// These strings serve as lookup keys elsewhere, so changing the spelling of a name can break its
// readers. A tag without a name in the given directory yields an empty string.
TEST(ExifTags, NamesAndHiddenTags) {
  // Names other code reads back.
  EXPECT_EQ(ExifTagName(0, 0x010F), "Make");
  EXPECT_EQ(ExifTagName(0, 0x0110), "Model");
  EXPECT_EQ(ExifTagName(0, 0x0131), "Software");
  EXPECT_EQ(ExifTagName(1, 0xA434), "Lens Model");
  EXPECT_EQ(ExifTagName(1, 0x8827), "ISO");
  EXPECT_EQ(ExifTagName(1, 0x829D), "F Number");
  EXPECT_EQ(ExifTagName(1, 0x920A), "Focal Length");
  EXPECT_EQ(ExifTagName(1, 0x829A), "Exposure Time");
  EXPECT_EQ(ExifTagName(1, 0x9003), "Date/Time Original");
  // Each run is looked up on its own.
  EXPECT_EQ(ExifTagName(0, 0x9003), "");
  // The same number has a name in directory 1 and none in directory 0.
  EXPECT_EQ(ExifTagName(1, 0x0100), "Image Width");
  EXPECT_EQ(ExifTagName(0, 0x0100), "");
  EXPECT_EQ(ExifTagName(2, 0x0001), "GPS Latitude Ref");
  EXPECT_EQ(ExifTagName(2, 0x001F), "GPS Horizontal Positioning Error");
  // One past the last GPS tag checked above, so it guards the upper end of that run.
  EXPECT_EQ(ExifTagName(2, 0x0020), "");
  EXPECT_EQ(ExifTagName(3, 0x0001), "Interoperability Index");
  EXPECT_EQ(ExifTagName(0, 0xC4A5), "Print Image Matching");
  EXPECT_EQ(ExifTagName(1, 0x9404), "Water Depth");
  // Directory 4 is unknown and gives an empty name, even for a tag that has one in directory 0.
  EXPECT_EQ(ExifTagName(4, 0x010F), "");

  // Hiding depends on the directory as well as the tag: 0x8769 is hidden under 0 but not under 1.
  // The false rows between hidden neighbours, such as 0x0104 between 0x0103 and 0x0106, catch a
  // range drawn too wide. An unknown directory hides nothing here.
  const struct {
    unsigned Kind;
    std::uint16_t Tag;
    bool Hidden;
  } hidden[] = {
      {0, 0x00FE, true}, {0, 0x0103, true}, {0, 0x0104, false}, {0, 0x0106, true}, {0, 0x0111, true},
      {0, 0x0112, false}, {0, 0x0115, true}, {0, 0x0117, true}, {0, 0x011C, true}, {0, 0x0142, true},
      {0, 0x0145, true}, {0, 0x014A, true}, {0, 0x0153, true}, {0, 0x0201, true}, {0, 0x0202, true},
      {0, 0x0212, true}, {0, 0x02BC, true}, {0, 0x83BB, true}, {0, 0x8649, true}, {0, 0x8769, true},
      {0, 0x8773, true}, {0, 0x8825, true}, {0, 0x9003, true}, {0, 0x9216, true}, {0, 0x010F, false},
      {1, 0x8828, true}, {1, 0xA005, true}, {1, 0xA20C, true}, {1, 0xA302, true}, {1, 0x9003, false},
      {1, 0x8769, false}, {2, 0x0000, false}, {3, 0x0001, false}, {4, 0x0100, false},
  };
  // The failure message prints both numbers in decimal, so 0x0103 shows up as 259.
  for (const auto& h : hidden) EXPECT_EQ(IsHiddenExifTag(h.Kind, h.Tag), h.Hidden) << h.Kind << " " << h.Tag;
}

}  // namespace
}  // namespace orvid
