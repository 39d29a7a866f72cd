#pragma once
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "develop/UPerceptual.h"
#include "export/UExportTypes.h"

namespace orvid {

// Output colour for exports: from the working space (linear ProPhoto RGB, D50) to sRGB,
// Display P3, Adobe RGB (1998) or ProPhoto RGB, and the ICC profile that tells other programs
// which of them a file holds.

// The space's transfer curve, linear to encoded and back; both give 0 at or below 0 and 1 at or
// above 1. sRGB and Display P3 share the sRGB curve; Adobe RGB and ProPhoto RGB are pure powers.
double EncodeTransfer(TOutputSpace space, double x);
double DecodeTransfer(TOutputSpace space, double x);

// The profile description: "sRGB", "Display P3", "Adobe RGB (1998)", "ProPhoto RGB".
std::string_view SpaceName(TOutputSpace space);

// The profile connection white (the ICC D50 illuminant) that every matrix below ends on.
inline constexpr TVector3 IccD50 = {0.9642, 1.0, 0.8249};

// Linear RGB of the space to XYZ of its own white (Y = 1), from its primaries.
TMatrix3 RgbToXyz(TOutputSpace space);
// Linear RGB of the space to XYZ relative to D50 (Bradford-adapted where the white differs).
TMatrix3 RgbToXyzD50(TOutputSpace space);
// Working RGB to the space's linear RGB; the identity for ProPhoto RGB.
TMatrix3 WorkingToOutputMatrix(TOutputSpace space);

// The ICC version 2.1 display profile of the space (matrix and tone curves); the same space
// always gives the same bytes.
std::vector<std::uint8_t> BuildIccProfile(TOutputSpace space);

// Working-space floats (1.0 = full scale) to 16-bit output values: matrix, optional gamut
// compression (perceptual intent), then the transfer curve read from a table. Built once per
// export; immutable afterwards, so any number of threads may use one transform at once.
class TOutputTransform {
 public:
  static constexpr int TableSteps = 16384;
  // Steps of the shared table of the compression curve (see CompressPixel).
  static constexpr int CurveSteps = 4096;

  TOutputTransform(TOutputSpace space, TRenderIntent intent);

  TOutputSpace Space() const { return FSpace; }
  bool Compresses() const { return FCompress; }
  // Per output channel: how far working colours reach from the grey axis (with 1 % to spare),
  // and the scale of its compression curve (1 when the channel needs none).
  float Limit(int channel) const { return FLimit[channel]; }
  float CompressionScale(int channel) const { return FScale[channel]; }
  // Row by row, single precision, as the conversion applies it.
  const std::array<float, 9>& Matrix() const { return FM; }

  void Convert(float r, float g, float b, std::uint16_t& outR, std::uint16_t& outG, std::uint16_t& outB) const;
  // `count` pixels of interleaved working RGB to interleaved output values; the same values as
  // Convert pixel by pixel.
  void ConvertRow(const float* rgb, std::uint16_t* out, std::int64_t count) const;
  // The same steps one channel at a time in plain C++, the reference that the vector code of
  // Convert and ConvertRow must match exactly.
  void ConvertScalar(float r, float g, float b, std::uint16_t out[3]) const;

  // Gamut compression of output-space linear values; nothing when the transform has none. The
  // largest channel never changes; a channel at the limit's distance from it lands on the edge.
  void Compress(float& r, float& g, float& b) const;
  // Output-space linear value to its encoded 16-bit value through the table: 0 at or below 0
  // (and for NaN), 65535 at or above 1.
  std::uint16_t Encode(float v) const;
  // Whether a working-space colour lies outside the output space. Colours brighter than the
  // working white are not reported for exceeding 1.
  bool OutOfGamut(float r, float g, float b) const;

 private:
  friend struct TOutputPixel;

  TOutputSpace FSpace;
  std::array<float, 9> FM{};
  std::vector<std::uint16_t> FTable;  // TableSteps + 2 entries; the last repeats the one before
  bool FCompress = false;
  std::array<float, 3> FLimit{};
  std::array<float, 3> FScale{1.0f, 1.0f, 1.0f};
  std::array<bool, 3> FCompressChannel{};  // the channel leaves the gamut somewhere
  // The tables as pairs (entry, step to the next), for the pixel code.
  std::vector<float> FTablePairs;
  const float* FCurvePairs = nullptr;  // the shared compression curve
};

}  // namespace orvid
