#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "decode/UExifTags.h"

namespace orvid {

// Names and English display texts of the maker-note entries of Canon, Sony, Panasonic and
// Olympus (OM System) cameras, and the code tables shared by every maker-note vocabulary.
// Every routine returns an empty text when it has nothing to say; the directory walker then
// falls back to the general value text or leaves the entry out.

// One row of a code table: a stored number and its display text.
struct TCode {
  std::int64_t Value;
  const char* Text;
};

// The text of the first row holding `value`, else `value` in decimal (never "Unknown").
std::string LookupCode(std::int64_t value, std::span<const TCode> table);

// The first integer of a tvInt value or the first numerator of a tvRational value (so 7/10
// counts as 7); false, with 0, otherwise.
bool TryFirstIntOrNumerator(const TTagValue& value, std::int64_t& out);

// Adds one row (name, text) to the maker-note section; the walker caps the row count.
using TAddRowProc = std::function<void(const std::string& name, const std::string& text)>;

// Canon: a header-less directory; tag 0x0001 (camera settings) becomes rows of its own.
std::string CanonTagName(std::uint16_t tag);
std::string FormatCanonValue(std::uint16_t tag, const TTagValue& value);
void AddCanonCameraSettings(const TTagValue& value, const TAddRowProc& addRow);

// Sony.
std::string SonyTagName(std::uint16_t tag);
std::string FormatSonyValue(std::uint16_t tag, const TTagValue& value);
// The 8-byte LensSpecification value with its focal lengths and f-numbers as packed BCD.
std::string SonyLensSpecText(std::span<const std::uint8_t> bytes);

// Panasonic.
std::string PanasonicTagName(std::uint16_t tag);
std::string FormatPanasonicValue(std::uint16_t tag, const TTagValue& value);
// Printable ASCII padded with NULs, trimmed; empty when any other byte is in it.
std::string FixedAsciiText(std::span<const std::uint8_t> bytes);

// Olympus and OM System: the note's own directory names nothing; its entries 0x2010
// (equipment) and 0x2020 (camera settings) open sub-directories whose entries are named.
bool IsOlympusSubIfd(std::uint16_t tag);
std::string OlympusTagName(std::uint16_t subIfd, std::uint16_t tag);
std::string FormatOlympusValue(std::uint16_t subIfd, std::uint16_t tag, const TTagValue& value);

}  // namespace orvid
