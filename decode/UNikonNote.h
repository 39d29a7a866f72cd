#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "decode/UExifTags.h"

namespace orvid {

// Names and English display texts of the entries of a Nikon maker note ("Nikon", NUL, version,
// then a TIFF header of its own at byte 10 from which every offset inside counts).

// Empty for a tag without a name (the walker then names it "Tag 0x....").
std::string NikonTagName(std::uint16_t tag);
// The pointer to the note's preview directory is never listed.
bool IsHiddenNikonTag(std::uint16_t tag);
// Empty when the tag has no rule or the value does not fit it (the walker then shows the
// general value text). `bigEndian` is the note's byte order, needed by Power Up Time.
std::string FormatNikonValue(std::uint16_t tag, const TTagValue& value, bool bigEndian);
// "0210" -> "2.10"; four bytes that do not start with a digit stay as they are.
std::string NikonVersionText(std::span<const std::uint8_t> bytes);
// The names of the lens-type flag bits set in v, or "AF" when none is.
std::string NikonLensTypeText(std::int64_t v);

}  // namespace orvid
