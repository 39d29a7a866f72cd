#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "develop/UGpuLookDesc.h"
#include "develop/UMasks.h"

namespace orvid {

// Strength of one mask for every pixel of an image of AWidth x AHeight; immutable once built,
// read from many threads at once.
class TMaskEvaluator {
 public:
  struct TPart {
    TMaskKind Kind = TMaskKind::mkLinear;
    TMaskOp Op = TMaskOp::moAdd;
    double AX = 0, AY = 0, DX = 0, DY = 0, InvLen2 = 0;
    double CX = 0, CY = 0, Cos = 0, Sin = 0, InvRX = 0, InvRY = 0, Inner = 0;
    double LumLo = 0, LumHi = 0, LumFall = 0;
    double ColHue = 0, ColRange = 0, ColFall = 0, ColSat = 0;
    std::vector<float> Map;
    std::int32_t MapW = 0, MapH = 0;
    double MapSX = 0, MapSY = 0;
  };

  // ACacheKey names the mask in the brush-raster cache ("m" + id); empty bypasses the cache.
  TMaskEvaluator(const TMask& AMask, double AWidth, double AHeight, std::string_view ACacheKey);

  // ALum: perceptual luminance; AHue: degrees 0 .. 360; ASat: 0 .. 1, of the pixel before the look.
  float ValuePixel(float X, float Y, float ALum, float AHue, float ASat) const;
  float Value(float X, float Y) const { return ValuePixel(X, Y, 0.5f, 0.0f, 0.0f); }
  float ValueLum(float X, float Y, float ALum) const { return ValuePixel(X, Y, ALum, 0.0f, 0.0f); }
  // ValuePixel of Count pixels; Lum, Hue and Sat may be null (then 0.5, 0 and 0).
  void ValueSpan(const float* X, const float* Y, const float* Lum, const float* Hue, const float* Sat, float* Out,
                 int Count) const;

  // Appends the mask and its components to the GPU description; false with Why set when the
  // description already holds 32 masks or 16,000,000 map values (grTooMuch) or a part has an
  // unknown kind (grError), and then nothing is appended. ALookIndex: the mask's local look in
  // ADesc.Looks or -1; AShow tints the mask red.
  bool GpuDescribe(TGpuLookDesc& ADesc, std::int32_t ALookIndex, bool AShow) const;

  bool NeedsLum() const { return FNeedsLum; }
  bool NeedsColor() const { return FNeedsColor; }

  const std::vector<TPart>& Parts() const { return FParts; }
  bool Invert() const { return FInvert; }
  double Density() const { return FDensity; }

 private:
  std::vector<TPart> FParts;
  bool FInvert = false;
  double FDensity = 0;
  bool FNeedsLum = false;
  bool FNeedsColor = false;
};

}  // namespace orvid
