#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Byte-string helpers for the hand-made metadata blocks of the decode tests.
namespace orvid::test {

inline std::vector<std::uint8_t> B(const std::string& s) { return {s.begin(), s.end()}; }
inline std::string Be16(unsigned v) { return {char((v >> 8) & 0xFF), char(v & 0xFF)}; }
inline std::string Be32(std::uint32_t v) { return Be16(v >> 16) + Be16(v & 0xFFFF); }
inline std::string Le32(std::uint32_t v) {
  return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}

}  // namespace orvid::test
