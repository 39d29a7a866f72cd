#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvid {

// MD5 message digest (RFC 1321). Used for cache file names, never for security.
std::array<std::uint8_t, 16> Md5(std::string_view bytes);
// The digest as 32 lower-case hexadecimal digits.
std::string Md5Hex(std::string_view bytes);

}  // namespace orvid
