#pragma once
#include <cstdint>
#include <string>

#include "decode/UExifTags.h"

namespace orvid {

// Names and English display texts of the entries of a Fujifilm maker note ("FUJIFILM", then a
// little-endian directory whose offsets count from the note's first byte).

// Empty for a tag without a name (the walker then names it "Tag 0x....").
std::string FujiTagName(std::uint16_t tag);
// Empty when the tag has no rule or the value does not fit it (the walker then shows the
// general value text).
std::string FormatFujiValue(std::uint16_t tag, const TTagValue& value);

}  // namespace orvid
