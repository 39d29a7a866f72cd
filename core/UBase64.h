#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvid {

// Standard Base64 (A-Z, a-z, 0-9, "+", "/", "=" padding) on one line without breaks.
std::string EncodeBase64(std::span<const std::uint8_t> bytes);
// Strict: only the alphabet, a length that is a multiple of 4 and at most two "=" at the end;
// anything else (blanks and line breaks included) gives nullopt.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text);

}  // namespace orvid
