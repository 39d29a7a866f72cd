/*
 * Turns the numbered tags of a picture's metadata directories into names and readable values. The
 * same directory number, 0 for main, 1 for Exif, 2 for GPS and 3 for Interoperability, picks the
 * run of the name table and the formatting rules. A rule first checks that the value has the kind
 * and length it needs; if not, the value goes on to FormatTagValue, which writes it plainly by its
 * kind. The small helpers mark failure with an empty string, which their callers pass on or
 * replace. The tables are constant and no state is kept between calls, so calls may come in any
 * order.
 */
#include "decode/UExifTags.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string_view>

#include "core/UFormat.h"
#include "core/UNumText.h"
#include "core/UText.h"

namespace orvid {

// Scans the rows in order and returns the first match, so with a duplicated tag the earlier row
// wins. A tag that is not in the table gives an empty string.
std::string FindTagName(std::span<const TTagName> table, std::uint16_t tag) {
  for (const TTagName& row : table)
    if (row.Tag == tag) return row.Name;
  return {};
}

namespace {

// One table in four runs: main directory, Exif, GPS, Interoperability. A lookup takes the
// first row of its run with the tag.
constexpr TTagName kTagNames[] = {
    // main directory (26 + 69)
    {0x010E, "Image Description"}, {0x010F, "Make"}, {0x0110, "Model"}, {0x0112, "Orientation"},
    {0x011A, "X Resolution"}, {0x011B, "Y Resolution"}, {0x0128, "Resolution Unit"},
    {0x012D, "Transfer Function"}, {0x0131, "Software"}, {0x0132, "Modify Date"}, {0x013B, "Artist"},
    {0x013E, "White Point"}, {0x013F, "Primary Chromaticities"}, {0x0211, "YCbCr Coefficients"},
    {0x0213, "YCbCr Positioning"}, {0x0214, "Reference Black White"}, {0x8298, "Copyright"},
    {0x9C9B, "XP Title"}, {0x9C9C, "XP Comment"}, {0x9C9D, "XP Author"}, {0x9C9E, "XP Keywords"},
    {0x9C9F, "XP Subject"}, {0xC612, "DNG Version"}, {0xC614, "Unique Camera Model"},
    {0xC62F, "Camera Serial Number"}, {0xC4A5, "Print Image Matching"},
    // TIFF/EP and DNG: the sensor's layout, the camera's colour and the like, which a DNG carries
    // in its main directory (69)
    {0x828D, "CFA Repeat Pattern Dim"}, {0x828E, "CFA Pattern"}, {0xC613, "DNG Backward Version"},
    {0xC615, "Localized Camera Model"}, {0xC616, "CFA Plane Color"}, {0xC617, "CFA Layout"},
    {0xC618, "Linearization Table"}, {0xC619, "Black Level Repeat Dim"}, {0xC61A, "Black Level"},
    {0xC61B, "Black Level Delta H"}, {0xC61C, "Black Level Delta V"}, {0xC61D, "White Level"},
    {0xC61E, "Default Scale"}, {0xC61F, "Default Crop Origin"}, {0xC620, "Default Crop Size"},
    {0xC621, "Color Matrix 1"}, {0xC622, "Color Matrix 2"}, {0xC623, "Camera Calibration 1"},
    {0xC624, "Camera Calibration 2"}, {0xC625, "Reduction Matrix 1"}, {0xC626, "Reduction Matrix 2"},
    {0xC627, "Analog Balance"}, {0xC628, "As Shot Neutral"}, {0xC629, "As Shot White XY"},
    {0xC62A, "Baseline Exposure"}, {0xC62B, "Baseline Noise"}, {0xC62C, "Baseline Sharpness"},
    {0xC62D, "Bayer Green Split"}, {0xC62E, "Linear Response Limit"}, {0xC630, "Lens Info"},
    {0xC631, "Chroma Blur Radius"}, {0xC632, "Anti Alias Strength"}, {0xC633, "Shadow Scale"},
    {0xC634, "DNG Private Data"}, {0xC635, "Maker Note Safety"}, {0xC65A, "Calibration Illuminant 1"},
    {0xC65B, "Calibration Illuminant 2"}, {0xC65C, "Best Quality Scale"}, {0xC65D, "Raw Data Unique ID"},
    {0xC68B, "Original Raw File Name"}, {0xC68D, "Active Area"}, {0xC68E, "Masked Areas"},
    {0xC6F3, "Camera Calibration Signature"}, {0xC6F4, "Profile Calibration Signature"},
    {0xC6F6, "As Shot Profile Name"}, {0xC6F7, "Noise Reduction Applied"}, {0xC6F8, "Profile Name"},
    {0xC6F9, "Profile Hue Sat Map Dims"}, {0xC6FA, "Profile Hue Sat Map Data 1"},
    {0xC6FB, "Profile Hue Sat Map Data 2"}, {0xC6FC, "Profile Tone Curve"}, {0xC6FD, "Profile Embed Policy"},
    {0xC6FE, "Profile Copyright"}, {0xC714, "Forward Matrix 1"}, {0xC715, "Forward Matrix 2"},
    {0xC716, "Preview Application Name"}, {0xC717, "Preview Application Version"},
    {0xC718, "Preview Settings Name"}, {0xC719, "Preview Settings Digest"}, {0xC71A, "Preview Color Space"},
    {0xC71B, "Preview Date Time"}, {0xC71C, "Raw Image Digest"}, {0xC71D, "Original Raw File Digest"},
    {0xC725, "Profile Look Table Dims"}, {0xC726, "Profile Look Table Data"}, {0xC761, "Noise Profile"},
    {0xC7A5, "Baseline Exposure Offset"}, {0xC7B5, "Default User Crop"}, {0x9211, "Image Number"},
    // Exif (81)
    {0x829A, "Exposure Time"}, {0x829D, "F Number"}, {0x8822, "Exposure Program"},
    {0x8824, "Spectral Sensitivity"}, {0x8827, "ISO"}, {0x8828, "OECF"}, {0x8830, "Sensitivity Type"},
    {0x8831, "Standard Output Sensitivity"}, {0x8832, "Recommended Exposure Index"}, {0x8833, "ISO Speed"},
    {0x8834, "ISO Speed Latitude yyy"}, {0x8835, "ISO Speed Latitude zzz"}, {0x9000, "Exif Version"},
    {0x9003, "Date/Time Original"}, {0x9004, "Create Date"}, {0x9010, "Offset Time"},
    {0x9011, "Offset Time Original"}, {0x9012, "Offset Time Digitized"}, {0x9101, "Components Configuration"},
    {0x9102, "Compressed Bits Per Pixel"}, {0x9201, "Shutter Speed Value"}, {0x9202, "Aperture Value"},
    {0x9203, "Brightness Value"}, {0x9204, "Exposure Compensation"}, {0x9205, "Max Aperture Value"},
    {0x9206, "Subject Distance"}, {0x9207, "Metering Mode"}, {0x9208, "Light Source"}, {0x9209, "Flash"},
    {0x920A, "Focal Length"}, {0x9214, "Subject Area"}, {0x927C, "Maker Note"}, {0x9286, "User Comment"},
    {0x9290, "Sub Sec Time"}, {0x9291, "Sub Sec Time Original"}, {0x9292, "Sub Sec Time Digitized"},
    {0xA000, "Flashpix Version"}, {0xA001, "Color Space"}, {0xA002, "Pixel X Dimension"},
    {0xA003, "Pixel Y Dimension"}, {0xA004, "Related Sound File"}, {0xA20B, "Flash Energy"},
    {0xA20C, "Spatial Frequency Response"}, {0xA20E, "Focal Plane X Resolution"},
    {0xA20F, "Focal Plane Y Resolution"}, {0xA210, "Focal Plane Resolution Unit"},
    {0xA214, "Subject Location"}, {0xA215, "Exposure Index"}, {0xA217, "Sensing Method"},
    {0xA300, "File Source"}, {0xA301, "Scene Type"}, {0xA302, "CFA Pattern"}, {0xA401, "Custom Rendered"},
    {0xA402, "Exposure Mode"}, {0xA403, "White Balance"}, {0xA404, "Digital Zoom Ratio"},
    {0xA405, "Focal Length In 35mm Format"}, {0xA406, "Scene Capture Type"}, {0xA407, "Gain Control"},
    {0xA408, "Contrast"}, {0xA409, "Saturation"}, {0xA40A, "Sharpness"},
    {0xA40B, "Device Setting Description"}, {0xA40C, "Subject Distance Range"}, {0xA420, "Image Unique ID"},
    {0xA430, "Camera Owner Name"}, {0xA431, "Body Serial Number"}, {0xA432, "Lens Specification"},
    {0xA433, "Lens Make"}, {0xA434, "Lens Model"}, {0xA435, "Lens Serial Number"},
    {0xA460, "Composite Image"}, {0xA461, "Source Images Count"}, {0xA500, "Gamma"},
    {0x882A, "Time Zone Offset"}, {0x0100, "Image Width"}, {0x0101, "Image Height"},
    {0x9400, "Ambient Temperature"}, {0x9401, "Humidity"}, {0x9402, "Pressure"}, {0x9404, "Water Depth"},
    // GPS (32)
    {0x0000, "GPS Version ID"}, {0x0001, "GPS Latitude Ref"}, {0x0002, "GPS Latitude"},
    {0x0003, "GPS Longitude Ref"}, {0x0004, "GPS Longitude"}, {0x0005, "GPS Altitude Ref"},
    {0x0006, "GPS Altitude"}, {0x0007, "GPS Time Stamp"}, {0x0008, "GPS Satellites"}, {0x0009, "GPS Status"},
    {0x000A, "GPS Measure Mode"}, {0x000B, "GPS DOP"}, {0x000C, "GPS Speed Ref"}, {0x000D, "GPS Speed"},
    {0x000E, "GPS Track Ref"}, {0x000F, "GPS Track"}, {0x0010, "GPS Img Direction Ref"},
    {0x0011, "GPS Img Direction"}, {0x0012, "GPS Map Datum"}, {0x0013, "GPS Dest Latitude Ref"},
    {0x0014, "GPS Dest Latitude"}, {0x0015, "GPS Dest Longitude Ref"}, {0x0016, "GPS Dest Longitude"},
    {0x0017, "GPS Dest Bearing Ref"}, {0x0018, "GPS Dest Bearing"}, {0x0019, "GPS Dest Distance Ref"},
    {0x001A, "GPS Dest Distance"}, {0x001B, "GPS Processing Method"}, {0x001C, "GPS Area Information"},
    {0x001D, "GPS Date Stamp"}, {0x001E, "GPS Differential"}, {0x001F, "GPS Horizontal Positioning Error"},
    // Interoperability (2)
    {0x0001, "Interoperability Index"}, {0x0002, "Interoperability Version"},
};
// The runs below are fixed offsets into this table. A row added or removed stops the build here
// until the total, and with it the runs, is brought up to date. A row moved from one run to
// another keeps the total and is not caught.
static_assert(std::size(kTagNames) == 210);

// A slice of kTagNames. Slices are needed because tag numbers repeat between directories: 0x0001
// is a latitude reference in GPS but an index in Interoperability.
struct TRun {
  std::size_t First;
  std::size_t Count;
};
// Indexed by directory kind. Each First is the sum of the counts before it, 95 + 81 = 176 and 176
// + 32 = 208, so a row added to one run also shifts the First of every later run.
constexpr TRun kRuns[4] = {{0, 95}, {95, 81}, {176, 32}, {208, 2}};

// Uses the value as an index into the texts, so their order is the meaning. An empty text marks a
// gap in the numbering and is treated like a value past the end: both give "Unknown (n)" with the
// number kept visible.
std::string EnumText(std::int64_t v, std::initializer_list<const char*> texts) {
  // The sign is tested before the cast, since a negative number cast to unsigned would become a
  // huge one.
  if (v >= 0 && static_cast<std::uint64_t>(v) < texts.size()) {
    const char* t = texts.begin()[v];
    if (t != nullptr && *t != '\0') return t;
  }
  return "Unknown (" + FormatInt(v) + ")";
}

// Rounds to the nearest integer, halves to even, and writes it without going through an
// integer type, so huge values (1 / 1e-300) stay exact texts instead of overflowing.
std::string RoundedText(double v, int minDigits = 1) {
  // Infinity and NaN have no digits to show. The empty result lets callers drop the unit or prefix
  // as well.
  if (!std::isfinite(v)) return {};
  std::string s = FormatFixed(std::nearbyint(v), 0);
  // A small negative such as -0.3 rounds to negative zero, which would otherwise be shown with its
  // sign.
  if (s == "-0") s = "0";
  const bool negative = !s.empty() && s[0] == '-';
  // The sign is split off so that the padding zeros go between it and the digits: -5 with two
  // digits becomes "-05", not "0-5".
  std::string digits = negative ? s.substr(1) : s;
  if (digits.size() < static_cast<std::size_t>(minDigits))
    digits.insert(0, static_cast<std::size_t>(minDigits) - digits.size(), '0');
  return negative ? "-" + digits : digits;
}

// Calls item(i) for the first 24 entries at most and joins the results with commas. A list of 30
// shows 24 entries and then ", ... (30 values)"; a list of exactly 24 has no such tail. This keeps
// long tables, such as a linearization table, from filling the display.
std::string JoinList(std::size_t count, auto&& item) {
  std::string out;
  const std::size_t shown = count < 24 ? count : 24;
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ", ";
    out += item(i);
  }
  if (count > 24) out += ", ... (" + FormatInt(static_cast<std::int64_t>(count)) + " values)";
  return out;
}

// Reads four entries without checking, so the caller must have made sure that Ints holds that
// many.
std::string DottedInts(const TTagValue& v) {
  return Fmt("%d.%d.%d.%d", v.Ints[0], v.Ints[1], v.Ints[2], v.Ints[3]);
}

// An empty number stays empty, so a value that cannot be shown never leaves a bare "f/" behind.
std::string Fnumber(double v) {
  const std::string d = FormatDecimal(v, 1);
  return d.empty() ? d : "f/" + d;
}

// Adds the unit only to a number that exists. FormatDecimal returns an empty string for infinity
// and NaN, and this keeps it empty instead of showing a lone " mm".
std::string WithUnit(const std::string& number, const char* unit) {
  return number.empty() ? number : number + unit;
}

// Removes every NUL character and trims.
std::string StripNulTrim(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\0') out += c;
  return Trim(out);
}

// Joins byte pairs into UTF-16 units in the given byte order and converts them to UTF-8. The bytes
// 41 00 are "A" when read little-endian, 00 41 when read big-endian.
std::string Utf16Text(std::span<const std::uint8_t> bytes, bool bigEndian) {
  std::u16string u;
  u.reserve(bytes.size() / 2);
  // Testing i + 1 drops an odd last byte instead of reading past the end.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const unsigned a = bytes[i];
    const unsigned b = bytes[i + 1];
    u += static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
  }
  return Utf16ToUtf8(u);
}

