#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/UByteReader.h"
#include "decode/UMetadata.h"

namespace orvid {

// Rows of the IPTC and ICC sections. Both formats are big-endian; every position is checked
// against the block's length, and a length that does not fit ends the reading with the rows
// gathered so far.

// The data of the IPTC resource (id 0x0404) of a Photoshop image-resource block, or empty.
std::vector<std::uint8_t> FindPhotoshopIptc(std::span<const std::uint8_t> bytes);
void DecodeIptc(std::span<const std::uint8_t> bytes, TMetaSection& section);
void DecodeIccHeader(std::span<const std::uint8_t> bytes, TMetaSection& section);

// The 8-bit text (NULs included) stands at `pos`.
bool HasAsciiAt(const TByteReader& r, std::uint64_t pos, std::string_view text);

std::string IptcDatasetName(int number);
std::string FormatIptcValue(int number, const std::string& text);
bool FindIccTag(std::span<const std::uint8_t> bytes, std::string_view signature, std::int64_t& offset,
                std::int64_t& size);
std::string IccTagText(std::span<const std::uint8_t> bytes, std::string_view signature);
std::string IccClassName(const std::string& signature);
std::string IccPlatformName(const std::string& signature);

}  // namespace orvid
