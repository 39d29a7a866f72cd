#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvid {

// Names and English display texts of the entries of the four standard EXIF directories.
// Texts use "." as the decimal separator whatever the locale; other code reads some rows
// back by name ("Make", "Model", "Lens Model", "Software", "ISO", "F Number",
// "Focal Length", "Exposure Time", "Date/Time Original"), so names and formats are fixed.
//
// Directory kinds: 0 main directory, 1 Exif, 2 GPS, 3 Interoperability, 4 maker note.

enum TTagValueKind : std::uint8_t { tvNone, tvInt, tvRational, tvFloat, tvText, tvBytes };

// One entry's value as the directory walker read it; only the fields of its kind are filled.
struct TTagValue {
  TTagValueKind Kind = tvNone;
  std::vector<std::int64_t> Ints;  // integers, or the numerators of rationals
  std::vector<std::int64_t> Dens;  // denominators of rationals
  std::vector<double> Floats;
  std::string Text;  // UTF-8
  std::vector<std::uint8_t> Bytes;
};

// One row of a tag-name table.
struct TTagName {
  std::uint16_t Tag;
  const char* Name;
};
// The name of the first row with the tag, or empty.
std::string FindTagName(std::span<const TTagName> table, std::uint16_t tag);

// Empty for a tag missing from its directory's table and for kinds other than 0 to 3.
std::string ExifTagName(unsigned kind, std::uint16_t tag);
// Structural tags that never become rows (kinds 0 and 1 only).
bool IsHiddenExifTag(unsigned kind, std::uint16_t tag);
// The display text of one entry of kinds 0 to 3; empty means "no row".
std::string FormatExifValue(unsigned kind, std::uint16_t tag, const TTagValue& value);
// The general text of any value.
std::string FormatTagValue(const TTagValue& value);

// Shared by the maker-note formatters.
double SafeRatio(std::int64_t num, std::int64_t den);
// At most `decimals` decimals, trailing zeros cut, "-0" shown as "0"; empty for NaN or infinity.
std::string FormatDecimal(double value, int decimals);
// As FormatDecimal, with "+" in front of a positive value that does not show as "0".
std::string FormatSignedDecimal(double value, int decimals);
// "1/N s" up to a quarter second, else the seconds with one decimal ("0.6 s", "2.5 s", "30 s").
std::string FormatExposureTime(double seconds);
// A LensSpecification value (shortest and longest focal length, their f-numbers) as
// '24-70 mm f/2.8'; the general text when the value is not four rationals.
std::string LensSpecText(const TTagValue& value);
bool TryFirstInt(const TTagValue& value, std::int64_t& out);
bool TryFirstFloat(const TTagValue& value, double& out);
// Every byte is printable ASCII (32 to 126); true for no bytes.
bool IsPrintableText(std::span<const std::uint8_t> bytes);
// Each byte as two upper-case hexadecimal digits, separated by blanks ("02 10 00 00").
std::string HexBytesText(std::span<const std::uint8_t> bytes);
// Each byte as the character of the same code (ISO 8859-1), as UTF-8.
std::string BytesAsText(std::span<const std::uint8_t> bytes);
// The bytes as UTF-8 when they decode without a replacement character, else as ISO 8859-1.
std::string DecodeTextBytes(std::span<const std::uint8_t> bytes);

}  // namespace orvid