// Takes the Exif flash value apart bit by bit: bit 0 fired, bits 1-2 return light, bits 3-4 mode,
// bit 5 no flash present, bit 6 red-eye reduction. For example 25 is binary 0011001: bit 0 is set
// and the mode is 3, giving "Flash fired, auto".
std::string FlashText(std::int64_t f) {
  std::string s = (f & 1) ? "Flash fired" : "Flash did not fire";
  switch ((f >> 3) & 3) {
    case 1: s += ", compulsory"; break;
    case 2: s += ", suppressed"; break;
    case 3: s += ", auto"; break;
    default: break;
  }
  switch ((f >> 1) & 3) {
    case 2: s += ", return light not detected"; break;
    case 3: s += ", return light detected"; break;
    default: break;
  }
  // Replaces the text built so far, because fired or mode says nothing about a camera without a
  // flash. It has to come after the two switches and before the red-eye note, which is still
  // added.
  if (f & 0x20) s = "No flash function";
  if (f & 0x40) s += ", red-eye reduction";
  return s;
}

// 255 is tested on its own since it lies far past the list. The blanks hold the places of 5 to 8,
// so that 9 lands on "Fine weather"; a 5 gives "Unknown (5)", while 0 is a plain "Unknown".
std::string LightSourceText(std::int64_t v) {
  if (v == 255) return "Other";
  return EnumText(v, {"Unknown", "Daylight", "Fluorescent", "Tungsten (incandescent)", "Flash", "", "", "", "",
                      "Fine weather", "Cloudy", "Shade", "Daylight fluorescent", "Day white fluorescent",
                      "Cool white fluorescent", "White fluorescent", "Warm white fluorescent", "Standard light A",
                      "Standard light B", "Standard light C", "D55", "D65", "D75", "D50", "ISO studio tungsten"});
}

