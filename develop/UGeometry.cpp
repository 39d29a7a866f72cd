/*
 * Maps points between the rendered output and the source photo, and edits the crop, angle and
 * mirror settings behind that mapping. InitChain turns the settings into a chain of steps: quarter
 * turn, mirrors, free rotation about the centre and perspective, after which the crop offset is
 * taken off. Output pixels are looked up backwards, so MapOutputToSource undoes the steps in
 * reverse order and ends with the lens, while SourceToOutput runs forwards. Crops are stored as
 * fractions of the turned canvas but handled in its pixels, where they are tested against the
 * outline of the transformed photo.
 */
#include "develop/UGeometry.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

#include "core/UClamp.h"
#include "core/UCpuLevels.h"
#include "core/UEditParams.h"

namespace orvid {

// The keys' rows: a stored value is read within a slider's range, and a missing one is its row's
// default.
constexpr const TEditKeyDef& kRot90 = EditKey("rot90");
constexpr const TEditKeyDef& kFlipH = EditKey("flipH");
constexpr const TEditKeyDef& kFlipV = EditKey("flipV");
constexpr const TEditKeyDef& kAngle = EditKey("angle");
constexpr const TEditKeyDef& kPerspV = EditKey("perspV");
constexpr const TEditKeyDef& kPerspH = EditKey("perspH");
constexpr const TEditKeyDef& kCropAspect = EditKey("cropAspect");
constexpr std::array<const TEditKeyDef*, 4> kCropEdges = {&EditKey(kCropEdgeNames[0]), &EditKey(kCropEdgeNames[1]),
                                                          &EditKey(kCropEdgeNames[2]), &EditKey(kCropEdgeNames[3])};

namespace {

// The smallest crop side, in canvas pixels.
constexpr double kMinCropPx = 16.0;

// Changing one of the two lens table lengths without the other stops the build.
static_assert(kLensTableSize == GpuLensTableLength);

// The remainder of a negative number is negative in C++, hence the added 4: -1 becomes 3, and 5
// becomes 1.
int NormalizedTurns(std::int32_t rot90) { return ((rot90 % 4) + 4) % 4; }

// A stored number, or the row's default when it is missing, not a number or not finite.
double StoredNum(const TEditState& state, const TEditKeyDef& row) {
  const double v = state.Num(ParamKey(kGlobalScope, row.Name), row.Default);
  return std::isfinite(v) ? v : row.Default;
}

// Keeps the output size an integer that the renderers can allocate.
int OutputSide(double extent) {
  const double r = std::nearbyint(extent);
  // NaN fails the test and becomes 1 as well. The upper limit is checked before the cast, because
  // converting a double outside the range of int is undefined.
  if (!(r >= 1)) return 1;
  return r >= INT_MAX ? INT_MAX : static_cast<int>(r);
}

TRectD Lerp(const TRectD& a, const TRectD& b, double t) {
  return {a.L + (b.L - a.L) * t, a.T + (b.T - a.T) * t, a.R + (b.R - a.R) * t, a.B + (b.B - a.B) * t};
}

// The point moves from output to canvas by the crop offset, then to the turned photo, then to the
// source, and last through the lens, whose correction works in source pixels. Without a lens the
// corrected position is already the source position.
inline void MapOutputToSource(const TChain& c, const TRectD& crop, const TLensCorrection* lens, double x, double y,
                              double& sx, double& sy) {
  x += crop.L;
  y += crop.T;
  ChainCanvasToOriented(c, x, y);
  ChainOrientedToSource(c, x, y);
  if (lens)
    lens->CorrectedToRaw(x, y, sx, sy);
  else {
    sx = x;
    sy = y;
  }
}

TGeometrySettings TurnQuarter(const TGeometrySettings& s, bool right) {
  TGeometrySettings out = s;
  int d = right ? 1 : -1;
  // Under a single mirror the stored turn runs the other way round on screen.
  if (s.FlipH != s.FlipV) d = -d;
  // The added 4 keeps the sum positive: a left turn from 0 gives 3.
  out.Rot90 = (NormalizedTurns(s.Rot90) + 4 + d) % 4;
  if (s.HasCrop) {
    const TRectD c = s.Crop;
    // A right turn takes the point (x, y) to (1 - y, x), a left turn to (y, 1 - x). The crop (0,
    // 0, 0.5, 0.25) thus becomes (0.75, 0, 1, 0.5) to the right and (0, 0.5, 0.25, 1) to the left.
    out.Crop = right ? TRectD{1 - c.B, c.L, 1 - c.T, c.R} : TRectD{c.T, 1 - c.R, c.B, 1 - c.L};
  }
  return out;
}

}  // namespace

std::pair<int, int> RotatedSize(int w, int h, int rot90) {
  if (NormalizedTurns(rot90) % 2 == 1) return {h, w};
  return {w, h};
}

// Works out the constants that the point functions share. OW and OH are the photo's size after the
// quarter turns, and HW and HH are half of that, so the centre of rotation and perspective is the
// middle of the canvas.
TChain InitChain(int sw, int sh, const TGeometrySettings& settings) {
  TChain c;
  c.SW = sw;
  c.SH = sh;
  c.Rot90 = NormalizedTurns(settings.Rot90);
  std::tie(c.OW, c.OH) = RotatedSize(sw, sh, c.Rot90);
  c.FlipH = settings.FlipH;
  c.FlipV = settings.FlipV;
  const double rad = settings.Angle * std::numbers::pi / 180.0;
  c.Cos = std::cos(rad);
  c.Sin = std::sin(rad);
  // A full slider tilts by 0.35 of the half size.
  c.A = Clamp<double>(settings.PerspV, kPerspV.Min, kPerspV.Max) / kPerspV.Max * 0.35;
  c.B = Clamp<double>(settings.PerspH, kPerspH.Min, kPerspH.Max) / kPerspH.Max * 0.35;
  c.HW = c.OW / 2.0;
  c.HH = c.OH / 2.0;
  return c;
}

// One turn is clockwise: on a 600 x 400 source the corner (0, 0) goes to (400, 0). The mirrors
// come after the turn and so use the turned size; ChainOrientedToSource has to undo them first.
void ChainSourceToOriented(const TChain& c, double& x, double& y) {
  const double sx = x, sy = y;
  switch (c.Rot90) {
    case 1:
      x = c.SH - sy;
      y = sx;
      break;
    case 2:
      x = c.SW - sx;
      y = c.SH - sy;
      break;
    case 3:
      x = sy;
      y = c.SW - sx;
      break;
    default:
      break;
  }
  if (c.FlipH) x = c.OW - x;
  if (c.FlipV) y = c.OH - y;
}

// The rotation is done in pixels and only then scaled to half sizes, as otherwise a photo that is
// not square would be skewed. Dividing by g gives the perspective: with A at 0.35 and no rotation,
// the bottom edge (v = 1) is divided by 1.35 and the top edge by 0.65. The centre stays where it
// is.
void ChainOrientedToCanvas(const TChain& c, double& x, double& y) {
  const double dx = x - c.HW, dy = y - c.HH;
  const double u = (dx * c.Cos - dy * c.Sin) / c.HW;
  const double v = (dx * c.Sin + dy * c.Cos) / c.HH;
  const double g = 1 + c.B * u + c.A * v;
  x = u / g * c.HW + c.HW;
  y = v / g * c.HH + c.HH;
}

// The exact inverse of ChainOrientedToCanvas: f equals 1 / g, so dividing by f brings back the
// values before the perspective. With A at 0.35, v = 1 went to 0.741; here f = 1 - 0.35 x 0.741 =
// 0.741, and the division gives 1 again.
void ChainCanvasToOriented(const TChain& c, double& x, double& y) {
  const double u = (x - c.HW) / c.HW;
  const double v = (y - c.HH) / c.HH;
  double f = 1 - c.B * u - c.A * v;
  // Near the horizon line of the perspective f passes through 0; the floor avoids a division by
  // zero. ChainRowBody must use the same limit to return the same values.
  if (std::fabs(f) < 1e-6) f = 1e-6;
  const double up = u / f * c.HW;
  const double vp = v / f * c.HH;
  // The rotation by the opposite angle: the sine terms have their signs swapped.
  x = up * c.Cos + vp * c.Sin + c.HW;
  y = -up * c.Sin + vp * c.Cos + c.HH;
}

void ChainOrientedToSource(const TChain& c, double& x, double& y) {
  if (c.FlipH) x = c.OW - x;
  if (c.FlipV) y = c.OH - y;
  // Copied after the mirrors are undone, since both results below need the old pair.
  const double ox = x, oy = y;
  switch (c.Rot90) {
    case 1:
      x = oy;
      y = c.SH - ox;
      break;
    case 2:
      x = c.SW - ox;
      y = c.SH - oy;
      break;
    case 3:
      x = c.SW - oy;
      y = ox;
      break;
    default:
      break;
  }
}

// The four corners are enough, because turns, mirrors, rotation and perspective keep straight
// edges straight. The lens takes no part in the outline.
TOutline ImageOutline(const TChain& c) {
  TOutline o = {{{0, 0}, {static_cast<double>(c.SW), 0}, {static_cast<double>(c.SW), static_cast<double>(c.SH)},
                 {0, static_cast<double>(c.SH)}}};
  for (TPointD& p : o) {
    ChainSourceToOriented(c, p.X, p.Y);
    ChainOrientedToCanvas(c, p.X, p.Y);
  }
  return o;
}

// A point is inside a convex outline when it lies on the same side of all four edges. Which side
// that is does not matter, since a single mirror reverses the order of the corners. Points within
// the 1e-6 tolerance of an edge line count for neither side.
bool PointInOutline(const TOutline& o, double px, double py) {
  bool above = false, below = false;
  for (int i = 0; i < 4; ++i) {
    const TPointD& a = o[i];
    const TPointD& b = o[(i + 1) % 4];
    const double cross = (b.X - a.X) * (py - a.Y) - (b.Y - a.Y) * (px - a.X);
    above = above || cross > 1e-6;
    below = below || cross < -1e-6;
  }
  return !(above && below);
}

// The rectangle has to lie on the canvas and within the outline; as the outline is convex, testing
// the four corners is enough. An empty or reversed rectangle is refused, and so is one with a NaN
// edge.
bool RectInsideImage(const TOutline& o, double w, double h, const TRectD& r) {
  if (!(r.L >= -1e-6 && r.T >= -1e-6 && r.R <= w + 1e-6 && r.B <= h + 1e-6 && r.L < r.R && r.T < r.B)) return false;
  return PointInOutline(o, r.L, r.T) && PointInOutline(o, r.R, r.T) && PointInOutline(o, r.R, r.B) &&
         PointInOutline(o, r.L, r.B);
}

// Returns a fitting rectangle unchanged; otherwise shrinks it about its centre, which keeps its
// aspect ratio.
TRectD FitRectInImage(const TOutline& o, double w, double h, const TRectD& r) {
  if (RectInsideImage(o, w, h, r)) return r;
  double cx = (r.L + r.R) / 2, cy = (r.T + r.B) / 2;
  // Shrinking about a point outside the photo would never fit. The middle of the canvas is always
  // a usable centre, as the chain leaves the photo's centre there.
  if (!PointInOutline(o, cx, cy) || !(cx >= 0 && cx <= w && cy >= 0 && cy <= h)) {
    cx = w / 2;
    cy = h / 2;
  }
  const double hw = r.Width() / 2, hh = r.Height() / 2;
  auto scaled = [&](double s) { return TRectD{cx - hw * s, cy - hh * s, cx + hw * s, cy + hh * s}; };
  // lo is the largest scale found to fit and hi one that does not, so returning lo errs on the
  // inside. If no tested scale fits, lo stays 0 and the result is an empty rectangle at the
  // centre.
  double lo = 0, hi = 1;
  for (int step = 0; step < 40; ++step) {
    const double s = (lo + hi) / 2;
    if (RectInsideImage(o, w, h, scaled(s)))
      lo = s;
    else
      hi = s;
  }
  return scaled(lo);
}

TGeometry::TGeometry(const TChain& chain, const TRectD& crop, ILensCorrection lens, ISpotStage spots)
    : FChain(chain),
      FCrop(crop),
      FOutW(OutputSide(crop.Width())),
      FOutH(OutputSide(crop.Height())),
      FLens(std::move(lens)),
      FSpots(std::move(spots)) {}

void TGeometry::OutputToSource(double x, double y, double& sx, double& sy) const {
  MapOutputToSource(FChain, FCrop, FLens.get(), x, y, sx, sy);
}

namespace {

// The steps of MapOutputToSource as separate passes over a row of points: simple loops the
// compiler vectorises (at each processor level), with the same operations in the same order, so the
// values are identical. The points are (xs[i], y), or (x0 + i, y) without xs.
ORVID_LEVEL_BODY void ChainRowBody(const TChain& c, const TRectD& crop, const double* xs, double x0, double y,
                                   int count, double* sx, double* sy) {
  const double hw = c.HW, hh = c.HH, cs = c.Cos, sn = c.Sin, a = c.A, b = c.B;
  // v depends only on y, so one value serves the whole row.
  const double v = (y + crop.T - hh) / hh;
  const auto map = [&](int i, double x) {
    const double u = (x + crop.L - hw) / hw;
    double f = 1 - b * u - a * v;
    f = std::fabs(f) < 1e-6 ? 1e-6 : f;
    const double up = u / f * hw;
    const double vp = v / f * hh;
    sx[i] = up * cs + vp * sn + hw;
    sy[i] = -up * sn + vp * cs + hh;
  };
  if (xs)
    for (int i = 0; i < count; ++i) map(i, xs[i]);
  else
    for (int i = 0; i < count; ++i) map(i, x0 + i);
}
ORVID_LEVELS(void, ChainRow,
             (const TChain& c, const TRectD& crop, const double* xs, double x0, double y, int count, double* sx,
              double* sy),
             (c, crop, xs, x0, y, count, sx, sy))

void RowToSource(const TChain& c, const TRectD& crop, const TLensCorrection* lens, const double* xs, double x0,
                 double y, int count, double* sx, double* sy) {
  ChainRow(c, crop, xs, x0, y, count, sx, sy);
  // The chain pass has already reached the turned photo, which is the source itself when there is
  // no quarter turn or mirror, so this pass can be left out.
  if (c.FlipH || c.FlipV || c.Rot90 != 0)
    for (int i = 0; i < count; ++i) ChainOrientedToSource(c, sx[i], sy[i]);
  if (lens) lens->CorrectedToRawRow(count, sx, sy);
}

}  // namespace

void TGeometry::OutputRowToSource(double x0, double y, int count, double* sx, double* sy) const {
  RowToSource(FChain, FCrop, FLens.get(), nullptr, x0, y, count, sx, sy);
}

void TGeometry::OutputPointsToSource(const double* xs, double y, int count, double* sx, double* sy) const {
  RowToSource(FChain, FCrop, FLens.get(), xs, 0, y, count, sx, sy);
}

// Exact comparisons are right here: an angle of 0 gives a cosine of exactly 1 and a sine of
// exactly 0. The crop offset is the shift and is not tested, and neither are the spots.
bool TGeometry::OnlyShifts() const {
  const TChain& c = FChain;
  return !FLens && c.Rot90 == 0 && !c.FlipH && !c.FlipV && c.Cos == 1 && c.Sin == 0 && c.A == 0 && c.B == 0;
}

void TGeometry::GpuDescribe(TGpuLookDesc& desc, TGpuGeometryCfg& cfg) const {
  cfg = TGpuGeometryCfg{};
  // Without a lens these four stay at -1.
  cfg.LensDist = cfg.LensTcaR = cfg.LensTcaB = cfg.LensVig = -1;
  if (FLens) {
    cfg.LensOn = 1;
    FLens->GpuData(desc.Luts, cfg.LensDist, cfg.LensTcaR, cfg.LensTcaB, cfg.LensVig, cfg.LensCX, cfg.LensCY,
                   cfg.LensNorm, cfg.LensZoom);
  }
  if (FSpots) FSpots->GpuData(desc.Luts, cfg.SpotOffset, cfg.SpotCount);
  cfg.Rot90 = FChain.Rot90;
  cfg.FlipH = FChain.FlipH ? 1 : 0;
  cfg.FlipV = FChain.FlipV ? 1 : 0;
  cfg.SW = static_cast<float>(FChain.SW);
  cfg.SH = static_cast<float>(FChain.SH);
  cfg.OW = static_cast<float>(FChain.OW);
  cfg.OH = static_cast<float>(FChain.OH);
  cfg.Cos = static_cast<float>(FChain.Cos);
  cfg.Sin = static_cast<float>(FChain.Sin);
  cfg.A = static_cast<float>(FChain.A);
  cfg.B = static_cast<float>(FChain.B);
  cfg.HW = static_cast<float>(FChain.HW);
  cfg.HH = static_cast<float>(FChain.HH);
  cfg.CropL = static_cast<float>(FCrop.L);
  cfg.CropT = static_cast<float>(FCrop.T);
  cfg.OutW = FOutW;
  cfg.OutH = FOutH;
}

void TGeometry::SourceToOutput(double sx, double sy, double& x, double& y) const {
  // The starting value when there is no lens; with one, RawToCorrected supplies the position
  // instead.
  x = sx;
  y = sy;
  if (FLens) FLens->RawToCorrected(sx, sy, x, y);
  ChainSourceToOriented(FChain, x, y);
  ChainOrientedToCanvas(FChain, x, y);
  x -= FCrop.L;
  y -= FCrop.T;
}

// Reads the stored keys into settings that are already limited to their ranges; a null state gives
// the defaults. Only the perspective and spots sections can be switched off here, and the lens is
// not read at all.
TGeometrySettings ReadGeometrySettings(const IEditState& state, const std::vector<std::string>& disabled) {
  TGeometrySettings s;
  if (!state) return s;
  const TEditState& st = *state;
  // Rounded, then the two low bits: -1 is three turns. fmod keeps this exact for any magnitude.
  double turns = std::fmod(std::nearbyint(StoredNum(st, kRot90)), 4.0);
  if (turns < 0) turns += 4;
  s.Rot90 = static_cast<std::int32_t>(turns);
  s.FlipH = StoredNum(st, kFlipH) != 0;
  s.FlipV = StoredNum(st, kFlipV) != 0;
  s.Angle = Clamp<double>(StoredNum(st, kAngle), kAngle.Min, kAngle.Max);
  auto sectionOff = [&](std::string_view id) { return std::find(disabled.begin(), disabled.end(), id) != disabled.end(); };
  if (!sectionOff("perspective")) {
    s.PerspV = Clamp<double>(StoredNum(st, kPerspV), kPerspV.Min, kPerspV.Max);
    s.PerspH = Clamp<double>(StoredNum(st, kPerspH), kPerspH.Min, kPerspH.Max);
  }
  if (!sectionOff("spots")) s.Spots = SpotsFromJson(st.Text(kSpotsKey));
  s.Aspect = static_cast<std::int32_t>(std::nearbyint(Clamp<double>(StoredNum(st, kCropAspect), 0, kFreeAspect)));
  // One stored edge is enough to make a crop; the missing edges take their defaults.
  // GeometryChanges relies on this when it deletes the edges that are at their defaults.
  for (const TEditKeyDef* edge : kCropEdges) s.HasCrop = s.HasCrop || st.Has(ParamKey(kGlobalScope, edge->Name));
  if (s.HasCrop)
    s.Crop = {StoredNum(st, *kCropEdges[0]), StoredNum(st, *kCropEdges[1]), StoredNum(st, *kCropEdges[2]),
              StoredNum(st, *kCropEdges[3])};
  return s;
}

// The counterpart of ReadGeometrySettings. A value within 1e-9 of its default is turned into a
// deletion, so untouched settings leave no key behind. Spots and lens are not written.
std::vector<TEditChange> GeometryChanges(const TGeometrySettings& s) {
  std::vector<TEditChange> out;
  auto put = [&](const TEditKeyDef& row, double value) {
    std::string key = ParamKey(kGlobalScope, row.Name);
    out.push_back(std::fabs(value - row.Default) <= 1e-9 ? TEditChange::Delete(std::move(key))
                                                         : TEditChange::Number(std::move(key), value));
  };
  put(kRot90, s.Rot90);
  put(kFlipH, s.FlipH ? 1 : 0);
  put(kFlipV, s.FlipV ? 1 : 0);
  put(kAngle, s.Angle);
  put(kPerspV, s.PerspV);
  put(kPerspH, s.PerspH);
  put(kCropAspect, s.Aspect);
  TRectD c = s.Crop;
  const bool fullFrame = c.L < 1e-6 && c.T < 1e-6 && c.R > 0.999999 && c.B > 0.999999;
  // The whole picture is no crop: every edge at its row's default.
  if (!s.HasCrop || fullFrame)
    c = {kCropEdges[0]->Default, kCropEdges[1]->Default, kCropEdges[2]->Default, kCropEdges[3]->Default};
  put(*kCropEdges[0], c.L);
  put(*kCropEdges[1], c.T);
  put(*kCropEdges[2], c.R);
  put(*kCropEdges[3], c.B);
  return out;
}

// The aspect choice is left out, as it moves no pixel by itself. Four quarter turns count as none.
bool GeometryIsIdentity(const TGeometrySettings& s) {
  return NormalizedTurns(s.Rot90) == 0 && !s.FlipH && !s.FlipV && s.Angle == 0 && s.PerspV == 0 && s.PerspH == 0 &&
         !s.HasCrop && !s.Lens && s.Spots.empty();
}

TRectD CanvasCropRect(int sw, int sh, const TGeometrySettings& settings) {
  const TChain c = InitChain(sw, sh, settings);
  const double w = c.OW, h = c.OH;
  const TRectD whole{0, 0, w, h};
  TRectD r = whole;
  if (settings.HasCrop) {
    const TRectD& n = settings.Crop;
    // Fractions to canvas pixels: on a 6000 x 4000 canvas (0.25, 0, 0.75, 1) becomes (1500, 0,
    // 4500, 4000).
    r = {Clamp<double>(n.L, 0, 1) * w, Clamp<double>(n.T, 0, 1) * h, Clamp<double>(n.R, 0, 1) * w, Clamp<double>(n.B, 0, 1) * h};
  }
  // Reversed edges give a negative size and so also fall back to the whole canvas.
  if (r.Width() < kMinCropPx || r.Height() < kMinCropPx) r = whole;
  return FitRectInImage(ImageOutline(c), w, h, r);
}

// Returns null when there is nothing to map, so callers must check the result. With wholeCanvas
// the stored crop is ignored and the output covers the full canvas, including parts that the
// rotated photo does not reach.
IGeometry CreateGeometry(int sw, int sh, const TGeometrySettings& settings, bool wholeCanvas) {
  // A source without pixels has nothing to map; the renderers' plain path handles it.
  if (GeometryIsIdentity(settings) || sw <= 0 || sh <= 0) return nullptr;
  const TChain chain = InitChain(sw, sh, settings);
  const TRectD crop = wholeCanvas ? TRectD{0, 0, static_cast<double>(chain.OW), static_cast<double>(chain.OH)}
                                  : CanvasCropRect(sw, sh, settings);
  return std::make_shared<const TGeometry>(chain, crop, settings.Lens, CreateSpotStage(settings.Spots, sw, sh));
}

// Index 0 keeps the ratio of w to h, 1 to 4 come from the table, and every other index gives 0,
// which the crop functions take as no fixed ratio.
double AspectRatioOf(int aspect, double w, double h) {
  double ratio = 0;
  if (aspect == 0)
    ratio = w / (h > 0 ? h : 1);
  else if (aspect >= 1 && aspect <= 4)
    ratio = kCropAspects[aspect].Ratio;
  // On an upright picture a wide ratio is turned round: 1.5 becomes 0.667.
  if (w < h && ratio > 1) ratio = 1 / ratio;
  return ratio;
}

TRectD CropForAspect(int sw, int sh, const TGeometrySettings& settings, double ratio) {
  const TRectD current = CanvasCropRect(sw, sh, settings);
  if (!(ratio > 0) || !std::isfinite(ratio)) return current;
  const TChain c = InitChain(sw, sh, settings);
  const double ow = c.OW, oh = c.OH;
  // The largest rectangle of this ratio on the canvas: full width first, full height if that is
  // too tall. On 6000 x 4000 with ratio 1, a height of 6000 does not fit, so it becomes 4000 x
  // 4000.
  double w = ow, h = ow / ratio;
  if (!(ow / ratio <= oh)) {
    w = oh * ratio;
    h = oh;
  }
  const double hw = w / 2, hh = h / 2;
  // Stays as near to the old crop's centre as the canvas allows: with a half width of 2000, a
  // centre at 1500 moves to 2000.
  const double cx = std::max(hw, std::min(ow - hw, (current.L + current.R) / 2));
  const double cy = std::max(hh, std::min(oh - hh, (current.T + current.B) / 2));
  return FitRectInImage(ImageOutline(c), ow, oh, {cx - hw, cy - hh, cx + hw, cy + hh});
}

// Applies the movement to the start rectangle, then enforces the smallest size, then the ratio,
// and last the limits of the photo. The movement counts from start, not from the previous call's
// result.
TRectD DragCropHandle(int sw, int sh, const TGeometrySettings& settings, const TRectD& start, TCropHandle handle,
                      double dx, double dy, double ratio) {
  using enum TCropHandle;
  if (handle == chNone || handle == chRotate) return start;
  const bool left = handle == chLeft || handle == chTopLeft || handle == chBottomLeft;
  const bool right = handle == chRight || handle == chTopRight || handle == chBottomRight;
  const bool top = handle == chTop || handle == chTopLeft || handle == chTopRight;
  const bool bottom = handle == chBottom || handle == chBottomLeft || handle == chBottomRight;

  TRectD n = start;
  if (handle == chMove) {
    n.L += dx;
    n.R += dx;
    n.T += dy;
    n.B += dy;
  } else {
    if (left) n.L += dx;
    if (right) n.R += dx;
    if (top) n.T += dy;
    if (bottom) n.B += dy;
    // The dragged edge gives way, so the opposite edge stays in place even when the pointer
    // crosses it.
    if (n.Width() < kMinCropPx) {
      if (left)
        n.L = n.R - kMinCropPx;
      else
        n.R = n.L + kMinCropPx;
    }
    if (n.Height() < kMinCropPx) {
      if (top)
        n.T = n.B - kMinCropPx;
      else
        n.B = n.T + kMinCropPx;
    }
    if (ratio > 0 && std::isfinite(ratio)) {
      const bool corner = (left || right) && (top || bottom);
      if (corner) {
        const double x0 = left ? start.R : start.L;
        const double y0 = top ? start.B : start.T;
        const double x = left ? n.L : n.R;
        const double y = top ? n.T : n.B;
        // The opposite corner is fixed, and the larger of the two movements sets the size. With
        // ratio 1.5, a drag to 300 x 100 compares 300, 150 and the minimum 24, giving 300 x 200.
        // The minimum keeps the shorter side at 16.
        const double w =
            std::max({std::fabs(x - x0), std::fabs(y - y0) * ratio, std::max(1.0, ratio) * kMinCropPx});
        const double h = w / ratio;
        n.L = left ? x0 - w : x0;
        n.R = left ? x0 : x0 + w;
        n.T = top ? y0 - h : y0;
        n.B = top ? y0 : y0 + h;
      } else if (left || right) {
        // The height follows from the width and spreads evenly about the start's vertical centre.
        // The second minimum matters for wide ratios: at 2 the width stops at 32, so that the
        // height is still 16.
        const double w = std::max(n.Width(), std::max(kMinCropPx, ratio * kMinCropPx));
        if (left)
          n.L = n.R - w;
        else
          n.R = n.L + w;
        const double cy = (start.T + start.B) / 2, h = w / ratio;
        n.T = cy - h / 2;
        n.B = cy + h / 2;
      } else {
        // The same for the top and bottom edges; at ratio 0.5 the height stops at 32, so that the
        // width is still 16.
        const double h = std::max(n.Height(), std::max(kMinCropPx, kMinCropPx / ratio));
        if (top)
          n.T = n.B - h;
        else
          n.B = n.T + h;
        const double cx = (start.L + start.R) / 2, w = h * ratio;
        n.L = cx - w / 2;
        n.R = cx + w / 2;
      }
    }
  }

  const TChain c = InitChain(sw, sh, settings);
  const TOutline o = ImageOutline(c);
  const double ow = c.OW, oh = c.OH;
  if (RectInsideImage(o, ow, oh, n)) return n;
  // Looks for the furthest point on the straight way from start to the wanted rectangle that still
  // fits. A move that meets the photo's edge therefore stops there and does not slide along it.
  double lo = 0, hi = 1;
  for (int step = 0; step < 40; ++step) {
    const double t = (lo + hi) / 2;
    if (RectInsideImage(o, ow, oh, Lerp(start, n, t)))
      lo = t;
    else
      hi = t;
  }
  // If no tested step fits, start is returned exactly as it came, even when it does not fit
  // itself.
  return lo == 0 ? start : Lerp(start, n, lo);
}

double StraightenAngle(int sw, int sh, const TGeometrySettings& settings, TPointD from, TPointD to) {
  const double dx = to.X - from.X, dy = to.Y - from.Y;
  // A line shorter than one pixel has no reliable direction, so the angle stays as it is.
  if (sw <= 0 || sh <= 0 || !(std::hypot(dx, dy) >= 1)) return settings.Angle;
  // The nearest multiple of 90 degrees, taken from the line as seen on the canvas, decides whether
  // it should become level or upright.
  const double k = std::nearbyint(std::atan2(dy, dx) * 180 / std::numbers::pi / 90);
  const TChain c = InitChain(sw, sh, settings);
  // Taking both points back before the current rotation and perspective makes the result a
  // complete new angle, not an addition to the old one.
  ChainCanvasToOriented(c, from.X, from.Y);
  ChainCanvasToOriented(c, to.X, to.Y);
  const double mx = to.X - from.X, my = to.Y - from.Y;
  if (!(std::hypot(mx, my) >= 1e-9)) return settings.Angle;
  // Rotation adds to the direction of a line, so the angle needed is target minus measured: a line
  // at 3 degrees that should be level needs -3.
  double e = k * 90 - std::atan2(my, mx) * 180 / std::numbers::pi;
  // Brings the result into -180 to 180: a target of 180 and a measured -178 give 358, which
  // becomes -2.
  e -= 360 * std::nearbyint(e / 360);
  return Clamp<double>(e, kAngle.Min, kAngle.Max);
}

TGeometrySettings RotateQuarterRight(const TGeometrySettings& settings) { return TurnQuarter(settings, true); }

TGeometrySettings RotateQuarterLeft(const TGeometrySettings& settings) { return TurnQuarter(settings, false); }

TGeometrySettings MirrorHorizontal(const TGeometrySettings& settings) {
  TGeometrySettings out = settings;
  out.FlipH = !settings.FlipH;
  out.Angle = -settings.Angle;
  out.PerspH = -settings.PerspH;
  if (settings.HasCrop) out.Crop = {1 - settings.Crop.R, settings.Crop.T, 1 - settings.Crop.L, settings.Crop.B};
  return out;
}

// As for the horizontal mirror, but with the vertical tilt and the crop's top and bottom.
// Mirroring twice brings the picture back.
TGeometrySettings MirrorVertical(const TGeometrySettings& settings) {
  TGeometrySettings out = settings;
  out.FlipV = !settings.FlipV;
  out.Angle = -settings.Angle;
  out.PerspV = -settings.PerspV;
  if (settings.HasCrop) out.Crop = {settings.Crop.L, 1 - settings.Crop.B, settings.Crop.R, 1 - settings.Crop.T};
  return out;
}

}  // namespace orvid
