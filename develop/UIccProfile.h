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

// What the header and the tag table tell of any ICC profile, usable or not.
struct TIccOutline {
  bool IsProfile = false;    // a header with "acsp" and a tag table within the data
  std::string DeviceClass;   // "mntr" for a display; "scnr", "prtr", "link", "spac", "abst", "nmcl"
  std::string ColorSpace;    // "RGB ", "GRAY", "CMYK"...
  std::string Description;   // UTF-8; empty without a readable one
  bool HasMatrix = false;    // the three colourant and the three curve tags are listed
  bool HasTables = false;    // a lookup-table tag (A2B0..2, B2A0..2) is listed
};
// Never raises: what cannot be read stays empty.
TIccOutline ReadIccOutline(std::span<const std::uint8_t> data);

// Tag readers of the parser (offset and size of the tag within the whole profile).
bool ReadIccCurve(std::span<const std::uint8_t> data, std::int64_t offset, std::int64_t size, TIccCurve& curve);
std::string ReadIccDescription(std::span<const std::uint8_t> data, std::int64_t offset, std::int64_t size);

}  // namespace orvid