std::string ColorSpaceText(std::int64_t v) {
  switch (v) {
    case 1: return "sRGB";
    case 2: return "Adobe RGB";
    case 0xFFFD: return "Wide Gamut RGB";
    case 0xFFFE: return "ICC Profile";
    case 0xFFFF: return "Uncalibrated";
    default: return "Unknown (" + FormatInt(v) + ")";
  }
}

// Writes a version such as the four characters 0232 as "2.32". Empty input counts as printable and
// passes through both size checks to give an empty string.
std::string VersionText(std::span<const std::uint8_t> bytes) {
  // A version stored as numbers rather than digits would show control characters.
  if (!IsPrintableText(bytes)) return HexBytesText(bytes);
  // Works on the ISO 8859-1 characters one byte each, converted to UTF-8 at the end.
  std::string s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Four characters are split in the middle, so "0232" becomes "02.32". The next line then removes
  // the leading zero.
  if (s.size() == 4 && s[0] >= '0' && s[0] <= '9') s = s.substr(0, 2) + "." + s.substr(2, 2);
  // A zero directly before the point is kept, so "0.50" does not turn into ".50".
  if (s.size() > 1 && s[0] == '0' && s[1] != '.') s.erase(0, 1);
  return BytesAsText({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

// Changes the two colons of the date part to dashes: "2021:03:09 10:20:30" becomes "2021-03-09
// 10:20:30". The colons of the time stay. Text of another shape is only trimmed.
std::string ExifDateText(const std::string& text) {
  std::u16string u = Utf8ToUtf16(Trim(text));
  // More than nine units means a whole date of ten is there, so positions 4 and 7 exist. Both must
  // be colons, or nothing is changed.
  if (u.size() > 9 && u[4] == u':' && u[7] == u':') {
    u[4] = u'-';
    u[7] = u'-';
  }
  return Utf16ToUtf8(u);
}

std::string GpsCoordinateText(const TTagValue& v) {
  if (v.Kind != tvRational || v.Ints.size() < 3 || v.Dens.size() < 3) return {};
  // Minutes and seconds may both carry fractions (54/1, 5938/100, 0/1): the position is their sum,
  // shown again as whole degrees, whole minutes and seconds to two decimals.
  double total = SafeRatio(v.Ints[0], v.Dens[0]) + SafeRatio(v.Ints[1], v.Dens[1]) / 60 +
                 SafeRatio(v.Ints[2], v.Dens[2]) / 3600;
  if (!std::isfinite(total)) return {};
  // The sign is set aside and put back at the end, because floor on a negative total would step
  // away from zero and give the wrong whole degrees.
  const bool negative = total < 0;
  total = std::fabs(total);
  double d = std::floor(total);
  double m = std::floor((total - d) * 60);
  // One degree is 3600 seconds, so 360000 hundredths. Rounding here, before the carry below, means
  // the printed seconds can never read 60.00.
  double hundredths = std::nearbyint((total - d - m / 60) * 360000);
  // Seconds that round up to a whole minute carry over.
  if (hundredths >= 6000) {
    // This also mends a floor that fell just short: if 20 minutes came out as 19.9999999, m is 19
    // and the rest rounds to 6000 hundredths, which becomes 20 minutes and 0.00 seconds.
    hundredths -= 6000;
    m += 1;
  }
  // Minutes can reach 60 only through the carry above, so this test has to follow it.
  if (m >= 60) {
    m -= 60;
    d += 1;
  }
  return std::string(negative ? "-" : "")
      .append(FormatFixed(d, 0))
      .append("\u00B0 ")
      .append(FormatFixed(m, 0))
      .append("\u2032 ")
      .append(FormatFixed(hundredths / 100, 2))
      .append("\u2033");
}

// The first 8 bytes name the character code and the rest is the text. Fewer than 8 bytes cannot
// hold the code and give an empty string. GPS processing method and area information use the same
// layout and come here too.
std::string UserCommentText(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8) return {};
  const std::string code(reinterpret_cast<const char*>(bytes.data()), 8);
  const auto rest = bytes.subspan(8);
  std::string text;
  // Text marked UNICODE is read as big-endian UTF-16, whatever byte order the file itself has.
  if (code.starts_with("UNICODE")) {
    text = Utf16Text(rest, true);
  } else if (code.starts_with("ASCII") || code == std::string(8, '\0')) {
    // There is no 8-bit system code page here: valid UTF-8 is taken as such, anything else
    // as ISO 8859-1, so no byte is lost.
    text = DecodeTextBytes(rest);
  } else {
    // UTF-8; malformed bytes become U+FFFD.
    const std::string_view raw(reinterpret_cast<const char*>(rest.data()), rest.size());
    // DecodeUtf8 moves pos past what it has read; the loop depends on that to end.
    std::size_t pos = 0;
    while (pos < raw.size()) AppendUtf8(text, DecodeUtf8(raw, pos));
  }
  return StripNulTrim(text);
}

}  // namespace

// Takes four ratios: shortest and longest focal length, then the largest aperture at each. 17.5,
// 52.5, 2.8 and 4.5 give "17.5-52.5 mm f/2.8-4.5". A value of any other shape keeps the plain text
// from FormatTagValue.
std::string LensSpecText(const TTagValue& v) {
  std::string text = FormatTagValue(v);
  if (v.Kind == tvRational && v.Ints.size() >= 4 && v.Dens.size() >= 4) {
    const double a = SafeRatio(v.Ints[0], v.Dens[0]);
    const double b = SafeRatio(v.Ints[1], v.Dens[1]);
    const double c = SafeRatio(v.Ints[2], v.Dens[2]);
    const double e = SafeRatio(v.Ints[3], v.Dens[3]);
    text = a != b ? FormatDecimal(a, 1) + "-" + FormatDecimal(b, 1) + " mm" : FormatDecimal(a, 1) + " mm";
    // An aperture not known is often stored as 0/0, which SafeRatio turns into 0. It is then left
    // out, and the second one is shown only if it is known and differs from the first.
    if (c > 0) {
      text += " f/" + FormatDecimal(c, 1);
      if (e > 0 && e != c) text.append("-").append(FormatDecimal(e, 1));
    }
  }
  return text;
}

namespace {

// Hours, minutes and seconds are each rounded to a whole number of at least two digits, so 9/1,
// 5/1, 7/1 reads "09:05:07". Reads three entries of both lists unchecked; GpsRule tests their
// sizes first.
std::string GpsTimeText(const TTagValue& v) {
  std::string out;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) out += ":";
    out += RoundedText(SafeRatio(v.Ints[i], v.Dens[i]), 2);
  }
  return out;
}

