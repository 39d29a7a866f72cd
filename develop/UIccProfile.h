#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvid {

enum TIccCurveKind { icIdentity, icGamma, icTable, icParametric };

// One tone curve of a matrix/TRC profile: maps an encoded value (0..1) to linear light (0..1).
struct TIccCurve {
  TIccCurveKind Kind = icIdentity;
  double Gamma = 0;
  std::vector<double> Table;
  int ParamType = 0;
  std::array<double, 7> P{};  // g, a, b, c, d, e, f

  double Eval(double encoded) const;
};

struct TIccDisplayProfile {
  std::string Description;              // UTF-8
  std::array<double, 9> RgbToXyz{};     // rows X, Y, Z; column k = colourant k
  std::array<TIccCurve, 3> Curves;      // red, green, blue
};

// True when the bytes are a usable RGB matrix/TRC profile; the profile is filled as far as read
// either way. Never raises: every structural problem gives false.
bool ParseDisplayProfile(std::span<const std::uint8_t> data, TIccDisplayProfile& profile);

// Tag readers of the parser (offset and size of the tag within the whole profile).
bool ReadIccCurve(std::span<const std::uint8_t> data, std::int64_t offset, std::int64_t size, TIccCurve& curve);
std::string ReadIccDescription(std::span<const std::uint8_t> data, std::int64_t offset, std::int64_t size);

}  // namespace orvid
