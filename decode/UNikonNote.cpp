/*
 * Turns the entries of one maker-note directory into row names and English value texts. Names come
 * from a single tag table; values go through a switch on the tag, where a case checks the kind and
 * count of the decoded value before it formats the number or looks it up in a code table. An empty
 * string means that a tag has no rule or that its value does not fit the rule, which lets the
 * caller fall back to a general text. The functions keep no state and may be called in any order.
 */
#include "decode/UNikonNote.h"

#include "core/UFormat.h"
#include "core/UNumText.h"
#include "decode/UMakerNotes.h"

namespace orvid {

namespace {

// Names are not unique: 0x001D and 0x00A0 both give "Serial Number", 0x0094 and 0x00AA both give
// "Saturation", so a row's name does not lead back to its tag. MakerNoteIso finds its row by the
// name "ISO", so the text of 0x0002 is more than a label.
constexpr TTagName kNames[] = {
    {0x0001, "Maker Note Version"},
    {0x0002, "ISO"},
    {0x0003, "Color Mode"},
    {0x0004, "Quality"},
    {0x0005, "White Balance"},
    {0x0006, "Sharpness"},
    {0x0007, "Focus Mode"},
    {0x0008, "Flash Setting"},
    {0x0009, "Flash Type"},
    {0x000B, "White Balance Fine Tune"},
    {0x000C, "White Balance RB Levels"},
    {0x000F, "ISO Selection"},
    {0x0012, "Flash Exposure Comp"},
    {0x0013, "ISO Setting"},
    {0x0016, "Image Boundary"},
    {0x001A, "Image Processing"},
    {0x001B, "Crop Hi Speed"},
    {0x001D, "Serial Number"},
    {0x001E, "Color Space"},
    {0x0022, "Active D-Lighting"},
    {0x0023, "Picture Control Data"},
    {0x0024, "World Time"},
    {0x0025, "ISO Info"},
    {0x002A, "Vignette Control"},
    {0x002B, "Distort Info"},
    {0x0080, "Image Adjustment"},
    {0x0081, "Tone Comp"},
    {0x0082, "Auxiliary Lens"},
    {0x0083, "Lens Type"},
    {0x0084, "Lens"},
    {0x0085, "Manual Focus Distance"},
    {0x0086, "Digital Zoom"},
    {0x0087, "Flash Mode"},
    {0x0088, "AF Info"},
    {0x0089, "Shooting Mode"},
    {0x008A, "Auto Bracket Release"},
    {0x008B, "Lens F Stops"},
    {0x008C, "Contrast Curve"},
    {0x008D, "Color Hue"},
    {0x008F, "Scene Mode"},
    {0x0090, "Light Source"},
    {0x0091, "Shot Info"},
    {0x0092, "Hue Adjustment"},
    {0x0093, "NEF Compression"},
    {0x0094, "Saturation"},
    {0x0095, "Noise Reduction"},
    {0x0096, "NEF Linearization Table"},
    {0x0097, "Color Balance"},
    {0x0098, "Lens Data"},
    {0x0099, "Raw Image Center"},
    {0x009A, "Sensor Pixel Size"},
    {0x009C, "Scene Assist"},
    {0x009E, "Retouch History"},
    {0x00A0, "Serial Number"},
    {0x00A2, "Image Data Size"},
    {0x00A5, "Image Count"},
    {0x00A6, "Deleted Image Count"},
    {0x00A7, "Shutter Count"},
    {0x00A8, "Flash Info"},
    {0x00A9, "Image Optimization"},
    {0x00AA, "Saturation"},
    {0x00AB, "Vari Program"},
    {0x00AC, "Image Stabilization"},
    {0x00AD, "AF Response"},
    {0x00B0, "Multi Exposure"},
    {0x00B1, "High ISO Noise Reduction"},
    {0x00B3, "Toning Effect"},
    {0x00B6, "Power Up Time"},
    {0x00B7, "AF Info 2"},
    {0x00B8, "File Info"},
    {0x00B9, "AF Tune"},
    {0x00BB, "Retouch Info"},
};

// The index is the bit number, so the order carries the meaning: bit 1 (value 2) is "D", bit 3
// (value 8) is "VR".
constexpr const char* kLensTypeFlags[8] = {"MF", "D", "G", "VR", "1", "FT-1", "E", "AF-P"};

constexpr TCode kColorSpace[] = {{1, "sRGB"}, {2, "Adobe RGB"}};
// The codes have gaps (0, 1, 3, 5, 7, then 65535), hence pairs of code and text rather than an
// array indexed by the code.
constexpr TCode kActiveDLighting[] = {{0, "Off"}, {1, "Low"}, {3, "Normal"}, {5, "High"}, {7, "Extra high"},
                                      {65535, "Auto"}};
constexpr TCode kVignetteControl[] = {{0, "Off"}, {1, "Low"}, {3, "Normal"}, {5, "High"}};
constexpr TCode kFlashMode[] = {{0, "Did not fire"},          {1, "Fired"},           {7, "Fired, external"},
                                {8, "Fired, commander mode"}, {9, "Fired, TTL mode"}, {18, "LED light"}};
constexpr TCode kNefCompression[] = {{1, "Lossy (type 1)"},
                                     {2, "Uncompressed"},
                                     {3, "Lossless"},
                                     {4, "Lossy (type 2)"},
                                     {5, "Striped packed 12-bit"},
                                     {6, "Uncompressed (reduced to 12-bit)"},
                                     {7, "Unpacked 12-bit"},
                                     {8, "Small"},
                                     {9, "Packed 12-bit"},
                                     {10, "Packed 14-bit"},
                                     {13, "High efficiency"},
                                     {14, "High efficiency*"}};
constexpr TCode kHighIsoNr[] = {{0, "Off"},    {1, "Minimal"},     {2, "Low"}, {3, "Medium low"},
                                {4, "Normal"}, {5, "Medium high"}, {6, "High"}};

// Accepts exactly one integer and writes v only on success; an entry with two integers fails, and
// the caller then returns an empty text.
bool OneInt(const TTagValue& value, std::int64_t& v) {
  if (value.Kind != tvInt || value.Ints.size() != 1) return false;
  v = value.Ints[0];
  return true;
}

// Numerators and denominators sit in separate lists, so both lengths are checked before either is
// indexed.
bool OneRational(const TTagValue& value, double& v) {
  if (value.Kind != tvRational || value.Ints.size() != 1 || value.Dens.size() != 1) return false;
  v = SafeRatio(value.Ints[0], value.Dens[0]);
  return true;
}

// True only for exactly n ratios, which makes every index below n valid in both lists.
bool Rationals(const TTagValue& value, std::size_t n) {
  return value.Kind == tvRational && value.Ints.size() == value.Dens.size() && value.Ints.size() == n;
}

// Reads b[0] to b[6], so the caller must pass at least seven bytes. Byte order matters for the
// two-byte year alone: 07 E4 is 2020 in a big-endian note, while a little-endian one stores E4 07.
std::string PowerUpTime(const std::vector<std::uint8_t>& b, bool bigEndian) {
  const int year = bigEndian ? (b[0] << 8) | b[1] : (b[1] << 8) | b[0];
  // Also rejects a year read in the wrong byte order: 0x07E4 (2020) swapped is 0xE407, or 58375.
  if (year < 1990 || year > 2100) return {};
  return Fmt("%d-%.2d-%.2d %.2d:%.2d:%.2d", year, b[2], b[3], b[4], b[5], b[6]);
}

}  // namespace

std::string NikonTagName(std::uint16_t tag) {
  return FindTagName(kNames, tag);
}

bool IsHiddenNikonTag(std::uint16_t tag) { return tag == 0x0011; }

std::string NikonVersionText(std::span<const std::uint8_t> bytes) {
  // A version stored as numbers rather than digits would show control characters.
  if (!IsPrintableText(bytes)) return HexBytesText(bytes);
  // Only the first byte is tested for being a digit, so "02AB" is still split and becomes "2.AB".
  if (bytes.size() != 4 || bytes[0] < '0' || bytes[0] > '9') return BytesAsText(bytes);
  std::string text = BytesAsText(bytes.first(2)) + "." + BytesAsText(bytes.subspan(2));
  // Drops one zero at most, so a digit remains before the point: "0210" goes through "02.10" to
  // "2.10", and "0021" gives "0.21".
  if (text[0] == '0') text.erase(0, 1);
  return text;
}

// Tests the bits from low to high, so 14 (bits 1, 2 and 3) gives "D, G, VR". Bits above 7 are
// ignored: 256 sets none of the eight and gives "AF".
std::string NikonLensTypeText(std::int64_t v) {
  std::string out;
  for (int bit = 0; bit < 8; ++bit) {
    if ((v & (std::int64_t(1) << bit)) == 0) continue;
    if (!out.empty()) out += ", ";
    out += kLensTypeFlags[bit];
  }
  return out.empty() ? std::string("AF") : out;
}

// A damaged file can give an entry any type or count, so a case has to check both before it
// indexes Ints, Dens or Bytes.
std::string FormatNikonValue(std::uint16_t tag, const TTagValue& value, bool bigEndian) {
  std::int64_t v = 0;
  double r = 0;
  switch (tag) {
    case 0x0001:
      return value.Kind == tvBytes && value.Bytes.size() == 4 ? NikonVersionText(value.Bytes) : std::string();
    case 0x0002:
    case 0x0013:
      if (value.Kind != tvInt || value.Ints.empty()) return {};
      // With two or more numbers the second one is the speed: {0, 200} gives "200", while a lone
      // {400} gives "400".
      return FormatInt(value.Ints.size() >= 2 ? value.Ints[1] : value.Ints[0]);
    case 0x000B: return value.Kind == tvInt && !value.Ints.empty() ? FormatInt(value.Ints[0]) : std::string();
    case 0x000C:
      // Needs at least two ratios and shows the first two; further ones are ignored rather than
      // making the value unfit.
      if (value.Kind != tvRational || value.Ints.size() < 2 || value.Dens.size() < 2) return {};
      return "R " + FormatDecimal(SafeRatio(value.Ints[0], value.Dens[0]), 3) + ", B " +
             FormatDecimal(SafeRatio(value.Ints[1], value.Dens[1]), 3);
    case 0x001E: return OneInt(value, v) ? LookupCode(v, kColorSpace) : std::string();
    case 0x0022: return OneInt(value, v) ? LookupCode(v, kActiveDLighting) : std::string();
    case 0x002A: return OneInt(value, v) ? LookupCode(v, kVignetteControl) : std::string();
    case 0x0083: return OneInt(value, v) ? NikonLensTypeText(v) : std::string();
    case 0x0084: return Rationals(value, 4) ? LensSpecText(value) : std::string();
    case 0x0085: return OneRational(value, r) ? FormatDecimal(r, 2) + " m" : std::string();
    case 0x0086: return OneRational(value, r) ? FormatDecimal(r, 2) + "x" : std::string();
    case 0x0087: return OneInt(value, v) ? LookupCode(v, kFlashMode) : std::string();
    case 0x0093: return OneInt(value, v) ? LookupCode(v, kNefCompression) : std::string();
    case 0x0099:
      if (value.Kind != tvInt || value.Ints.size() != 2) return {};
      return FormatInt(value.Ints[0]) + ", " + FormatInt(value.Ints[1]);
    case 0x009A:
      if (!Rationals(value, 2)) return {};
      return FormatDecimal(SafeRatio(value.Ints[0], value.Dens[0]), 2) + " \u00D7 " +
             FormatDecimal(SafeRatio(value.Ints[1], value.Dens[1]), 2) + " \u00B5m";
    case 0x00B1: return OneInt(value, v) ? LookupCode(v, kHighIsoNr) : std::string();
    case 0x00B6:
      // The exact length of eight covers the unchecked indexing in PowerUpTime.
      return value.Kind == tvBytes && value.Bytes.size() == 8 ? PowerUpTime(value.Bytes, bigEndian) : std::string();
    default: return {};
  }
}

}  // namespace orvid