// The trimmed text matched against letters; empty when none matches.
std::string LetterText(const std::string& text, bool ignoreCase,
                       std::initializer_list<std::pair<const char*, const char*>> map) {
  const std::string t = Trim(text);
  for (const auto& [key, value] : map)
    if (ignoreCase ? SameTextAZ(t, key) : t == key) return value;
  return {};
}

// Formats the main directory's values. A case returns only when the value has the kind it expects;
// otherwise it breaks out of the switch and the value is written plainly at the end. ExifRule
// works in the same way.
std::string MainRule(std::uint16_t tag, const TTagValue& value) {
  std::int64_t i = 0;
  switch (tag) {
    case 0x0112:
      if (TryFirstInt(value, i))
        return EnumText(i, {"", "Horizontal (normal)", "Mirror horizontal", "Rotate 180", "Mirror vertical",
                            "Mirror horizontal and rotate 270 CW", "Rotate 90 CW",
                            "Mirror horizontal and rotate 90 CW", "Rotate 270 CW"});
      break;
    case 0x0128:
      if (TryFirstInt(value, i)) return EnumText(i, {"", "None", "inches", "cm"});
      break;
    case 0x0132:
      if (value.Kind == tvText) return ExifDateText(value.Text);
      break;
    case 0x0213:
      if (TryFirstInt(value, i)) return EnumText(i, {"", "Centered", "Co-sited"});
      break;
    case 0x9C9B:
    case 0x9C9C:
    case 0x9C9D:
    case 0x9C9E:
    case 0x9C9F:
      // These entries hold UTF-16 as raw bytes, low byte first. The NUL that ends them is removed
      // after the conversion, since half the bytes of plain Latin text are zero before it.
      if (value.Kind == tvBytes) return StripNulTrim(Utf16Text(value.Bytes, false));
      break;
    case 0xC612:
    case 0xC613:
      if (value.Kind == tvInt && value.Ints.size() == 4) return DottedInts(value);
      break;
    case 0xC65A:
    case 0xC65B:
      // The light of a calibration, in the numbers of the Exif LightSource entry.
      if (TryFirstInt(value, i)) return LightSourceText(i);
      break;
    default: break;
  }
  return FormatTagValue(value);
}

