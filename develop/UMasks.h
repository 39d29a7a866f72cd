#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvid {

class TJsonTape;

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
// Where one stroke's point list ends in the text MasksToJson writes: points added to that stroke
// are spliced in there rather than the whole list written again (a brush stroke grows on every
// mouse move, over a list that can hold megabytes).
struct TStrokeSpot {
  int Mask = -1, Comp = -1, Stroke = -1;  // indices into the list written
  std::size_t End = std::string::npos;    // where the stroke's closing ']' of "p" is; npos: not written
};
// The same text, with Spot.End filled for the stroke Spot names (npos when there is none).
std::string MasksToJson(const TMaskList& Masks, TStrokeSpot& Spot);
// Puts the numbers at the end of that stroke's point list in Text, as MasksToJson writes them
// (HadPoints: the stroke held points before), and moves Spot.End past them: Text is then
// MasksToJson of the list with the points added. Returns the bytes inserted (empty: nothing to do).
std::string_view AppendStrokePoints(std::string& Text, TStrokeSpot& Spot, bool HadPoints,
                                    std::span<const double> Added);
// Never raises: what cannot be used is dropped, what is out of range is clamped.
TMaskList MasksFromJson(std::string_view Text);
// The same, reading through a caller's tape so that its memory serves every read (a brush stroke
// reads a large list on each mouse move).
TMaskList MasksFromJson(std::string_view Text, TJsonTape& Reader);

// Coverage map (row order, 0 .. 255) as (value, run length) pairs in Base64.
std::string EncodeSubjectMap(std::span<const std::uint8_t> Coverage);
// True with exactly Expected bytes, else false and no bytes.
bool DecodeSubjectMap(std::string_view Text, std::int64_t Expected, std::vector<std::uint8_t>& Bytes);

}  // namespace orvid
