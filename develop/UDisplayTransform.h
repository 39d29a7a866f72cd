#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "develop/UIccProfile.h"
#include "develop/UPerceptual.h"

namespace orvid {

// Working RGB to the display's linear RGB, row by row, applied to the column (R, G, B).
using TDisplayMatrix = std::array<float, 9>;

inline constexpr int DisplayTableSize = 65537;
inline constexpr int GpuLutSize = 4097;

struct TDisplayTables {
  TDisplayMatrix M{};
  // Entry j: the display byte for display-linear light j / 65536 (red, green, blue).
  std::array<std::vector<std::uint8_t>, 3> Gamma;
};

// The table index of display-linear light: 0 at or below 0 (and for NaN), 65536 at or above 1,
// otherwise v x 65536 rounded to the nearest integer, halves to even.
inline int DisplayIndex(float v) {
  // Without branches or a library call, as it runs three times for every pixel drawn: the product
  // is limited to 0 .. 65536 (NaN to 0), and adding and taking away 2^23 rounds it to the nearest
  // integer, halves to even, exactly as nearbyint does in the default rounding mode.
  float x = v * 65536.0f;
  x = x > 0.0f ? x : 0.0f;
  x = x < 65536.0f ? x : 65536.0f;
  return static_cast<int>((x + 8388608.0f) - 8388608.0f);
}

// The last step of every on-screen render: working RGB to the 8-bit values of one display.
// Immutable once made; shared between threads.
class TDisplay {
 public:
  bool IsSrgb() const { return srgb_; }
  const std::string& Name() const { return name_; }
  const std::string& Key() const { return key_; }
  const TDisplayTables* Tables() const { return &tables_; }
  // Empty for displays with sRGB-like curves; else 3 x 4097 display-encoded values indexed by the
  // sRGB encoding j / 4096 of the light.
  const std::vector<float>& GpuLut() const { return gpuLut_; }

  // Converts `count` pixels of blue, green, red, alpha holding sRGB colours to this display, in
  // place; alpha stays. Nothing happens for the sRGB display.
  void ConvertSrgb(std::uint8_t* pixels, std::int64_t count) const;

  // One working-space pixel to display bytes by the table contract.
  void ToDisplay(float r, float g, float b, std::uint8_t& outR, std::uint8_t& outG, std::uint8_t& outB) const {
    const float* m = tables_.M.data();
    outR = tables_.Gamma[0][static_cast<std::size_t>(DisplayIndex(m[0] * r + m[1] * g + m[2] * b))];
    outG = tables_.Gamma[1][static_cast<std::size_t>(DisplayIndex(m[3] * r + m[4] * g + m[5] * b))];
    outB = tables_.Gamma[2][static_cast<std::size_t>(DisplayIndex(m[6] * r + m[7] * g + m[8] * b))];
  }
  // A row of interleaved working RGB floats to blue, green, red, 255: byte for byte what
  // ToDisplayRowReference (ToDisplay for each pixel) gives, several pixels at a time.
  void ToDisplayRow(const float* rgb, std::uint8_t* bgra, std::int64_t count) const;
  void ToDisplayRowReference(const float* rgb, std::uint8_t* bgra, std::int64_t count) const;

 private:
  friend std::shared_ptr<const TDisplay> CreateSrgbDisplay();
  friend std::shared_ptr<const TDisplay> DisplayFromProfile(const TIccDisplayProfile&, const std::string&);
  TDisplay() = default;
  void FinishTables();

  bool srgb_ = false;
  std::string name_;
  std::string key_;
  TDisplayTables tables_;
  std::vector<float> gpuLut_;
  TMatrix3 srgbToDisplay_{};
  // The table each channel's row conversion reads (the first of equal ones).
  std::array<std::uint8_t, 3> rowTable_{0, 1, 2};
};

using IDisplayTransform = std::shared_ptr<const TDisplay>;

// The shared sRGB display, made once.
IDisplayTransform SrgbDisplay();
std::shared_ptr<const TDisplay> CreateSrgbDisplay();
// The display of a parsed profile, or the shared sRGB display when the profile is sRGB in all but
// name. The key is the profile's identity key: its path, "|", size, "|", time stamp.
IDisplayTransform DisplayFromProfile(const TIccDisplayProfile& profile, const std::string& key);

double LinearToSrgb(double x);
double SrgbToLinear(double x);
// 256 floats: entry i = SrgbToLinear(i / 255).
const float* SrgbDecodeTable();

// A profile's linear RGB to working RGB (both relative to D50).
TDisplayMatrix ProfileToWorkingMatrix(const std::array<double, 9>& rgbToXyz);
// Linear sRGB to working RGB.
TDisplayMatrix SrgbToWorkingMatrix();

// The encoded value whose linear value is y (curves are taken to be non-decreasing).
double InverseCurve(const TIccCurve& curve, double y);
bool IsSrgbCurve(const TIccCurve& curve);

}  // namespace orvid