std::string ExifRule(std::uint16_t tag, const TTagValue& value) {
  std::int64_t i = 0;
  double v = 0;
  // The value is read once as an integer and once as a number. An integer value sets both flags, a
  // rational or floating value only isNum, so a choice from a list stored as a ratio is not looked
  // up but shown as a number.
  const bool isInt = TryFirstInt(value, i);
  const bool isNum = TryFirstFloat(value, v);
  const bool isBytes = value.Kind == tvBytes;
  switch (tag) {
    case 0x829A:
      if (isNum) return FormatExposureTime(v);
      break;
    case 0x829D:
      if (isNum) return Fnumber(v);
      break;
    case 0x8822:
      if (isInt)
        return EnumText(i, {"Not defined", "Manual", "Program AE", "Aperture priority", "Shutter priority",
                            "Creative (slow speed)", "Action (high speed)", "Portrait", "Landscape"});
      break;
    case 0x8830:
      if (isInt)
        return EnumText(i, {"Unknown", "Standard output sensitivity", "Recommended exposure index", "ISO speed",
                            "SOS and REI", "SOS and ISO speed", "REI and ISO speed", "SOS, REI and ISO speed"});
      break;
    case 0x9000:
    case 0xA000:
      if (isBytes) return VersionText(value.Bytes);
      break;
    case 0x9003:
    case 0x9004:
      if (value.Kind == tvText) return ExifDateText(value.Text);
      break;
    case 0x9101:
      if (isBytes) {
        static constexpr const char* kComp[] = {"-", "Y", "Cb", "Cr", "R", "G", "B"};
        std::string out;
        for (std::size_t k = 0; k < value.Bytes.size(); ++k) {
          if (k > 0) out += ", ";
          // The bytes index kComp, and one above 6 is shown as "-" rather than read past the
          // table. The bytes 1, 2, 3, 0 give "Y, Cb, Cr, -".
          out += kComp[value.Bytes[k] <= 6 ? value.Bytes[k] : 0];
        }
        return out;
      }
      break;
    case 0x9201:
      // The stored value is a base-2 logarithm of the speed: 7 means 2^-7 = 0.0078125 seconds,
      // shown as "1/128 s".
      if (isNum) return FormatExposureTime(std::pow(2.0, -v));
      break;
    case 0x9202:
    case 0x9205:
      // Apertures are stored as twice the base-2 logarithm of the f-number: 5 means 2^2.5 = 5.657,
      // shown as "f/5.7".
      if (isNum) return Fnumber(std::pow(2.0, v / 2));
      break;
    case 0x9203:
      if (isNum) return WithUnit(FormatDecimal(v, 2), " EV");
      break;
    case 0x9204:
      if (isNum) return WithUnit(FormatSignedDecimal(v, 2), " EV");
      break;
    case 0x9206:
      // The largest unsigned 32-bit numerator over 1 stands for infinity. A single-precision or
      // larger value at or above it is treated the same.
      if (isNum) return v >= 4294967295.0 ? "Infinity" : WithUnit(FormatDecimal(v, 2), " m");
      break;
    case 0x9207:
      if (isInt)
        return EnumText(i, {"Unknown", "Average", "Center-weighted average", "Spot", "Multi-spot", "Multi-segment",
                            "Partial"});
      break;
    case 0x9208:
      if (isInt) return LightSourceText(i);
      break;
    case 0x9209:
      if (isInt) return FlashText(i);
      break;
    case 0x920A:
      if (isNum) return WithUnit(FormatDecimal(v, 1), " mm");
      break;
    case 0x927C:
      return FormatInt(static_cast<std::int64_t>(value.Bytes.size())) + " bytes";
    case 0x9286:
      if (isBytes) return UserCommentText(value.Bytes);
      break;
    case 0xA001:
      if (isInt) return ColorSpaceText(i);
      break;
    case 0xA210:
      if (isInt) return EnumText(i, {"", "None", "inches", "cm", "mm", "um"});
      break;
    case 0xA217:
      if (isInt)
        return EnumText(i, {"", "Not defined", "One-chip color area", "Two-chip color area", "Three-chip color area",
                            "Color sequential area", "", "Trilinear", "Color sequential linear"});
      break;
    case 0xA300:
      if (isBytes && !value.Bytes.empty()) {
        // Tested before the list, which ends at 2 and would call a 3 unknown.
        if (value.Bytes[0] == 3) return "Digital camera";
        return EnumText(value.Bytes[0], {"Other", "Film scanner", "Reflection print scanner"});
      }
      break;
    case 0xA301:
      if (isBytes && !value.Bytes.empty() && value.Bytes[0] == 1) return "Directly photographed";
      break;
    case 0xA401:
      if (isInt) return EnumText(i, {"Normal", "Custom"});
      break;
    case 0xA402:
      if (isInt) return EnumText(i, {"Auto", "Manual", "Auto bracket"});
      break;
    case 0xA403:
      if (isInt) return EnumText(i, {"Auto", "Manual"});
      break;
    case 0xA404:
      if (isNum) return v == 0 ? "Not used" : WithUnit(FormatDecimal(v, 2), "x");
      break;
    case 0xA405:
      if (isNum) return WithUnit(FormatDecimal(v, 0), " mm");
      break;
    case 0xA406:
      if (isInt) return EnumText(i, {"Standard", "Landscape", "Portrait", "Night"});
      break;
    case 0xA407:
      if (isInt) return EnumText(i, {"None", "Low gain up", "High gain up", "Low gain down", "High gain down"});
      break;
    case 0xA408:
    case 0xA409:
      if (isInt) return EnumText(i, {"Normal", "Low", "High"});
      break;
    case 0xA40A:
      if (isInt) return EnumText(i, {"Normal", "Soft", "Hard"});
      break;
    case 0xA40C:
      if (isInt) return EnumText(i, {"Unknown", "Macro", "Close", "Distant"});
      break;
    case 0xA432:
      return LensSpecText(value);
    case 0xA460:
      if (isInt)
        return EnumText(i, {"Unknown", "Not a composite image", "General composite image",
                            "Composite image captured while shooting"});
      break;
    default: break;
  }
  return FormatTagValue(value);
}

