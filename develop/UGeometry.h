#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/UEditState.h"
#include "develop/UGpuLookDesc.h"
#include "develop/ULensCorrection.h"
#include "develop/USpots.h"

namespace orvid {

// Continuous pixel coordinates: (0, 0) is the top-left corner of the first pixel, pixel i covers
// i .. i + 1. A source pixel goes through four spaces: source (SW x SH, as decoded), oriented
// (after the quarter turns, then the mirrors; OW x OH), canvas (straightened and
// perspective-corrected in a frame of OW x OH) and output (the crop, its corner at (0, 0)).

struct TPointD {
  double X = 0;
  double Y = 0;
};

struct TRectD {
  double L = 0;
  double T = 0;
  double R = 0;
  double B = 0;
  double Width() const { return R - L; }
  double Height() const { return B - T; }
};

// The names of the crop's edge keys, L, T, R, B: fractions of the turned picture.
inline constexpr std::array<std::string_view, 4> kCropEdgeNames = {"cropL", "cropT", "cropR", "cropB"};

struct TGeometrySettings {
  std::int32_t Rot90 = 0;  // clockwise quarter turns, 0..3 after reading
  bool FlipH = false;      // mirror the oriented image left-right
  bool FlipV = false;      // and top-bottom
  double Angle = 0;        // degrees within its key's row; positive turns the picture clockwise on screen
  double PerspV = 0;       // within its key's row, as PerspH
  double PerspH = 0;
  bool HasCrop = false;
  TRectD Crop;              // canvas coordinates normalised to 0..1 (L, R of OW; T, B of OH)
  std::int32_t Aspect = 0;  // crop shape 0..5; the transform does not use it
  ILensCorrection Lens;     // the photo's lens correction, made for the same source size
  TSpots Spots;             // heal and clone spots
};

// The transform precomputed once, so that mapping a point costs a few multiplications.
struct TChain {
  std::int32_t SW = 0, SH = 0, OW = 0, OH = 0;
  std::int32_t Rot90 = 0;
  bool FlipH = false, FlipV = false;
  double Cos = 1, Sin = 0;
  double A = 0, B = 0;  // vertical and horizontal perspective terms
  double HW = 0, HH = 0;
};

TChain InitChain(int sw, int sh, const TGeometrySettings& settings);

// (OW, OH): swapped for an odd number of quarter turns.
std::pair<int, int> RotatedSize(int w, int h, int rot90);

// The four steps of the point mapping (all in place).
void ChainSourceToOriented(const TChain& c, double& x, double& y);
void ChainOrientedToCanvas(const TChain& c, double& x, double& y);
void ChainCanvasToOriented(const TChain& c, double& x, double& y);
void ChainOrientedToSource(const TChain& c, double& x, double& y);

// The source corners (0,0), (SW,0), (SW,SH), (0,SH) on the canvas; the lens is not considered.
using TOutline = std::array<TPointD, 4>;
TOutline ImageOutline(const TChain& c);
// Points on an edge count as inside.
bool PointInOutline(const TOutline& outline, double px, double py);
// Within the canvas w x h (1e-6 slack), not empty, and all four corners inside the outline.
bool RectInsideImage(const TOutline& outline, double w, double h, const TRectD& r);
// The rectangle itself when inside; else the largest scaled copy (40 bisection steps) around its
// centre, or around the canvas centre when its own centre lies outside.
TRectD FitRectInImage(const TOutline& outline, double w, double h, const TRectD& r);

class TGeometry;
using IGeometry = std::shared_ptr<const TGeometry>;

// The immutable transform from output pixels to source pixels and back, with the lens correction
// and the spots carried along: renderers sample the source at OutputToSource, hand the sample to
// the spot stage, and apply the lens's colour correction at the raw position themselves. Used
// concurrently by the renderers' row loops.
class TGeometry {
 public:
  TGeometry(const TChain& chain, const TRectD& crop, ILensCorrection lens, ISpotStage spots);

  int SourceWidth() const { return FChain.SW; }
  int SourceHeight() const { return FChain.SH; }
  int CanvasWidth() const { return FChain.OW; }
  int CanvasHeight() const { return FChain.OH; }
  int OutputWidth() const { return FOutW; }
  int OutputHeight() const { return FOutH; }
  const TRectD& CropPx() const { return FCrop; }
  const TChain& Chain() const { return FChain; }

