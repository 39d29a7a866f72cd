#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "develop/UGpuLookDesc.h"

namespace orvid {

// Positions are normalised to the decoded photo (x, y in 0 .. 1); radii are fractions of its width.

enum class TMaskKind : std::uint8_t { mkLinear, mkRadial, mkBrush, mkLuminosity, mkColor, mkSubject };
enum class TMaskOp : std::uint8_t { moAdd, moSubtract, moIntersect };
enum class TBrushShape : std::uint8_t { bsCircle, bsSquare, bsTriangle };

struct TBrushStroke {
  TBrushShape Shape = TBrushShape::bsCircle;
  double Radius = 0;   // fraction of the photo's width
  double Feather = 0;  // soft outer fraction of the tip
  bool Erase = false;
  std::vector<double> Points;  // x, y, x, y, ...

  bool operator==(const TBrushStroke&) const = default;
};

// The meaning of X1 .. Feather depends on Kind; fields a kind does not use stay zero.
struct TMaskComponent {
  TMaskKind Kind = TMaskKind::mkLinear;
  TMaskOp Op = TMaskOp::moAdd;  // ignored for a mask's first component
  double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0, RX = 0, RY = 0, Angle = 0, Feather = 0;
  std::vector<TBrushStroke> Strokes;
  std::int32_t DataW = 0, DataH = 0;
  std::string Data;  // subject coverage map in its run-length Base64 text

  bool operator==(const TMaskComponent&) const = default;
};

struct TMask {
  std::int32_t Id = 0;  // scope "m" + Id
  std::string Name;
  bool Invert = false;
  double Density = 0;
  std::vector<TMaskComponent> Components;

  bool operator==(const TMask&) const = default;
};

using TMaskList = std::vector<TMask>;

inline constexpr int kMaxMasks = 32;
inline constexpr int kMaxMaskComponents = 8;
inline constexpr int kMaxBrushStrokes = 400;
inline constexpr int kMaxStrokeNumbers = 6000;
inline constexpr int kMaxSubjectMapSide = 512;
inline constexpr int kMaxGpuMasks = 32;
inline constexpr std::size_t kMaxGpuMapValues = 16'000'000;

TMaskComponent MakeLinearComponent(double X1, double Y1, double X2, double Y2, TMaskOp Op);
TMaskComponent MakeRadialComponent(double CX, double CY, double RX, double RY, TMaskOp Op);
TMaskComponent MakeLuminosityComponent(double Lo, double Hi, double Fall, TMaskOp Op);
TMaskComponent MakeColorComponent(double Hue, double Range, double MinSat, double Fall, TMaskOp Op);
TBrushStroke MakeBrushStroke(TBrushShape Shape, double Radius, double Feather, bool Erase, double X, double Y);
TMaskComponent MakeBrushComponent(const TBrushStroke& Stroke, TMaskOp Op);
TMaskComponent MakeSubjectComponent(std::int32_t W, std::int32_t H, std::span<const std::uint8_t> Coverage, TMaskOp Op);
TMask MakeMask(std::int32_t Id, const TMaskComponent& Component);

// Index of the first mask with this id, or -1.
int IndexOfMask(const TMaskList& Masks, std::int32_t Id);
// One more than the largest id and at least 1; when the largest id is the greatest 32-bit value,
// the smallest id not in use.
std::int32_t NextMaskId(const TMaskList& Masks);

// Compact JSON of the list; an empty list gives an empty text.
std::string MasksToJson(const TMaskList& Masks);
// Never raises: what cannot be used is dropped, what is out of range is clamped.
TMaskList MasksFromJson(std::string_view Text);

// Coverage map (row order, 0 .. 255) as (value, run length) pairs in Base64.
std::string EncodeSubjectMap(std::span<const std::uint8_t> Coverage);
// True with exactly Expected bytes, else false and no bytes.
bool DecodeSubjectMap(std::string_view Text, std::int64_t Expected, std::vector<std::uint8_t>& Bytes);

// ---- Brush rasteriser ----

struct TBrushMap {
  std::int32_t W = 0, H = 0;
  std::vector<float> Data;  // W * H values in row order, 0 .. 1
};

// One component's strokes in the raster cache. Maps and strokes are shared, never changed once
// stored; a reader copies a map before drawing on it.
struct TBrushCacheEntry {
  double SourceW = 0, SourceH = 0;  // image size the maps were made for
  std::shared_ptr<const std::vector<TBrushStroke>> Strokes;  // all strokes but the last
  std::shared_ptr<const TBrushMap> Map;                      // those strokes drawn
  bool HasLast = false;
  std::shared_ptr<const TBrushStroke> Last;     // the last stroke as last drawn
  std::shared_ptr<const TBrushMap> LastMap;     // Map with Last drawn on it
};

// Work bound for one mask's brush strokes, in stamp pixels (each stamp counted as the square of
// its touched side plus a fixed 32 for placing it). Strokes past the bound are left out, so a
// hostile sidecar costs at most this much drawing per mask (a few tenths of a second); honest
// painting stays far below it (about 200 strokes across the photo with a medium tip).
inline constexpr std::int64_t kBrushWorkBound = std::int64_t(1) << 27;

// Size of the coverage map for an image of SW x SH pixels: at most 1280 on the long side.
void BrushMapSize(double SW, double SH, std::int32_t& W, std::int32_t& H);

// Coverage of all strokes in order for an image of SW x SH pixels. Key names the component in the
// process-wide raster cache ("m<id>.<index>"); an empty key draws without it. The result is the
// caller's own. Work takes from Budget (see kBrushWorkBound); strokes past it are not drawn.
TBrushMap BrushMapFor(std::span<const TBrushStroke> Strokes, double SW, double SH, std::string_view Key);
TBrushMap BrushMapFor(std::span<const TBrushStroke> Strokes, double SW, double SH, std::string_view Key,
                      std::int64_t& Budget);

// Entries in the raster cache and emptying it (tests).
std::size_t BrushCacheCount();
void ClearBrushCache();

// ---- Evaluation ----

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

  bool NeedsLum() const { return needsLum_; }
  bool NeedsColor() const { return needsColor_; }

  const std::vector<TPart>& Parts() const { return FParts; }
  bool Invert() const { return FInvert; }
  double Density() const { return FDensity; }

 private:
  std::vector<TPart> FParts;
  bool FInvert = false;
  double FDensity = 0;
  bool needsLum_ = false;
  bool needsColor_ = false;
};

}  // namespace orvid