// Formats the GPS directory's values. Some cases return at once, others leave their text in s;
// when s is still empty after the switch, as for a letter not in the map, the stored value is
// shown as it is.
std::string GpsRule(std::uint16_t tag, const TTagValue& value) {
  std::int64_t i = 0;
  double v = 0;
  std::string s;
  switch (tag) {
    case 0x0000:
      if (value.Kind == tvInt && value.Ints.size() == 4) return DottedInts(value);
      break;
    case 0x0002:
    case 0x0004:
    case 0x0014:
    case 0x0016:
      // Covers the camera's position and the destination's. The hemisphere is not added here, as
      // it is a separate entry with its own tag.
      s = GpsCoordinateText(value);
      if (!s.empty()) return s;
      break;
    case 0x0005:
      if (TryFirstInt(value, i)) return EnumText(i, {"Above sea level", "Below sea level"});
      break;
    case 0x0006:
      if (TryFirstFloat(value, v)) return WithUnit(FormatDecimal(v, 1), " m");
      break;
    case 0x0007:
      if (value.Kind == tvRational && value.Ints.size() >= 3 && value.Dens.size() >= 3) return GpsTimeText(value);
      break;
    case 0x0009:
      if (value.Kind == tvText)
        s = LetterText(value.Text, true, {{"A", "Measurement in progress"}, {"V", "Measurement interoperability"}});
      break;
    case 0x000A:
      if (value.Kind == tvText)
        s = LetterText(value.Text, false, {{"2", "2-dimensional measurement"}, {"3", "3-dimensional measurement"}});
      break;
    case 0x000C:
      if (value.Kind == tvText) s = LetterText(value.Text, true, {{"K", "km/h"}, {"M", "mph"}, {"N", "knots"}});
      break;
    case 0x000E:
    case 0x0010:
    case 0x0017:
      if (value.Kind == tvText) s = LetterText(value.Text, true, {{"T", "True north"}, {"M", "Magnetic north"}});
      break;
    case 0x001B:
    case 0x001C:
      if (value.Kind == tvBytes) return UserCommentText(value.Bytes);
      break;
    case 0x001D:
      if (value.Kind == tvText) return ExifDateText(value.Text);
      break;
    default: break;
  }
  if (!s.empty()) return s;
  return FormatTagValue(value);
}

}  // namespace