  // The source position (raw, uncorrected pixels when a lens is present) of an output position.
  void OutputToSource(double x, double y, double& sx, double& sy) const;
  // The same for `count` output positions (x0 + i, y), i = 0 .. count - 1, with identical values.
  void OutputRowToSource(double x0, double y, int count, double* sx, double* sy) const;
  // The same for the output positions (xs[i], y), for rows drawn at any zoom.
  void OutputPointsToSource(const double* xs, double y, int count, double* sx, double* sy) const;
  void SourceToOutput(double sx, double sy, double& x, double& y) const;
  // True when the mapping only moves a point by the crop's corner (no turn, mirror, angle,
  // perspective or lens): the source point of (x, y) is then (x + CropPx().L, y + CropPx().T).
  bool OnlyShifts() const;

  const ILensCorrection& Lens() const { return FLens; }
  const ISpotStage& Spots() const { return FSpots; }

  // The same transform for the GPU renderer: fills `cfg` and appends the lens tables and the spot
  // blocks to desc.Luts; the shader repeats the point mapping from these values.
  void GpuDescribe(TGpuLookDesc& desc, TGpuGeometryCfg& cfg) const;

 private:
  TChain FChain;
  TRectD FCrop;
  int FOutW = 1;
  int FOutH = 1;
  ILensCorrection FLens;
  ISpotStage FSpots;
};

// Settings from an edit state; nil gives the all-zero settings. `disabled` lists the section ids
// switched off ("perspective" leaves the perspective at 0, "spots" the spots empty). Lens stays nil.
TGeometrySettings ReadGeometrySettings(const IEditState& state, const std::vector<std::string>& disabled = {});
// The changes that store the settings under scope "g" (defaults as deletes).
std::vector<TEditChange> GeometryChanges(const TGeometrySettings& settings);
// True when nothing moves a pixel: no turn, mirror, angle, perspective, crop, lens or spots.
bool GeometryIsIdentity(const TGeometrySettings& settings);
// Nil for an identity (or a source without pixels); the crop is the whole canvas when
// `wholeCanvas` (while the crop is being edited), else CanvasCropRect. The spot stage is made for
// the source size.
IGeometry CreateGeometry(int sw, int sh, const TGeometrySettings& settings, bool wholeCanvas);
// The crop in canvas pixels, always fitted into the picture; a crop under 16 pixels either way
// becomes the whole canvas first.
TRectD CanvasCropRect(int sw, int sh, const TGeometrySettings& settings);

// Crop and straighten tools: pure functions on settings and on crops in canvas pixels; the crops
// they give always lie inside the straightened and perspective-corrected picture.

// Which part of the crop frame a drag started on; chRotate is a drag just outside the frame.
enum class TCropHandle : std::uint8_t {
  chNone,
  chMove,
  chLeft,
  chTop,
  chRight,
  chBottom,
  chTopLeft,
  chTopRight,
  chBottomLeft,
  chBottomRight,
  chRotate
};

// Crop shapes by Aspect: the fixed ratio (width over height on a wide canvas; 0 for the canvas's
// own and for free) and the caption key the geometry tab shows.
struct TCropAspectDef {
  double Ratio;
  std::string_view CaptionKey;
};
inline constexpr int kCropAspectCount = 6;
inline constexpr std::array<TCropAspectDef, kCropAspectCount> kCropAspects = {{
    {0, "develop.aspect.original"},
    {1, "develop.aspect.square"},
    {1.25, "develop.aspect.fourFive"},
    {1.5, "develop.aspect.threeTwo"},
    {16.0 / 9.0, "develop.aspect.sixteenNine"},
    {0, "develop.aspect.free"},
}};
inline constexpr int kFreeAspect = 5;

// The ratio of a crop shape for a canvas of w x h, inverted for a tall canvas; 0 for free.
double AspectRatioOf(int aspect, double w, double h);
// The largest crop of that ratio around the current crop's centre, kept within the canvas and
// fitted into the picture; a ratio of 0 or less gives CanvasCropRect.
TRectD CropForAspect(int sw, int sh, const TGeometrySettings& settings, double ratio);
// The crop while `handle` is dragged by (dx, dy) canvas pixels from `start`; ratio 0 means free.
// Sides never come closer than 16 pixels, and a drag that would leave the picture stops at its edge.
TRectD DragCropHandle(int sw, int sh, const TGeometrySettings& settings, const TRectD& start, TCropHandle handle,
                      double dx, double dy, double ratio);
// The angle that makes the line from..to (canvas pixels) horizontal or vertical, whichever it is
// nearer; the current angle for a line under 1 pixel.
double StraightenAngle(int sw, int sh, const TGeometrySettings& settings, TPointD from, TPointD to);
TGeometrySettings RotateQuarterRight(const TGeometrySettings& settings);
TGeometrySettings RotateQuarterLeft(const TGeometrySettings& settings);
TGeometrySettings MirrorHorizontal(const TGeometrySettings& settings);
TGeometrySettings MirrorVertical(const TGeometrySettings& settings);

}  // namespace orvid