// Kinds above 3 have no run, so they are refused before kRuns is indexed. An empty string means
// that the tag has no name here.
std::string ExifTagName(unsigned kind, std::uint16_t tag) {
  if (kind > 3) return {};
  const TRun run = kRuns[kind];
  return FindTagName(std::span<const TTagName>(kTagNames).subspan(run.First, run.Count), tag);
}

// Tells which entries to leave out of a listing, mostly those that describe how the file is
// stored, such as strip offsets and the pointers to the Exif (0x8769) and GPS (0x8825)
// directories. The test depends on the kind: 0x9003 is hidden in the main directory but not in
// Exif, and nothing is hidden in kinds 2 and 3.
bool IsHiddenExifTag(unsigned kind, std::uint16_t tag) {
  if (kind == 0) {
    if (tag >= 0x00FE && tag <= 0x0103) return true;
    if (tag >= 0x0115 && tag <= 0x0117) return true;
    if (tag >= 0x0142 && tag <= 0x0145) return true;
    switch (tag) {
      case 0x0106: case 0x0111: case 0x011C: case 0x014A: case 0x0153: case 0x0201: case 0x0202:
      case 0x0212: case 0x02BC: case 0x83BB: case 0x8649: case 0x8769: case 0x8773: case 0x8825:
      case 0x9003: case 0x9216:
        return true;
      default: return false;
    }
  }
  if (kind == 1) return tag == 0x8828 || tag == 0xA005 || tag == 0xA20C || tag == 0xA302;
  return false;
}

// Sends the value to the rules of its directory. The kind must be the one given to ExifTagName, or
// a tag number shared by two directories gets the other's rules. Unknown kinds are written plainly
// rather than refused.
std::string FormatExifValue(unsigned kind, std::uint16_t tag, const TTagValue& value) {
  switch (kind) {
    case 0: return MainRule(tag, value);
    case 1: return ExifRule(tag, value);
    case 2: return GpsRule(tag, value);
    case 3:
      if (tag == 0x0002 && value.Kind == tvBytes) return VersionText(value.Bytes);
      return FormatTagValue(value);
    default: return FormatTagValue(value);
  }
}

// The common fallback, which looks only at the value's kind and never at a tag. Lists go through
// JoinList and are cut after 24 entries.
std::string FormatTagValue(const TTagValue& value) {
  switch (value.Kind) {
    case tvNone: return {};
    case tvInt: return JoinList(value.Ints.size(), [&](std::size_t i) { return FormatInt(value.Ints[i]); });
    case tvRational: {
      // Numerators and denominators are separate lists; stopping at the shorter keeps both reads
      // in range if their lengths differ.
      const std::size_t n = value.Ints.size() < value.Dens.size() ? value.Ints.size() : value.Dens.size();
      return JoinList(n, [&](std::size_t i) { return FormatDecimal(SafeRatio(value.Ints[i], value.Dens[i]), 4); });
    }
    case tvFloat: return JoinList(value.Floats.size(), [&](std::size_t i) { return FormatDecimal(value.Floats[i], 4); });
    case tvText: return Trim(value.Text);
    case tvBytes: {
      const auto& b = value.Bytes;
      // Up to 64 bytes of printable ASCII are shown as text, with NULs allowed because they often
      // end or pad such fields: "R98" and a NUL reads "R98". Longer or binary data gives only its
      // size, as in "200 bytes".
      bool printable = !b.empty() && b.size() <= 64;
      for (std::size_t i = 0; printable && i < b.size(); ++i) printable = b[i] == 0 || (b[i] >= 32 && b[i] <= 126);
      if (printable) return StripNulTrim(BytesAsText(b));
      return FormatInt(static_cast<std::int64_t>(b.size())) + " bytes";
    }
  }
  return {};
}

// A zero denominator gives 0 instead of infinity or NaN, so 0/0 reads as zero everywhere and
// callers can test for it.
double SafeRatio(std::int64_t num, std::int64_t den) {
  return den == 0 ? 0.0 : static_cast<double>(num) / static_cast<double>(den);
}

std::string FormatDecimal(double value, int decimals) {
  if (!std::isfinite(value)) return {};
  return FormatFixedTrim(value, decimals < 0 ? 0 : decimals);
}

// Puts a plus before positive values, as is usual for exposure compensation. The sign is decided
// after rounding, so a tiny positive value shown as "0" gets none.
std::string FormatSignedDecimal(double value, int decimals) {
  std::string s = FormatDecimal(value, decimals);
  if (value > 0 && s != "0" && !s.empty()) s = "+" + s;
  return s;
}

// Takes seconds: 0.004 gives 1 / 0.004 = 250 and so "1/250 s", while 0.6 stays a decimal. Zero and
// below return early, which also keeps the division from meeting a zero.
std::string FormatExposureTime(double t) {
  if (std::isnan(t)) return {};
  if (t <= 0) return "0 s";
  // Only times up to a quarter second read well as a fraction (0.6 s is no "1/2 s"); the small
  // margin keeps a quarter stored as a single-precision number a fraction.
  if (t >= 0.25001) return WithUnit(FormatDecimal(t, 1), " s");
  const std::string n = RoundedText(1.0 / t);
  // For an extremely small time 1 / t can overflow to infinity; RoundedText then returns an empty
  // string and so does this.
  return n.empty() ? n : "1/" + n + " s";
}

// Accepts integer values only, with no conversion from ratios or floats. On failure out is set to
// 0, so it never keeps an older value.
bool TryFirstInt(const TTagValue& value, std::int64_t& out) {
  out = 0;
  if (value.Kind != tvInt || value.Ints.empty()) return false;
  out = value.Ints[0];
  return true;
}

// Accepts ratios, integers and floats, so a rule need not care how the file stored the number.
// Text, bytes and empty lists give false with out set to 0.
bool TryFirstFloat(const TTagValue& value, double& out) {
  out = 0;
  switch (value.Kind) {
    case tvRational:
      if (value.Ints.empty() || value.Dens.empty()) return false;
      out = SafeRatio(value.Ints[0], value.Dens[0]);
      return true;
    case tvInt:
      if (value.Ints.empty()) return false;
      out = static_cast<double>(value.Ints[0]);
      return true;
    case tvFloat:
      if (value.Floats.empty()) return false;
      out = value.Floats[0];
      return true;
    default: return false;
  }
}

// First walks through all the bytes as UTF-8. One failed sequence anywhere makes the whole text
// ISO 8859-1, so the two readings are never mixed within a text.
std::string DecodeTextBytes(std::span<const std::uint8_t> bytes) {
  const std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::size_t pos = 0;
  while (pos < s.size())
    if (DecodeUtf8(s, pos) == 0xFFFD) return BytesAsText(bytes);
  return std::string(s);
}

// Accepts only ASCII from space to tilde; a NUL or a line break fails. An empty span passes, so
// callers must handle it.
bool IsPrintableText(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b >= 32 && b <= 126; });
}

// Writes two upper-case digits a byte with spaces between: the bytes 2, 3, 0, 0 give "02 03 00
// 00".
std::string HexBytesText(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Reads the bytes as ISO 8859-1, where each byte value is its own Unicode code point, so no input
// can fail. Bytes from 128 up take two bytes in UTF-8: E9 becomes C3 A9. The reserved size is
// therefore a start, not a limit.
std::string BytesAsText(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) AppendUtf8(out, b);
  return out;
}

}  // namespace orvid
